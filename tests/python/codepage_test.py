"""The code page of messages that are not UTF-8, found from their text: English headings over mail
in each language's Windows code page (codepage_corpus.py), Western names that must stay
Windows-1252, a late first such message, a pipe, and what overrides the finding. Converted by
quillmor-cli and read back with Python's email package (policy=default).

Usage: codepage_test.py QUILLMOR_CLI [windows]
"""
import email.policy
import mailbox
import os
import subprocess
import sys
import tempfile
import unittest
from email.parser import BytesParser

import codepage_corpus as corpus

CLI = sys.argv[1]
WINDOWS = len(sys.argv) > 2 and sys.argv[2] == "windows"
ENV = dict(os.environ, TZ="UTC", LC_ALL="C")
UNSURE = b"to be sure of"


def read(path):
    box = mailbox.mbox(path, create=False)
    parser = BytesParser(policy=email.policy.default)
    messages = [parser.parsebytes(box.get_bytes(k)) for k in box.keys()]
    box.close()
    return [(str(m["subject"]), m.get_content().rstrip("\n")) for m in messages]


class CodePageFromText(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.csv = os.path.join(self.dir.name, "in.csv")
        self.out = os.path.join(self.dir.name, "out.mbox")

    def tearDown(self):
        self.dir.cleanup()

    def convert(self, data, *options, pipe=False):
        with open(self.csv, "wb") as f:
            f.write(data)
        # Through a pipe, the export can be read only once.
        result = subprocess.run([CLI, *options, "/dev/stdin" if pipe else self.csv, self.out],
                                input=data if pipe else b"", capture_output=True, env=ENV)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stderr.replace(b"\r\n", b"\n")  # Windows' console ends lines so

    def test_every_language_comes_back_as_written(self):
        # Under Wine, where a program takes seconds to start, the long mails show Windows' own
        # tables well enough.
        for language, (code_page, *_) in corpus.MAILS.items():
            for long_mails in (True,) if WINDOWS else (False, True):
                with self.subTest(language=language, long=long_mails):
                    data, mails = corpus.export(language, long_mails)
                    stderr = self.convert(data)
                    if read(self.out) == mails:
                        self.assertIn(b"messages that are not UTF-8 are read as ", stderr)
                        self.assertIn(b", found from their text\n", stderr)
                        # Long mails leave no doubt in any language.
                        self.assertEqual(long_mails and UNSURE in stderr, False, stderr)
                    else:
                        # A subject and a line of Central European or Baltic text may read as
                        # Western text: then the run says it is not sure, and how to say.
                        self.assertFalse(long_mails, stderr)
                        self.assertIn(UNSURE, stderr)
                        self.assertIn(b"name their code page with --charset", stderr)

    def test_western_names_stay_windows_1252_without_a_warning(self):
        mails = [("Meeting with José and Müller", "See you on Friday, Zoë."),
                 ("Offer", "Price: 5 € per unit – “best” offer, isn’t it? Søren agrees.")]
        data = corpus.HEADINGS + b"".join(corpus.record(s, b, "cp1252") for s, b in mails)
        stderr = self.convert(data)
        self.assertIn(b"messages that are not UTF-8 are read as windows-1252, found from their "
                      b"text", stderr)
        self.assertNotIn(b"Warning", stderr)
        self.assertEqual(read(self.out), mails)

    def test_a_first_such_message_past_the_first_block_is_read_with_the_rest(self):
        filler = [("Note %d" % i, "x" * 2000) for i in range(200)]  # 400 KB of ASCII
        russian = ("Совещание", "Пожалуйста, подготовьте отчёт о продажах за квартал.")
        data = corpus.HEADINGS + b"".join(corpus.record(s, b, "ascii") for s, b in filler)
        data += corpus.record(*russian, "cp1251")
        stderr = self.convert(data)
        self.assertIn(b"read as windows-1251, found from their text\n", stderr)
        self.assertEqual(read(self.out)[-1], russian)

    @unittest.skipIf(WINDOWS, "Wine hands a Windows program no /dev/stdin to open")
    def test_a_pipe_is_judged_on_what_it_has_read(self):
        data, mails = corpus.export("Greek", True)
        stderr = self.convert(data, pipe=True)
        self.assertIn(b"read as windows-1253, found from their text in record 4 and the", stderr)
        self.assertIn(b"(the input is read once)", stderr)
        self.assertEqual(read(self.out), mails)

    def test_the_user_and_the_headings_language_come_before_the_text(self):
        data, _ = corpus.export("Russian", True)
        stderr = self.convert(data, "--charset", "cp1253")
        self.assertNotIn(b"found from their text", stderr)
        self.assertEqual(read(self.out)[2][0].encode("cp1253"), corpus.MAILS["Russian"][1]
                         .encode("cp1251"))
        # Polish headings name Polish Windows' code page.
        polish = ("Temat", "Treść", "Od: (imię/nazwisko)", "Od: (adres)")
        mail = ("Spotkanie w środę", "Proszę przygotować sprawozdanie.")
        data = (",".join('"%s"' % h for h in polish) + "\r\n").encode("cp1250")
        data += b",".join(corpus.field(t.encode("cp1250")) for t in mail + ("Ala", "a@b.pl"))
        stderr = self.convert(data + b"\r\n")
        self.assertNotIn(b"found from their text", stderr)
        self.assertEqual(read(self.out), [mail])

    def test_bytes_the_code_page_leaves_undefined_are_counted_once(self):
        records = [(b"One \x81", b"two \x8d"), (b"three", b"four \x9d")]
        data = corpus.HEADINGS + b"".join(
            b",".join([corpus.field(s), corpus.field(b), b'"a"', b'"a@b.c"', b'"t"',
                       b'"t@b.c"']) + b"\r\n" for s, b in records)
        stderr = self.convert(data, "--charset", "windows-1252")
        self.assertIn(b"Warning: 3 bytes that windows-1252 does not define were replaced by "
                      b"U+FFFD, in 2 records, the first record 2", stderr)
        self.assertEqual(stderr.count(b"U+FFFD"), 1)
        self.assertEqual(read(self.out), [("One \ufffd", "two \ufffd"), ("three", "four \ufffd")])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
