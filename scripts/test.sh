#!/usr/bin/env bash
# Builds everything and runs every test: the Linux build's, then the Windows build's under Wine
# (scripts/windows-test.sh), whose mailboxes are compared with the Linux build's. CMake options
# given here go to both builds; QUILLMOR_WINDOWS=0 leaves the Windows build out (for variant
# builds such as the sanitizers', which MinGW does not have). The last line counts the tests of
# every suite: "N passed, N failed".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILLMOR_BUILD_DIR:-$root/build}
# Each suite adds a line "PASSED FAILED" here (scripts/count-tests.sh).
QUILLMOR_TEST_COUNTS=$(mktemp)
export QUILLMOR_TEST_COUNTS
trap 'rm -f "$QUILLMOR_TEST_COUNTS"' EXIT
# The Qt window is driven on a virtual display too.
"$root/scripts/setup.sh" --with-x
"$root/scripts/build.sh" "$@"
status=0
"$root/scripts/count-tests.sh" ctest --test-dir "$build" --output-on-failure -j "$(nproc)" ||
    status=1
if [ "${QUILLMOR_WINDOWS:-1}" != 0 ]; then
    "$root/scripts/windows-test.sh" --compare "$build/src/quillmor-cli" "$@" || status=1
fi
read -r passed failed < <(awk '{p += $1; f += $2} END {print p + 0, f + 0}' "$QUILLMOR_TEST_COUNTS")
# A suite that stopped before it said how it went counts as one failure.
if [ "$status" != 0 ] && [ "$failed" = 0 ]; then
    failed=1
fi
echo "$passed passed, $failed failed"
exit "$status"
