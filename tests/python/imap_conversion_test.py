"""A conversion whose OUTPUT is an IMAP folder (quillmor-cli ... imaps://USER@HOST/FOLDER),
against a Dovecot server of the test's own (imap_server.py), checked with Python's imaplib and
email: every message of the export once, with \\Seen and an INTERNALDATE that is its date; a
second run uploads nothing; a wrong password uploads nothing and shows no password.

Usage: imap_conversion_test.py QUILLMOR_CLI EXAMPLES_DIR
"""
import email.policy
import imaplib
import mailbox
import os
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
        held = self.held("Archive")
        self.assertEqual(sorted(m["Message-ID"] for m, _, _ in held), sorted(ids))
        by_id = {m["Message-ID"]: m for m in expected}
        for message, internal, flags in held:
            want = by_id[message["Message-ID"]]
            self.assertEqual(str(message["Subject"]), str(want["Subject"]))
            self.assertEqual(message.get_content().replace("\r\n", "\n"), want.get_content())
            self.assertIn(b"\\Seen", flags)
            self.assertEqual(int(internal), int(want["Date"].datetime.timestamp()))

        again = self.convert(EXAMPLE, self.server.url("Archive"))  # STARTTLS this time
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertIn(b"0 uploaded, %d already in" % len(expected), again.stderr)
        self.assertEqual(len(self.held("Archive")), len(expected))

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
