"""The Win32 window driven as a person would, under Wine on a virtual X display: the two names
typed after their accelerators, "Open & Analyze" pressed with Alt+A, the status area read from
outside (WindowText.exe, with WM_GETTEXT), the mailbox read back with Python's email package, then
the same for a missing input file, and the names found in the registry after the window is
closed; then "Maildir" chosen in the list beside "Unixmail Out:", its folder chooser, and a run
into a new Maildir that holds the messages the command line writes; then "IMAP folder" chosen,
and the password box that a run to it opens, cancelled with Esc and answered with Enter; then
runs stopped with Esc and with the Stop button. A screenshot of the finished run is kept.

Then the window at 96, 144 and 192 DPI, in a copy of the Wine prefix whose LogPixels says so: its
DPI and its controls' places read from outside (WindowText.exe --layout), every control inside
the client area and in proportion to the DPI, and Win32WindowTest.exe run at that DPI, which
measures the captions in the window's own font from inside. A screenshot of the window at each
DPI is kept in BUILD_DIR/screenshots (window-96dpi.png...).

Usage: win32_window_test.py BUILD_DIR EXAMPLE_CSV SCREENSHOT_PNG
Wine's settings (WINEPREFIX, WINEDEBUG) come from the environment.
"""
import email.policy
import mailbox
import os
import re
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
CLI = os.path.join(BUILD, "src", "quillmor-cli.exe")
WINDOW_TEXT = os.path.join(BUILD, "tests", "WindowText.exe")
LAYOUT_TEST = os.path.join(BUILD, "tests", "Win32WindowTest.exe")
SCREENSHOTS = os.path.join(BUILD, "screenshots")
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


def start_display(width, height):
    """An Xvfb display of its own (it says which number it took) and the environment that
    names it."""
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0",
                             "%dx%dx24" % (width, height), "-nolisten", "tcp"], pass_fds=[write],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as f:
        return xvfb, dict(os.environ, DISPLAY=":" + f.readline().strip())


def windows_name(path):
    return "Z:" + path.replace("/", "\\")


def find_window(env, *search):
    """The ids of the windows `xdotool search` finds by `search`, once there are any. xdotool's
    own --sync fails when a window it walks goes meanwhile (BadWindow, as Wine's short-lived
    windows do): this asks again instead."""
    deadline = time.monotonic() + 60
    while True:
        result = subprocess.run(["xdotool", "search", *search], env=env, capture_output=True,
                                timeout=60)
        found = result.stdout.decode().split()
        if found:
            return found
        if time.monotonic() > deadline:
            raise AssertionError("no window %s: %s" % (" ".join(search), result.stderr.decode()))
        time.sleep(0.1)


def run_wine_tool(command, env):
    """A run of Wine's own tools (reg): now and then Wine cannot start one ("Application could
    not be started") while the window's process starts or ends; that one is started again."""
    for _ in range(5):
        result = subprocess.run(command, env=env, capture_output=True, timeout=120)
        if b"could not be started" not in result.stdout + result.stderr:
            return result
        time.sleep(1)
    return result


class Win32Window(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.xvfb, cls.env = start_display(1024, 768)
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
        if command[:2] == (WINE, "reg"):
            result = run_wine_tool(command, self.env)
        else:
            result = subprocess.run(command, env=self.env, capture_output=True, timeout=120)
        if check:
            self.assertEqual(result.returncode, 0, result)
        return result

    def xdotool(self, *args):
        if args[:2] == ("search", "--sync"):
            return find_window(self.env, *args[2:])
        if args[0] == "windowfocus":
            # A window found by its name before Wine has shown it takes the focus only once it
            # is shown (until then X refuses it: BadMatch).
            deadline = time.monotonic() + 30
            while self.run_tool("xdotool", *args, check=False).returncode != 0:
                self.assertLess(time.monotonic(), deadline, "no focus for %s" % args[-1])
                time.sleep(0.1)
            return []
        return self.run_tool("xdotool", *args).stdout.decode().split()

    def window_text(self, awaited, count=1):
        """What the window shows once its status area has `count` lines starting with
        `awaited`."""
        result = self.run_tool(WINE, WINDOW_TEXT, awaited, "60", str(count), check=False)
        text = result.stdout.decode("utf-8").replace("\r\n", "\n")
        print("--- the window, read from outside ---\n" + text, end="", flush=True)
        self.assertEqual(result.returncode, 0, "no line starting with %r" % awaited)
        return text.splitlines()

    def start_window(self, env=None, fresh_settings=True):
        """The window, started with no settings of an earlier test (unless told otherwise) and
        given the focus; killed at the test's end where it is still there. Gives its process and
        its X window."""
        if fresh_settings:
            self.run_tool(WINE, "reg", "delete", KEY, "/f", check=False)
        window = subprocess.Popen([WINE, WINDOW], env=env or self.env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: window.poll() is None and window.kill())
        [handle] = self.xdotool("search", "--sync", "--name", "^Quillmor$")[:1]
        self.xdotool("windowfocus", "--sync", handle)
        return window, handle

    def type_name(self, accelerator, text):
        self.xdotool("key", "alt+" + accelerator)
        self.xdotool("type", "--delay", "15", text)

    def open_and_cancel_chooser(self, handle, key, title):
        """The chooser that Alt+`key` opens over the window, found by its title and closed with
        Esc."""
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
            self.fail("the chooser %r did not close" % title)
        print("chooser opened from the keyboard: " + title)

    def test_a_conversion_and_an_error_from_the_keyboard(self):
        export = os.path.join(self.dir, "export.csv")
        shutil.copyfile(EXAMPLE, export)
        out = os.path.join(self.dir, "mail.mbox")
        window, handle = self.start_window()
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
        written = [l for l in lines if "records skipped" in l]
        self.assertEqual(len(written), 1, lines)
        self.assertTrue(written[0].startswith(
            "status: %d messages written, 0 records skipped, 0 warnings" % len(messages)),
            written)
        self.assertGreater(len(messages), 0)
        for message in messages:
            self.assertEqual(message.defects, [])

        # "Done!" has no letter of its own, yet Alt+A starts the next run, which writes the
        # mailbox again.
        self.xdotool("key", "alt+a")
        lines = self.window_text("Done!", 2)
        self.assertIn("Button: Done!", lines)
        self.assertEqual(len([l for l in lines if "records skipped" in l]), 2, lines)

        # Alt+B and Alt+W open the file choosers, with their titles; Esc cancels them, and
        # the names stay.
        for key, title in (("b", "Select CSV file to process"),
                           ("w", "Select file for output")):
            self.open_and_cancel_chooser(handle, key, title)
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

    def test_a_maildir_chosen_from_the_keyboard(self):
        export = os.path.join(self.dir, "for-maildir.csv")
        shutil.copyfile(EXAMPLE, export)
        out = os.path.join(self.dir, "new-maildir")
        # The tests after this one write mailbox files.
        self.addCleanup(self.run_tool, WINE, "reg", "delete", KEY, "/v", "Output Format", "/f",
                        check=False)
        window, handle = self.start_window()
        self.type_name("c", windows_name(export))
        self.type_name("u", windows_name(out))
        # From the name back to the list before it, and down from "Mailbox file".
        self.xdotool("key", "shift+Tab", "Down")
        # An empty status area: what the window shows now.
        self.assertIn("ComboBox: Maildir", self.window_text(""))
        # Alt+W now opens a folder chooser.
        self.open_and_cancel_chooser(handle, "w", "Select the Maildir folder for output")
        self.xdotool("windowfocus", "--sync", handle)
        self.xdotool("key", "alt+a")
        lines = self.window_text("Done!")
        self.assertIn("Button: Done!", lines)
        self.assertIn("ComboBox: Maildir", lines)

        box = mailbox.Maildir(out, factory=None, create=False)
        keys = sorted(box.iterkeys(), key=lambda k: int(re.search(r"Q(\d+)", k).group(1)))
        written = [meaning(box.get_bytes(k)) for k in keys]
        [summary] = [l for l in lines if "records skipped" in l]
        self.assertTrue(summary.startswith("status: %d messages written, " % len(written)),
                        summary)
        # Every message the command line writes of the export, in its order.
        mbox = os.path.join(self.dir, "for-maildir.mbox")
        self.run_tool(WINE, CLI, "-q", windows_name(export), windows_name(mbox))
        expected = mailbox.mbox(mbox, create=False)
        self.assertEqual(written, [meaning(expected.get_bytes(k)) for k in expected.keys()])
        expected.close()
        self.assertGreater(len(written), 0)
        print("a Maildir of %d messages written after choosing it with the keys"
              % len(written))

        # Closed, it keeps the choice for the next time.
        self.xdotool("key", "alt+F4")
        window.wait(timeout=30)
        stored = self.run_tool(WINE, "reg", "query", KEY, "/v",
                               "Output Format").stdout.decode()
        self.assertIn("maildir", stored)

    def test_an_imap_folder_asks_for_its_password(self):
        # A server that is not there: the run goes as far as connecting, with the password
        # typed, which shows nowhere.
        export = os.path.join(self.dir, "for-imap.csv")
        shutil.copyfile(EXAMPLE, export)
        password = "s3cret-Word"
        env = {k: v for k, v in self.env.items() if k != "QUILLMOR_IMAP_PASSWORD"}
        # The tests after this one write mailbox files.
        self.addCleanup(self.run_tool, WINE, "reg", "delete", KEY, "/v", "Output Format", "/f",
                        check=False)
        window, handle = self.start_window(env=env)
        self.type_name("c", windows_name(export))
        self.type_name("u", "imaps://someone@127.0.0.1:1/Archive")
        # The fourth entry, past Maildir and .eml files.
        self.xdotool("key", "shift+Tab", "Down", "Down", "Down")
        self.assertIn("ComboBox: IMAP folder", self.window_text(""))
        for n, (keys, awaited) in enumerate((
                (["Escape"], "No IMAP password was given - nothing was converted"),
                (["Return"], "Error writing to the IMAP folder Archive on 127.0.0.1: "
                             "cannot connect"))):
            self.xdotool("windowfocus", "--sync", handle)
            self.xdotool("key", "alt+a")
            box = None
            for _ in range(100):
                found = self.run_tool("xdotool", "search", "--onlyvisible", "--name",
                                      "^Quillmor$", check=False).stdout.decode().split()
                others = [w for w in found if w != handle]
                if others:
                    [box] = others[:1]
                    break
                time.sleep(0.1)
            else:
                self.fail("no password box")
            self.xdotool("windowfocus", "--sync", box)
            if keys == ["Return"]:
                self.xdotool("type", "--delay", "15", password)
            self.xdotool("key", *keys)
            lines = self.window_text(awaited)
            print("the password box left with " + keys[0])
            self.assertIn("Button: Open && &Analyze", lines)
            self.assertFalse([l for l in lines if password in l], lines)
        self.xdotool("windowfocus", "--sync", handle)
        self.xdotool("key", "alt+F4")
        window.wait(timeout=30)
        stored = self.run_tool(WINE, "reg", "query", KEY, "/v",
                               "Output Format").stdout.decode()
        self.assertEqual(stored.split("REG_SZ", 1)[1].strip(), "imap")
        stored = self.run_tool(WINE, "reg", "query", KEY, "/s").stdout.decode()
        self.assertIn("imaps://someone@127.0.0.1:1/Archive", stored)
        self.assertNotIn(password, stored)

    def test_the_columns_dialog_from_the_keyboard(self):
        # Alt+O opens the dialog over the window; roles chosen there with the keys and Enter
        # are kept as the window's column map, which the next run reads.
        export = os.path.join(self.dir, "own.csv")
        with open(export, "wb") as f:
            f.write(b"Alpha,Beta\r\nHello there,a body\r\n")
        out = os.path.join(self.dir, "own.mbox")
        window, handle = self.start_window()
        self.type_name("c", windows_name(export))
        self.type_name("u", windows_name(out))
        self.xdotool("key", "alt+o")
        # Made hidden, laid out, then shown: the search waits for it to show.
        [dialog] = self.xdotool("search", "--sync", "--onlyvisible", "--name",
                                "^Columns$")[:1]
        self.xdotool("windowfocus", "--sync", dialog)
        # The first row's choice has the focus; its list is "As the run finds it", then the
        # roles in their table's order (Subject, Body...). The other way round from what
        # the run finds by itself: Alpha the body, Beta the subject.
        self.xdotool("key", "Down", "Down", "Tab", "Down", "Return")
        self.xdotool("windowfocus", "--sync", handle)
        self.xdotool("key", "alt+a")
        lines = self.window_text("Done!")
        self.assertIn("Button: Done!", lines)
        [message] = list(mailbox.mbox(out, create=False))
        self.assertEqual(message["Subject"], "a body")
        self.assertIn(b"Hello there", message.get_payload(decode=True))
        stored = self.run_tool(WINE, "reg", "query", KEY, "/v", "Column Map").stdout.decode()
        name = stored.split("REG_SZ", 1)[1].strip()
        self.assertTrue(name.endswith("\\Brevant\\Quillmor\\Quillmor.columns"), name)
        drive_c = os.path.join(self.env["WINEPREFIX"], "drive_c")
        with open(os.path.join(drive_c, *name.split("\\")[1:]), encoding="utf-8") as f:
            kept = f.read()
        self.assertIn("\nAlpha = Body\n", kept)
        self.assertIn("\nBeta = Subject\n", kept)
        print("roles chosen in the Columns dialog, kept and used")
        self.xdotool("key", "alt+F4")
        window.wait(timeout=30)

    def test_stopping_a_run_with_esc_or_the_stop_button(self):
        # The export comes through a pipe a record at a time, so that the run is still going
        # when the keys reach the window.
        out = os.path.join(self.dir, "kept.mbox")
        old = b"From old  Mon Jan  1 00:00:00 2001\n\nold\n\n"
        window, handle = self.start_window(fresh_settings=False)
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


class Win32WindowAtEachDpi(unittest.TestCase):
    """The window where Windows' scale is 100 %, 150 % and 200 %."""

    @classmethod
    def setUpClass(cls):
        # Room for the window at 192 DPI, twice its size at 96.
        cls.xvfb, env = start_display(2048, 1536)
        cls.dir = tempfile.mkdtemp()
        # The DPI is the prefix's: a copy of the build's, so that the other tests keep 96.
        prefix = os.path.join(cls.dir, "wineprefix")
        shutil.copytree(os.environ["WINEPREFIX"], prefix, symlinks=True,
                        ignore=shutil.ignore_patterns("wineserver"))
        cls.env = dict(env, WINEPREFIX=prefix)
        os.makedirs(SCREENSHOTS, exist_ok=True)

    @classmethod
    def tearDownClass(cls):
        subprocess.run([WINESERVER, "-k"], env=cls.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run([WINESERVER, "-w"], env=cls.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        cls.xvfb.terminate()
        cls.xvfb.wait()
        shutil.rmtree(cls.dir)

    def run_tool(self, *command, env=None):
        if command[:2] == (WINE, "reg"):
            result = run_wine_tool(command, env or self.env)
        else:
            result = subprocess.run(command, env=env or self.env, capture_output=True,
                                    timeout=120)
        output = result.stdout.decode("utf-8").replace("\r\n", "\n")
        self.assertEqual(result.returncode, 0, "%s failed:\n%s%s" % (
            " ".join(command), output, result.stderr.decode("utf-8", "replace")))
        return output

    def set_dpi(self, dpi):
        """Wine's system DPI, read by each process as it starts: both places Wine reads it
        from, then a fresh server and desktop."""
        restart_wine(self.env)
        for key in (r"HKCU\Control Panel\Desktop",
                    r"HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts"):
            self.run_tool(WINE, "reg", "add", key, "/v", "LogPixels", "/t", "REG_DWORD", "/d",
                          str(dpi), "/f")
        restart_wine(self.env)

    def layout(self):
        """The window's DPI, client area and controls' places, read from outside."""
        dpi, client, controls = None, None, []
        for line in self.run_tool(WINE, WINDOW_TEXT, "--layout", "60").splitlines():
            what, _, rest = line.partition(": ")
            if what == "dpi":
                dpi = int(rest)
            elif what == "client":
                client = tuple(int(n) for n in rest.split())
            elif what == "control":
                kind, *numbers = rest.split()
                controls.append((kind, *(int(n) for n in numbers)))
        return dpi, client, controls

    def test_the_window_at_96_144_and_192_dpi(self):
        layouts = {}
        for dpi in (96, 144, 192):
            with self.subTest(dpi=dpi):
                self.set_dpi(dpi)
                # From inside: the captions fit their controls in the window's font, at this DPI
                # and as it changes.
                inside = self.run_tool(WINE, LAYOUT_TEST,
                                       env=dict(self.env, QUILLMOR_TEST_DPI=str(dpi)))
                print("".join(l + "\n" for l in inside.splitlines() if " DPI: " in l), end="")
                window = subprocess.Popen([WINE, WINDOW], env=self.env, stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL)
                try:
                    [handle] = find_window(self.env, "--name", "^Quillmor$")[:1]
                    got_dpi, client, controls = self.layout()
                    picture = os.path.join(SCREENSHOTS, "window-%ddpi.png" % dpi)
                    self.run_tool("import", "-window", handle, picture)
                    print("screenshot at %d DPI: %s" % (dpi, picture))
                    print("%d DPI from outside: client %dx%d, controls %s" % (
                        dpi, client[0], client[1],
                        ", ".join("%s %dx%d" % (c[0], c[3], c[4]) for c in controls)))
                    # Wine takes every window as DPI aware, with or without the manifest (which
                    # win32_resources_test.py reads); this says that the window has the DPI
                    # it was laid out for.
                    self.assertEqual(got_dpi, dpi)
                    self.assertEqual(len(controls), 11)
                    for kind, x, y, width, height in controls:
                        self.assertGreater(width, 0)
                        self.assertGreater(height, 0)
                        self.assertTrue(x >= 0 and y >= 0 and x + width <= client[0]
                                        and y + height <= client[1],
                                        "%s at %d,%d %dx%d is beyond the client area %dx%d"
                                        % (kind, x, y, width, height, *client))
                    layouts[dpi] = (client, controls)
                    self.run_tool("xdotool", "windowfocus", "--sync", handle)
                    self.run_tool("xdotool", "key", "alt+F4")
                    window.wait(timeout=30)
                finally:
                    if window.poll() is None:
                        window.kill()
        # Each size in proportion to the DPI, within a tenth and 2 pixels: the fonts do not
        # grow exactly so.
        client96, controls96 = layouts[96]
        for dpi in (144, 192):
            client, controls = layouts[dpi]
            scale = dpi / 96
            pairs = [("client", client96, client)] + [
                (c[0], c96[3:5], c[3:5]) for c96, c in zip(controls96, controls)]
            for kind, small, large in pairs:
                for a, b in zip(small, large):
                    self.assertAlmostEqual(b, a * scale, delta=a * scale / 10 + 2,
                                           msg="%s at %d DPI: %r, at 96: %r" % (kind, dpi,
                                                                                large, small))


def meaning(message):
    """What a reader shows of a message: its subject and its text, whatever the line ends."""
    parsed = BytesParser(policy=email.policy.default).parsebytes(message)
    body = parsed.get_body(("plain", "html"))
    return (str(parsed["Subject"] or ""),
            body.get_content().replace("\r\n", "\n") if body is not None else "")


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
