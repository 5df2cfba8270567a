"""Tests of quillmor-cli as a user runs it: options, exit codes, messages, and a round trip of the
example export, read back with Python's mailbox and email modules and compared with what
Python's csv module finds in the export.

Usage: cli_test.py QUILLMOR_CLI EXAMPLES_DIR TEST_DATA_DIR [windows]
With "windows", QUILLMOR_CLI runs the Windows build (under Wine), and the tests that need
something only Linux has are skipped, each with its reason.
"""
import csv
import datetime
import email
import email.policy
import email.utils
import mailbox
import os
import pty
import re
import subprocess
import sys
import tempfile
import time
import unittest
from email.parser import BytesParser

CLI, EXAMPLES, DATA = sys.argv[1:4]
WINDOWS = sys.argv[4:5] == ["windows"]
EXAMPLE = os.path.join(EXAMPLES, "outlook_export.csv")
ZONE = "EST5EDT,M3.2.0,M11.1.0"
# Wine hands the program its arguments in the locale's encoding.
ENV = dict(os.environ, TZ=ZONE, LC_ALL="C.UTF-8" if WINDOWS else "C")


def run(*args, **kwargs):
    return subprocess.run([CLI, *args], capture_output=True, env=ENV, **kwargs)


def split_list(text):
    return [part.strip(" \t\r\n") for part in text.split(";")]


def expected_messages(path):
    """What the converter must make of an export, from the documented rules."""
    with open(path, encoding="utf-8", newline=None) as f:
        rows = [row for row in csv.reader(f) if row]
    column = {heading: i for i, heading in enumerate(rows[0])}

    def field(row, heading):
        i = column.get(heading)
        return row[i] if i is not None and i < len(row) else ""

    messages = []
    for row in rows[1:]:
        m = {"subject": field(row, "Subject"), "body": field(row, "Body")}
        name, address = field(row, "From: (Name)"), field(row, "From: (Address)")
        m["from"] = [(name, address)] if name or address else []
        for kind, prefix in (("to", "To"), ("cc", "CC"), ("bcc", "BCC")):
            names = split_list(field(row, prefix + ": (Name)"))
            addresses = split_list(field(row, prefix + ": (Address)"))
            pairs = []
            for i in range(max(len(names), len(addresses))):
                n = names[i] if i < len(names) else ""
                a = addresses[i] if i < len(addresses) else ""
                if n or a:
                    pairs.append((n, a))
            m[kind] = pairs
        m["date"] = field(row, "Date (YYYY/MM/DD HH:MM)")
        messages.append(m)
    return messages


def read_mailbox(path):
    """Each message as today's Python mail programs read it (policy=default): encoded words and
    transfer encodings decoded, nothing of mboxrd quoting undone."""
    box = mailbox.mbox(path, create=False)
    parser = BytesParser(policy=email.policy.default)
    result = []
    for key in box.keys():
        message = parser.parsebytes(box.get_bytes(key))
        entry = {"envelope": box.get_message(key).get_from(),
                 "subject": str(message["Subject"]),
                 "body": message.get_content(),
                 "date": email.utils.parsedate_to_datetime(str(message["Date"])),
                 "defects": list(message.defects)}
        for kind in ("From", "To", "Cc", "Bcc"):
            entry[kind.lower()] = [(a.display_name, a.addr_spec)
                                   for v in message.get_all(kind, []) for a in v.addresses]
            entry["original-" + kind.lower()] = str(message.get("X-Quillmor-Original-" + kind, ""))
            entry["defects"] += [d for v in message.get_all(kind, []) for d in v.defects]
        result.append(entry)
    box.close()
    return result


class InScratchFolder(unittest.TestCase):
    """A folder of the test's own, and the mailbox name `out` in it."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.out = os.path.join(self.dir.name, "out.mbox")

    def tearDown(self):
        self.dir.cleanup()


class CommandLine(InScratchFolder):
    def test_example_round_trip(self):
        result = run(EXAMPLE, self.out)
        self.assertEqual(result.returncode, 0, result.stderr)
        expected = expected_messages(EXAMPLE)
        got = read_mailbox(self.out)
        self.assertEqual(len(got), len(expected))
        self.assertGreaterEqual(len(got), 30)
        os.environ["TZ"] = ZONE
        time.tzset()
        for i, (g, e) in enumerate(zip(got, expected)):
            with self.subTest(record=i + 2):
                # Python's parser drops the blanks that begin a header value.
                self.assertEqual(g["subject"], e["subject"].lstrip(" "))
                body = e["body"] if e["body"].endswith("\n") else e["body"] + "\n"
                self.assertEqual(g["body"], body)
                for kind in ("from", "to", "cc", "bcc"):
                    # An Exchange directory name is no address: the person shows by name alone.
                    want = [(n, a) for n, a in e[kind] if "@" in a]
                    self.assertEqual(g[kind], want, kind)
                    self.assertEqual(g["original-" + kind],
                                     ", ".join("%s <%s>" % (n, a) if n else "<%s>" % a
                                               for n, a in e[kind] if a and "@" not in a))
                self.assertEqual(g["defects"], [])
                sender = e["from"][0][1] if e["from"] and "@" in e["from"][0][1] else "MAILER-DAEMON"
                self.assertEqual(g["envelope"].split("  ")[0], sender)
                if e["date"]:
                    local = datetime.datetime.strptime(e["date"], "%Y/%m/%d %H:%M")
                    offset = time.localtime(time.mktime(local.timetuple())).tm_gmtoff
                    self.assertEqual(g["date"].replace(tzinfo=None), local)
                    self.assertEqual(g["date"].utcoffset().total_seconds(), offset)
        self.assertIn(b"%d messages written, 0 records skipped" % len(expected), result.stderr)
        self.assertEqual(result.stderr.decode().splitlines()[:2],
                         ["CSV file open... Processing...", "Unix mail file open."])

    @unittest.skipIf(WINDOWS, "a Windows program under Wine has no /dev/stdin to read a pipe by")
    def test_a_pipe_is_understood_as_the_file_is(self):
        # A pipe cannot be read twice: the run holds its first block for the sample of values
        # and reads it again. Without a heading row and with a line before the records, every
        # record of the pipe must still become a message, the first too.
        export = os.path.join(self.dir.name, "no_headings.csv")
        with open(export, "w", encoding="utf-8", newline="") as f:
            f.write("sep=,\r\n")
            for i in range(3):
                f.write('"Subject %d","Ann Lee <ann@example.com>","bob@example.org",'
                        '"2024-07-0%d 14:07","Body %d\nof two lines"\r\n' % (i, i + 1, i))
        from_file = os.path.join(self.dir.name, "from_file.mbox")
        self.assertEqual(run(export, from_file).returncode, 0)
        with open(export, "rb") as f:
            result = subprocess.run([CLI, "/dev/stdin", self.out], input=f.read(),
                                    capture_output=True, env=dict(os.environ, TZ=ZONE, LC_ALL="C"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(b"The first record holds no headings", result.stderr)
        got = read_mailbox(self.out)
        self.assertEqual([g["subject"] for g in got], ["Subject 0", "Subject 1", "Subject 2"])
        self.assertEqual([g["from"] for g in got], [[("Ann Lee", "ann@example.com")]] * 3)
        self.assertEqual([g["body"] for g in got],
                         ["Body %d\nof two lines\n" % i for i in range(3)])
        self.assertEqual([g["defects"] for g in got], [[]] * 3)
        self.assertEqual([(g["subject"], g["body"]) for g in read_mailbox(from_file)],
                         [(g["subject"], g["body"]) for g in got])

    def test_dash_writes_to_standard_output(self):
        result = run(EXAMPLE, "-")
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(self.out, "wb") as f:
            f.write(result.stdout)
        self.assertEqual(len(read_mailbox(self.out)), len(expected_messages(EXAMPLE)))

    def test_append_adds_to_the_mailbox(self):
        for _ in range(2):
            result = run("--append", EXAMPLE, self.out)
            self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(len(read_mailbox(self.out)), 2 * len(expected_messages(EXAMPLE)))
        self.assertEqual(run(EXAMPLE, self.out).returncode, 0)
        self.assertEqual(len(read_mailbox(self.out)), len(expected_messages(EXAMPLE)))

    def test_file_names_in_any_script(self):
        export = os.path.join(self.dir.name, "Grüße € Почта.csv")
        out = os.path.join(self.dir.name, "Müller 日本.mbox")
        with open(EXAMPLE, "rb") as source, open(export, "wb") as copy:
            copy.write(source.read())
        result = run(export, out)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(len(read_mailbox(out)), len(expected_messages(EXAMPLE)))
        self.assertEqual(sorted(os.listdir(self.dir.name)), sorted([os.path.basename(export),
                                                                   os.path.basename(out)]))
        result = run(export, export)
        self.assertEqual(result.returncode, 1)
        self.assertIn(("the output file %s is the CSV file itself" % export).encode(),
                      result.stderr)

    def test_two_appends_at_once_lose_nothing(self):
        exports = []
        for name in ("a", "b"):
            path = os.path.join(self.dir.name, name + ".csv")
            with open(path, "w", newline="") as f:
                f.write("Subject,Body,From: (Address)\r\n")
                for i in range(2000):
                    f.write('"%s %d","a line of the body\r\nFrom here on","s@example.com"\r\n'
                            % (name, i))
            exports.append(path)
        processes = [subprocess.Popen([CLI, "--append", path, self.out], env=ENV,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                     for path in exports]
        for process in processes:
            _, errors = process.communicate(timeout=120)
            self.assertEqual(process.returncode, 0, errors)
        got = read_mailbox(self.out)
        self.assertEqual(sorted(m["subject"] for m in got),
                         sorted("%s %d" % (n, i) for n in "ab" for i in range(2000)))
        self.assertEqual([m["defects"] for m in got if m["defects"]], [])
        # Nothing stays behind: no lock file, no file of either append's own.
        self.assertEqual(sorted(os.listdir(self.dir.name)), ["a.csv", "b.csv", "out.mbox"])

    def test_a_lock_file_held_longer_than_the_wait_changes_nothing(self):
        self.assertEqual(run(EXAMPLE, self.out).returncode, 0)
        with open(self.out, "rb") as f:
            before = f.read()
        with open(self.out + ".lock", "w"):
            pass
        result = run("--append", "--lock-wait", "1", EXAMPLE, self.out)
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"the mailbox is locked by another program", result.stderr)
        with open(self.out, "rb") as f:
            self.assertEqual(f.read(), before)
        os.unlink(self.out + ".lock")
        self.assertEqual(run("--append", EXAMPLE, self.out).returncode, 0)
        self.assertEqual(len(read_mailbox(self.out)), 2 * len(expected_messages(EXAMPLE)))

    def test_usage_errors_exit_2(self):
        for args in ([], [EXAMPLE], [EXAMPLE, self.out, "third"], ["--bogus", EXAMPLE, self.out]):
            with self.subTest(args=args):
                result = run(*args)
                self.assertEqual(result.returncode, 2)
                self.assertIn(b"quillmor-cli: ", result.stderr)
                self.assertFalse(os.path.exists(self.out))

    def test_help_and_version(self):
        result = run("--help")
        self.assertEqual(result.returncode, 0)
        self.assertIn(b"Usage: quillmor-cli", result.stdout)
        result = run("--version")
        self.assertEqual(result.returncode, 0)
        # Windows' C library ends text lines on the console with CR LF.
        self.assertRegex(result.stdout, rb"^quillmor-cli \d+\.\d+\.\d+\r?\nCopyright \(C\) \d{4} "
                                        rb"Brevant\r?\nLicense MIT: .*\r?\n.*\r?\n.*NO WARRANTY.*\r?\n$")
        self.assertIn(b"-h, --help", run("-h").stdout)

    def test_failures_exit_1_and_name_the_file(self):
        missing = os.path.join(self.dir.name, "missing.csv")
        cases = [
            ([missing, self.out], "Error opening CSV file! %s: No such file or directory" % missing),
            ([EXAMPLE, os.path.join(self.dir.name, "no", "out.mbox")],
             "Error writing to unixmail file %s: its folder %s does not exist - nothing was "
             "converted" % (os.path.join(self.dir.name, "no", "out.mbox"),
                            os.path.join(self.dir.name, "no", ""))),
            ([EXAMPLE, self.dir.name],
             "Error writing to unixmail file %s: it is a folder, not a file" % self.dir.name),
            ([EXAMPLE, EXAMPLE], "Error: the output file %s is the CSV file itself" % EXAMPLE),
        ]
        if not WINDOWS:
            cases.append(([EXAMPLE, "/dev/full"],
                          "Error writing to unixmail file /dev/full: No space left on device"))
        for args, message in cases:
            with self.subTest(args=args):
                result = run(*args)
                self.assertEqual(result.returncode, 1)
                self.assertIn(message.encode(), result.stderr)

    def test_an_empty_export_is_called_empty(self):
        empty = os.path.join(self.dir.name, "empty.csv")
        for text in (b"", b"\xef\xbb\xbf", b"\r\n\r\n"):
            with self.subTest(text=text):
                with open(empty, "wb") as f:
                    f.write(text)
                result = run(empty, self.out)
                self.assertEqual(result.returncode, 1)
                self.assertIn(b"Error: %s is empty - nothing was converted" % empty.encode(),
                              result.stderr)
                self.assertFalse(os.path.exists(self.out))

    def test_an_output_that_cannot_be_written_is_refused_before_the_export_is_read(self):
        notes = os.path.join(self.dir.name, "notes.txt")
        with open(notes, "wb") as f:
            f.write(b"my notes, not mail\n")
        cases = [
            (["--append", EXAMPLE, notes], "it is not a mailbox (it does not start with a "
                                           "\"From \" line), so nothing is appended to it"),
            ([EXAMPLE, self.dir.name], "it is a folder, not a file"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = run(*args)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(message.encode(), result.stderr)
                # Said at once: nothing of the export was read.
                self.assertNotIn(b"CSV file open", result.stderr)
        with open(notes, "rb") as f:
            self.assertEqual(f.read(), b"my notes, not mail\n")

    def test_warnings_keep_exit_0(self):
        result = run(os.path.join(DATA, "empty_record_in_middle.csv"), self.out)
        self.assertEqual(result.returncode, 0)
        self.assertIn(b"Record 4: every known column is empty - record skipped", result.stderr)
        self.assertIn(b"3 messages written, 1 record skipped, 1 warning", result.stderr)

    def test_quiet_shows_errors_only(self):
        result = run("--quiet", os.path.join(DATA, "empty_record_in_middle.csv"), self.out)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        result = run("--quiet", os.path.join(self.dir.name, "missing.csv"), self.out)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.decode().splitlines(),
                         ["Error opening CSV file! %s: No such file or directory"
                          % os.path.join(self.dir.name, "missing.csv")])

    def test_a_huge_bad_value_is_quoted_by_its_start(self):
        # Three dates of 4 MiB that are no dates: each warning quotes 80 characters and the
        # length, not the value; with --quiet there is nothing to show at all.
        export = os.path.join(self.dir.name, "huge_dates.csv")
        with open(export, "w", encoding="utf-8", newline="") as f:
            f.write("Subject,Body,Date\r\n")
            for i in range(3):
                f.write('"s%d","b","%s"\r\n' % (i, "x" * (4 << 20)))
        result = run(export, self.out)
        self.assertEqual(result.returncode, 0, result.stderr[:2000])
        warnings = [line for line in result.stderr.decode().splitlines() if "x" * 80 in line]
        self.assertEqual(len(warnings), 3, result.stderr[:2000])
        for line in warnings:
            self.assertIn("x" * 80 + "\u2026' (4194304 bytes) is not a date", line)
            self.assertLess(len(line), 300)
        quiet = run("--quiet", export, self.out)
        self.assertEqual((quiet.returncode, quiet.stderr), (0, b""))

    def test_debug_lines_only_with_debug(self):
        missing = os.path.join(self.dir.name, "missing.csv")
        self.assertNotIn(b"debug:", run(missing, self.out).stderr)
        self.assertIn(b"debug: Error opening CSV file!", run("--debug", missing, self.out).stderr)

    @unittest.skipIf(WINDOWS, "Wine's console rewrites what reaches a Linux terminal")
    def test_progress_bar_only_on_a_terminal(self):
        big = os.path.join(self.dir.name, "big.csv")
        with open(big, "w", newline="") as f:
            w = csv.writer(f, quoting=csv.QUOTE_ALL, lineterminator="\r\n")
            w.writerow(["Subject", "Body"])
            for i in range(200000):
                w.writerow(["s%d" % i, "line one\r\nline two " * 20])
        self.assertNotIn(b"%", run(big, self.out).stderr)

        controller, terminal = pty.openpty()
        process = subprocess.Popen([CLI, big, self.out], stderr=terminal,
                                   stdout=subprocess.DEVNULL, env=ENV)
        os.close(terminal)
        seen = b""
        while True:
            try:
                chunk = os.read(controller, 4096)
            except OSError:
                break
            if not chunk:
                break
            seen += chunk
        self.assertEqual(process.wait(), 0)
        os.close(controller)
        self.assertRegex(seen, rb"\[#*\.*\] +\d+%  \d+ messages  [\d.]+ MB/s")
        self.assertIn(b"200000 messages written, 0 records skipped", seen)


# What each code-page fixture means, as Unicode text: (subject, sender name, sender address,
# To pairs, body) per message.
GRUESSE = ("Grüße – Preis 5 €", "Jürgen Müller", "jm@example.de", [("Zoë Çelik", "zc@example.de")],
           "Schöne Grüße\n“Zitat” – Ende\nFrom the desk\n")
CHARSET_CASES = [
    ("utf8_bom.csv", [], [GRUESSE]),
    ("utf8_no_bom.csv", [], [GRUESSE]),
    ("windows_1252.csv", [], [("äüß€–“”", "Jürgen", "j@example.de", [("Anna", "a@example.de")],
                               "Preis: 5 € – “gut”\n")]),
    ("cp1251.csv", ["--charset", "cp1251"],
     [("Привет, мир", "Иван Петров", "ivan@example.ru", [("Ольга", "olga@example.ru")],
       "Добрый день!\nСпасибо.\n")]),
    ("mixed_charsets.csv", [],
     [("UTF-8: Grüße", "Jürgen", "j@example.de",
       [("Müller %d" % i, "m%d@example.de" % i) for i in range(40)], "UTF-8 body ☺\n"),
      ("cp1252: Grüße", "Jürgen", "j@example.de", [("Anna", "a@example.de")],
       "cp1252 body €\n")]),
]


class CodePages(InScratchFolder):
    def test_every_code_page_comes_back_as_the_same_text(self):
        for name, options, messages in CHARSET_CASES:
            with self.subTest(fixture=name):
                result = run(*options, os.path.join(DATA, name), self.out)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertNotIn(b"Warning", result.stderr)
                got = read_mailbox(self.out)
                self.assertEqual(len(got), len(messages))
                for g, (subject, name_, address, to, body) in zip(got, messages):
                    self.assertEqual(g["subject"], subject)
                    self.assertEqual(g["from"], [(name_, address)])
                    self.assertEqual(g["to"], to)
                    self.assertEqual(g["body"], body)
                    self.assertEqual(g["defects"], [])
                with open(self.out, "rb") as f:
                    raw = f.read()
                raw.decode("utf-8")  # the whole file is UTF-8
                self.assertTrue(all(len(line) <= 998 for line in raw.split(b"\n")))
                for header in raw.split(b"\n\n")[0].split(b"\n")[1:]:
                    self.assertLessEqual(len(header), 78, header)

    @unittest.skipIf(WINDOWS, "Windows' own cp1251 table gives 0x98 a character")
    def test_undefined_bytes_are_replaced_and_reported_once(self):
        result = run("--charset", "cp1251", os.path.join(DATA, "cp1251_undefined_byte.csv"),
                     self.out)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(b"Warning: 1 byte that cp1251 does not define was replaced by U+FFFD, "
                      b"in record 3", result.stderr)
        self.assertEqual(result.stderr.count(b"U+FFFD"), 1)
        self.assertIn(b"2 messages written", result.stderr)
        self.assertEqual([g["subject"] for g in read_mailbox(self.out)], ["ok", "Пр\ufffd"])

    def test_unknown_code_page_is_a_usage_error(self):
        result = run("--charset", "klingon", EXAMPLE, self.out)
        self.assertEqual(result.returncode, 2)
        self.assertIn(b"unknown character set 'klingon'", result.stderr)
        self.assertFalse(os.path.exists(self.out))


# A message no Python helper wrote, for mblaze: a long non-ASCII subject, names with specials,
# and a body with separator-like lines, a line over 998 bytes and a blank that ends a line.
HARD_EXPORT = [
    ["Subject", "Body", "From: (Name)", "From: (Address)", "To: (Name)", "To: (Address)"],
    ["Grüße aus Köln – ein sehr langer Betreff, der über mehrere Zeilen gefaltet werden muss",
     "From here on\r\n>From there\r\n" + "x" * 1200 + "\r\ntrailing blank \r\nlast",
     "Zoë Ølstad", "z@example.no", "Müller, Jürgen;Anna", "m@example.de;a@example.de"]]
HARD_MESSAGE = (HARD_EXPORT[1][0], "Zoë Ølstad", "z@example.no",
                [("Müller, Jürgen", "m@example.de"), ("Anna", "a@example.de")],
                HARD_EXPORT[1][1].replace("\r\n", "\n") + "\n")


class Mblaze(InScratchFolder):
    """mblaze, a mail toolset written in C, reads the mailbox as well: mdeliver -M splits it
    into a maildir, mhdr -d decodes headers, and mshow -O gives a part's decoded text."""

    def mblaze(self, *args):
        return subprocess.run(args, capture_output=True, check=True).stdout.decode("utf-8")

    def test_mblaze_reads_the_same_text(self):
        hard = os.path.join(self.dir.name, "hard.csv")
        with open(hard, "w", encoding="utf-8", newline="") as f:
            csv.writer(f, quoting=csv.QUOTE_ALL).writerows(HARD_EXPORT)
        cases = [(os.path.join(DATA, name), options, messages)
                 for name, options, messages in CHARSET_CASES]
        cases.append((hard, [], [HARD_MESSAGE]))
        for export, options, messages in cases:
            with self.subTest(export=os.path.basename(export)):
                self.assertEqual(run(*options, export, self.out).returncode, 0)
                maildir = tempfile.mkdtemp(dir=self.dir.name)
                for sub in ("cur", "new", "tmp"):
                    os.mkdir(os.path.join(maildir, sub))
                with open(self.out, "rb") as mbox:
                    subprocess.run(["mdeliver", "-M", maildir], stdin=mbox, check=True)
                files = self.mblaze("mlist", maildir).split()
                self.assertEqual(len(files), len(messages))
                by_subject = {self.mblaze("mhdr", "-h", "subject", "-d", f).rstrip("\n"): f
                              for f in files}
                for subject, name, address, to, body in messages:
                    f = by_subject[subject]
                    self.assertEqual(self.mblaze("mhdr", "-h", "from", "-d", f),
                                     "%s <%s>\n" % (name, address))
                    self.assertEqual(self.mblaze("mhdr", "-h", "to", "-d", f),
                                     ", ".join("%s <%s>" % pair for pair in to) + "\n")
                    # mdeliver keeps the blank line that parts two messages in the mailbox.
                    self.assertEqual(self.mblaze("mshow", "-O", f, "1").rstrip("\n"),
                                     body.rstrip("\n"))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
