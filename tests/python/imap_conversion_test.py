"""A conversion whose OUTPUT is an IMAP folder (quillmor-cli ... imaps://USER@HOST/FOLDER),
against a Dovecot server of the test's own (imap_server.py), checked with Python's imaplib and
email: every message of the export once, with \\Seen and an INTERNALDATE that is its date; a
second run uploads nothing; a run stopped with Ctrl-C halfway is completed by running it again,
none twice; a wrong password uploads nothing and shows no password.

Usage: imap_conversion_test.py QUILLMOR_CLI EXAMPLES_DIR
"""
import email.policy
import imaplib
import mailbox
import csv
import os
import signal
import ssl
import subprocess
import sys
import tempfile
import time
import unittest
from email.parser import BytesParser

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import imap_server  # noqa: E402

CLI, EXAMPLES = sys.argv[1:3]
EXAMPLE = os.path.join(EXAMPLES, "outlook_export.csv")


class ImapConversion(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = imap_server.DovecotServer()
        cls.server.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.env = dict(os.environ, TZ="America/New_York", LC_ALL="C.UTF-8")
        self.env[imap_server.PASSWORD_VARIABLE] = imap_server.PASSWORD

    def tearDown(self):
        self.dir.cleanup()

    def convert(self, *args, env=None):
        return subprocess.run([CLI, "--cacert", self.server.ca, *args], capture_output=True,
                              env=env or self.env, timeout=300)

    def held(self, folder):
        context = ssl.create_default_context(cafile=self.server.ca)
        client = imaplib.IMAP4_SSL("127.0.0.1", self.server.tls_port, ssl_context=context)
        client.login(imap_server.USER, imap_server.PASSWORD)
        status, _ = client.select('"%s"' % folder, readonly=True)
        if status != "OK":
            client.logout()
            return None
        status, data = client.fetch("1:*", "(RFC822 INTERNALDATE FLAGS)")
        client.logout()
        parser = BytesParser(policy=email.policy.default)
        return [(parser.parsebytes(item[1]),
                 time.mktime(imaplib.Internaldate2tuple(item[0])) - time.timezone,
                 imaplib.ParseFlags(item[0])) for item in data if isinstance(item, tuple)]

    def test_every_message_goes_up_once_dated_and_read(self):
        mbox = os.path.join(self.dir.name, "made.mbox")
        made = self.convert(EXAMPLE, mbox)
        self.assertEqual(made.returncode, 0, made.stderr)
        box = mailbox.mbox(mbox, create=False)
        parser = BytesParser(policy=email.policy.default)
        expected = [parser.parsebytes(box.get_bytes(k)) for k in box.keys()]
        box.close()
        # The example export holds copies of one mail; each has its own Message-ID.
        ids = {m["Message-ID"] for m in expected}
        self.assertEqual(len(ids), len(expected))

        first = self.convert(EXAMPLE, self.server.url("Archive", tls=True))
        self.assertEqual(first.returncode, 0, first.stderr)
        self.assertIn(b"%d uploaded, 0 already in the IMAP folder Archive on localhost"
                      % len(expected), first.stderr)
        # The server's copies are read back from the server, not from any file.
        self.assertNotIn(b"read back from its file", first.stderr)
        self.assertIn(b"%d messages written" % len(expected), first.stdout + first.stderr)
        held = self.held("Archive")
        self.assertEqual(sorted(m["Message-ID"] for m, _, _ in held), sorted(ids))
        by_id = {m["Message-ID"]: m for m in expected}
        for message, internal, flags in held:
            want = by_id[message["Message-ID"]]
            self.assertEqual(str(message["Subject"]), str(want["Subject"]))
            self.assertEqual(message.get_content().replace("\r\n", "\n"), want.get_content())
            self.assertIn(b"\\Seen", flags)
            # Its own Date line: a record without a date is dated with the time of writing,
            # which differs between this run and the one that made the mailbox.
            self.assertEqual(int(internal), int(message["Date"].datetime.timestamp()))

        again = self.convert(EXAMPLE, self.server.url("Archive"))  # STARTTLS this time
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertIn(b"0 uploaded, %d already in" % len(expected), again.stderr)
        self.assertIn(b"\n0 messages written", again.stderr)
        self.assertEqual(len(self.held("Archive")), len(expected))

    def count_in(self, folder):
        context = ssl.create_default_context(cafile=self.server.ca)
        client = imaplib.IMAP4_SSL("127.0.0.1", self.server.tls_port, ssl_context=context)
        client.login(imap_server.USER, imap_server.PASSWORD)
        status, data = client.status('"%s"' % folder, "(MESSAGES)")
        client.logout()
        if status != "OK":
            return 0
        return int(data[0].decode().rsplit("MESSAGES", 1)[1].strip(" )"))

    def test_ctrl_c_halfway_then_running_again_uploads_every_message_once(self):
        export = os.path.join(self.dir.name, "big.csv")
        maker = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench",
                             "make_export.py")
        subprocess.run([sys.executable, maker, export, "4"], check=True,
                       stdout=subprocess.DEVNULL)
        url = self.server.url("Stopped", tls=True)
        process = subprocess.Popen([CLI, "--cacert", self.server.ca, export, url],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                   env=self.env)
        deadline = time.monotonic() + 120
        while self.count_in("Stopped") < 50 and process.poll() is None:
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.02)
        self.assertIsNone(process.poll(), "the upload ended before it could be stopped")
        process.send_signal(signal.SIGINT)
        _, errors = process.communicate(timeout=120)
        self.assertNotEqual(process.returncode, 0, errors)
        self.assertIn(b"running the conversion again uploads the rest, and none twice", errors)
        self.assertNotIn(b"Done!", errors)
        stopped_at = self.count_in("Stopped")
        self.assertGreater(stopped_at, 0)
        # What went up stays there, and the summary counts it.
        self.assertIn(b"interrupted: %d messages were uploaded to the IMAP folder Stopped"
                      % stopped_at, errors)
        self.assertIn(b"\n%d messages written" % stopped_at, errors)

        again = self.convert(export, url)
        self.assertEqual(again.returncode, 0, again.stderr)
        held = self.held("Stopped")
        ids = [m["Message-ID"] for m, _, _ in held]
        self.assertEqual(len(ids), len(set(ids)))
        self.assertGreater(len(ids), stopped_at)
        self.assertIn(b"%d uploaded, %d already in" % (len(ids) - stopped_at, stopped_at),
                      again.stderr)
        # Every record of the export is there: the count the command line writes to a file.
        made = self.convert(export, os.path.join(self.dir.name, "all.mbox"))
        self.assertEqual(made.returncode, 0, made.stderr)
        self.assertEqual(len(mailbox.mbox(os.path.join(self.dir.name, "all.mbox"))), len(ids))

    def test_a_message_the_server_refuses_is_named_and_in_the_report(self):
        server = imap_server.DovecotServer()
        server.write_config("mail_plugins = quota\nplugin {\n  quota = count:User quota\n"
                            "  quota_vsizes = yes\n  quota_max_mail_size = 20k\n}\n"
                            "protocol imap {\n  mail_plugins = quota imap_quota\n}\n")
        server.start()
        self.addCleanup(server.close)
        export = os.path.join(self.dir.name, "sizes.csv")
        with open(export, "w", newline="", encoding="utf-8") as f:
            rows = csv.writer(f)
            rows.writerow(["Subject", "Body", "From: (Address)"])
            rows.writerow(["small one", "short", "ann@example.com"])
            rows.writerow(["too large", "x" * 60000, "ann@example.com"])
            rows.writerow(["small two", "short", "ann@example.com"])
        report = os.path.join(self.dir.name, "report.csv")
        result = subprocess.run([CLI, "--cacert", server.ca, "--report", report, export,
                                 server.url("Limits", tls=True)], capture_output=True,
                                env=self.env, timeout=300)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertRegex(result.stderr, rb"Record 3: the IMAP server refused the message: NO "
                                        rb".*\S - the others go on")
        # Written: what went up, not the message the server refused.
        self.assertIn(b"\n2 messages written, 0 records skipped, 1 warning", result.stderr)
        with open(report, encoding="utf-8-sig", newline="") as f:
            rows = list(csv.DictReader(f))
        refused = [row for row in rows if row["Outcome"] == "refused"]
        self.assertEqual([row["Record"] for row in refused], ["3"])
        self.assertRegex(refused[0]["Reason"], r"^the IMAP server refused the message: NO .*\S")
        self.assertEqual(rows[-1]["Outcome"], "summary")
        context = ssl.create_default_context(cafile=server.ca)
        client = imaplib.IMAP4_SSL("127.0.0.1", server.tls_port, ssl_context=context)
        client.login(imap_server.USER, imap_server.PASSWORD)
        client.select("Limits", readonly=True)
        _, data = client.fetch("1:*", "(BODY.PEEK[HEADER.FIELDS (SUBJECT)])")
        client.logout()
        subjects = sorted(item[1].decode().split(":", 1)[1].strip() for item in data
                          if isinstance(item, tuple))
        self.assertEqual(subjects, ["small one", "small two"])

    def test_a_wrong_password_uploads_nothing_and_shows_none(self):
        env = dict(self.env)
        env[imap_server.PASSWORD_VARIABLE] = "not-the-Password-42"
        result = self.convert(EXAMPLE, self.server.url("Wrong", tls=True), env=env)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertNotIn(b"not-the-Password-42", result.stderr + result.stdout)
        self.assertIn(b"the user name or password is wrong", result.stderr)
        self.assertIsNone(self.held("Wrong"))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
