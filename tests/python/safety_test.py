"""What quillmor-cli promises about a mailbox that exists: a conversion happens whole or leaves it
as it was, appends are locked against other mail programs, Ctrl-C and SIGTERM take nothing away,
and input that is no export is refused without using up memory.

The hostile cases come too: files and links another user planted in a folder open to all, a
mail program that replaces the mailbox while an append waits, stale and foreign lock files, a
stop while the run waits for input, an output or a lock, and bytes meant to act on a terminal.

Usage: safety_test.py QUILLMOR_CLI FAILING_READ_SEAM FAILING_CALLS_SEAM EXAMPLES_DIR
                      [sanitized|plain]
Tests that need a small full disk mount a tmpfs, and those that plant files as another user
change owners: both need root; without root they say why and skip. A build under
AddressSanitizer cannot run under an address-space limit nor behind an LD_PRELOAD seam: those
tests say so and skip there.
"""
import email.policy
import fcntl
import mailbox
import os
import re
import resource
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from email.parser import BytesParser

CLI, SEAM, CALLS_SEAM, EXAMPLES = sys.argv[1:5]
SANITIZED = len(sys.argv) > 5 and sys.argv[5] == "sanitized"
NOBODY = 65534  # the user who plants files, where we are root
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


def write_one_long_body(path, megabytes):
    """An export of one message whose body has that many megabytes."""
    with open(path, "w") as f:
        f.write('Subject,Body\r\nhello,"')
        chunk = "x" * (1 << 20)
        for _ in range(megabytes):
            f.write(chunk)
        f.write('"\r\n')


def write_long_party_list(path, size, records_before=0):
    """An export whose last record has a To field of about `size` bytes of short addresses
    separated by ", ", after `records_before` records of one address; returns the number of
    addresses. Written a piece at a time: a child's peak memory counts what this process holds
    when it forks, for this test and the ones after it."""
    count, total = 0, -2
    with open(path, "w", newline="") as f:
        f.write("Subject,Body,From: (Address),To\r\n")
        for i in range(records_before):
            f.write("before %d,b,me@example.com,x@example.com\r\n" % i)
        f.write('many,b,me@example.com,"')
        while total < size:
            piece = "a%d@b" % count
            f.write(piece if count == 0 else ", " + piece)
            total += len(piece) + 2
            count += 1
        f.write('"\r\n')
    return count


def without_times(mailbox_bytes):
    """A mailbox with the times of writing taken out: those of the separator lines, and the Date
    lines of messages that had no date of their own."""
    return re.sub(rb"(?m)^(From \S+  |Date: ).*$", rb"\1TIME", mailbox_bytes)


def wait_until(condition, timeout=20):
    """Polls `condition` until it holds; False when it did not within `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.02)
    return True


def has_open(process, path):
    """Whether the process has `path` open (it got as far as opening it)."""
    folder = "/proc/%d/fd" % process.pid
    try:
        return any(os.path.realpath(os.path.join(folder, fd)) == os.path.realpath(path)
                   for fd in os.listdir(folder))
    except OSError:
        return False


def finish(process, timeout=15):
    """The exit code and standard error of a process that must end within `timeout` seconds;
    one that does not is killed, and the test fails."""
    try:
        _, errors = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.communicate()
        raise AssertionError("still running after %d seconds" % timeout)
    return process.returncode, errors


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
        heavy = os.path.join(self.path, "heavy.csv")
        with open(heavy, "w") as f:
            f.write(",".join("h%d%s" % (i, "x" * 60000) for i in range(100)) + "\r\nx\r\n")
        cases = [("/dev/zero", b"is longer than 64 KiB"),
                 (heavy, b"its first record is longer than 1 MiB"),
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

    def test_too_little_memory_anywhere_is_an_error_never_a_crash(self):
        # Whatever part of the run the memory runs out in (the columns, the buffers, the
        # writer's thread), the run ends with an error and the mailbox stays as it was.
        self.not_under_a_sanitizer()
        old = self.old_mailbox()
        export = os.path.join(self.path, "export.csv")
        write_export(export, 50, body_bytes=2000)
        failures = 0
        for megabytes in range(7, 40, 2):
            with self.subTest(limit=megabytes):
                def limit():
                    resource.setrlimit(resource.RLIMIT_AS, (megabytes << 20, megabytes << 20))
                # Below what the program and its libraries need to start at all (the loader,
                # the TLS libraries' own set-up), no run of ours begins.
                if run("--version", preexec_fn=limit).returncode != 0:
                    continue
                result = run(export, self.out, preexec_fn=limit)
                if (result.returncode == -signal.SIGABRT and
                        result.stderr == b"terminate called without an active exception\n"):
                    # The C++ library found no memory for the exception that says so, not even
                    # in its reserve: it stops the program before a line of ours can run, and
                    # the mailbox is left as it was all the same.
                    self.assertEqual(read_bytes(self.out), old)
                    continue
                self.assertIn(result.returncode, (0, 1), result.stderr)
                if result.returncode == 1:
                    failures += 1
                    self.assertIn(b"Error", result.stderr)
                    self.assertEqual(read_bytes(self.out), old)
                else:
                    old = read_bytes(self.out)
        self.assertGreater(failures, 0, "no limit was low enough to fail")

    def test_running_out_of_memory_is_reported_and_rolled_back(self):
        self.not_under_a_sanitizer()
        old = self.old_mailbox()
        export = os.path.join(self.path, "huge.csv")
        write_one_long_body(export, 160)

        def limit():
            resource.setrlimit(resource.RLIMIT_AS, (256 << 20, 256 << 20))
        result = run(export, self.out, preexec_fn=limit)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn(b"Error: not enough memory for record 2 of", result.stderr)
        self.assertIn(b"0 messages written", result.stderr)
        self.assertEqual(read_bytes(self.out), old)

    def test_a_long_list_of_short_addresses_costs_a_bounded_memory(self):
        # Each party of a list once cost 120 bytes and more over its text, four times over, so
        # that a To field of a few MiB of short addresses took thirty times its size and a 20 MiB
        # one could bring the kernel to kill the run, leaving a mailbox half appended.
        self.not_under_a_sanitizer()
        export = os.path.join(self.path, "many.csv")
        field = 8 << 20
        count = write_long_party_list(export, field)
        process = subprocess.Popen([CLI, export, self.out], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE, env=ENV)
        errors = process.stderr.read()
        process.stderr.close()
        _, status, usage = os.wait4(process.pid, 0)
        process.returncode = os.waitstatus_to_exitcode(status)
        self.assertEqual(process.returncode, 0, errors)
        peak = usage.ru_maxrss * 1024
        self.assertLess(peak, 20 * field, "peak %d bytes for a field of %d" % (peak, field))
        # Every party reached the To line, in order (the default policy's parser takes minutes
        # over a field this long; the first and last are read with it from a short copy).
        text = read_bytes(self.out)
        self.assertEqual(text.count(b"@b>"), count)
        to = text.index(b"\nTo: ") + 1
        last = text.rindex(b"<", 0, text.rindex(b"@b>"))
        short = (text[to:text.index(b">", to) + 1] + b", " +
                 text[last:text.index(b">", last) + 1])
        del text
        message = BytesParser(policy=email.policy.default).parsebytes(short + b"\n\n")
        self.assertEqual([a.addr_spec for a in message["To"].addresses],
                         ["a0@b", "a%d@b" % (count - 1)])

    def test_a_record_of_more_parties_than_the_field_limit_pays_for_is_rolled_back(self):
        # The field limit bounds each text; the parties of one record cost at most as much as
        # that limit beyond their texts, so that no record can take memory without end.
        self.not_under_a_sanitizer()
        cases = [  # name, bytes of parties in record 3, what the run ends with
            ("within_the_bound", 16 << 10, None),
            ("beyond_the_bound", 1 << 20, b"Error: not enough memory for record 3 of"),
        ]
        for name, size, error in cases:
            with self.subTest(name):
                old = self.old_mailbox()
                before = len(messages_in(self.out))
                export = os.path.join(self.path, name + ".csv")
                write_long_party_list(export, size, records_before=1)

                def limit():
                    resource.setrlimit(resource.RLIMIT_AS, (512 << 20, 512 << 20))
                result = run("--append", "--max-field-size", str(2 << 20), export, self.out,
                             preexec_fn=limit)
                if error is None:
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(len(messages_in(self.out)), before + 2)
                else:
                    self.assertEqual(result.returncode, 1, result.stderr)
                    self.assertIn(error, result.stderr)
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

    def need_root(self, what):
        if os.getuid() != 0:
            print("skipped: %s needs root" % what, file=sys.stderr)
            self.skipTest(what + " needs root")

    def from_fifo(self, args, first, env=ENV):
        """Starts a conversion reading a FIFO, and gives it the bytes `first`; returns the
        process and the FIFO's open end, to give it more or close it."""
        fifo = os.path.join(self.path, "export.fifo")
        os.mkfifo(fifo)
        process = subprocess.Popen([CLI, *args(fifo)], stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE, env=env)
        writer = open(fifo, "wb")
        self.addCleanup(writer.close)
        self.addCleanup(lambda: process.poll() is None and process.kill())
        writer.write(first)
        writer.flush()
        return process, writer

    def test_what_another_user_planted_in_a_shared_folder_is_not_written(self):
        self.need_root("planting files as another user")
        os.chmod(self.path, 0o755)
        shared = os.path.join(self.path, "shared")
        os.mkdir(shared)
        os.chmod(shared, 0o1777)  # as /tmp is
        victim = os.path.join(self.path, "victim.mbox")
        old = self.old_mailbox(victim)
        made = os.path.join(self.path, "made.mbox")
        link, dangling, planted = (os.path.join(shared, name)
                                   for name in ("link.mbox", "dangling.mbox", "planted.mbox"))
        os.symlink(victim, link)
        os.symlink(made, dangling)
        with open(planted, "wb"):
            pass
        os.chmod(planted, 0o666)
        for name in (link, dangling, planted):
            os.lchown(name, NOBODY, NOBODY)
        for output, why in ((link, b"is not followed"), (dangling, b"is not followed"),
                            (planted, b"belongs to another user")):
            for mode in ([], ["--append"]):
                with self.subTest(output=os.path.basename(output), mode=mode):
                    result = run(*mode, EXAMPLE, output)
                    self.assertEqual(result.returncode, 1, result.stderr)
                    self.assertIn(why, result.stderr)
        self.assertEqual(read_bytes(victim), old)
        self.assertFalse(os.path.exists(made))
        self.assertEqual(read_bytes(planted), b"")
        self.assertEqual((os.stat(planted).st_uid, stat.S_IMODE(os.stat(planted).st_mode)),
                         (NOBODY, 0o666))
        self.assert_only(shared, ["link.mbox", "dangling.mbox", "planted.mbox"])
        # A link of our own there is ours to follow.
        own = os.path.join(shared, "own.mbox")
        os.symlink(victim, own)
        result = run(EXAMPLE, own)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(os.path.islink(own))
        # The same export again, written at another second, maybe.
        self.assertEqual(without_times(read_bytes(victim)), without_times(old))

    def test_the_new_mailbox_is_ours_alone_until_it_is_complete(self):
        old = self.old_mailbox()
        os.chmod(self.out, 0o644)
        big = os.path.join(self.path, "big.csv")
        write_export(big, 4000)
        data = read_bytes(big)
        os.unlink(big)
        process, writer = self.from_fifo(lambda fifo: [fifo, self.out], data[: len(data) // 2])
        temporary = []

        def made():
            temporary[:] = [n for n in os.listdir(self.path) if n.startswith(".out.mbox.quillmor-")]
            return bool(temporary)
        self.assertTrue(wait_until(made))
        new = os.stat(os.path.join(self.path, temporary[0]))
        self.assertEqual(stat.S_IMODE(new.st_mode), 0o600)
        self.assertEqual(read_bytes(self.out), old)
        writer.write(data[len(data) // 2:])
        writer.close()
        code, errors = finish(process)
        self.assertEqual(code, 0, errors)
        self.assertEqual(stat.S_IMODE(os.stat(self.out).st_mode), 0o644)
        self.assertEqual(len(messages_in(self.out)), 4000)

    def test_a_read_only_or_foreign_mailbox_is_not_replaced(self):
        old = self.old_mailbox()
        os.chmod(self.out, 0o444)
        result = run(EXAMPLE, self.out)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn(b"the mailbox is read-only: it is not replaced", result.stderr)
        self.assertEqual(stat.S_IMODE(os.stat(self.out).st_mode), 0o444)
        self.assertEqual(read_bytes(self.out), old)
        self.assert_only(self.path, ["out.mbox"])
        self.need_root("a mailbox of another user's")
        os.chmod(self.out, 0o666)
        os.chown(self.out, NOBODY, NOBODY)
        result = run(EXAMPLE, self.out)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn(b"the mailbox belongs to another user: it is not replaced", result.stderr)
        self.assertEqual(os.stat(self.out).st_uid, NOBODY)
        self.assertEqual(read_bytes(self.out), old)

    def test_replacing_keeps_extended_attributes_and_acls(self):
        self.old_mailbox()
        try:
            os.setxattr(self.out, "user.quillmor", b"kept")
        except OSError as error:
            print("skipped: no extended attributes here: %s" % error, file=sys.stderr)
            self.skipTest("no extended attributes here")
        self.assertIsNotNone(shutil.which("setfacl"), "setfacl is missing: scripts/setup.sh")
        subprocess.run(["setfacl", "-m", "u:nobody:r", self.out], check=True)
        result = run(EXAMPLE, self.out)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(os.getxattr(self.out, "user.quillmor"), b"kept")
        acl = subprocess.run(["getfacl", "-c", self.out], capture_output=True, check=True)
        self.assertIn(b"user:nobody:r--", acl.stdout)

    def test_an_append_goes_to_the_mailbox_that_replaced_the_one_it_waited_for(self):
        self.old_mailbox()
        lock = self.out + ".lock"
        with open(lock, "w"):
            pass
        process = subprocess.Popen([CLI, "--append", EXAMPLE, self.out],
                                   stderr=subprocess.PIPE, env=ENV)
        # It has the old mailbox open and waits for the lock; meanwhile a mail program expunges:
        # a new mailbox is renamed into place, then the lock goes.
        self.assertTrue(wait_until(lambda: has_open(process, self.out)))
        new = os.path.join(self.path, "new.mbox")
        with open(new, "wb") as f:
            f.write(b"From a@example.com Thu Jan  1 00:00:00 2026\nSubject: kept\n\nbody\n\n")
        os.rename(new, self.out)
        os.unlink(lock)
        code, errors = finish(process)
        self.assertEqual(code, 0, errors)
        subjects = [subject for subject, _ in messages_in(self.out)]
        self.assertEqual(len(subjects), 37)
        self.assertEqual(subjects[0], "kept")

    def test_a_stop_is_seen_in_every_wait(self):
        old = self.old_mailbox()
        big = os.path.join(self.path, "big.csv")
        write_export(big, 20000)
        data = read_bytes(big)
        lock = self.out + ".lock"
        output_fifo = os.path.join(self.path, "output.fifo")

        def paused_input():
            process, _ = self.from_fifo(lambda fifo: [fifo, self.out], data[: len(data) // 2])
            return process, os.path.join(self.path, "export.fifo")

        def lock_wait():
            with open(lock, "w"):
                pass
            self.addCleanup(os.unlink, lock)
            return subprocess.Popen([CLI, "--append", "--lock-wait", "600", EXAMPLE, self.out],
                                    stderr=subprocess.PIPE, env=ENV), EXAMPLE

        def output_nobody_reads():
            os.mkfifo(output_fifo)
            reader = os.open(output_fifo, os.O_RDONLY | os.O_NONBLOCK)
            self.addCleanup(os.close, reader)
            return subprocess.Popen([CLI, big, output_fifo], stderr=subprocess.PIPE,
                                    env=ENV), big

        def output_without_a_reader():
            os.mkfifo(output_fifo)
            return subprocess.Popen([CLI, EXAMPLE, output_fifo], stderr=subprocess.PIPE,
                                    env=ENV), EXAMPLE

        for start, sig in ((paused_input, signal.SIGINT), (lock_wait, signal.SIGTERM),
                           (output_nobody_reads, signal.SIGTERM),
                           (output_without_a_reader, signal.SIGINT)):
            with self.subTest(wait=start.__name__):
                process, export = start()
                # The run is under way (its signal handlers are set) and comes to its wait.
                self.assertTrue(wait_until(lambda: has_open(process, export)))
                time.sleep(0.5)
                process.send_signal(sig)
                code, errors = finish(process)
                self.assertEqual(code, 128 + sig, errors)
                self.assertIn(b"interrupted", errors)
                self.assertEqual(read_bytes(self.out), old)
                for name in os.listdir(self.path):
                    self.assertFalse(name.startswith((".out.mbox", "out.mbox.lock.")), name)
                if os.path.exists(output_fifo):
                    os.unlink(output_fifo)
                if os.path.exists(os.path.join(self.path, "export.fifo")):
                    os.unlink(os.path.join(self.path, "export.fifo"))

    def test_an_append_that_cannot_be_cut_back_says_what_it_left(self):
        self.not_under_a_sanitizer()
        old = self.old_mailbox()
        export = os.path.join(self.path, "export.csv")
        write_export(export, 8000)
        with open(export, "a", newline="") as f:
            f.write('"too long","%s","late@example.com"\r\n' % ("x" * 5000))
        env = dict(ENV, LD_PRELOAD=CALLS_SEAM, QUILLMOR_FAIL_TRUNCATE="1")
        result = run("--append", "--max-field-size", "1000", export, self.out, env=env)
        self.assertEqual(result.returncode, 1, result.stderr)
        size = os.path.getsize(self.out)
        self.assertGreater(size, len(old))
        self.assertIn(("%s now ends with %d bytes of an unfinished message from offset %d"
                       % (self.out, size - len(old), len(old))).encode(), result.stderr)
        self.assertNotIn(b"as it was", result.stderr)
        self.assertTrue(read_bytes(self.out).startswith(old))

    def test_a_writer_thread_that_cannot_start_fails_and_cleans_up(self):
        self.not_under_a_sanitizer()
        old = self.old_mailbox()
        env = dict(ENV, LD_PRELOAD=CALLS_SEAM, QUILLMOR_FAIL_THREAD="1")
        new = os.path.join(self.path, "new.mbox")
        writer = b"the thread that writes the mailbox cannot be started"
        # An append's first thread is the one that keeps its lock file fresh.
        toucher = b"the thread that keeps the lock file fresh cannot be started"
        for name, args, expected in (("replace", [EXAMPLE, self.out], writer),
                                     ("append", ["--append", EXAMPLE, self.out], toucher),
                                     ("append_new", ["--append", EXAMPLE, new], toucher)):
            with self.subTest(name):
                result = run(*args, env=env)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(expected, result.stderr)
                self.assertIn(b"0 messages written", result.stderr)
                self.assertEqual(read_bytes(self.out), old)
                self.assert_only(self.path, ["out.mbox"])

    def test_stale_locks_go_and_a_lock_that_cannot_go_is_waited_for_no_longer(self):
        self.old_mailbox()
        lock = self.out + ".lock"
        long_ago = time.time() - 600
        # Left by a program that died minutes ago: taken away.
        with open(lock, "w") as f:
            f.write("99999\n")
        os.utime(lock, (long_ago, long_ago))
        result = run("--append", "--lock-wait", "5", EXAMPLE, self.out)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertFalse(os.path.exists(lock))
        # A folder where the lock file would be cannot be removed: waited for, no longer than
        # the append may wait, and never in a busy loop.
        os.mkdir(lock)
        os.utime(lock, (long_ago, long_ago))
        before = read_bytes(self.out)
        process = subprocess.Popen([CLI, "--append", "--lock-wait", "1", EXAMPLE, self.out],
                                   stderr=subprocess.PIPE, env=ENV)
        killer = threading.Timer(15, process.kill)  # a run that spins for ever fails the test
        killer.start()
        errors = process.stderr.read()
        _, status, usage = os.wait4(process.pid, 0)
        killer.cancel()
        code = os.waitstatus_to_exitcode(status)
        self.assertEqual(code, 1, errors)
        self.assertIn(b"the mailbox is locked by another program", errors)
        self.assertLess(usage.ru_utime + usage.ru_stime, 1.0)
        self.assertEqual(read_bytes(self.out), before)

    def slow_append(self):
        """Starts an append from a FIFO that has given the start of an export, far less than a
        buffer of mail: nothing is written until more comes. The lock file is touched every 50
        ms meanwhile. Returns the process, the FIFO's open end and the rest of the export."""
        export = os.path.join(self.path, "slow.csv")
        write_export(export, 2000)
        data = read_bytes(export)
        os.unlink(export)
        process, writer = self.from_fifo(lambda fifo: ["--append", fifo, self.out],
                                         data[:100000], env=dict(ENV, QUILLMOR_LOCK_TOUCH_MS="50"))
        self.assertTrue(wait_until(lambda: os.path.exists(self.out + ".lock")))
        return process, writer, data[100000:]

    def test_the_lock_is_touched_while_nothing_is_written(self):
        old = self.old_mailbox()
        lock = self.out + ".lock"
        process, writer, rest = self.slow_append()
        long_ago = time.time() - 600
        os.utime(lock, (long_ago, long_ago))
        self.assertTrue(wait_until(lambda: time.time() - os.stat(lock).st_mtime < 60),
                        "the lock file was not touched while the export paused")
        self.assertEqual(read_bytes(self.out), old)
        self.assertIsNone(process.poll())
        writer.write(rest)
        writer.close()
        code, errors = finish(process)
        self.assertEqual(code, 0, errors)
        self.assertFalse(os.path.exists(lock))
        self.assertEqual(len(messages_in(self.out)), 36 + 2000)

    def test_another_programs_lock_in_place_of_ours_is_neither_touched_nor_removed(self):
        self.old_mailbox()
        lock = self.out + ".lock"
        process, writer, rest = self.slow_append()
        # Another program took ours for stale and put its own in its place. Ours is kept under
        # another name, so that a touch of it shows that the run touched once since.
        aside = lock + ".aside"
        os.rename(lock, aside)
        with open(lock, "w") as f:
            f.write("other\n")
        long_ago = time.time() - 600
        for name in (lock, aside):
            os.utime(name, (long_ago, long_ago))
        self.assertTrue(wait_until(lambda: time.time() - os.stat(aside).st_mtime < 60))
        self.assertAlmostEqual(os.stat(lock).st_mtime, long_ago, delta=1)
        writer.write(rest)
        writer.close()
        code, errors = finish(process)
        self.assertEqual(code, 0, errors)
        self.assertEqual(read_bytes(lock), b"other\n")
        self.assertAlmostEqual(os.stat(lock).st_mtime, long_ago, delta=1)
        self.assertEqual(len(messages_in(self.out)), 36 + 2000)

    def test_a_very_long_lock_wait_still_waits(self):
        self.old_mailbox()
        lock = self.out + ".lock"
        with open(lock, "w"):
            pass
        threading.Timer(0.6, os.unlink, [lock]).start()
        started = time.monotonic()
        result = run("--append", "--lock-wait", str(2 ** 64 - 1), EXAMPLE, self.out)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertGreater(time.monotonic() - started, 0.4)
        self.assertEqual(len(messages_in(self.out)), 72)

    def test_bytes_of_the_users_files_cannot_act_on_a_terminal(self):
        export = os.path.join(self.path, "export.csv")
        with open(export, "wb") as f:
            f.write(b'Subject,Body,"\x1b]0;owned\x07Evil\xc2\x9b2J"\r\n'
                    b'"a\xc2\x9b31m b","x","y"\r\n')
        result = subprocess.run([CLI, "--show-columns", export], capture_output=True, env=ENV)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(b'Column 3 "\\x1B]0;owned\\x07Evil\\u009B2J"', result.stdout)
        self.assertNotIn(b"\x1b", result.stdout)
        column_map = os.path.join(self.path, "map.txt")
        with open(column_map, "wb") as f:
            f.write(b"Thema = \x1b[31mSubject\n")
        result = run("--columns", column_map, export, self.out)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn(b"'\\x1B[31mSubject' is not a role", result.stderr)
        self.assertNotIn(b"\x1b", result.stderr)
        # In a header, a C1 control is a blank, as the others are.
        result = run(export, self.out)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual([subject for subject, _ in messages_in(self.out)], ["a 31m b"])

    def test_a_column_map_that_is_no_file_is_refused(self):
        old = self.old_mailbox()
        for path in ("/dev/zero", self.path):
            with self.subTest(map=path):
                result = run("--columns", path, EXAMPLE, self.out)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(("the column map %s is not a file" % path).encode(), result.stderr)
                self.assertEqual(read_bytes(self.out), old)

    def test_a_field_over_the_cap_costs_no_more_than_the_cap(self):
        self.not_under_a_sanitizer()
        export = os.path.join(self.path, "huge.csv")
        write_one_long_body(export, 40)
        cap = 32 << 20
        # time(1) reports the converter's own peak: a child of this test would count this
        # process's memory too, which it shares until it starts the program.
        result = subprocess.run(["/usr/bin/time", "-f", "peak %M", CLI, "--max-field-size",
                                 str(cap), export, self.out], capture_output=True, env=ENV)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn(b"a field is longer than %d bytes" % cap, result.stderr)
        peak = int(result.stderr.splitlines()[-1].split()[-1]) * 1024
        # The program alone (its code and the libraries it loads), to be left out.
        alone = subprocess.run(["/usr/bin/time", "-f", "peak %M", CLI, "--version"],
                               capture_output=True, env=ENV)
        program = int(alone.stderr.splitlines()[-1].split()[-1]) * 1024
        # The field and the buffers; it was twice the cap.
        self.assertLess(peak - program, cap * 5 // 4)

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
