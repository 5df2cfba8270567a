"""The IMAP uploader against a real Dovecot server (tests/python/imap_server.py), driven through
ImapUploadTool, with Python's imaplib checking what the server holds: the messages byte for
byte, their INTERNALDATE and \\Seen, no message twice after a second run or after a run whose
server was killed halfway, a wrong password, a certificate of another authority, STARTTLS and
TLS, a folder name beyond ASCII, a message the server refuses.

Usage: imap_upload_test.py IMAP_UPLOAD_TOOL [windows]
"windows": the tool is the Windows build's, under Wine (scripts/windows-test.sh).
"""
import base64
import email.utils
import imaplib
import os
import pty
import re
import ssl
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import imap_server  # noqa: E402

TOOL = sys.argv[1]
WINDOWS = sys.argv[2:3] == ["windows"]


def modified_utf7(name):
    """RFC 3501 5.1.3, written apart from the program's."""
    out, run = [], ""

    def flush():
        nonlocal run
        if run:
            encoded = base64.b64encode(run.encode("utf-16-be")).decode().rstrip("=")
            out.append("&" + encoded.replace("/", ",") + "-")
            run = ""
    for c in name:
        if 0x20 <= ord(c) <= 0x7E:
            flush()
            out.append("&-" if c == "&" else c)
        else:
            run += c
    flush()
    return "".join(out)


def make_message(number, size=0, zone="+0100"):
    body = "Message %d, the body.\r\n" % number + ("x" * 70 + "\r\n") * (size // 72)
    date = 1709644029 + number * 3671
    text = ("From: Sender <sender@example.org>\r\nTo: someone@example.net\r\n"
            "Subject: Message %d\r\nDate: %s\r\nMessage-ID: <%d.test@quillmor.example>\r\n"
            "\r\n%s" % (number, email.utils.formatdate(date), number, body))
    sign = -1 if zone[0] == "-" else 1
    minutes = sign * (int(zone[1:3]) * 60 + int(zone[3:5]))
    return text.encode(), "<%d.test@quillmor.example>" % number, date, minutes


class ImapUpload(unittest.TestCase):
    server = None

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="quillmor-imap-test-")
        self.password_file = os.path.join(self.work, "password")
        with open(self.password_file, "w") as f:
            f.write(imap_server.PASSWORD + "\r\n")
        self.env = dict(os.environ, TZ="UTC", LC_ALL="C.UTF-8")
        self.env.pop(imap_server.PASSWORD_VARIABLE, None)

    def tearDown(self):
        if self.server is not None:
            self.server.close()
            self.server = None

    def start_server(self, **options):
        self.server = imap_server.DovecotServer(**options)
        self.server.start()
        return self.server

    def manifest(self, messages, name="manifest"):
        lines = []
        for i, (data, message_id, date, zone) in enumerate(messages):
            path = os.path.join(self.work, "%s-%d.eml" % (name, i))
            with open(path, "wb") as f:
                f.write(data)
            lines.append("%s\t%s\t%d\t%d\n" % (path, message_id, date, zone))
        path = os.path.join(self.work, name + ".txt")
        with open(path, "w") as f:
            f.writelines(lines)
        return path

    def upload(self, url, manifest, *options, password_file=True, env=None):
        command = [TOOL, "--ca", self.server.ca, *options]
        if password_file:
            command += ["--password-file", self.password_file]
        return subprocess.run(command + [url, manifest], capture_output=True, text=True,
                              env=env or self.env, timeout=300)

    def client(self):
        context = ssl.create_default_context(cafile=self.server.ca)
        client = imaplib.IMAP4_SSL("127.0.0.1", self.server.tls_port, ssl_context=context)
        client.login(imap_server.USER, imap_server.PASSWORD)
        return client

    def held(self, folder):
        """{Message-ID: (bytes, internal date as seconds, flags)} and the number of messages."""
        client = self.client()
        status, _ = client.select('"%s"' % modified_utf7(folder), readonly=True)
        self.assertEqual(status, "OK", "the folder %r is missing" % folder)
        status, data = client.fetch("1:*", "(RFC822 INTERNALDATE FLAGS)")
        client.logout()
        held, count = {}, 0
        for item in data:
            if not isinstance(item, tuple):
                continue
            count += 1
            raw = item[1]
            message_id = re.search(rb"^Message-ID: (\S+)", raw, re.M | re.I).group(1).decode()
            date = time.mktime(imaplib.Internaldate2tuple(item[0])) - time.timezone
            flags = imaplib.ParseFlags(item[0])
            self.assertNotIn(message_id, held, "the folder holds %s twice" % message_id)
            held[message_id] = (raw, int(date), flags)
        return held, count

    def assert_holds_exactly(self, folder, messages):
        held, count = self.held(folder)
        self.assertEqual(count, len(messages))
        for data, message_id, date, _ in messages:
            self.assertIn(message_id, held)
            raw, internal_date, flags = held[message_id]
            self.assertEqual(raw, data, message_id)
            self.assertEqual(internal_date, date, message_id)
            self.assertIn(b"\\Seen", flags, message_id)

    def test_starttls_upload_and_a_second_run_that_uploads_nothing(self):
        self.start_server()
        messages = [make_message(1, zone="+0100"), make_message(2, 3000, zone="-0530"),
                    make_message(3, zone="+0000"), make_message(4, 70000, zone="+1345")]
        manifest = self.manifest(messages)
        modes = [("pipelined", "Archive", [], "pipelined"),
                 ("one at a time", "Slow", ["--one-at-a-time"], "one message at a time")]
        for mode, folder, options, said in modes:
            with self.subTest(mode=mode):
                url = self.server.url(folder)
                first = self.upload(url, manifest, "--read-back", *options)
                self.assertEqual(first.returncode, 0, first.stderr)
                self.assertIn("connected: 0 Message-IDs in the folder, " + said, first.stdout)
                self.assertIn("uploaded 4, already there 0, refused 0", first.stdout)
                self.assertIn("read back: every uploaded message as sent", first.stdout)
                self.assert_holds_exactly(folder, messages)
                second = self.upload(url, manifest, "--read-back", *options)
                self.assertEqual(second.returncode, 0, second.stderr)
                self.assertIn("connected: 4 Message-IDs in the folder", second.stdout)
                self.assertIn("uploaded 0, already there 4, refused 0", second.stdout)
                self.assert_holds_exactly(folder, messages)
                for output in (first.stdout, first.stderr, second.stdout, second.stderr):
                    self.assertFalse(imap_server.PASSWORD in output, "the password was shown")

    def test_tls_from_the_start_into_a_folder_beyond_ascii(self):
        self.start_server()
        cases = [("Grüße & Ärger", "Gr%C3%BC%C3%9Fe%20%26%20%C3%84rger"),
                 ("日本語 📨", "日本語 📨")]
        for folder, in_url in cases:
            with self.subTest(folder=folder):
                messages = [make_message(10), make_message(11)]
                result = self.upload(self.server.url(in_url, tls=True), self.manifest(messages),
                                     "--read-back")
                self.assertEqual(result.returncode, 0, result.stderr)
                client = self.client()
                _, listed = client.list()
                client.logout()
                names = [line.decode() for line in listed]
                self.assertTrue(any(line.endswith(' "%s"' % modified_utf7(folder)) or
                                    line.endswith(" " + modified_utf7(folder)) for line in names),
                                names)
                self.assert_holds_exactly(folder, messages)

    def test_a_wrong_password_uploads_nothing_and_is_never_shown(self):
        self.start_server()
        wrong = "Wr0ng-Guess-77"
        sources = [("environment", [], dict(self.env, QUILLMOR_IMAP_PASSWORD=wrong), False),
                   ("file", ["--password-file", os.path.join(self.work, "wrong")], None, False)]
        with open(os.path.join(self.work, "wrong"), "w") as f:
            f.write(wrong + "\n")
        manifest = self.manifest([make_message(20)])
        for name, options, env, _ in sources:
            with self.subTest(source=name):
                result = self.upload(self.server.url("Wrong"), manifest, *options,
                                     password_file=False, env=env)
                self.assertEqual(result.returncode, 3, result.stderr)
                self.assertIn("the user name or password is wrong", result.stderr)
                self.assertNotIn("uploaded", result.stdout)
                self.assertFalse(wrong in result.stdout + result.stderr,
                                 "the wrong password was shown")
        client = self.client()
        status, _ = client.select("Wrong", readonly=True)
        client.logout()
        self.assertEqual(status, "NO", "the folder was made before the login succeeded")

    def test_the_password_is_asked_on_the_terminal_without_echo(self):
        if WINDOWS:
            self.skipTest("Wine's console is no Linux terminal to type into")
        self.start_server()
        messages = [make_message(50)]
        manifest = self.manifest(messages)
        pid, terminal = pty.fork()
        if pid == 0:
            os.execve(TOOL, [TOOL, "--ca", self.server.ca, self.server.url("Asked"), manifest],
                      self.env)
        seen = b""
        while b"IMAP password for %s: " % imap_server.USER.encode() not in seen:
            chunk = os.read(terminal, 4096)
            self.assertTrue(chunk, "the tool ended without asking: %r" % seen)
            seen += chunk
        os.write(terminal, imap_server.PASSWORD.encode() + b"\n")
        while True:
            try:
                chunk = os.read(terminal, 4096)
            except OSError:  # the terminal's other end is closed
                break
            if not chunk:
                break
            seen += chunk
        _, status = os.waitpid(pid, 0)
        os.close(terminal)
        text = seen.decode(errors="replace")
        self.assertEqual(os.waitstatus_to_exitcode(status), 0, text)
        self.assertIn("uploaded 1, already there 0, refused 0", text)
        # Not assertNotIn: its message would show the password.
        self.assertFalse(imap_server.PASSWORD in text, "the typed password was echoed")
        self.assert_holds_exactly("Asked", messages)

    def test_a_certificate_the_authority_did_not_sign_is_refused(self):
        self.start_server(certificate="stranger")
        manifest = self.manifest([make_message(30)])
        cases = [("starttls, the test's authority", self.server.url("Refused"), ["--ca"]),
                 ("tls, the test's authority", self.server.url("Refused", tls=True), ["--ca"]),
                 ("tls, the system's authorities only", self.server.url("Refused", tls=True), [])]
        for name, url, ca in cases:
            with self.subTest(case=name):
                if WINDOWS and not ca:
                    # Without a CA file libcurl leaves the check to Schannel, which Wine's does
                    # not make against its store; Windows' does.
                    self.skipTest("Wine's Schannel checks no certificate against the system's "
                                  "store")
                command = [TOOL, "--password-file", self.password_file]
                if ca:
                    command += ["--ca", self.server.ca]
                result = subprocess.run(command + [url, manifest], capture_output=True,
                                        text=True, env=self.env, timeout=120)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn("has a certificate that is not trusted", result.stderr)
                self.assertNotIn("uploaded", result.stdout)
        # The stranger's own authority is trusted, so the server holds no such folder.
        context = ssl.create_default_context(cafile=os.path.join(self.server.dir, "other-ca.crt"))
        client = imaplib.IMAP4_SSL("127.0.0.1", self.server.tls_port, ssl_context=context)
        client.login(imap_server.USER, imap_server.PASSWORD)
        status, _ = client.select("Refused", readonly=True)
        client.logout()
        self.assertEqual(status, "NO")

    def test_a_run_whose_server_was_killed_halfway_is_completed_by_running_again(self):
        self.start_server()
        messages = [make_message(100 + i, 2000) for i in range(120)]
        manifest = self.manifest(messages)
        url = self.server.url("Halfway")
        # The tool stops after 40 messages until told to go on: the server dies meanwhile, with
        # appends of it perhaps unanswered.
        tool = subprocess.Popen([TOOL, "--ca", self.server.ca, "--password-file",
                                 self.password_file, "--hold-after", "40", url, manifest],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True, env=self.env)
        for line in tool.stdout:
            if line.startswith("holding"):
                break
        self.server.kill()
        rest, error = tool.communicate("go on\n", timeout=120)
        self.assertEqual(tool.returncode, 1, error)
        self.assertIn("running again uploads the rest", error)
        self.assertNotIn("uploaded 120", rest)
        self.server.start()
        held, count = self.held("Halfway")
        self.assertGreater(count, 0)
        self.assertLess(count, len(messages))
        again = self.upload(url, manifest, "--read-back")
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertIn("uploaded %d, already there %d" % (len(messages) - count, count),
                      again.stdout)
        self.assert_holds_exactly("Halfway", messages)

    def test_a_message_the_server_refuses_is_named_and_the_others_go_on(self):
        server = imap_server.DovecotServer()
        server.write_config("mail_plugins = quota\nplugin {\n  quota = count:User quota\n"
                            "  quota_vsizes = yes\n  quota_max_mail_size = 20k\n}\n"
                            "protocol imap {\n  mail_plugins = quota imap_quota\n}\n")
        self.server = server
        server.start()
        messages = [make_message(40), make_message(41, 60000), make_message(42)]
        result = self.upload(server.url("Limits"), self.manifest(messages), "--read-back")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertRegex(result.stdout, r"record 2 refused: the IMAP server refused the message: "
                                        r"NO .*\S")
        self.assertIn("uploaded 2, already there 0, refused 1", result.stdout)
        self.assert_holds_exactly("Limits", [messages[0], messages[2]])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
