"""What quillmor-cli promises about a mailbox that exists: a conversion happens whole or leaves it
as it was, appends are locked against other mail programs, Ctrl-C and SIGTERM take nothing away,
and input that is no export is refused without using up memory.

Usage: safety_test.py QUILLMOR_CLI FAILING_READ_SEAM EXAMPLES_DIR [sanitized|plain]
Tests that need a small full disk mount a tmpfs, which needs root; without root they say why and
skip. A build under AddressSanitizer cannot run under an address-space limit nor behind an
LD_PRELOAD seam: those tests say so and skip there.
"""
import email.policy
import fcntl
import mailbox
import os
import resource
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from email.parser import BytesParser

CLI, SEAM, EXAMPLES = sys.argv[1:4]
SANITIZED = len(sys.argv) > 4 and sys.argv[4] == "sanitized"
EXAMPLE = os.path.join(EXAMPLES, "outlook_export.csv")
ENV = dict(os.environ, TZ="UTC", LC_ALL="C")


def run(*args, env=None, **kwargs):
    return subprocess.run([CLI, *args], capture_output=True, env=env or ENV, **kwargs)


def write_export(path, messages, body_bytes=200, subject="s"):
    line = "a line of the body, From here on\r\n"
    body = (line * (body_bytes // len(line) + 1))[:body_bytes]
    with open(path, "w", newline="") as f:
        f.write("Subject,Body,From: (Address)\r\n")
        for i in range(messages):
            f.write('"%s %d","%s","sender%d@example.com"\r\n' % (subject, i, body, i))


def messages_in(path):
    box = mailbox.mbox(path, create=False)
    parser = BytesParser(policy=email.policy.default)
    result = []
    for key in box.keys():
        message = parser.parsebytes(box.get_bytes(key))
        result.append((str(message["Subject"]), message.defects))
    box.close()
    return result


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


class Safety(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        # Cleanups run last first: a tmpfs mounted inside is unmounted before this goes.
        self.addCleanup(self.dir.cleanup)
        self.path = self.dir.name
        self.out = os.path.join(self.path, "out.mbox")

    def old_mailbox(self, path=None):
        path = path or self.out
        result = run(EXAMPLE, path)
        self.assertEqual(result.returncode, 0, result.stderr)
        return read_bytes(path)

    def assert_only(self, folder, names):
        self.assertEqual(sorted(os.listdir(folder)), sorted(names))

    def small_disk(self, size="256k"):
        if os.getuid() != 0:
            print("skipped: mounting a small tmpfs needs root", file=sys.stderr)
            self.skipTest("mounting a small tmpfs needs root")
        mount = os.path.join(self.path, "disk")
        os.mkdir(mount)
        result = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", mount],
                                capture_output=True)
        if result.returncode != 0:
            print("skipped: tmpfs cannot be mounted here: %s" % result.stderr.decode(),
                  file=sys.stderr)
            self.skipTest("tmpfs cannot be mounted")
        self.addCleanup(subprocess.run, ["umount", mount])
        return mount

    def test_a_full_disk_leaves_the_old_mailbox(self):
        disk = self.small_disk()
        out = os.path.join(disk, "out.mbox")
        old = self.old_mailbox(out)
        big = os.path.join(self.path, "big.csv")
        write_export(big, 2000)
        for args in ([big, out], ["--append", big, out]):
            with self.subTest(args=args[:-2]):
                result = run(*args)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(b"No space left on device", result.stderr)
                self.assertIn(b"0 messages written", result.stderr)
                self.assertEqual(read_bytes(out), old)
                self.assert_only(disk, ["out.mbox"])

    def test_a_device_that_fails_counts_nothing(self):
        result = run(EXAMPLE, "/dev/full")
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"0 messages written", result.stderr)

    def test_replacing_keeps_permissions_and_links(self):
        real = os.path.join(self.path, "real.mbox")
        self.old_mailbox(real)
        os.chmod(real, 0o600)
        os.symlink("real.mbox", self.out)
        result = run(os.path.join(EXAMPLES, "outlook_export.csv"), self.out)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(os.path.islink(self.out))
        self.assertEqual(stat.S_IMODE(os.stat(real).st_mode), 0o600)
        self.assertEqual(len(messages_in(real)), 36)
        self.assert_only(self.path, ["real.mbox", "out.mbox"])

    def test_nothing_to_convert_touches_nothing(self):
        old = self.old_mailbox()
        cases = {"empty.csv": b"", "heading_only.csv": b"Subject,Body\r\n",
                 "no_heading.csv": b"Name,Remark\r\nx,y\r\n"}
        for name, content in cases.items():
            with self.subTest(export=name):
                path = os.path.join(self.path, name)
                with open(path, "wb") as f:
                    f.write(content)
                result = run(path, self.out)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(b"nothing was converted", result.stderr)
                self.assertEqual(read_bytes(self.out), old)

    def interrupt(self, args, sig):
        """Starts a conversion from a FIFO, sends `sig` once the run is under way, then lets
        the rest of the export through."""
        fifo = os.path.join(self.path, "export.fifo")
        os.mkfifo(fifo)
        big = os.path.join(self.path, "big.csv")
        write_export(big, 4000)
        data = read_bytes(big)
        process = subprocess.Popen([CLI, *args(fifo)], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE, env=ENV)
        try:
            with open(fifo, "wb") as writer:
                writer.write(data[: len(data) // 2])
                writer.flush()
                time.sleep(0.3)  # the converter has read the first half and waits for more
                process.send_signal(sig)
                writer.write(data[len(data) // 2:])
        except BrokenPipeError:
            pass  # it stopped at the next message, without reading the rest
        finally:
            os.unlink(fifo)
        _, errors = process.communicate(timeout=60)
        return process.returncode, errors

    def test_ctrl_c_and_sigterm_leave_the_mailbox_as_it_was(self):
        old = self.old_mailbox()
        for sig, args in ((signal.SIGINT, lambda fifo: [fifo, self.out]),
                          (signal.SIGTERM, lambda fifo: ["--append", fifo, self.out]),
                          (signal.SIGHUP, lambda fifo: [fifo, self.out])):
            with self.subTest(signal=sig.name):
                code, errors = self.interrupt(args, sig)
                self.assertEqual(code, 128 + sig, errors)
                self.assertIn(("interrupted: nothing was written; %s is as it was"
                               % self.out).encode(), errors)
                self.assertIn(b"0 messages written", errors)
                self.assertEqual(read_bytes(self.out), old)
                self.assert_only(self.path, ["out.mbox", "big.csv"])

    def test_two_appends_at_once_lose_nothing(self):
        exports = []
        for name in ("a", "b"):
            path = os.path.join(self.path, name + ".csv")
            write_export(path, 3000, subject=name)
            exports.append(path)
        processes = [subprocess.Popen([CLI, "--append", path, self.out], env=ENV,
                                      stderr=subprocess.PIPE) for path in exports]
        for process in processes:
            _, errors = process.communicate(timeout=60)
            self.assertEqual(process.returncode, 0, errors)
        got = messages_in(self.out)
        self.assertEqual(len(got), 6000)
        self.assertEqual(sorted(s for s, _ in got),
                         sorted("%s %d" % (n, i) for n in "ab" for i in range(3000)))
        self.assertEqual([d for _, d in got if d], [])
        self.assert_only(self.path, ["a.csv", "b.csv", "out.mbox"])

    def test_an_append_waits_for_the_locks_of_other_programs(self):
        old = self.old_mailbox()
        lock = self.out + ".lock"

        def dotlock_released():
            time.sleep(0.6)
            os.unlink(lock)

        def fcntl_released(handle):
            time.sleep(0.6)
            fcntl.lockf(handle, fcntl.LOCK_UN)

        # A NAME.lock as mail delivery programs make it, then an fcntl lock as mail readers take.
        with open(lock, "w"):
            pass
        releases = [lambda: threading.Thread(target=dotlock_released).start()]
        handle = open(self.out, "ab")
        self.addCleanup(handle.close)

        def take_fcntl():
            fcntl.lockf(handle, fcntl.LOCK_EX)
            threading.Thread(target=fcntl_released, args=(handle,)).start()
        releases.append(take_fcntl)
        for count, release in enumerate(releases, start=1):
            release()
            started = time.monotonic()
            result = run("--append", EXAMPLE, self.out)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertGreater(time.monotonic() - started, 0.4)
            self.assertEqual(len(messages_in(self.out)), 36 * (count + 1))
        self.assertTrue(read_bytes(self.out).startswith(old))
        self.assertFalse(os.path.exists(lock))

        # Held for longer than the append may wait: it gives up and changes nothing.
        before = read_bytes(self.out)
        fcntl.lockf(handle, fcntl.LOCK_EX)
        result = run("--append", "--lock-wait", "1", EXAMPLE, self.out)
        fcntl.lockf(handle, fcntl.LOCK_UN)
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"the mailbox is locked by another program", result.stderr)
        self.assertEqual(read_bytes(self.out), before)

    def test_input_that_is_no_export_is_refused_in_bounded_memory(self):
        old = self.old_mailbox()
        wide = os.path.join(self.path, "wide.csv")
        with open(wide, "w") as f:
            f.write(",".join("c%d" % i for i in range(10001)) + ",Subject\r\nx\r\n")
        nul = os.path.join(self.path, "nul.csv")
        with open(nul, "wb") as f:
            f.write(b"Sub\0ject,Body\r\nx,y\r\n")
        cases = [("/dev/zero", b"is longer than 64 KiB"),
                 (wide, b"has more than 10000 columns"),
                 (nul, b"holds a NUL byte")]
        for path, why in cases:
            with self.subTest(export=path):
                process = subprocess.Popen([CLI, path, self.out], stderr=subprocess.PIPE, env=ENV)
                errors = process.stderr.read()
                _, status, usage = os.wait4(process.pid, 0)
                process.returncode = os.waitstatus_to_exitcode(status)
                self.assertEqual(process.returncode, 1, errors)
                self.assertIn(b"does not look like a CSV export", errors)
                self.assertIn(why, errors)
                self.assertLess(usage.ru_maxrss, 64 * 1024)  # kilobytes
                self.assertEqual(read_bytes(self.out), old)

    def test_a_failed_append_to_a_new_mailbox_leaves_no_file(self):
        export = os.path.join(self.path, "long.csv")
        write_export(export, 3, body_bytes=5000)
        result = run("--append", "--max-field-size", "1000", export, self.out)
        self.assertEqual(result.returncode, 1)
        self.assertFalse(os.path.exists(self.out))
        self.assert_only(self.path, ["long.csv"])

    def test_a_field_over_the_limit_names_its_record(self):
        old = self.old_mailbox()
        export = os.path.join(self.path, "long.csv")
        write_export(export, 3, body_bytes=5000)
        result = run("--max-field-size", "1000", export, self.out)
        self.assertEqual(result.returncode, 1)
        self.assertIn(("Error reading CSV file %s at record 2: a field is longer than 1000 bytes"
                       % export).encode(), result.stderr)
        self.assertEqual(read_bytes(self.out), old)

    def not_under_a_sanitizer(self):
        if SANITIZED:
            print("skipped: AddressSanitizer needs its own address space and comes first",
                  file=sys.stderr)
            self.skipTest("not under AddressSanitizer")

    def test_running_out_of_memory_is_reported_and_rolled_back(self):
        self.not_under_a_sanitizer()
        old = self.old_mailbox()
        export = os.path.join(self.path, "huge.csv")
        with open(export, "w") as f:
            f.write('Subject,Body\r\nhello,"')
            chunk = "x" * (1 << 20)
            for _ in range(160):
                f.write(chunk)
            f.write('"\r\n')

        def limit():
            resource.setrlimit(resource.RLIMIT_AS, (256 << 20, 256 << 20))
        result = run(export, self.out, preexec_fn=limit)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn(b"Error: not enough memory for record 2 of", result.stderr)
        self.assertIn(b"0 messages written", result.stderr)
        self.assertEqual(read_bytes(self.out), old)

    def test_a_failed_read_names_its_record_and_writes_nothing(self):
        self.not_under_a_sanitizer()
        old = self.old_mailbox()
        export = os.path.join(self.path, "export.csv")
        write_export(export, 3, body_bytes=300)
        env = dict(ENV, LD_PRELOAD=SEAM, QUILLMOR_FAIL_READ_PATH=os.path.realpath(export),
                   QUILLMOR_READ_BYTES="64", QUILLMOR_FAIL_READ_CALL="4")
        result = run(export, self.out, env=env)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn(("Error reading CSV file %s at record 2: Input/output error"
                       % export).encode(), result.stderr)
        self.assertNotIn(b"not closed", result.stderr)
        self.assertEqual(read_bytes(self.out), old)

    def test_a_byte_order_mark_read_a_byte_at_a_time_is_skipped(self):
        self.not_under_a_sanitizer()
        export = os.path.join(self.path, "bom.csv")
        with open(export, "wb") as f:
            f.write(b"\xef\xbb\xbfSubject,Body\r\nHello,World\r\n")
        env = dict(ENV, LD_PRELOAD=SEAM, QUILLMOR_FAIL_READ_PATH=os.path.realpath(export),
                   QUILLMOR_READ_BYTES="1")
        result = run(export, self.out, env=env)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual([s for s, _ in messages_in(self.out)], ["Hello"])

    def test_hostile_fields_never_add_an_address(self):
        export = os.path.join(self.path, "hostile.csv")
        with open(export, "wb") as f:
            f.write(b"Subject,Body,From: (Name),From: (Address),To: (Name),To: (Address)\r\n"
                    b'"a\0b","x","J\xc3\xbcrgen","j\xc3\xbcrgen@example.de",'
                    b'"Bob;Carol","bob@example.com>, Mallory <mallory@evil.example;c@example.com"\r\n')
        result = run(export, self.out)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(b"Record 2: an address that could be read as more than one was left out",
                      result.stderr)
        box = mailbox.mbox(self.out, create=False)
        self.addCleanup(box.close)
        key = box.keys()[0]
        self.assertTrue(box.get_message(key).get_from().startswith("MAILER-DAEMON  "))
        message = BytesParser(policy=email.policy.default).parsebytes(box.get_bytes(key))
        self.assertEqual([(a.display_name, a.addr_spec) for a in message["To"].addresses],
                         [("Carol", "c@example.com")])
        self.assertEqual(message["From"].addresses, ())
        self.assertEqual(str(message["Subject"]), "a b")
        self.assertIn("mallory@evil.example", str(message["X-Quillmor-Original-To"]))
        self.assertEqual(str(message["X-Quillmor-Original-From"]), "Jürgen <jürgen@example.de>")
        self.assertEqual(message.defects, [])

    def test_standard_output_cannot_be_the_input_nor_appended_to(self):
        export = os.path.join(self.path, "export.csv")
        write_export(export, 2)
        before = read_bytes(export)
        with open(export, "ab") as same:
            result = subprocess.run([CLI, export, "-"], stdout=same, stderr=subprocess.PIPE,
                                    env=ENV)
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"is the CSV file itself", result.stderr)
        self.assertEqual(read_bytes(export), before)
        result = run("--append", export, "-")
        self.assertEqual(result.returncode, 2)
        self.assertIn(b"standard output cannot be appended to", result.stderr)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
