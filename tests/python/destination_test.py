"""The two destinations beside the mailbox file: a Maildir (--format maildir) and a folder of
.eml files (--format eml). Each conversion is read back by other programs and compared with the
mbox conversion of the same export: Python's mailbox.Maildir and email package, mblaze (mlist,
mshow) and Dovecot (doveadm over a maildir: location). A target that holds anything is refused
unless --append; a stopped or failed run leaves the target exactly as it was.

Usage: destination_test.py QUILLMOR_CLI EXAMPLES_DIR TEST_DATA_DIR [windows]
With "windows", QUILLMOR_CLI is the Windows build (under Wine) and only the .eml names are
checked (the rest needs Linux: mblaze, Dovecot, signals, tmpfs).
"""
import email
import email.policy
import mailbox
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

CLI, EXAMPLES, DATA = sys.argv[1:4]
CLI = os.path.abspath(CLI) if os.sep in CLI else CLI  # one test runs it from another folder
WINDOWS = sys.argv[4:5] == ["windows"]
EXAMPLE = os.path.abspath(os.path.join(EXAMPLES, "outlook_export.csv"))
ENV = dict(os.environ, TZ="UTC", LC_ALL="C.UTF-8" if WINDOWS else "C")
FIXTURES = [("windows_1252.csv", []), ("utf8_bom.csv", []), ("cp1251.csv", ["--charset", "cp1251"]),
            ("clean.csv", []), ("bad_date.csv", [])]
NAME = re.compile(r"^\d{6,} \d{4}-\d\d-\d\d( [^<>:\"/\\|?*\x00-\x1f]*[^. ])?( \(\d+\))?\.eml$")


def run(*args):
    return subprocess.run([CLI, *args], capture_output=True, env=ENV)


def tree(path):
    """Every name under `path` with its bytes (files) or None (folders): the state to keep."""
    state = {}
    if not os.path.exists(path):
        return state
    for folder, folders, files in os.walk(path):
        for name in folders:
            state[os.path.relpath(os.path.join(folder, name), path)] = None
        for name in files:
            with open(os.path.join(folder, name), "rb") as f:
                state[os.path.relpath(os.path.join(folder, name), path)] = f.read()
    return state


def maildir_messages(path):
    """The Maildir's messages in the order written (the delivery counter Q of their names)."""
    box = mailbox.Maildir(path, factory=None, create=False)
    keyed = sorted(box.iterkeys(), key=lambda key: int(re.search(r"Q(\d+)", key).group(1)))
    return [(key, box.get_message(key)) for key in keyed]


def eml_messages(path):
    names = sorted(os.listdir(path))
    messages = []
    for name in names:
        with open(os.path.join(path, name), "rb") as f:
            messages.append((name, f.read()))
    return messages


def meaning(message):
    """What a mail reader shows of a message, with the default policy."""
    parsed = email.message_from_bytes(message if isinstance(message, bytes) else
                                      message.as_bytes(), policy=email.policy.default)
    body = parsed.get_body(("plain",))
    return {
        "subject": str(parsed["Subject"] or ""),
        "from": [a.addr_spec for a in parsed["From"].addresses] if parsed["From"] else [],
        "to": [a.addr_spec for a in parsed["To"].addresses] if parsed["To"] else [],
        "names": [a.display_name for a in parsed["To"].addresses] if parsed["To"] else [],
        # A message without a date is dated with the time of writing, which differs by run.
        "date": None if parsed["X-Quillmor-Date-Source"] == "time of writing" else
        str(parsed["Date"]),
        "message-id": str(parsed["Message-ID"]),
        "body": body.get_content().replace("\r\n", "\n") if body else "",
    }


class Destinations(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.mbox = os.path.join(self.dir, "out.mbox")
        self.maildir = os.path.join(self.dir, "maildir")
        self.eml = os.path.join(self.dir, "eml")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def linux_only(self):
        if WINDOWS:
            self.skipTest("the Windows build is checked for its .eml files and names; this needs "
                          "Linux (mblaze, Dovecot, signals, tmpfs, Maildir names with ':')")

    def mbox_meanings(self, export, options):
        result = run(*options, export, self.mbox)
        self.assertEqual(result.returncode, 0, result.stderr)
        box = mailbox.mbox(self.mbox, create=False)
        meanings = [meaning(m.as_bytes()) for m in box]
        box.close()
        os.unlink(self.mbox)
        return meanings

    def assert_nothing_left_beside(self, *kept):
        self.assertEqual(sorted(os.listdir(self.dir)), sorted(kept))

    def test_a_maildir_holds_what_the_mailbox_holds(self):
        self.linux_only()
        for export, options in [("outlook_export.csv", [])] + FIXTURES:
            with self.subTest(export=export):
                path = EXAMPLE if export == "outlook_export.csv" else os.path.join(DATA, export)
                expected = self.mbox_meanings(path, options)
                result = run("--format", "maildir", *options, path, self.maildir)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertIn(b"put in the Maildir", result.stderr)
                messages = maildir_messages(self.maildir)
                self.assertEqual([meaning(m) for _, m in messages], expected)
                for key, message in messages:
                    self.assertEqual(message.get_subdir(), "cur")
                    self.assertEqual(message.get_flags(), "S")
                    self.assertRegex(key, r"^\d+\.M\d+P\d+Q\d+\.[^/:]+$")
                self.assertEqual(os.listdir(os.path.join(self.maildir, "new")), [])
                self.assertEqual(os.listdir(os.path.join(self.maildir, "tmp")), [])
                self.assert_nothing_left_beside("maildir")
            shutil.rmtree(self.maildir, ignore_errors=True)

    def test_eml_files_hold_what_the_mailbox_holds(self):
        for export, options in [("outlook_export.csv", [])] + FIXTURES:
            with self.subTest(export=export):
                path = EXAMPLE if export == "outlook_export.csv" else os.path.join(DATA, export)
                expected = self.mbox_meanings(path, options)
                result = run("--format", "eml", *options, path, self.eml)
                self.assertEqual(result.returncode, 0, result.stderr)
                messages = eml_messages(self.eml)
                self.assertEqual([meaning(raw) for _, raw in messages], expected)
                for name, raw in messages:
                    self.assertRegex(name, NAME)
                    self.assertLessEqual(len(name.encode("utf-8")), 100)
                    self.assertFalse(raw.startswith(b"From "), name)  # no separator line
                    self.assertNotIn(b"\n", raw.replace(b"\r\n", b""), name)  # CR LF only
                self.assert_nothing_left_beside("eml")
            shutil.rmtree(self.eml, ignore_errors=True)

    def test_eml_names_sort_in_the_exports_order_and_show_date_and_subject(self):
        result = run("--format", "eml", EXAMPLE, self.eml)
        self.assertEqual(result.returncode, 0, result.stderr)
        names = sorted(os.listdir(self.eml))
        numbers = [int(name.split(" ")[0]) for name in names]
        self.assertEqual(numbers, sorted(numbers))
        self.assertEqual(len(set(numbers)), len(names))
        for name, raw in eml_messages(self.eml):
            parsed = email.message_from_bytes(raw, policy=email.policy.default)
            self.assertEqual(name[7:17], parsed["Date"].datetime.strftime("%Y-%m-%d"), name)
            # Each subject shows in its name, made safe, up to 60 characters.
            safe = re.sub(r'[<>:"/\\|?*\x00-\x1f\x7f]', "_", str(parsed["Subject"]))
            self.assertTrue(safe[:60].rstrip(". ").startswith(name[18:-4].rstrip()) or
                            name[17:] == ".eml", name)

    def test_mblaze_reads_the_maildir(self):
        self.linux_only()
        for tool in ("mlist", "mshow"):
            self.assertTrue(shutil.which(tool), "%s (Debian mblaze) is needed" % tool)
        result = run("--format", "maildir", os.path.join(DATA, "windows_1252.csv"), self.maildir)
        self.assertEqual(result.returncode, 0, result.stderr)
        listed = subprocess.run(["mlist", self.maildir], capture_output=True, text=True)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        files = listed.stdout.split()
        self.assertEqual(len(files), len(maildir_messages(self.maildir)))
        seen = subprocess.run(["mlist", "-S", self.maildir], capture_output=True, text=True)
        self.assertEqual(sorted(seen.stdout.split()), sorted(files))  # every one marked seen
        text = ""
        for name in files:
            shown = subprocess.run(["mshow", name], capture_output=True,
                                   env=dict(os.environ, LC_ALL="C.UTF-8"))
            self.assertEqual(shown.returncode, 0, shown.stderr)
            text += shown.stdout.decode("utf-8")
        self.assertIn("From: Jürgen <j@example.de>", text)
        self.assertIn("Subject: äüß€–“”", text)
        self.assertIn("Preis: 5 € – “gut”", text)

    def test_dovecot_reads_the_maildir(self):
        self.linux_only()
        doveadm = shutil.which("doveadm") or "/usr/bin/doveadm"
        self.assertTrue(os.path.exists(doveadm), "doveadm (Debian dovecot-core) is needed")
        for fixture, options in FIXTURES[:3]:
            result = run("--format", "maildir", "--append", *options,
                         os.path.join(DATA, fixture), self.maildir)
            self.assertEqual(result.returncode, 0, result.stderr)
        # Dovecot writes its index and uidlist into the Maildir, and refuses mail as root: it
        # runs as nobody where the tests run as root, on a copy open to it.
        box = os.path.join(self.dir, "dovecot")
        shutil.copytree(self.maildir, box)
        os.chmod(self.dir, 0o777)
        for folder, folders, files in os.walk(box):
            os.chmod(folder, 0o777)
            for name in files:
                os.chmod(os.path.join(folder, name), 0o666)
        config = os.path.join(self.dir, "dovecot.conf")
        with open(config, "w") as f:
            f.write("mail_location = maildir:%s\nlog_path = /dev/stderr\nssl = no\n" % box)
        os.chmod(config, 0o644)

        def doveadm_run(*args):
            command = [doveadm, "-c", config, *args]
            env = dict(os.environ, HOME=self.dir, USER="nobody" if os.getuid() == 0 else
                       os.environ.get("USER", "user"))
            if os.getuid() == 0:
                command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + command
            done = subprocess.run(command, capture_output=True, env=env, text=True)
            self.assertEqual(done.returncode, 0, done.stderr)
            return done.stdout

        self.assertEqual(len(doveadm_run("search", "mailbox", "INBOX", "ALL").splitlines()),
                         len(maildir_messages(self.maildir)))
        self.assertEqual(doveadm_run("search", "mailbox", "INBOX", "UNSEEN").strip(), "")
        for field, word in (("subject", "äüß€"), ("subject", "Привет"), ("from", "Müller"),
                            ("body", "Спасибо")):
            with self.subTest(field=field, word=word):
                self.assertEqual(len(doveadm_run("search", "mailbox", "INBOX", field,
                                                 word).splitlines()), 1)
        text = doveadm_run("fetch", "text.utf8", "mailbox", "INBOX", "subject", "Grüße")
        self.assertIn("Subject: Grüße – Preis 5 €", text)
        self.assertIn("Schöne Grüße\n“Zitat” – Ende\nFrom the desk", text)

    def test_a_target_that_holds_anything_is_refused_without_append(self):
        os.makedirs(os.path.join(self.maildir, "cur"))
        with open(os.path.join(self.maildir, "cur", "1.M1P1Q1.host:2,S"), "wb") as f:
            f.write(b"Subject: old\n\nold mail\n")
        os.makedirs(self.eml)
        with open(os.path.join(self.eml, "notes.txt"), "wb") as f:
            f.write(b"mine")
        with open(os.path.join(self.dir, "a-file"), "wb") as f:
            f.write(b"mine")
        before = tree(self.dir)
        for form, target in (("maildir", self.maildir), ("eml", self.eml),
                             ("maildir", os.path.join(self.dir, "a-file")),
                             ("eml", os.path.join(self.dir, "a-file"))):
            with self.subTest(form=form, target=target):
                result = run("--format", form, EXAMPLE, target)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(b"nothing was converted", result.stderr)
                self.assertEqual(tree(self.dir), before)

    def test_a_report_inside_the_target_is_refused(self):
        os.makedirs(self.eml)
        for form, target, report in (("eml", self.eml, os.path.join(self.eml, "report.csv")),
                                     ("maildir", self.maildir,
                                      os.path.join(self.maildir, "report.csv"))):
            with self.subTest(form=form):
                before = tree(self.dir)
                result = run("--format", form, "--report", report, EXAMPLE, target)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(b"would be written into", result.stderr)
                self.assertEqual(tree(self.dir), before)

    def test_the_current_folder_as_target(self):
        os.makedirs(self.eml)
        result = subprocess.run([CLI, "--format", "eml", EXAMPLE, "."], capture_output=True,
                                env=ENV, cwd=self.eml)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(len(os.listdir(self.eml)), 36)
        self.assert_nothing_left_beside("eml")

    def test_an_empty_maildir_is_taken(self):
        for sub in ("cur", "new", "tmp"):
            os.makedirs(os.path.join(self.maildir, sub))
        result = run("--format", "maildir", EXAMPLE, self.maildir)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(len(os.listdir(os.path.join(self.maildir, "cur"))), 36)

    def test_append_adds_to_what_is_there(self):
        for form, target in (("maildir", self.maildir), ("eml", self.eml)):
            with self.subTest(form=form):
                first = run("--format", form, EXAMPLE, target)
                self.assertEqual(first.returncode, 0, first.stderr)
                before = tree(target)
                second = run("--format", form, "--append", EXAMPLE, target)
                self.assertEqual(second.returncode, 0, second.stderr)
                after = tree(target)
                for name, content in before.items():
                    self.assertEqual(after.get(name), content, name)  # nothing changed
                files = [n for n, c in after.items() if c is not None]
                self.assertEqual(len(files), 72)
                if form == "eml":
                    self.assertEqual(len([n for n in files if n.endswith(" (2).eml")]), 36)
        self.assert_nothing_left_beside("maildir", "eml")

    def big_export(self, megabytes):
        path = os.path.join(self.dir, "big.csv")
        maker = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench",
                             "make_export.py")
        subprocess.run([sys.executable, maker, path, str(megabytes)], check=True,
                       stdout=subprocess.DEVNULL)
        return path

    def stop_when(self, args, ready):
        """Starts a conversion, sends SIGINT once `ready()` holds (polled), and waits for it."""
        process = subprocess.Popen([CLI, *args], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE, env=ENV)
        deadline = time.monotonic() + 60
        while not ready() and process.poll() is None and time.monotonic() < deadline:
            time.sleep(0.001)
        process.send_signal(signal.SIGINT)
        _, errors = process.communicate(timeout=60)
        return process.returncode, errors

    def test_a_stop_leaves_the_target_as_it_was(self):
        self.linux_only()
        big = self.big_export(20)
        for sub in ("cur", "new", "tmp"):
            os.makedirs(os.path.join(self.maildir, sub))
        tmp = os.path.join(self.maildir, "tmp")

        def staged():  # the staged mailbox is being written
            return any(name.startswith(".") for name in os.listdir(tmp))

        def delivering():  # messages are going into tmp/
            return any(not name.startswith(".") for name in os.listdir(tmp))

        def eml_staged():
            return any(name.startswith(".eml.quillmor-") for name in os.listdir(self.dir))

        def eml_delivering():
            return any(name.endswith(".eml") for folder in os.listdir(self.dir)
                       if folder.startswith(".eml.quillmor-")
                       for name in os.listdir(os.path.join(self.dir, folder)))

        for form, target, ready in (("maildir", self.maildir, staged),
                                    ("maildir", self.maildir, delivering),
                                    ("eml", self.eml, eml_staged),
                                    ("eml", self.eml, eml_delivering)):
            with self.subTest(form=form, ready=ready.__name__):
                before = tree(self.dir)
                code, errors = self.stop_when(["--format", form, big, target], ready)
                self.assertEqual(code, 130, errors)
                self.assertIn(b"0 messages written", errors)
                self.assertEqual(tree(self.dir), before)

    def test_a_full_disk_leaves_the_target_as_it_was(self):
        self.linux_only()
        if os.getuid() != 0:
            print("skipped: a small tmpfs for a full disk needs root", file=sys.stderr)
            self.skipTest("a small tmpfs for a full disk needs root")
        big = self.big_export(4)
        disk = os.path.join(self.dir, "disk")
        os.makedirs(disk)
        # Room for the staged mailbox and half its messages, or for part of the staged mailbox.
        for size in ("6m", "2m"):
            mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs",
                                      disk], capture_output=True, text=True)
            if mounted.returncode != 0:
                print("skipped: tmpfs cannot be mounted: " + mounted.stderr, file=sys.stderr)
                self.skipTest("tmpfs cannot be mounted: " + mounted.stderr)
            try:
                for form in ("maildir", "eml"):
                    with self.subTest(size=size, form=form):
                        target = os.path.join(disk, form)
                        for given in (False, True):  # a new target, and an empty one there
                            if given:  # empty: an empty cur/ for a Maildir
                                os.makedirs(os.path.join(target, "cur") if form == "maildir"
                                            else target)
                            before = tree(disk)
                            result = run("--format", form, big, target)
                            self.assertEqual(result.returncode, 1, result.stderr)
                            self.assertIn(b"No space left on device", result.stderr)
                            self.assertEqual(tree(disk), before)
                            if given:
                                shutil.rmtree(target)
            finally:
                subprocess.run(["umount", disk], check=True)

    def test_an_imap_upload_without_a_password_and_folders_on_standard_output_are_refused(self):
        # No password where nobody can be asked: refused before anything is read.
        result = subprocess.run([CLI, EXAMPLE, "imaps://me@mail.example.org/INBOX"],
                                capture_output=True, stdin=subprocess.DEVNULL,
                                env={k: v for k, v in ENV.items()
                                     if k != "QUILLMOR_IMAP_PASSWORD"})
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn(b"no IMAP password", result.stderr)
        self.assertNotIn(b"CSV file open", result.stderr)
        result = run("--format", "eml", EXAMPLE, "-")
        self.assertEqual(result.returncode, 2, result.stderr)
        result = run("--format", "mh", EXAMPLE, self.eml)
        self.assertEqual(result.returncode, 2, result.stderr)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
