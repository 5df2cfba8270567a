"""Exports that keep the original message: its Message-ID and In-Reply-To as columns, its
internet header block, or the whole raw message (as the Enron data set is passed around: columns
file and message). Converted by quillmor-cli with a column map, and read back with Python's
mailbox module and email package (policy=default), which must find no defect.

Usage: original_message_test.py QUILLMOR_CLI
"""
import csv
import os
import re
import subprocess
import sys
import tempfile
import unittest

from mailbox_reading import read_messages as read

CLI = sys.argv[1]
# The machine's zone is Berlin's, never that of the dates the originals carry.
ENV = dict(os.environ, TZ="Europe/Berlin", LC_ALL="C")

ENRON_1 = (
    "Message-ID: <1234.JavaMail.evans@thyme>\r\n"
    "Date: Mon, 14 May 2001 16:39:00 -0700 (PDT)\r\n"
    "From: phillip.allen@enron.com\r\n"
    "To: tim.belden@enron.com\r\n"
    "Subject: Re: forecast\r\n"
    "Mime-Version: 1.0\r\n"
    "Content-Type: text/plain; charset=us-ascii\r\n"
    "Content-Transfer-Encoding: 7bit\r\n"
    "X-From: Phillip K Allen\r\n"
    "X-To: Tim Belden <Tim Belden/Enron@EnronXGate>\r\n"
    "X-cc: \r\n"
    "X-bcc: \r\n"
    "X-Folder: \\Phillip_Allen_Jan2002_1\\Allen, Phillip K.\\'Sent Mail\r\n"
    "X-Origin: Allen-P\r\n"
    "X-FileName: pallen (Non-Privileged).pst\r\n"
    "\r\n"
    "Here is our forecast.\r\n"
    "From here on we go by the numbers\r\n"
    ">From the last meeting\r\n")
ENRON_1_BODY = ("Here is our forecast.\nFrom here on we go by the numbers\n"
                ">From the last meeting\n")
# No Subject, no charset, and a body in Windows-1252 (the run's legacy code page).
ENRON_2 = (
    b"Message-ID: <5678.JavaMail.evans@thyme>\n"
    b"Date: Tue, 15 May 2001 09:01:00 -0700 (PDT)\n"
    b"From: john.arnold@enron.com\n"
    b"To: a@enron.com, b@enron.com\n"
    b"X-From: John Arnold\n"
    b"X-To: A, B\n"
    b"\n"
    b"Caf\xe9 at noon?\n"
    b"From the cafe, John\n")


def csv_line(fields):
    return b",".join(b'"' + f.replace(b'"', b'""') + b'"' for f in fields) + b"\r\n"


def write(path, rows):
    with open(path, "wb") as f:
        for row in rows:
            f.write(csv_line([c.encode("utf-8") if isinstance(c, str) else c for c in row]))


def unquote_mboxrd(text):
    """What an mboxrd reader makes of a body: one ">" less before each quoted "From "."""
    return re.sub(r"(?m)^>(>*From )", r"\1", text)


class OriginalMessage(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.out = os.path.join(self.dir.name, "out.mbox")

    def convert(self, rows, column_map, *options):
        path = os.path.join(self.dir.name, "in.csv")
        write(path, rows)
        map_path = os.path.join(self.dir.name, "columns.map")
        with open(map_path, "w", encoding="utf-8") as f:
            f.write(column_map)
        result = subprocess.run([CLI, "--columns", map_path, *options, path, self.out],
                                capture_output=True, env=ENV)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertNotIn(b"Warning", result.stderr)
        self.assertNotIn(b"is not a date", result.stderr)
        messages = read(self.out)
        for _, message in messages:
            self.assertEqual(message.defects, [])
            for header in message.keys():
                self.assertEqual(message[header].defects, (), header)
        with open(self.out, "rb") as f:
            for line in f.read().split(b"\n"):
                self.assertLessEqual(len(line), 998)
        return messages

    def test_message_id_and_in_reply_to_columns(self):
        messages = self.convert(
            [["Subject", "Body", "From", "Msg Id", "Reply To Id"],
             ["Re: plans", "Hello\n", "ann@example.com", "abc.123@mail.example.com",
              "<orig.1@mail.example.com>"],
             ["Second", "Hi\n", "bob@example.com", "not an id", ""]],
            "Msg Id = Message-ID\nReply To Id = In-Reply-To\n")
        [(_, first), (_, second)] = messages
        self.assertEqual(str(first["Message-ID"]), "<abc.123@mail.example.com>")
        self.assertEqual(str(first["In-Reply-To"]), "<orig.1@mail.example.com>")
        # A text that is no msg-id keeps our hash and is kept beside it.
        self.assertRegex(str(second["Message-ID"]), r"^<[0-9a-f]{32}@example\.com>$")
        self.assertEqual(str(second["X-Quillmor-Original-Message-ID"]), "not an id")
        self.assertIsNone(second["In-Reply-To"])

    def test_header_block_date_wins_over_the_date_column(self):
        block = ("Received: from mx.example.jp\r\n\tby mail.example.com;"
                 " Sun, 10 Mar 2024 22:05:00 +0900\r\n"
                 "From: =?utf-8?q?J=C3=BCrgen_M=C3=BCller?= <j@example.jp>\r\n"
                 "To: a@example.com,\r\n b@example.com\r\n"
                 "Subject: =?utf-8?B?R3LDvMOfZQ==?=\r\n"
                 "Date: Sun, 10 Mar 2024 22:05:00 +0900\r\n"
                 "Message-ID: <block.1@example.jp>\r\n"
                 "References: <r1@example.jp>\r\n <r2@example.jp>\r\n"
                 "\r\n"
                 "a body that came along\r\n")
        [(envelope, message)] = self.convert(
            [["Body", "Date", "Headers"], ["Body text\n", "2024/03/10 14:05", block]],
            "Headers = Internet Headers\nDate = Date\n")
        self.assertEqual(str(message["Date"]), "Sun, 10 Mar 2024 22:05:00 +0900")
        self.assertEqual(str(message["Message-ID"]), "<block.1@example.jp>")
        self.assertEqual(str(message["References"]), "<r1@example.jp> <r2@example.jp>")
        self.assertEqual(str(message["Subject"]), "Grüße")
        self.assertEqual([(a.display_name, a.addr_spec) for a in message["From"].addresses],
                         [("Jürgen Müller", "j@example.jp")])
        self.assertEqual([a.addr_spec for a in message["To"].addresses],
                         ["a@example.com", "b@example.com"])
        self.assertEqual(len(message.get_all("Date")), 1)
        self.assertEqual(message.get_content(), "Body text\n")
        self.assertTrue(envelope.startswith("j@example.jp  "))

    def test_raw_messages_are_written_as_they_are(self):
        messages = self.convert(
            [["file", "message", "Categories"],
             ["allen-p/_sent_mail/1.", ENRON_1, "Forecasts"],
             ["arnold-j/2.", ENRON_2, ""]],
            "message = Raw Message\nCategories = Categories\n", "--charset", "windows-1252")
        [(envelope_1, first), (envelope_2, second)] = messages
        self.assertEqual(envelope_1, "phillip.allen@enron.com  Mon May 14 23:39:00 2001")
        self.assertEqual(envelope_2, "john.arnold@enron.com  Tue May 15 16:01:00 2001")
        self.assertEqual(str(first["Message-ID"]), "<1234.JavaMail.evans@thyme>")
        self.assertEqual(str(first["Date"]), "Mon, 14 May 2001 16:39:00 -0700")
        self.assertEqual(str(first["X-From"]), "Phillip K Allen")
        self.assertEqual(str(first["Keywords"]), "Forecasts")
        for header in ("Message-ID", "Date", "From", "To", "Subject", "Content-Type"):
            self.assertEqual(len(first.get_all(header)), 1, header)
        self.assertEqual(unquote_mboxrd(first.get_content()), ENRON_1_BODY)
        self.assertEqual(first["Content-Transfer-Encoding"], "7bit")
        # Its body in the legacy code page, with no charset of its own: made UTF-8, and said so.
        self.assertIsNone(second["Subject"])
        self.assertEqual(str(second["Message-ID"]), "<5678.JavaMail.evans@thyme>")
        self.assertEqual(second.get_content_charset(), "utf-8")
        self.assertEqual(unquote_mboxrd(second.get_content()),
                         "Café at noon?\nFrom the cafe, John\n")
        with open(self.out, "rb") as f:
            whole = f.read()
        self.assertNotIn(b"\r", whole)
        self.assertEqual(whole.count(b"\nFrom "), 1, "one separator line after the first")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
