"""The Qt window on a virtual X display (Xvfb) under a window manager (openbox), driven as a
person drives it: files dropped on each name, on the status area and on the window over X's drag
and drop protocol (XDND, spoken here as a file manager speaks it: the file offered as a
text/uri-list); keys typed with xdotool; the log copied to the clipboard (xclip); the window
closed with Alt+F4, which the window manager turns into its request to close. What the window
did is seen from outside: the mailbox it wrote (read by Python's mailbox), the clipboard, and the
names it kept in its settings file.

Usage: qt_window_test.py QUILLMOR EXAMPLES_DIR
"""
import mailbox
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

WINDOW, EXAMPLES = sys.argv[1:3]
EXAMPLE = os.path.join(EXAMPLES, "outlook_export.csv")

for tool in ("Xvfb", "xdotool", "xclip", "openbox"):
    if not shutil.which(tool):
        raise SystemExit("%s is needed (scripts/setup.sh --with-x installs it)" % tool)
from Xlib import X, display, protocol  # noqa: E402  (python3-xlib)

# The places of the window's controls, from its fixed layout (src/app/MainWindow.ui).
CSV_BOX = (200, 18)
OUTPUT_BOX = (300, 50)
LABEL = (30, 14)
STATUS_AREA = (200, 150)


def start_display():
    """An Xvfb display of its own (it says which number it took)."""
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24",
                             "-nolisten", "tcp"], pass_fds=[write],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as f:
        return xvfb, ":" + f.readline().strip()


class QtWindowOnADisplay(unittest.TestCase):
    def setUp(self):
        self.xvfb, self.display = start_display()
        self.addCleanup(self.xvfb.wait)
        self.addCleanup(self.xvfb.terminate)
        # A window manager, as on a desktop: drags find their target by the state it gives
        # each window, and it places and focuses them.
        manager = subprocess.Popen(["openbox", "--sm-disable"],
                                   env=dict(os.environ, DISPLAY=self.display),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(manager.wait)
        self.addCleanup(manager.terminate)
        self.wait_for_manager()
        self.dir = tempfile.mkdtemp(prefix="quillmor-qt-window-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        runtime = os.path.join(self.dir, "runtime")
        os.mkdir(runtime, 0o700)
        self.env = dict(os.environ, DISPLAY=self.display, XDG_RUNTIME_DIR=runtime,
                        XDG_CONFIG_HOME=os.path.join(self.dir, "config"), LC_ALL="C.UTF-8",
                        LANGUAGE="en", TZ="America/New_York", QT_QPA_PLATFORM="xcb")
        self.env.pop("WAYLAND_DISPLAY", None)
        self.window = subprocess.Popen([WINDOW], env=self.env, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        self.addCleanup(self.stop_window)
        self.wid = self.xdotool("search", "--sync", "--onlyvisible", "--name",
                                "^Quillmor$").split()[0]
        # Where the manager placed it, once it has: the places below are from its corner.
        self.xdotool("windowmove", "--sync", self.wid, "40", "40")
        # The corner of its client area on the screen (xdotool's geometry counts the frame in).
        screen = display.Display(self.display)
        window = screen.create_resource_object("window", int(self.wid))
        corner = window.translate_coords(screen.screen().root, 0, 0)
        self.origin = (-corner.x, -corner.y)
        screen.close()

    def wait_for_manager(self):
        screen = display.Display(self.display)
        check = screen.intern_atom("_NET_SUPPORTING_WM_CHECK")
        deadline = time.monotonic() + 30
        while screen.screen().root.get_full_property(check, X.AnyPropertyType) is None:
            self.assertLess(time.monotonic(), deadline, "openbox did not start")
            time.sleep(0.1)
        screen.close()

    def stop_window(self):
        if self.window.poll() is None:
            self.window.kill()
        self.window.wait()

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env, check=True, capture_output=True,
                              text=True, timeout=60).stdout

    def at(self, place):
        return str(self.origin[0] + place[0]), str(self.origin[1] + place[1])

    def drop(self, path, place):
        """Drops `path` over `place` of the window, as a file manager does: enter, positions, the
        drop, the file's URL given when the window asks for it; true when it took the drop."""
        x, y = (int(n) for n in self.at(place))
        screen = display.Display(self.display)
        atom = screen.intern_atom
        source = screen.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
        target = screen.create_resource_object("window", int(self.wid))
        uri_list, text = atom("text/uri-list"), atom("text/plain")
        selection = atom("XdndSelection")
        source.set_selection_owner(selection, X.CurrentTime)

        def send(kind, *data):
            target.send_event(protocol.event.ClientMessage(
                window=target, client_type=atom(kind),
                data=(32, [source.id, *data] + [0] * (4 - len(data)))))
            screen.flush()

        def answer_until(kind, seconds=10):
            """Answers the window's requests for the file until a message `kind` comes."""
            deadline = time.monotonic() + seconds
            while time.monotonic() < deadline:
                if not screen.pending_events():
                    time.sleep(0.01)
                    continue
                event = screen.next_event()
                if event.type == X.SelectionRequest:
                    reply = dict(time=event.time, requestor=event.requestor,
                                 selection=event.selection, target=event.target,
                                 property=event.property)
                    if event.target in (uri_list, text):
                        url = "file://" + path + "\r\n"
                        event.requestor.change_property(event.property, event.target, 8,
                                                        url.encode())
                    else:
                        reply["property"] = X.NONE
                    event.requestor.send_event(protocol.event.SelectionNotify(**reply))
                    screen.flush()
                elif event.type == X.ClientMessage and event.client_type == atom(kind):
                    return event.data[1][1]
            self.fail("the window sent no %s" % kind)

        send("XdndEnter", 5 << 24, uri_list, text, 0)
        accepted = 0
        for dx in (0, 1, 2):
            send("XdndPosition", 0, ((x + dx) << 16) | y, X.CurrentTime, atom("XdndActionCopy"))
            accepted = answer_until("XdndStatus") & 1
        if not accepted:
            send("XdndLeave")
            screen.close()
            return False
        send("XdndDrop", 0, X.CurrentTime)
        answer_until("XdndFinished")
        screen.close()
        time.sleep(0.2)
        return True

    def click(self, place):
        x, y = self.at(place)
        self.xdotool("mousemove", "--sync", x, y, "click", "1")

    def keys(self, *keys):
        self.xdotool("windowactivate", "--sync", self.wid)
        self.xdotool("key", "--delay", "50", *keys)

    def log(self):
        """The status area's text, as its copy to the clipboard gives it; waits until the copy
        has replaced what the clipboard held before (an empty log copies nothing)."""
        before = "nothing copied yet %f" % time.monotonic()
        subprocess.run(["xclip", "-i", "-selection", "clipboard"], input=before, text=True,
                       env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=10, check=True)
        self.click(STATUS_AREA)
        self.keys("ctrl+a", "ctrl+c")
        deadline = time.monotonic() + 10
        while True:
            text = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=self.env,
                                  capture_output=True, text=True, timeout=10).stdout
            if text != before:
                return text
            self.assertLess(time.monotonic(), deadline, "the log was not copied")
            time.sleep(0.1)

    def wait_for_log(self, line, count=1):
        deadline = time.monotonic() + 60
        while self.log().splitlines().count(line) < count:
            self.assertLess(time.monotonic(), deadline, "no %r in the log" % line)
            time.sleep(0.5)

    def close(self):
        """Closes the window as a person does, with Alt+F4 to the window manager, which asks it
        to close (WM_DELETE_WINDOW); waits until it is gone."""
        self.keys("alt+F4")
        self.assertEqual(self.window.wait(timeout=30), 0)

    def stored(self):
        """The names the window kept, from its settings file."""
        path = os.path.join(self.dir, "config", "Brevant", "Quillmor.ini")
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
        values = {}
        for line in lines:
            key, _, value = line.partition("=")
            values[key.replace("%20", " ").rsplit("\\", 1)[-1]] = value
        return values

    def test_drops_keys_and_the_log_as_a_person_meets_them(self):
        first = os.path.join(self.dir, "first.csv")
        second = os.path.join(self.dir, "second.csv")
        for path in (first, second):
            shutil.copy(EXAMPLE, path)
        chosen = os.path.join(self.dir, "chosen.mbox")
        open(chosen, "w").close()

        # On the CSV name: the file, not its URL; the empty output gets its name.
        self.assertTrue(self.drop(first, CSV_BOX))
        # On the output name: that file is the output.
        self.assertTrue(self.drop(chosen, OUTPUT_BOX))
        # On the status area: a file for "CSV In:", never a URL typed into the log.
        self.assertTrue(self.drop(second, STATUS_AREA))

        # Alt+A runs the names the drops gave: second.csv into chosen.mbox.
        self.click(CSV_BOX)
        self.keys("alt+a")
        self.wait_for_log("Done!")
        box = mailbox.mbox(chosen, create=False)
        self.assertEqual(len(box), 36)
        # Typed into the log, which now has lines: it takes nothing, and the drop on it typed
        # no URL there either.
        self.click(STATUS_AREA)
        self.xdotool("type", "--delay", "20", "typed here")
        log = self.log()
        self.assertIn("Done!", log)
        self.assertNotIn("typed here", log)
        self.assertNotIn("file://", log)
        box.close()
        first_run = os.stat(chosen).st_mtime_ns
        # After "Done!" the focus is in a name; Alt+A starts the next run, typing nothing there.
        self.click(CSV_BOX)
        self.keys("alt+a")
        self.wait_for_log("Done!", 2)
        self.assertNotEqual(os.stat(chosen).st_mtime_ns, first_run)
        self.assertEqual(len(mailbox.mbox(chosen, create=False)), 36)

        # A file dropped on the window away from the names becomes "CSV In:".
        self.assertTrue(self.drop(first, LABEL))
        self.close()
        names = self.stored()
        self.assertEqual(names["CSV File"], first)
        self.assertEqual(names["UnixMail Output File"], chosen)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
