#!/usr/bin/env bash
# Cross-builds the core, both programs (the window as the Win32 one) and the core's tests for
# 64-bit Windows (MinGW-w64), runs the command line's tests against quillmor-cli.exe under Wine
# (Python reads back, on the Linux side, what the Windows build wrote), drives the window on a
# virtual display (at 96, 144 and 192 DPI too), checks the programs' manifests and version
# resources, uploads to a local Dovecot over IMAP, checks that both systems write the same
# mailbox, builds the installer and the portable zip and tries them under Wine, and runs the
# core's tests under Wine.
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
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"

wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# One Wine server for the whole run, started with its output going nowhere: otherwise the
# helpers each Wine process starts hold the caller's pipes open for seconds after it ends.
trap '"$wineserver" -k >/dev/null 2>&1 || true' EXIT
mkdir -p "$WINEPREFIX"
# A server left from an earlier run of this prefix goes first: -p fails where one is running.
"$wineserver" -k >/dev/null 2>&1 || true
"$wineserver" -w >/dev/null 2>&1 || true
"$wineserver" -p </dev/null >/dev/null 2>&1
"$wine" wineboot -i </dev/null >/dev/null 2>&1

cli="$build/quillmor-cli-wine"
printf '#!/bin/sh\nexec %s %s "$@"\n' "$wine" "$build/src/quillmor-cli.exe" >"$cli"
chmod +x "$cli"
count="$root/scripts/count-tests.sh"
"$count" python3 "$root/tests/python/cli_test.py" "$cli" "$root/examples" "$root/tests/data" windows
"$count" python3 "$root/tests/python/codepage_test.py" "$cli" windows
# The folder of .eml files as the Windows build names and writes them (CR LF, the names' rules).
"$count" python3 "$root/tests/python/destination_test.py" "$cli" "$root/examples" "$root/tests/data" \
        windows
# Debian's Python, whose python3-pefile reads the programs' resources: the manifests and the
# version resources.
"$count" /usr/bin/python3 "$root/tests/python/win32_resources_test.py" "$build" "$cli"
# The IMAP uploader, with libcurl over Schannel, against a Dovecot of the test's own.
imap_tool="$build/imap-upload-tool-wine"
printf '#!/bin/sh\nexec %s %s "$@"\n' "$wine" "$build/tests/ImapUploadTool.exe" >"$imap_tool"
chmod +x "$imap_tool"
"$count" python3 "$root/tests/python/imap_upload_test.py" "$imap_tool" windows
"$count" python3 "$root/tests/python/win32_window_test.py" "$build" \
        "$root/examples/outlook_export.csv" "$build/window-test.png"

# The installer, silently installed, used and uninstalled; the portable zip, unpacked and used.
(cd "$build" && rm -f Quillmor-*-windows-x64.* && cpack -G "NSIS;ZIP" >/dev/null)
place='C:\QuillmorTest'
drive_c="$WINEPREFIX/drive_c"
"$wine" "$build"/Quillmor-*-windows-x64.exe /S "/D=$place"
"$wine" "$place\quillmor-cli.exe" --version | tr -d '\r'
rm -f "$drive_c/installed.mbox"
"$wine" "$place\quillmor-cli.exe" -q 'Z:'"${root//\//\\}"'\examples\outlook_export.csv' 'C:\installed.mbox'
python3 -c 'import mailbox, sys; n = len(mailbox.mbox(sys.argv[1], create=False)); assert n > 0; print("the installed quillmor-cli.exe wrote", n, "messages")' "$drive_c/installed.mbox"
test -f "$drive_c/QuillmorTest/quillmor.exe"
test -f "$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Quillmor/Quillmor.lnk"
# _?= runs the uninstaller where it is, to its end (it leaves only itself).
"$wine" "$place\Uninstall.exe" /S "_?=$place"
test ! -e "$drive_c/QuillmorTest/quillmor.exe"
test ! -e "$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Quillmor"
rm -rf "$drive_c/QuillmorTest" "$drive_c/installed.mbox"
echo "installed, used and uninstalled: $(basename "$build"/Quillmor-*-windows-x64.exe)"
portable=$(mktemp -d)
(cd "$portable" && unzip -q "$build"/Quillmor-*-windows-x64.zip)
"$wine" "$portable"/Quillmor-*-windows-x64/quillmor-cli.exe --version | tr -d '\r'
test -f "$portable"/Quillmor-*-windows-x64/quillmor.exe
rm -rf "$portable"
echo "portable zip unpacked and used"

if [ -n "$linux_cli" ]; then
    # Windows' C library reads a TZ of this form alike (US rules), so the dates agree too.
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"; "$wineserver" -k >/dev/null 2>&1 || true' EXIT
    for export in "$root/examples/outlook_export.csv" "$root"/tests/data/{windows_1252,mixed_charsets,utf8_bom}.csv; do
        TZ=EST5EDT "$linux_cli" -q "$export" "$scratch/linux.mbox"
        TZ=EST5EDT "$cli" -q "$export" "$scratch/windows.mbox"
        # A message without a date of its own carries the time of writing in its separator line
        # and its Date; everything else must agree byte for byte.
        today=$(TZ=EST5EDT date '+%d %b %Y')
        mask="s/^(From [^ ]*  ).*\$/\\1TIME/;s/^(Date: [A-Z][a-z]{2}, $today ).*\$/\\1TIME/"
        for system in linux windows; do
            sed -E "$mask" "$scratch/$system.mbox" >"$scratch/$system.masked"
        done
        cmp "$scratch/linux.masked" "$scratch/windows.masked"
        echo "same mailbox on Linux and Windows: $(basename "$export")"
    done
fi

"$count" ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
