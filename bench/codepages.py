"""The code page found from the text, against the one meant, for every language of the corpus
(tests/python/codepage_corpus.py): short mails (a subject and a line) and long ones, each among
ASCII and UTF-8 mails, under English headings. Prints a table; the mails must come back as they
were written, read with Python's email package.
Usage: python3 bench/codepages.py QUILLMOR_CLI"""

import email
import mailbox
import os
import re
import subprocess
import sys
import tempfile
from email import policy

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "python"))
import codepage_corpus  # noqa: E402


def convert(cli, data, folder):
    csv = os.path.join(folder, "in.csv")
    out = os.path.join(folder, "out.mbox")
    with open(csv, "wb") as f:
        f.write(data)
    result = subprocess.run([cli, csv, out], capture_output=True)
    lines = result.stderr.decode("utf-8", "replace")
    chosen = re.search(r"messages that are not UTF-8 are read as (\S+),", lines)
    sure = "to be sure of" not in lines
    got = []
    for message in mailbox.mbox(out):
        parsed = email.message_from_bytes(message.as_bytes(), policy=policy.default)
        got.append((str(parsed["subject"]), parsed.get_content().rstrip("\n")))
    return (chosen.group(1) if chosen else "(none)"), sure, got


def main():
    cli = sys.argv[1]
    rows = []
    with tempfile.TemporaryDirectory() as folder:
        for language, (code_page, *_texts) in codepage_corpus.MAILS.items():
            row = [language, code_page]
            for long_mails in (False, True):
                data, mails = codepage_corpus.export(language, long_mails)
                chosen, sure, got = convert(cli, data, folder)
                right = got == [(s, b) for s, b in mails]
                row.append(f"{chosen}{'' if sure else ' (unsure)'} {'right' if right else 'WRONG'}")
            rows.append(row)
    widths = [max(len(r[i]) for r in rows + [["language", "meant", "short", "long"]])
              for i in range(4)]
    for r in [["language", "meant", "short mails", "long mails"]] + rows:
        print(" | ".join(c.ljust(w) for c, w in zip(r, widths)))


if __name__ == "__main__":
    main()
