#!/usr/bin/env bash
# Throughput and memory of quillmor-cli against a plain cp of the same export, both reading from
# the page cache. Usage: bench/run.sh [SIZE_MB ...]   (default: 20 200)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILLMOR_BUILD_DIR:-$root/build}
work=${QUILLMOR_BENCH_DIR:-$build/bench-data}
runs=${QUILLMOR_BENCH_RUNS:-5}
"$root/scripts/build.sh" >/dev/null
mkdir -p "$work"
cli="$build/src/quillmor-cli"
measure() { python3 "$root/bench/measure.py" "$runs" "$@"; }

# The converter puts a new mailbox on disk before it replaces the old one (fsync); "cp+sync"
# does the same for the copy, so that both ratios can be read.
printf '%-22s %9s %9s %9s %9s %9s %8s %10s %10s\n' input "size MB" "cp s" "cp+sync s" "conv s" \
    "conv MB/s" "ratio" "ratio sync" "peak MB"
bench_one() {
    local label=$1 csv=$2
    cat "$csv" >/dev/null # into the page cache
    local size_mb cp conv
    size_mb=$(python3 -c "import os,sys; print('%.1f' % (os.path.getsize(sys.argv[1]) / 2**20))" "$csv")
    read -r cp_best cp_median _ < <(measure cp "$csv" "$work/copy.csv")
    read -r sync_best sync_median _ < <(measure sh -c 'cp "$1" "$2" && sync "$2"' sh "$csv" "$work/copy.csv")
    read -r conv_best conv_median conv_peak < <(measure "$cli" --quiet "$csv" "$work/out.mbox")
    python3 - "$label" "$size_mb" "$cp_median" "$sync_median" "$conv_median" "$conv_peak" <<'PY'
import sys
label = sys.argv[1]
size, cp, synced, conv = (float(v) for v in sys.argv[2:6])
peak = int(sys.argv[6])
print("%-22s %9.1f %9.3f %9.3f %9.3f %9.0f %8.2f %10.2f %10.1f"
      % (label, size, cp, synced, conv, size / conv, conv / cp, conv / synced, peak / 2**20))
PY
    rm -f "$work/copy.csv" "$work/out.mbox"
}

for size in "${@:-20 200}"; do
    for s in $size; do
        csv="$work/export-$s.csv"
        [ -f "$csv" ] || python3 "$root/bench/make_export.py" "$csv" "$s"
        bench_one "export ${s} MB" "$csv"
    done
done
big="$work/one-record-64.csv"
[ -f "$big" ] || python3 "$root/bench/make_export.py" "$big" 0 64
bench_one "one 64 MB body" "$big"

# The writer alone: 100 MB of messages, beside a copy of a file of the size it wrote.
echo
"$build/bench/quillmor-bench-writer" "$work/writer.mbox" 100
cat "$work/writer.mbox" >/dev/null
read -r cp_best cp_median _ < <(measure cp "$work/writer.mbox" "$work/copy.mbox")
python3 -c "import os,sys; s=os.path.getsize(sys.argv[1])/2**20; print('cp of the same %.1f MB: %.3f s: %.0f MB/s' % (s, float(sys.argv[2]), s/float(sys.argv[2])))" "$work/writer.mbox" "$cp_median"
rm -f "$work/writer.mbox" "$work/copy.mbox"

# The UTF-8 check alone, on bodies of ASCII, German and Russian text.
echo
"$build/bench/quillmor-bench-utf8" 256
