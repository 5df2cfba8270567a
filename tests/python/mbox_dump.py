"""Reads a mailbox with Python's mailbox module and its email package (policy=default, the
parser of today's Python mail programs) and prints what a mail reader sees, one message after
another, in a form the C++ tests build from their own messages:

  MESSAGE
  ENVELOPE <sender token of the separator line>     (the rest must be a valid date)
  FROM|TO|CC|BCC <count>, then per address "  <display name>|<address>"
  SUBJECT <value, encoded words decoded>
  DATE <ISO 8601 with offset>, or DATE RECENT for a date within ten minutes of now
  BODY <length>:<the decoded text, as UTF-8>
  DEFECTS <names>                                    (only when the parser found any)

Bodies are read as a reader that knows nothing of mboxrd quoting reads them: nothing is undone.
"""
import datetime
import email.policy
import email.utils
import mailbox
import sys
import time
from email.parser import BytesParser

out = sys.stdout.buffer


def text(value):
    return str(value).encode("utf-8", "surrogateescape")


box = mailbox.mbox(sys.argv[1], create=False)
now = datetime.datetime.now(datetime.timezone.utc)
parser = BytesParser(policy=email.policy.default)
for key in box.keys():
    raw = box.get_bytes(key)
    envelope = box.get_message(key).get_from()
    sender, _, when = envelope.partition("  ")
    if " " in sender:
        sys.exit("separator line with more than one sender token: " + envelope)
    time.strptime(when, "%a %b %d %H:%M:%S %Y")  # raises on a bad date

    message = parser.parsebytes(raw)
    defects = [type(d).__name__ for d in message.defects]
    out.write(b"MESSAGE\nENVELOPE " + text(sender) + b"\n")
    for header in ("From", "To", "Cc", "Bcc"):
        pairs = []
        for value in message.get_all(header, []):
            defects += [type(d).__name__ for d in value.defects]
            pairs += [(a.display_name, a.addr_spec) for a in value.addresses]
        out.write(header.upper().encode() + b" %d\n" % len(pairs))
        for name, address in pairs:
            out.write(b"  " + text(name) + b"|" + text(address) + b"\n")
    subject = message.get("Subject", "")
    if subject:
        defects += [type(d).__name__ for d in subject.defects]
    out.write(b"SUBJECT " + text(subject) + b"\n")
    date = email.utils.parsedate_to_datetime(str(message["Date"]))
    if abs((date - now).total_seconds()) < 600:
        out.write(b"DATE RECENT\n")
    else:
        out.write(b"DATE " + date.isoformat().encode() + b"\n")
    body = message.get_content().encode("utf-8", "surrogateescape")
    out.write(b"BODY %d:" % len(body) + body + b"\n")
    if defects:
        out.write(b"DEFECTS " + " ".join(sorted(set(defects))).encode() + b"\n")
