#!/usr/bin/env bash
# Configures and builds into build/ (or $QUILLMOR_BUILD_DIR): everything, or with --target NAME
# only that program and what it needs. Other arguments go to CMake's configure step.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILLMOR_BUILD_DIR:-$root/build}
targets=()
if [ "${1:-}" = "--target" ]; then
    targets=(--target "$2")
    shift 2
fi
"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build" -j "$(nproc)" "${targets[@]}"
