"""The Win32 window driven as a person would, under Wine on a virtual X display: the two names
typed after their accelerators, "Open & Analyze" pressed with Alt+A, the status area read from
outside (WindowText.exe, with WM_GETTEXT), the mailbox read back with Python's email package, then
the same for a missing input file, and the names found in the registry after the window is
closed; then runs stopped with Esc and with the Stop button. A screenshot of the finished run is
kept.

Usage: win32_window_test.py BUILD_DIR EXAMPLE_CSV SCREENSHOT_PNG
Wine's settings (WINEPREFIX, WINEDEBUG) come from the environment.
"""
import email.policy
import mailbox
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from email.parser import BytesParser

BUILD, EXAMPLE, SCREENSHOT = sys.argv[1:4]
WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"
WINDOW = os.path.join(BUILD, "src", "quillmor.exe")
WINDOW_TEXT = os.path.join(BUILD, "tests", "WindowText.exe")
KEY = r"HKCU\Software\Brevant\Quillmor"


def restart_wine(env):
    """A fresh Wine server and desktop under `env`, their output going nowhere: otherwise the
    helpers that Wine starts hold the callers' pipes open."""
    subprocess.run([WINESERVER, "-k"], env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run([WINESERVER, "-w"], env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run([WINESERVER, "-p"], env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    subprocess.run([WINE, "wineboot", "-i"], env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)


def windows_name(path):
    return "Z:" + path.replace("/", "\\")


class Win32Window(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # A display of our own: Xvfb says which number it took.
        read, write = os.pipe()
        cls.xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0",
                                     "1024x768x24", "-nolisten", "tcp"], pass_fds=[write],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            cls.env = dict(os.environ, DISPLAY=":" + f.readline().strip())
        cls.dir = tempfile.mkdtemp()
        # Wine's desktop takes the display of the session it was started in: a session of its
        # own on this display, and afterwards one without, as the caller had.
        restart_wine(cls.env)

    @classmethod
    def tearDownClass(cls):
        restart_wine({k: v for k, v in os.environ.items() if k != "DISPLAY"})
        cls.xvfb.terminate()
        cls.xvfb.wait()
        shutil.rmtree(cls.dir)

    def run_tool(self, *command, check=True):
        result = subprocess.run(command, env=self.env, capture_output=True, timeout=120)
        if check:
            self.assertEqual(result.returncode, 0, result)
        return result

    def xdotool(self, *args):
        return self.run_tool("xdotool", *args).stdout.decode().split()

    def window_text(self, awaited, count=1):
        """What the window shows once its status area has `count` lines starting with
        `awaited`."""
        result = self.run_tool(WINE, WINDOW_TEXT, awaited, "60", str(count), check=False)
        text = result.stdout.decode("utf-8").replace("\r\n", "\n")
        print("--- the window, read from outside ---\n" + text, end="", flush=True)
        self.assertEqual(result.returncode, 0, "no line starting with %r" % awaited)
        return text.splitlines()

    def type_name(self, accelerator, text):
        self.xdotool("key", "alt+" + accelerator)
        self.xdotool("type", "--delay", "15", text)

    def test_a_conversion_and_an_error_from_the_keyboard(self):
        self.run_tool(WINE, "reg", "delete", KEY, "/f", check=False)
        export = os.path.join(self.dir, "export.csv")
        shutil.copyfile(EXAMPLE, export)
        out = os.path.join(self.dir, "mail.mbox")
        window = subprocess.Popen([WINE, WINDOW], env=self.env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        try:
            [handle] = self.xdotool("search", "--sync", "--name", "^Quillmor$")[:1]
            self.xdotool("windowfocus", "--sync", handle)
            self.type_name("c", windows_name(export))
            self.type_name("u", windows_name(out))
            self.xdotool("key", "alt+a")
            lines = self.window_text("Done!")
            self.run_tool("import", "-window", "root", SCREENSHOT)
            print("screenshot of the finished run: " + SCREENSHOT)
            self.assertIn("Edit: " + windows_name(export), lines)
            self.assertIn("Button: Done!", lines)
            self.assertIn("status: CSV file open... Processing...", lines)
            self.assertIn("status: Unix mail file open.", lines)
            self.assertIn("status: Done!", lines)

            box = mailbox.mbox(out, create=False)
            parser = BytesParser(policy=email.policy.default)
            messages = [parser.parsebytes(box.get_bytes(k)) for k in box.keys()]
            box.close()
            written = [l for l in lines if l.endswith("records skipped, 0 warnings")]
            self.assertEqual(written, ["status: %d messages written, 0 records skipped, 0 warnings"
                                       % len(messages)])
            self.assertGreater(len(messages), 0)
            for message in messages:
                self.assertEqual(message.defects, [])

            # Alt+B and Alt+W open the file choosers, with their titles; Esc cancels them, and
            # the names stay.
            for key, title in (("b", "Select CSV file to process"),
                               ("w", "Select file for output")):
                # With no window manager, the focus comes back only when it is given.
                self.xdotool("windowfocus", "--sync", handle)
                self.xdotool("key", "alt+" + key)
                [chooser] = self.xdotool("search", "--sync", "--name", "^%s$" % title)[:1]
                self.xdotool("windowfocus", "--sync", chooser)
                self.xdotool("key", "Escape")
                for _ in range(100):
                    if self.run_tool("xdotool", "search", "--name", "^%s$" % title,
                                     check=False).returncode != 0:
                        break
                    time.sleep(0.1)
                else:
                    self.fail("the file chooser %r did not close" % title)
                print("file chooser opened from the keyboard: " + title)
            self.xdotool("windowfocus", "--sync", handle)
            self.assertIn("Edit: " + windows_name(export), self.window_text("Done!"))

            # The pointer over "Done!" gives "Open & Analyze" back; a missing file is an error in
            # the status area, and the mailbox stays.
            self.xdotool("mousemove", "--window", handle, "466", "84")
            missing = os.path.join(self.dir, "missing.csv")
            self.type_name("c", windows_name(missing))
            self.xdotool("key", "alt+a")
            lines = self.window_text("Error opening CSV file! " + windows_name(missing) + ": ")
            self.assertIn("Button: Open && &Analyze", lines)
            box = mailbox.mbox(out, create=False)
            self.assertEqual(len(box), len(messages))
            box.close()

            # Closed (Alt+F4), it leaves the names in the registry, under the keys of old.
            self.xdotool("key", "alt+F4")
            window.wait(timeout=30)
            stored = self.run_tool(WINE, "reg", "query", KEY, "/v", "CSV File").stdout.decode()
            self.assertIn(windows_name(missing), stored)
            nested = KEY + "\\" + KEY.split("\\", 1)[1]
            stored = self.run_tool(WINE, "reg", "query", nested, "/v",
                                   "UnixMail Output File").stdout.decode()
            self.assertIn(windows_name(out), stored)
        finally:
            if window.poll() is None:
                window.kill()

    def test_stopping_a_run_with_esc_or_the_stop_button(self):
        # The export comes through a pipe a record at a time, so that the run is still going
        # when the keys reach the window.
        out = os.path.join(self.dir, "kept.mbox")
        old = b"From old  Mon Jan  1 00:00:00 2001\n\nold\n\n"
        window = subprocess.Popen([WINE, WINDOW], env=self.env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        try:
            [handle] = self.xdotool("search", "--sync", "--name", "^Quillmor$")[:1]
            for n, stop in enumerate(("Escape", "alt+s")):
                with open(out, "wb") as f:
                    f.write(old)
                pipe = os.path.join(self.dir, "export-%d.csv" % n)
                os.mkfifo(pipe)
                feeding = threading.Event()
                feeder = threading.Thread(target=feed_slowly, args=(pipe, feeding), daemon=True)
                feeder.start()
                self.xdotool("windowfocus", "--sync", handle)
                self.xdotool("mousemove", "--window", handle, "466", "84")
                self.type_name("c", windows_name(pipe))
                self.type_name("u", windows_name(out))
                self.xdotool("key", "alt+a")
                # This run's lines: the earlier runs' stay above them.
                lines = self.window_text("Unix mail file open.", n + 1)
                self.assertIn("Button: &Stop", lines)
                self.xdotool("key", stop)
                lines = self.window_text("interrupted: nothing was written; %s is as it was"
                                         % windows_name(out), n + 1)
                feeding.set()
                feeder.join(timeout=30)
                self.assertIn("Button: Open && &Analyze", lines)
                with open(out, "rb") as f:
                    self.assertEqual(f.read(), old)
                self.assertEqual(sorted(n for n in os.listdir(self.dir) if "kept" in n),
                                 ["kept.mbox"])
                print("run stopped with " + stop)
            self.xdotool("key", "alt+F4")
            window.wait(timeout=30)
        finally:
            if window.poll() is None:
                window.kill()


def feed_slowly(pipe, done):
    """An export through `pipe`, a record every tenth of a second, until `done` is set. The pipe
    is held open for reading too, so that the headings wait in it before the window opens it:
    under Wine a first read of an empty pipe ends the input at once."""
    fd = os.open(pipe, os.O_RDWR)
    try:
        os.write(fd, b"Subject,Body\r\nrecord 0,text\r\n")
        for i in range(1, 3000):
            if done.wait(0.1):
                return
            os.write(fd, b"record %d,text\r\n" % i)
    finally:
        os.close(fd)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
