"""The corpus of mail-CSV layouts (tests/corpus): each fixture is converted by quillmor-cli with
default options (plus the layout's own `options`) and read back as a mail reader would, with
Python's mailbox and email packages (policy=default). The expected messages, the source of each
layout and the layouts the build does not convert right yet (`known_wrong`) are in
tests/corpus/layouts.json.

A layout is right when the run exits 0, the mailbox holds as many messages as expected, no
message and no header has defects, and each message's subject, parties (name and address),
body, date (as an aware time with the same offset), Message-ID and In-Reply-To are as expected.

The test prints a table of all layouts and fails when a layout without `known_wrong` is not right
(saying what differed), or when a layout with `known_wrong` has become right (remove the mark).

Usage: corpus_test.py QUILLMOR_CLI
"""
import email.policy
import email.utils
import json
import mailbox
import os
import subprocess
import sys
import tempfile
from email.parser import BytesParser

CLI = sys.argv[1]
CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "corpus")
MANIFEST = os.path.join(CORPUS, "layouts.json")


def parties(message, header):
    """The parties of one address header as (name, address): a group without members (a name
    written without an address, `Ann Lee :;`) gives its name and an empty address."""
    value = message[header]
    if value is None:
        return []
    found = []
    for group in value.groups:
        if group.display_name is not None and not group.addresses:
            found.append((group.display_name, ""))
        for address in group.addresses:
            found.append((address.display_name, address.addr_spec))
    return found


def defects(message):
    found = [type(d).__name__ for d in message.defects]
    for name in set(message.keys()):
        for value in message.get_all(name, []):
            found += ["%s: %s" % (name, type(d).__name__) for d in getattr(value, "defects", ())]
    return found


def compare(number, message, expected):
    """What differs between one message read back and what the manifest expects of it."""
    differs = []

    def note(what, got, want):
        differs.append("message %d: %s is %r, expected %r" % (number, what, got, want))

    for problem in defects(message):
        differs.append("message %d: defect %s" % (number, problem))
    subject = str(message["subject"]) if message["subject"] is not None else ""
    if subject != expected["subject"]:
        note("subject", subject, expected["subject"])
    senders = parties(message, "from")
    if senders[:1] != [tuple(expected["from"])] or len(senders) != 1:
        note("From", senders, [tuple(expected["from"])])
    for header in ("to", "cc"):
        got = parties(message, header)
        want = [tuple(p) for p in expected.get(header, [])]
        if got != want:
            note(header.capitalize(), got, want)
    try:
        body = message.get_content()
    except (KeyError, LookupError) as error:
        body = "<unreadable: %s>" % error
    if body.endswith("\n"):
        body = body[:-1]  # the line end the mailbox puts after the text
    if "body" in expected and body != expected["body"]:
        note("the body", body, expected["body"])
    if "body_starts" in expected and not body.startswith(expected["body_starts"]):
        note("the body's start", body[: len(expected["body_starts"]) + 20],
             expected["body_starts"])
    date = message["date"]
    got = getattr(date, "datetime", None) if date is not None else None
    if got is None or got.tzinfo is None:
        note("Date", str(date) if date is not None else None, expected.get("date", "a date"))
    elif "date" in expected:
        want = email.utils.parsedate_to_datetime(expected["date"])
        if got != want or got.utcoffset() != want.utcoffset():
            note("Date", str(date), expected["date"])
    for key, header in (("message_id", "message-id"), ("in_reply_to", "in-reply-to")):
        if key in expected:
            value = message[header]
            value = str(value).strip() if value is not None else None
            if value != expected[key]:
                note(header.title(), value, expected[key])
    return differs


def convert(layout, folder, env):
    """Converts one fixture; returns what differs from the manifest (empty when right)."""
    source = os.path.join(CORPUS, layout["name"])
    output = os.path.join(folder, layout["name"] + ".mbox")
    run = subprocess.run([CLI] + layout.get("options", []) + [source, output], env=env,
                         stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    said = run.stderr.decode("utf-8", "replace").strip().splitlines()
    if run.returncode != 0:
        return ["exit status %d: %s" % (run.returncode, " / ".join(said[-3:]))]
    box = mailbox.mbox(output, create=False)
    parser = BytesParser(policy=email.policy.default)
    try:
        messages = [parser.parsebytes(box.get_bytes(key)) for key in box.keys()]
    finally:
        box.close()
    expected = layout["expected"]
    if len(messages) != len(expected):
        return ["%d messages, expected %d (%s)" % (len(messages), len(expected),
                                                   " / ".join(said[-3:]))]
    differs = []
    for number, (message, want) in enumerate(zip(messages, expected), start=1):
        differs += compare(number, message, want)
    return differs


def main():
    with open(MANIFEST, encoding="utf-8") as f:
        layouts = json.load(f)
    failures = []
    names = [layout["name"] for layout in layouts]
    on_disk = sorted(n for n in os.listdir(CORPUS) if n.endswith(".csv"))
    if sorted(names) != on_disk or len(set(names)) != len(names):
        failures.append("the manifest and the fixtures differ: %s" %
                        sorted(set(names) ^ set(on_disk)))
    rows = []
    with tempfile.TemporaryDirectory(prefix="quillmor-corpus-") as folder:
        home = os.path.join(folder, "home")
        os.mkdir(home)
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TZ": "America/New_York",
               "LC_ALL": "C", "LANG": "C", "TMPDIR": folder, "TMP": folder, "TEMP": folder,
               "HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config")}
        for layout in layouts:
            differs = convert(layout, folder, env)
            right = not differs
            mark = layout.get("known_wrong")
            rows.append((layout["name"], str(layout["kind"]), layout["source"],
                         "yes" if right else "no (%s)" % mark if mark else "NO"))
            if not right and not mark:
                failures.append("%s is not converted right:\n    %s" %
                                (layout["name"], "\n    ".join(differs)))
            elif right and mark:
                failures.append("%s is converted right now: remove its known_wrong mark (%r)" %
                                (layout["name"], mark))
            elif not right and os.environ.get("QUILLMOR_CORPUS_VERBOSE"):
                print("%s (%s):\n    %s" % (layout["name"], mark, "\n    ".join(differs)))
    width = max(len(r[0]) for r in rows)
    print("%-*s  kind  %-48s  right?" % (width, "layout", "source"))
    for name, kind, source, right in rows:
        source = source if len(source) <= 48 else source[:45] + "..."
        print("%-*s  %-4s  %-48s  %s" % (width, name, kind, source, right))
    print("%d layouts, %d right" % (len(rows), sum(r[3] == "yes" for r in rows)))
    for failure in failures:
        print("FAIL: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
