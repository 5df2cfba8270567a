#!/usr/bin/env bash
# Throughput and memory of quillmor-cli against a plain cp of the same export: the input in the
# page cache, each run writing a new output file, runs paired with cp in alternating order, and
# medians with their ranges. Usage: bench/run.sh [SIZE_MB ...]   (default: 200 1024)
# QUILLMOR_BENCH_PAIRS (default 9) sets the number of pairs. QUILLMOR_BENCH_OUT is where the
# outputs go: by default a folder in /dev/shm, since on a disk the kernel's flush of the
# converter's fsync (a new mailbox is put on disk before it replaces the old one) outweighs
# the work measured; on a disk, cp followed by sync is measured as well.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILLMOR_BUILD_DIR:-$root/build}
work=${QUILLMOR_BENCH_DIR:-$build/bench-data}
pairs=${QUILLMOR_BENCH_PAIRS:-9}
default_out=$work/out
[ -d /dev/shm ] && [ -w /dev/shm ] && default_out=/dev/shm/quillmor-bench
out=${QUILLMOR_BENCH_OUT:-$default_out}
"$root/scripts/build.sh" -DQUILLMOR_BENCH=ON >/dev/null
mkdir -p "$work" "$out"
trap 'rm -rf "$out"' EXIT
cli="$build/src/quillmor-cli"
on_tmpfs=$([ "$(stat -f -c %T "$out")" = tmpfs ] && echo yes || echo no)
echo "outputs in $out (tmpfs: $on_tmpfs), $pairs pairs each; medians [lowest highest]"
# The converter picks its vector level when it starts, the widest this processor has; it says
# which with --debug.
level=$("$cli" --debug "$root/examples/outlook_export.csv" /dev/null 2>&1 |
    sed -n 's/^debug: vector level: //p')
echo "vector level on this processor: $level"

paired() { python3 "$root/bench/paired.py" "$pairs" "$@"; }

# bench_one LABEL CSV [VECTORS]: VECTORS (avx2, narrow) keeps the converter to that level.
bench_one() {
    local label=$1 csv=$2
    local cli=("$cli")
    [ -n "${3:-}" ] && cli=(env "QUILLMOR_VECTORS=$3" "${cli[0]}")
    cat "$csv" >/dev/null # into the page cache
    local size_mb
    size_mb=$(python3 -c "import os,sys; print('%.1f' % (os.path.getsize(sys.argv[1]) / 2**20))" "$csv")
    read -r conv conv_lo conv_hi cp cp_lo cp_hi ratio ratio_lo ratio_hi peak cpu < <(
        paired "$out/out" -- "${cli[@]}" --quiet "$csv" "$out/out" -- cp "$csv" "$out/out")
    # Peak memory from a run of its own under time(1): a child of Python would count Python's.
    peak=$(/usr/bin/time -f %M "${cli[@]}" --quiet "$csv" "$out/out" 2>&1 >/dev/null | tail -1)
    rm -f "$out/out"
    # The converter writes the mailbox on a second thread: its processor time (user and system,
    # both threads) is more than its wall time where the two overlap.
    printf '%-16s %7s MB  cp %.3f s [%.3f %.3f]  conv %.3f s [%.3f %.3f] (cpu %.3f s)  %4.0f MB/s  ratio %.2f [%.2f %.2f]  peak %.1f MB\n' \
        "$label" "$size_mb" "$cp" "$cp_lo" "$cp_hi" "$conv" "$conv_lo" "$conv_hi" "$cpu" \
        "$(python3 -c "print($size_mb / $conv)")" "$ratio" "$ratio_lo" "$ratio_hi" \
        "$(python3 -c "print($peak / 1024)")"
    if [ "$on_tmpfs" = no ]; then
        read -r conv conv_lo conv_hi cp cp_lo cp_hi ratio ratio_lo ratio_hi peak cpu < <(
            paired "$out/out" -- "${cli[@]}" --quiet "$csv" "$out/out" \
                   -- sh -c 'cp "$1" "$2" && sync "$2"' sh "$csv" "$out/out")
        printf '%-16s %7s MB  cp+sync %.3f s [%.3f %.3f]  ratio %.2f [%.2f %.2f]\n' \
            "$label" "$size_mb" "$cp" "$cp_lo" "$cp_hi" "$ratio" "$ratio_lo" "$ratio_hi"
    fi
}

for size in "${@:-200 1024}"; do
    for s in $size; do
        csv="$work/export-$s.csv"
        [ -f "$csv" ] || python3 "$root/bench/make_export.py" "$csv" "$s"
        bench_one "export ${s} MB" "$csv"
        # How the work went: the records that needed no UTF-8 check, the writer's thread's share.
        "$cli" --debug "$csv" "$out/out" 2>&1 | sed -n 's/^debug: \(records\|messages made\)/  \1/p'
        rm -f "$out/out"
    done
done
# Most processors in use have AVX2 but not AVX-512: the narrower levels on the first export.
first=${1:-200}
first=${first%% *}
for vectors in avx2 narrow; do
    [ "$level" = AVX-512 ] || [ "$vectors" = narrow ] || continue
    bench_one "  ${vectors/avx2/AVX2} only" "$work/export-$first.csv" "$vectors"
done
big="$work/one-record-64.csv"
[ -f "$big" ] || python3 "$root/bench/make_export.py" "$big" 0 64
bench_one "one 64 MB body" "$big"

# One record whose To field is 2 MiB of parties: names alone and addresses, separated by "," and
# by ";". A list of names alone has no comma to split at, and each one once sent the split back
# over the whole list before it.
while read -r what sep label; do
    list="$work/parties-$what-$label.csv"
    [ -f "$list" ] || python3 -c '
import sys
path, what, sep = sys.argv[1:]
piece = "User Name %d" if what == "names" else "user%d@example.com"
parts, size, i = [], 0, 0
while size < 2 << 20:
    parts.append(piece % i)
    size += len(parts[-1]) + 2
    i += 1
with open(path, "w") as f:
    f.write("Subject,Body,From: (Address),To\r\n")
    f.write("s,b,me@example.com,\"%s\"\r\n" % (sep + " ").join(parts))
' "$list" "$what" "$sep"
    bench_one "2 MiB $what $sep" "$list"
done <<'LISTS'
names , comma
addresses , comma
addresses ; semicolon
LISTS

# The writer alone: 100 MB of messages, beside a copy of a file of the size it wrote, both in the
# outputs' folder (where that is a disk, the writer's time holds its fsync).
"$build/bench/quillmor-bench-writer" "$out/writer.mbox" 100
read -r cp_best cp_median _ < <(python3 "$root/bench/measure.py" 5 cp "$out/writer.mbox" "$out/copy.mbox")
python3 -c "import os,sys; s=os.path.getsize(sys.argv[1])/2**20; print('cp of the same %.1f MB: %.3f s: %.0f MB/s' % (s, float(sys.argv[2]), s/float(sys.argv[2])))" "$out/writer.mbox" "$cp_median"
rm -f "$out/writer.mbox" "$out/copy.mbox"

# The UTF-8 check alone, on bodies of ASCII, German and Russian text.
echo
"$build/bench/quillmor-bench-utf8" 256
