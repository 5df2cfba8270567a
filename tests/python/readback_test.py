"""The project's own mailbox reader (quillmor-readback-dump) against Python's mailbox module and
email package (policy=default), message by message, on what quillmor-cli writes from every
fixture (tests/data, tests/corpus, the example export) and on a few mailboxes made by hand with
base64 and quoted-printable bodies and folded encoded words.

For each message: the number of messages, the separator line's sender and date, each header's
decoded text (white space runs collapsed), each address's display name and bare address (groups as
an entry of their own), the Date as a UTC time stamp and zone, and a text/plain body. Any
difference fails, naming the mailbox, the message, the field and both values.

Usage: readback_test.py QUILLMOR_CLI QUILLMOR_READBACK_DUMP
"""
import calendar
import datetime
import email.policy
import glob
import json
import mailbox
import os
import re
import subprocess
import sys
import tempfile
import time
from email.parser import BytesParser

CLI, DUMP = sys.argv[1], sys.argv[2]
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, os.pardir, os.pardir))
# At least this many mailboxes must be compared, or the fixtures were not converted at all.
LEAST_COMPARED = 20
ENVIRONMENT = dict(os.environ, TZ="UTC", LC_ALL="C.UTF-8", LANGUAGE="en")
ADDRESS_FIELDS = {"from", "to", "cc", "bcc", "reply-to", "sender"}

# Hand-made mailboxes: what the converter does not write, but a reader must read.
SEPARATOR = b"From hand@example.com  Tue Jan  2 10:05:00 2024\n"
HAND_MADE = {
    "base64_body": SEPARATOR + b"From: Ann <ann@example.com>\nSubject: b64\n"
    b"MIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n"
    b"Content-Transfer-Encoding: base64\n\n"
    b"R3LDvMOfZSBhdXMg\nS8O2bG4uCkZyb20g\r\nZGVyIFN0YWR0Lgo=\n\n",
    "quoted_printable_body": SEPARATOR + b"From: =?utf-8?q?J=C3=BCrgen?= <j@example.com>\n"
    b"To: \"Lee, Ann\" <ann@example.com>, Team: a@x.org, b@y.org;, Empty:;\n"
    b"Subject: =?utf-8?q?caf=C3=A9_?=\n =?utf-8?b?4oKs?= and\n\t=?iso-8859-1?q?Gr=FC=DFe?=\n"
    b"Date: Mon, 01 Jan 1900 00:00:00 EST\n"
    b"Content-Type: text/plain; charset=\"utf-8\"\nContent-Transfer-Encoding: quoted-printable\n\n"
    b"caf=C3=A9 soft=\nbreak a=3Db=0D=0Ax\nlower=c3=a9\n=46rom here\n\n"
    + SEPARATOR + b"Subject: second\nDate: 31 Dec 1969 23:59:59 +0130\n\n>From quoted\n"
    b">>From twice\nplain\n",
    "latin1_body_and_split_words": SEPARATOR + b"Subject: =?utf-8?b?4oI=?= =?utf-8?b?rA==?=\n"
    b"Cc: (comment) Bob (x) <bob@example.com>\n"
    b"Content-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: 8bit\n\n"
    b"Gr\xfc\xdfe\n",
}


def collapse(text):
    return " ".join(str(text).split())


def python_parties(value):
    parties = []
    for group in value.groups:
        if group.display_name is not None:
            parties.append((group.display_name, "", True))
        for address in group.addresses:
            parties.append((address.display_name, address.addr_spec, False))
    return parties


def python_separator(envelope):
    sender, _, rest = envelope.strip().partition(" ")
    try:
        seconds = calendar.timegm(time.strptime(rest.strip(), "%a %b %d %H:%M:%S %Y"))
    except ValueError:
        seconds = None
    return sender, seconds


def read_with_python(path):
    """(separator line's text, parsed message) for each message as Python's mbox splits the
    mailbox; each message's bytes then lose mboxrd's quoting, which Python's reader leaves in."""
    box = mailbox.mbox(path, create=False)
    parser = BytesParser(policy=email.policy.default)
    messages = []
    for key in box.keys():
        raw = re.sub(rb"(?m)^>(>*From )", rb"\1", box.get_bytes(key))
        messages.append((box.get_message(key).get_from(), parser.parsebytes(raw)))
    box.close()
    return messages


def compare(path):
    """The differences between the two readers on one mailbox, as lines."""
    differs = []
    dump = subprocess.run([DUMP, path], capture_output=True, env=ENVIRONMENT)
    if dump.returncode != 0:
        return ["%s: the reader failed: %s" % (path, dump.stderr.decode(errors="replace"))]
    ours = [json.loads(line) for line in dump.stdout.decode().splitlines()]
    theirs = read_with_python(path)
    if len(ours) != len(theirs):
        return differs + ["%s: %d messages read, Python reads %d" % (path, len(ours), len(theirs))]

    for number, (mine, (envelope, message)) in enumerate(zip(ours, theirs), 1):
        def note(what, got, want):
            differs.append("%s message %d: %s is %r, Python has %r" % (path, number, what, got, want))

        sender, seconds = python_separator(envelope)
        if mine["sender"] != sender:
            note("the separator's sender", mine["sender"], sender)
        if mine["separatorSeconds"] != seconds:
            note("the separator's date", mine["separatorSeconds"], seconds)
        if len(mine["fields"]) != len(message.items()):
            note("the number of header fields", len(mine["fields"]), len(message.items()))
        seen = {}
        for field in mine["fields"]:
            name = field["name"]
            index = seen.get(name.lower(), 0)
            seen[name.lower()] = index + 1
            values = message.get_all(name, [])
            if index >= len(values):
                note("field %s #%d" % (name, index + 1), field["text"], None)
                continue
            value = values[index]
            if name.lower() in ADDRESS_FIELDS:
                got = [(p["name"], p["address"], p["group"]) for p in field["parties"]]
                want = python_parties(value)
                if got != want:
                    note("the parties of %s" % name, got, want)
            elif name.lower() == "date":
                when = value.datetime
                want = None
                if when is not None:
                    offset = when.utcoffset()
                    zone = 0 if offset is None else int(offset.total_seconds() // 60)
                    if offset is None:
                        when = when.replace(tzinfo=datetime.timezone.utc)
                    want = {"utcSeconds": calendar.timegm(when.utctimetuple()), "zoneMinutes": zone}
                if field["date"] != want:
                    note("the Date", field["date"], want)
            elif name.lower() == "content-type":
                # Python shows the type again in a form of its own: compare what it means.
                got = (field["text"].split(";")[0].strip().lower(), mine["charset"])
                want = (value.content_type, (value.params.get("charset") or "").lower())
                if got != want:
                    note("the Content-Type", got, want)
            elif collapse(field["text"]) != collapse(value):
                note("the text of %s" % name, collapse(field["text"]), collapse(value))

        if message.is_multipart() or message.get_content_type() != "text/plain":
            continue
        want = message.get_content()
        got = mine["body"]
        if mine["bodyLatin1"]:
            got = got.encode("latin-1").decode(mine["charset"], errors="replace")
        if got.endswith("\n"):
            got = got[:-1]
        if want.endswith("\n"):
            want = want[:-1]
        if got != want:
            at = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b), min(len(got), len(want)))
            note("the body (from character %d)" % at, got[at:at + 60], want[at:at + 60])
    return differs


def main():
    exports = sorted(glob.glob(os.path.join(ROOT, "tests", "data", "*.csv")))
    exports += sorted(glob.glob(os.path.join(ROOT, "tests", "corpus", "*.csv")))
    exports.append(os.path.join(ROOT, "examples", "outlook_export.csv"))
    compared = 0
    differs = []
    with tempfile.TemporaryDirectory() as scratch:
        for export in exports:
            mailbox = os.path.join(scratch, "out.mbox")
            if os.path.exists(mailbox):
                os.unlink(mailbox)
            run = subprocess.run([CLI, "--quiet", export, mailbox], capture_output=True,
                                 env=ENVIRONMENT)
            if run.returncode != 0:
                print("skipped (the converter refuses it): %s" % os.path.relpath(export, ROOT))
                continue
            found = compare(mailbox)
            differs += [line.replace(mailbox, os.path.relpath(export, ROOT)) for line in found]
            compared += 1
        for name, data in HAND_MADE.items():
            mailbox = os.path.join(scratch, name + ".mbox")
            with open(mailbox, "wb") as f:
                f.write(data)
            differs += [line.replace(mailbox, name) for line in compare(mailbox)]
            compared += 1
    for line in differs:
        print(line)
    print("%d mailboxes compared, %d differences" % (compared, len(differs)))
    if compared < LEAST_COMPARED + len(HAND_MADE):
        print("too few mailboxes were compared (at least %d converted ones needed)" % LEAST_COMPARED)
        return 1
    return 1 if differs else 0


if __name__ == "__main__":
    sys.exit(main())
