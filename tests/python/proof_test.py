"""What a conversion proves of itself: separator lines dated as the messages are (in UTC), where
each date came from, a read-back that fails the run when the file holds anything but what was
made (and leaves the old mailbox as it was), and the report of every record.

Usage: proof_test.py QUILLMOR_CLI CHANGING_WRITE_SEAM EXAMPLES_DIR TEST_DATA_DIR [sanitized|plain]
A build under AddressSanitizer cannot run behind an LD_PRELOAD seam: the tests of a changed write
say so and skip there.
"""
import calendar
import csv
import email.policy
import mailbox
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest
from email.parser import BytesParser

CLI, SEAM, EXAMPLES, DATA = sys.argv[1:5]
SANITIZED = len(sys.argv) > 5 and sys.argv[5] == "sanitized"
EXAMPLE = os.path.join(EXAMPLES, "outlook_export.csv")
ENV = dict(os.environ, TZ="America/New_York", LC_ALL="C")
READ_BACK = re.compile(rb"Read back: (\d+) messages, every subject, address, date and body as "
                       rb"in the export\n")


def run(*args, env=None):
    return subprocess.run([CLI, *args], capture_output=True, env=env or ENV)


def messages(path):
    """(separator line's date as UTC seconds, parsed message) of each message."""
    box = mailbox.mbox(path, create=False)
    parser = BytesParser(policy=email.policy.default)
    found = []
    for key in box.keys():
        separator = box.get_message(key).get_from()
        stamp = calendar.timegm(time.strptime(separator.split("  ", 1)[1].strip(),
                                              "%a %b %d %H:%M:%S %Y"))
        found.append((stamp, parser.parsebytes(box.get_bytes(key))))
    box.close()
    return found


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Dates(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.out = os.path.join(self.dir.name, "out.mbox")

    def tearDown(self):
        self.dir.cleanup()

    def test_separator_lines_carry_the_messages_dates_in_utc(self):
        before = int(time.time())
        result = run(os.path.join(DATA, "clean.csv"), self.out)
        after = int(time.time()) + 1
        self.assertEqual(result.returncode, 0, result.stderr)
        found = messages(self.out)
        self.assertEqual(len(found), 3)
        # Dated in New York's winter and summer: the separator line is the same instant in UTC.
        for (stamp, message), expected in zip(found[:2], ("2024-01-02 15:00", "2024-07-02 15:30")):
            self.assertEqual(stamp, message["Date"].datetime.timestamp())
            self.assertEqual(time.strftime("%Y-%m-%d %H:%M", time.gmtime(stamp)), expected)
            self.assertEqual(message["X-Quillmor-Date-Source"], "Date (YYYY/MM/DD HH:MM)")
        # The third has no date: the time of writing dates both lines, and the message says so.
        stamp, message = found[2]
        self.assertTrue(before <= stamp <= after, (before, stamp, after))
        self.assertEqual(stamp, message["Date"].datetime.timestamp())
        self.assertEqual(message["X-Quillmor-Date-Source"], "time of writing")
        self.assertIn(b"3 messages written, 0 records skipped, 0 warnings; 1 without a date, "
                      b"dated with the time of writing\n", result.stderr)

    def test_a_heading_beyond_ascii_and_an_original_header_name_the_source(self):
        export = os.path.join(self.dir.name, "in.csv")
        with open(export, "w", encoding="utf-8", newline="") as f:
            f.write("Sujet,Corps,Envoyé le,Internet Headers\r\n")
            f.write('Bonjour,texte,2024-03-05 08:00,""\r\n')
            f.write('Encore,texte,,"Date: Wed, 06 Mar 2024 09:30:00 +0100\r\nX-A: b\r\n"\r\n')
        columns = os.path.join(self.dir.name, "map.txt")
        with open(columns, "w", encoding="utf-8") as f:
            f.write("Sujet = Subject\nCorps = Body\nEnvoyé le = Date\n")
        result = run("--columns", columns, export, self.out)
        self.assertEqual(result.returncode, 0, result.stderr)
        (first_stamp, first), (second_stamp, second) = messages(self.out)
        self.assertEqual(first["X-Quillmor-Date-Source"], "Envoyé le")
        self.assertIn(b"X-Quillmor-Date-Source: =?utf-8?", read(self.out))
        self.assertEqual(first_stamp, calendar.timegm((2024, 3, 5, 13, 0, 0)))
        self.assertEqual(second["X-Quillmor-Date-Source"], "original header")
        self.assertEqual(second_stamp, calendar.timegm((2024, 3, 6, 8, 30, 0)))


class ReadBack(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.out = os.path.join(self.dir.name, "out.mbox")
        self.old = b"From old@example.com  Mon Jan  1 00:00:00 2001\nSubject: old\n\nold\n\n"

    def tearDown(self):
        self.dir.cleanup()

    def test_a_good_run_says_it_read_every_message_back(self):
        result = run(EXAMPLE, self.out)
        self.assertEqual(result.returncode, 0, result.stderr)
        shown = READ_BACK.search(result.stderr)
        self.assertIsNotNone(shown, result.stderr)
        self.assertEqual(int(shown.group(1)), len(messages(self.out)))

    def test_no_verify_and_standard_output_read_nothing_back(self):
        result = run("--no-verify", EXAMPLE, self.out)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIsNone(READ_BACK.search(result.stderr))
        result = run(EXAMPLE, "-")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIsNone(READ_BACK.search(result.stderr))
        self.assertRegex(result.stderr, rb"messages written, 0 records skipped, \d+ warnings.*; "
                                        rb"standard output cannot be read back\n")

    def changed_run(self, find, to, *options):
        env = dict(ENV, LD_PRELOAD=SEAM, QUILLMOR_CHANGE_FIND=find, QUILLMOR_CHANGE_TO=to)
        return run(*options, EXAMPLE, self.out, env=env)

    def test_a_byte_changed_on_its_way_to_the_file_fails_the_run(self):
        if SANITIZED:
            self.skipTest("an LD_PRELOAD seam cannot run under AddressSanitizer")
        result = run(EXAMPLE, self.out)
        self.assertEqual(result.returncode, 0, result.stderr)
        made = read(self.out).decode("utf-8")
        lines = made.split("\n")
        body_line = next(l for l in lines if l.startswith("Please find the figures"))
        subject_line = next(l for l in lines if l.startswith("Subject: =?utf-8?"))
        to_line = next(l for l in lines if l.startswith("To: ") and "@" in l)
        at = to_line.index("@") - 1
        word = subject_line.index("?", len("Subject: =?utf-8?q?")) + 1
        cases = [
            ("body", body_line, body_line.replace("figures", "figureS", 1), "the body"),
            ("encoded_subject", subject_line,
             subject_line[:word] + ("A" if subject_line[word] != "A" else "B") +
             subject_line[word + 1:], "the subject"),
            ("address", to_line, to_line[:at] + ("x" if to_line[at] != "x" else "y") +
             to_line[at + 1:], "the To line"),
        ]
        for name, find, to, part in cases:
            for mode in ("replace", "append"):
                with self.subTest(name, mode=mode):
                    self.assertIn(find, made)
                    with open(self.out, "wb") as f:
                        f.write(self.old)
                    options = ["--append"] if mode == "append" else []
                    result = self.changed_run(find, to, *options)
                    self.assertEqual(result.returncode, 1, result.stderr)
                    self.assertRegex(result.stderr,
                                     rb"Error: the mailbox read back is not what was written: "
                                     rb"Record \d+: " + part.encode() +
                                     rb" read back is '.+', where the export has '.+'\n")
                    self.assertIn(b"is as it was", result.stderr)
                    self.assertEqual(read(self.out), self.old)
                    self.assertEqual(sorted(os.listdir(self.dir.name)), ["out.mbox"])


class Report(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.out = os.path.join(self.dir.name, "out.mbox")
        self.report = os.path.join(self.dir.name, "report.csv")

    def tearDown(self):
        self.dir.cleanup()

    def rows(self):
        with open(self.report, encoding="utf-8-sig", newline="") as f:
            return list(csv.reader(f))

    def test_every_record_has_its_row_and_the_last_sums_up(self):
        export = os.path.join(self.dir.name, "in.csv")
        with open(export, "w", encoding="utf-8", newline="") as f:
            f.write("Subject,Body,To,Date\r\n")
            f.write('"=HYPERLINK(""x"")","two\r\nlines",a@example.com;b@example.com,'
                    '2024-01-02 10:00\r\n')
            f.write(",,,\r\n")
            f.write("Subject,Body,To,Date\r\n")
            f.write("Größe,b,c@example.com,2024-13-40\r\n")
        result = run("--report", self.report, export, self.out)
        self.assertEqual(result.returncode, 0, result.stderr)
        rows = self.rows()
        self.assertEqual(rows[0], ["Record", "Line", "Outcome", "Reason", "Message-ID", "Date",
                                   "Date Source", "Subject", "Recipients", "Warnings"])
        ids = [m["Message-ID"] for _, m in messages(self.out)]
        first, empty, repeated, last, summary = rows[1:]
        self.assertEqual(first[:4], ["2", "2", "written", ""])
        self.assertEqual(first[4:9], [ids[0], "2024-01-02 10:00:00 -0500", "Date",
                                      "'=HYPERLINK(\"x\")", "2"])
        self.assertEqual(empty[:4], ["3", "4", "skipped", "every known column is empty"])
        self.assertEqual(repeated[:4], ["4", "5", "skipped", "it repeats the headings"])
        self.assertEqual(last[:3], ["5", "6", "written"])
        self.assertEqual((last[4], last[6], last[7], last[8]),
                         (ids[1], "time of writing", "Größe", "1"))
        self.assertIn("is not a date in any form that is read", last[9])
        self.assertEqual(summary[2], "summary")
        self.assertEqual(summary[3], "2 messages written, 2 records skipped, 2 warnings; "
                                     "1 without a date, dated with the time of writing")

    def test_a_failed_run_keeps_its_report_and_says_where_it_stopped(self):
        export = os.path.join(self.dir.name, "in.csv")
        with open(export, "w", newline="") as f:
            f.write("Subject,Body\r\none,short\r\ntwo,%s\r\n" % ("x" * 5000))
        result = run("--max-field-size", "1000", "--report", self.report, export, self.out)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertFalse(os.path.exists(self.out))
        rows = self.rows()
        self.assertEqual([r[:3] for r in rows[1:-1]], [["2", "2", "written"]])
        self.assertEqual(rows[-1][2], "summary")
        self.assertIn("the run failed at record 3: Error reading CSV file", rows[-1][3])

    def test_the_report_never_takes_the_mailboxs_place(self):
        with open(self.out, "wb") as f:
            f.write(b"From a  Mon Jan  1 00:00:00 2001\n\nkept\n\n")
        result = run("--report", self.out, EXAMPLE, self.out)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn(b"would be written over the mailbox", result.stderr)
        self.assertEqual(read(self.out), b"From a  Mon Jan  1 00:00:00 2001\n\nkept\n\n")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
