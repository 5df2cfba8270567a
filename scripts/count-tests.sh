#!/usr/bin/env bash
# Runs one test suite (a ctest run or a Python unittest program), shows its output as it comes,
# and adds "PASSED FAILED" for it to the file $QUILLMOR_TEST_COUNTS, where that is set, so that
# the test command can sum every suite up. Exits with the suite's status.
# Usage: scripts/count-tests.sh COMMAND [ARGS...]
set -uo pipefail
output=$(mktemp)
trap 'rm -f "$output"' EXIT
"$@" 2>&1 | tee "$output"
status=${PIPESTATUS[0]}
if [ -n "${QUILLMOR_TEST_COUNTS:-}" ]; then
    # ctest: "98% tests passed, 2 tests failed out of 100"; unittest: "Ran 12 tests", then "OK"
    # or "FAILED (failures=1, errors=2)".
    python3 - "$output" "$status" >>"$QUILLMOR_TEST_COUNTS" <<'PY'
import re, sys
text = open(sys.argv[1], errors="replace").read()
status = int(sys.argv[2])
ctest = re.findall(r"tests passed, (\d+) tests? failed out of (\d+)", text)
ran = re.findall(r"^Ran (\d+) tests?", text, re.M)
if ctest:
    failed, total = map(int, ctest[-1])
elif ran:
    total = int(ran[-1])
    counts = re.findall(r"^FAILED \((.*)\)", text, re.M)
    failed = sum(int(n) for n in re.findall(r"(?:failures|errors)=(\d+)", counts[-1])) if counts else 0
else:
    total, failed = 1, 1 if status else 0  # a check of its own
if status and failed == 0:
    failed = 1
print(total - failed if total >= failed else 0, failed)
PY
fi
exit "$status"
