"""Writes a large CSV export for the benchmark: the 19 columns of an Outlook export plus the date
column, bodies of 1 to 4 KB with a few of 32 KB to 512 KB, commas, quotes, "From " lines and CR LF
line breaks, a date in every record, and a tenth of the messages in UTF-8 text beyond ASCII.

Usage: make_export.py OUTPUT.csv SIZE_MB [LARGEST_BODY_MB]
With LARGEST_BODY_MB the file instead holds one record whose body has that many megabytes."""
import os
import random
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples"))
from outlook_columns import COLUMNS  # noqa: E402

WORDS = ("the report is attached, please see figures; From here on we move fast and "
         "\"quoted\" words stay as they are while budgets, plans and notes go round").split()
# A tenth of the messages hold text beyond ASCII, as exports from Europe do.
WORLD = ("Grüße aus Köln – der Preis ist 5 € für „alle“ Beteiligten; Zoë, François "
         "und Ølstad sind dabei, Привет из Москвы").split()


def quote(text):
    return '"' + text.replace('"', '""') + '"'


def body(rng, size, words=WORDS):
    lines, length = [], 0
    while length < size:
        if rng.random() < 0.05:
            line = "From the desk of someone, a line that must be quoted"
        else:
            line = " ".join(rng.choice(words) for _ in range(rng.randint(6, 14)))
        lines.append(line)
        length += len(line) + 2
    return "\r\n".join(lines)


def record(rng, text, world=False):
    n = rng.randint(1, 3)
    person = "Müller %d, Jürgen" if world else "Person %d, Jr."
    names = ";".join(person % rng.randint(1, 999) for _ in range(n))
    addresses = ";".join("p%d@example.com" % rng.randint(1, 999) for _ in range(n))
    date = "%04d/%02d/%02d %02d:%02d" % (rng.randint(1998, 2026), rng.randint(1, 12),
                                        rng.randint(1, 28), rng.randint(0, 23),
                                        rng.randint(0, 59))
    subject = "Grüße %d, „re“ – 5 €" if world else "Subject %d, \"re\" thing"
    fields = [subject % rng.randint(1, 10**6), text, "Sender Name",
              "sender@example.com", "SMTP", names, addresses, "SMTP", "", "", "", "", "", "",
              "", "Work", "Normal", "", "Normal", date]
    return ",".join(quote(f) for f in fields) + "\r\n"


def main():
    path, size_mb = sys.argv[1], float(sys.argv[2])
    rng = random.Random(4155)
    with open(path, "w", encoding="utf-8", newline="") as out:
        out.write(",".join(quote(c) for c in COLUMNS) + "\r\n")
        if len(sys.argv) > 3:
            out.write(record(rng, body(rng, int(float(sys.argv[3]) * 2**20))))
            return
        pool = [body(rng, rng.randint(1024, 4096)) for _ in range(3000)]
        world = [body(rng, rng.randint(1024, 4096), WORLD + WORDS) for _ in range(300)]
        pool += [body(rng, rng.randint(32 * 1024, 512 * 1024)) for _ in range(6)]
        target, written, chunk = size_mb * 2**20, 0, []
        while written < target:
            text = pool[rng.randrange(len(pool))] if rng.random() < 0.999 else pool[-rng.randint(1, 6)]
            if rng.random() < 0.1:
                line = record(rng, world[rng.randrange(len(world))], world=True)
            else:
                line = record(rng, text)
            chunk.append(line)
            written += len(line)
            if len(chunk) >= 1000:
                out.write("".join(chunk))
                chunk = []
        out.write("".join(chunk))


if __name__ == "__main__":
    main()
