"""Prints the records of CSV files as Python's csv module reads them, in a form the C++ tests
build from our reader too: per record "R<count>", per field "F<length>:" and its bytes. An
argument "sep=X" sets the separator of the files after it (default ",")."""
import csv
import sys

out = sys.stdout.buffer
delimiter = ","
for path in sys.argv[1:]:
    if path.startswith("sep=") and len(path) == 5:
        delimiter = path[4]
        continue
    out.write(b"FILE\n")
    # Universal newlines turn CR LF into LF everywhere, as our reader does.
    with open(path, encoding="latin-1", newline=None) as f:
        for row in csv.reader(f, delimiter=delimiter):
            if not row:
                continue  # an empty line; our reader passes over it too
            out.write(b"R%d\n" % len(row))
            for field in row:
                data = field.encode("latin-1")
                out.write(b"F%d:" % len(data) + data + b"\n")
