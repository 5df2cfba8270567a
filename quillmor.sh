#!/usr/bin/env bash
# The main job. Without arguments: builds the command-line converter and converts the example export that
# ships with the project. With --window: starts the window. Otherwise the arguments go to
# quillmor-cli (try --help).
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
build=${QUILLMOR_BUILD_DIR:-$root/build}
if [ "${1:-}" = "--window" ]; then
    "$root/scripts/build.sh" --target quillmor >&2
else
    "$root/scripts/build.sh" --target quillmor-cli >&2
fi

if [ "$#" -eq 0 ]; then
    mkdir -p "$root/out"
    "$build/src/quillmor-cli" "$root/examples/outlook_export.csv" "$root/out/example.mbox"
    echo "The mailbox is at $root/out/example.mbox" >&2
elif [ "$1" = "--window" ]; then
    shift
    exec "$build/src/app/quillmor" "$@"
else
    exec "$build/src/quillmor-cli" "$@"
fi
