#!/usr/bin/env bash
# Builds everything and runs every test: the Linux build's, then the Windows build's under Wine
# (scripts/windows-test.sh), whose mailboxes are compared with the Linux build's. CMake options
# given here go to both builds; QUILLMOR_WINDOWS=0 leaves the Windows build out (for variant
# builds such as the sanitizers', which MinGW does not have).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILLMOR_BUILD_DIR:-$root/build}
"$root/scripts/build.sh" "$@"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
if [ "${QUILLMOR_WINDOWS:-1}" != 0 ]; then
    "$root/scripts/windows-test.sh" --compare "$build/src/quillmor-cli" "$@"
fi
