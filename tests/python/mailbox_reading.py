"""The messages of a mailbox as today's Python mail programs read them: Python's mailbox module
and its email package with policy=default. One reader for the Python tests."""
import email.policy
import mailbox
from email.parser import BytesParser


def read_messages(path):
    """(separator line's text after "From ", parsed message) for each message, in order."""
    box = mailbox.mbox(path, create=False)
    parser = BytesParser(policy=email.policy.default)
    messages = [(box.get_message(k).get_from(), parser.parsebytes(box.get_bytes(k)))
                for k in box.keys()]
    box.close()
    return messages
