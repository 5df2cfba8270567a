#!/usr/bin/env bash
# Builds the fuzz target with clang (libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer,
# small buffers) into build-fuzz/ (or $QUILLMOR_FUZZ_DIR) and runs it for SECONDS (default 60)
# from tests/fuzz/corpus, new inputs going to a scratch folder. A crash or a failed oracle stops
# it with a non-zero exit and leaves the reproducer in the current folder: put it in the corpus.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILLMOR_FUZZ_DIR:-$root/build-fuzz}
seconds=${1:-60}
"$root/scripts/setup.sh" --fuzz
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUILLMOR_FUZZ=ON -DQUILLMOR_SMALL_BUFFERS=ON -DQUILLMOR_GUI=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target quillmor-fuzz
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$build/tests/quillmor-fuzz" -max_total_time="$seconds" -print_final_stats=1 \
    "$scratch" "$root/tests/fuzz/corpus" 2>&1 | tail -n 12
exit "${PIPESTATUS[0]}"
