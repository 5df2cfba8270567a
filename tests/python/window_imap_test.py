"""The Qt window uploading into an IMAP folder of a Dovecot server of the test's own
(imap_server.py): WindowImapTest drives the window (the list, the address typed, the password
typed into its box, twice), and imaplib then finds every message of the export there once.

Usage: window_imap_test.py WINDOW_IMAP_TEST EXAMPLES_DIR
"""
import email.policy
import imaplib
import mailbox
import os
import ssl
import subprocess
import sys
import tempfile
import unittest
from email.parser import BytesParser

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import imap_server  # noqa: E402

TEST, EXAMPLES = sys.argv[1:3]
EXAMPLE = os.path.join(EXAMPLES, "outlook_export.csv")


class WindowImap(unittest.TestCase):
    def test_the_window_uploads_every_message_once(self):
        server = imap_server.DovecotServer()
        server.start()
        self.addCleanup(server.close)
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        runtime = os.path.join(scratch.name, "runtime")
        os.mkdir(runtime, 0o700)
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", LC_ALL="C.UTF-8", LANGUAGE="en",
                   TZ="America/New_York", XDG_RUNTIME_DIR=runtime,
                   XDG_CONFIG_HOME=os.path.join(scratch.name, "config"),
                   QUILLMOR_TEST_IMAP_URL=server.url("Archive", tls=True),
                   QUILLMOR_TEST_IMAP_CA=server.ca,
                   QUILLMOR_TEST_IMAP_SECRET=imap_server.PASSWORD,
                   QUILLMOR_TEST_EXPORT=EXAMPLE)
        # The window must ask: the variable would answer for the box.
        env.pop(imap_server.PASSWORD_VARIABLE, None)
        result = subprocess.run([TEST], env=env, capture_output=True, timeout=600)
        output = (result.stdout + result.stderr).decode("utf-8", "replace")
        self.assertEqual(result.returncode, 0, output)
        self.assertNotIn(imap_server.PASSWORD, output)

        context = ssl.create_default_context(cafile=server.ca)
        client = imaplib.IMAP4_SSL("127.0.0.1", server.tls_port, ssl_context=context)
        client.login(imap_server.USER, imap_server.PASSWORD)
        self.assertEqual(client.select("Archive", readonly=True)[0], "OK")
        _, data = client.fetch("1:*", "(BODY.PEEK[HEADER.FIELDS (MESSAGE-ID SUBJECT)] FLAGS)")
        client.logout()
        parser = BytesParser(policy=email.policy.default)
        held = [parser.parsebytes(item[1]) for item in data if isinstance(item, tuple)]
        # What the command line makes of the same export, read by Python's mailbox.
        mbox = os.path.join(scratch.name, "made.mbox")
        cli = os.path.join(os.path.dirname(TEST), "..", "src", "quillmor-cli")
        made = subprocess.run([cli, EXAMPLE, mbox], env=env, capture_output=True, timeout=300)
        self.assertEqual(made.returncode, 0, made.stderr)
        box = mailbox.mbox(mbox, create=False)
        expected = sorted(str(parser.parsebytes(box.get_bytes(k))["Subject"]) for k in box.keys())
        box.close()
        self.assertEqual(sorted(str(m["Subject"]) for m in held), expected)
        ids = [m["Message-ID"] for m in held]
        self.assertEqual(len(set(ids)), len(ids))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
