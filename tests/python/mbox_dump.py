"""Reads a mailbox with Python's mailbox and email modules and prints what a mail reader sees,
one message after another, in a form the C++ tests build from their own messages:

  MESSAGE
  ENVELOPE <sender token of the separator line>     (the rest must be a valid date)
  FROM|TO|CC|BCC <count>, then per address "  <name>|<address>"
  SUBJECT <value>
  DATE <ISO 8601 with offset>, or DATE RECENT for a date within ten minutes of now
  BODY <length>:<bytes after mboxrd unquoting>
"""
import datetime
import email
import email.policy
import email.utils
import mailbox
import re
import sys
import time

out = sys.stdout.buffer


def text(value):
    return str(value).encode("utf-8", "surrogateescape")


box = mailbox.mbox(sys.argv[1], create=False)
now = datetime.datetime.now(datetime.timezone.utc)
for key in box.keys():
    raw = box.get_bytes(key)
    envelope = box.get_message(key).get_from()
    sender, _, when = envelope.partition("  ")
    if " " in sender:
        sys.exit("separator line with more than one sender token: " + envelope)
    time.strptime(when, "%a %b %d %H:%M:%S %Y")  # raises on a bad date

    # Headers as a reader that takes them for UTF-8 sees them (8-bit bytes pass unchanged).
    message = email.message_from_string(raw.decode("utf-8", "surrogateescape"),
                                        policy=email.policy.compat32)
    out.write(b"MESSAGE\nENVELOPE " + text(sender) + b"\n")
    for header in ("From", "To", "Cc", "Bcc"):
        values = [v for v in message.get_all(header, []) if str(v).strip()]
        pairs = email.utils.getaddresses([str(v) for v in values])
        out.write(header.upper().encode() + b" %d\n" % len(pairs))
        for name, address in pairs:
            out.write(b"  " + text(name) + b"|" + text(address) + b"\n")
    out.write(b"SUBJECT " + text(message.get("Subject", "")) + b"\n")
    date = email.utils.parsedate_to_datetime(message["Date"])
    if abs((date - now).total_seconds()) < 600:
        out.write(b"DATE RECENT\n")
    else:
        out.write(b"DATE " + date.isoformat().encode() + b"\n")
    body = raw.split(b"\n\n", 1)[1]
    body = re.sub(rb"(?m)^>(>*From )", rb"\1", body)
    out.write(b"BODY %d:" % len(body) + body + b"\n")
