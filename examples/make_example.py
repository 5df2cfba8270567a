"""Writes outlook_export.csv: a few dozen made-up messages in the layout of an Outlook CSV export
(its 19 columns plus the date column, every field quoted, CR LF line ends). Run it again after
changing the messages below; the CSV it writes is committed."""
import csv
import random

from outlook_columns import COLUMNS


PEOPLE = [("Ann Lee", "ann.lee@example.com"), ("Smith, John", "john.smith@example.org"),
          ("Bob O'Neil", "bob@example.net"), ("Carla \"CJ\" Jones", "cj@example.com"),
          ("Dr. Ren\u00e9 Dupont", "rene@example.fr"), ("Help Desk", "help@example.com"),
          ("Front Office", "office@example.com"), ("Yuki Tanaka", "yuki@example.jp")]
EXCHANGE = ("Mail Admin", "/O=FIRST ORGANIZATION/OU=EXCHANGE ADMINISTRATIVE GROUP/CN=RECIPIENTS/CN=ADMIN")
SUBJECTS = ["Quarterly report", "Lunch on Friday?", "Re: budget, revised", "Fwd: \"urgent\" notice",
            "Meeting notes", "", "Caf\u00e9 opening", "Your order #4411", "Holiday schedule",
            "Re: Re: the From line problem"]
LINES = ["Hello,", "Please find the figures below.", "From what I heard, the meeting moved.",
         ">From the archive: see the old thread.", "Prices: 10,00 EUR; 12,50 EUR.",
         "She said \"fine\" and left.", "", "Regards,", "-- ", "Sent from the office",
         "Caf\u00e9 cr\u00e8me at 10:30.", "From here on, we use the new form."]


def recipients(rng, count):
    chosen = rng.sample(PEOPLE, count)
    return ";".join(n for n, _ in chosen), ";".join(a for _, a in chosen)


def main():
    rng = random.Random(1998)
    rows = []
    for i in range(36):
        sender = EXCHANGE if i % 11 == 5 else rng.choice(PEOPLE)
        to_names, to_addresses = recipients(rng, rng.randint(1, 3))
        cc = recipients(rng, rng.randint(1, 2)) if i % 3 == 0 else ("", "")
        bcc = recipients(rng, 1) if i % 7 == 0 else ("", "")
        body = "\r\n".join(rng.choice(LINES) for _ in range(rng.randint(1, 8)))
        if i % 4 == 0:
            body += "\r\n"
        date = "%04d/%02d/%02d %02d:%02d" % (rng.randint(1998, 2026), rng.randint(1, 12),
                                            rng.randint(1, 28), rng.randint(0, 23),
                                            rng.randint(0, 59))
        if i == 9:
            date = ""  # no date: the time of conversion is used
        if i == 17:
            to_names, to_addresses = to_names + ";", to_addresses + ";"  # a trailing separator
        rows.append([rng.choice(SUBJECTS) + ("" if i % 5 else " (%d)" % i), body, sender[0],
                     sender[1], "EX" if sender is EXCHANGE else "SMTP", to_names, to_addresses,
                     "SMTP", cc[0], cc[1], "SMTP" if cc[0] else "", bcc[0], bcc[1],
                     "SMTP" if bcc[0] else "", "", rng.choice(["", "Work", "Personal"]),
                     rng.choice(["Normal", "High", "Low"]), "", "Normal", date])
    with open("outlook_export.csv", "w", encoding="utf-8", newline="") as f:
        writer = csv.writer(f, quoting=csv.QUOTE_ALL, lineterminator="\r\n")
        writer.writerow(COLUMNS)
        writer.writerows(rows)


if __name__ == "__main__":
    main()
