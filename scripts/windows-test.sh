#!/usr/bin/env bash
# Cross-builds the core, quillmor-cli and the core's tests for 64-bit Windows (MinGW-w64), runs
# the command line's tests against quillmor-cli.exe under Wine (Python reads back, on the Linux
# side, what the Windows build wrote), checks that both systems write the same mailbox, and runs
# the core's tests under Wine.
# Usage: scripts/windows-test.sh [--compare LINUX_QUILLMOR_CLI] [CMAKE_OPTIONS...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILLMOR_WINDOWS_BUILD_DIR:-$root/build-windows}
linux_cli=""
if [ "${1:-}" = "--compare" ]; then
    linux_cli=$2
    shift 2
fi

"$root/scripts/setup.sh" --windows
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLMOR_GUI=OFF \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"

wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# One Wine server for the whole run, started with its output going nowhere: otherwise the
# helpers each Wine process starts hold the caller's pipes open for seconds after it ends.
trap '"$wineserver" -k >/dev/null 2>&1 || true' EXIT
mkdir -p "$WINEPREFIX"
"$wineserver" -p </dev/null >/dev/null 2>&1
"$wine" wineboot -i </dev/null >/dev/null 2>&1

cli="$build/quillmor-cli-wine"
printf '#!/bin/sh\nexec %s %s "$@"\n' "$wine" "$build/src/quillmor-cli.exe" >"$cli"
chmod +x "$cli"
python3 "$root/tests/python/cli_test.py" "$cli" "$root/examples" "$root/tests/data" windows
python3 "$root/tests/python/codepage_test.py" "$cli" windows

if [ -n "$linux_cli" ]; then
    # Windows' C library reads a TZ of this form alike (US rules), so the dates agree too.
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"; "$wineserver" -k >/dev/null 2>&1 || true' EXIT
    for export in "$root/examples/outlook_export.csv" "$root"/tests/data/{windows_1252,mixed_charsets,utf8_bom}.csv; do
        TZ=EST5EDT "$linux_cli" -q "$export" "$scratch/linux.mbox"
        TZ=EST5EDT "$cli" -q "$export" "$scratch/windows.mbox"
        # Separator lines carry the time of writing, and so does the Date of a message without
        # a date of its own; everything else must agree byte for byte.
        today=$(TZ=EST5EDT date '+%d %b %Y')
        mask="s/^(From [^ ]*  ).*\$/\\1TIME/;s/^(Date: [A-Z][a-z]{2}, $today ).*\$/\\1TIME/"
        for system in linux windows; do
            sed -E "$mask" "$scratch/$system.mbox" >"$scratch/$system.masked"
        done
        cmp "$scratch/linux.masked" "$scratch/windows.masked"
        echo "same mailbox on Linux and Windows: $(basename "$export")"
    done
fi

ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
