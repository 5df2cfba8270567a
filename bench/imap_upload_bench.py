"""Messages per second of the IMAP uploader against a local Dovecot (tests/python/imap_server.py)
over STARTTLS: each set of messages uploaded into a new folder, pipelined (LITERAL+) and one at a
time, three runs each, the median and the range printed; once with Dovecot as it comes (it puts
every message on disk before it answers) and once with mail_fsync = never, which shows what the
uploader itself manages. The server is on this machine, so the figures show no network's round
trips (each of which the pipelined upload saves per message).

Usage: bench/imap_upload_bench.py IMAP_UPLOAD_TOOL [COUNT]   (COUNT default 2000)
"""
import email.utils
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "python"))
import imap_server  # noqa: E402

TOOL = sys.argv[1]
COUNT = int(sys.argv[2]) if len(sys.argv) > 2 else 2000


def write_messages(folder, count, size):
    lines = []
    for i in range(count):
        body = ("Line %d of a message body that is plain text.\r\n" % i) * max(1, size // 48)
        data = ("From: Sender <sender@example.org>\r\nTo: someone@example.net\r\n"
                "Subject: Message %d\r\nDate: %s\r\nMessage-ID: <%d.bench@quillmor.example>\r\n"
                "\r\n%s" % (i, email.utils.formatdate(1709644029 + i), i, body)).encode()
        path = os.path.join(folder, "%d.eml" % i)
        with open(path, "wb") as f:
            f.write(data)
        lines.append("%s\t<%d.bench@quillmor.example>\t%d\t60\n" % (path, i, 1709644029 + i))
    manifest = os.path.join(folder, "manifest.txt")
    with open(manifest, "w") as f:
        f.writelines(lines)
    return manifest


def main():
    work = tempfile.mkdtemp(prefix="quillmor-imap-bench-")
    password = os.path.join(work, "password")
    with open(password, "w") as f:
        f.write(imap_server.PASSWORD + "\n")
    manifests = {}
    for size in (2000, 20000):
        sub = os.path.join(work, str(size))
        os.makedirs(sub)
        manifests[size] = write_messages(sub, COUNT, size)
    try:
        for fsync, extra in (("server fsyncs", ""), ("no fsync", "mail_fsync = never\n")):
            server = imap_server.DovecotServer()
            server.write_config(extra)
            try:
                server.start()
                run = 0
                for size, manifest in manifests.items():
                    for mode, options in (("pipelined", []),
                                          ("one at a time", ["--one-at-a-time"])):
                        rates = []
                        for _ in range(3):
                            run += 1
                            result = subprocess.run(
                                [TOOL, "--ca", server.ca, "--password-file", password, *options,
                                 server.url("Bench%d" % run), manifest],
                                capture_output=True, text=True, check=True)
                            rates.append(float(re.search(r"([\d.]+) messages per second",
                                                         result.stderr).group(1)))
                        print("%-13s %5d messages of %5d bytes, %-13s: %6.0f messages/s "
                              "[%.0f %.0f]" % (fsync, COUNT, size, mode,
                                               statistics.median(rates), min(rates), max(rates)))
            finally:
                server.close()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
