"""Dovecot, a mail server that reads mbox files directly, must find non-ASCII words in what we
write: in subjects and names (encoded words), and in bodies (8bit and quoted-printable).

Usage: dovecot_test.py QUILLMOR_CLI TEST_DATA_DIR
Dovecot refuses to open mail as root, so as root the searches run as the user nobody.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

CLI, DATA = sys.argv[1:3]
DOVEADM = shutil.which("doveadm") or "/usr/bin/doveadm"


class Dovecot(unittest.TestCase):
    def setUp(self):
        self.assertTrue(os.path.exists(DOVEADM), "doveadm (Debian dovecot-core) is needed")
        self.dir = tempfile.mkdtemp()
        os.chmod(self.dir, 0o777)
        self.box = os.path.join(self.dir, "inbox")
        with open(self.box, "wb") as out:
            for fixture in ("windows_1252.csv", "utf8_bom.csv", "cp1251.csv"):
                options = ["--charset", "cp1251"] if fixture == "cp1251.csv" else []
                result = subprocess.run([CLI, "--quiet", *options,
                                         os.path.join(DATA, fixture), "-"],
                                        capture_output=True, env=dict(os.environ, TZ="UTC"))
                self.assertEqual(result.returncode, 0, result.stderr)
                out.write(result.stdout)
        self.config = os.path.join(self.dir, "dovecot.conf")
        with open(self.config, "w") as f:
            f.write("mail_location = mbox:%s:INBOX=%s\nlog_path = /dev/stderr\nssl = no\n"
                    % (self.dir, self.box))
        for name in os.listdir(self.dir):
            os.chmod(os.path.join(self.dir, name), 0o666)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def doveadm(self, *args):
        command = [DOVEADM, "-c", self.config, *args]
        env = dict(os.environ, HOME=self.dir, USER="nobody" if os.getuid() == 0 else
                   os.environ.get("USER", "user"))
        if os.getuid() == 0:
            command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + command
        result = subprocess.run(command, capture_output=True, env=env, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout

    def test_searches_find_non_ascii_words(self):
        cases = [("subject", "äüß€", {1}), ("body", "“gut”", {1}), ("subject", "Grüße", {2}),
                 ("body", "Zitat", {2}), ("from", "Müller", {2}), ("to", "Çelik", {2}),
                 ("subject", "Привет", {3}), ("body", "Спасибо", {3}), ("from", "Петров", {3}),
                 ("body", "From the desk", {2})]
        for field, word, expected in cases:
            with self.subTest(field=field, word=word):
                output = self.doveadm("search", "mailbox", "INBOX", field, word)
                found = {int(line.split()[1]) for line in output.splitlines() if line.strip()}
                self.assertEqual(found, expected)

    def test_decoded_text_is_what_the_export_meant(self):
        output = self.doveadm("fetch", "text.utf8", "mailbox", "INBOX", "uid", "2")
        self.assertIn("Subject: Grüße – Preis 5 €", output)
        self.assertIn("Schöne Grüße\n“Zitat” – Ende\nFrom the desk", output)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
