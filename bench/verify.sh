#!/usr/bin/env bash
# What reading the mailbox back costs: the benchmark export converted with the read-back and
# with --no-verify, in pairs in alternating order, at each vector level this processor has, the
# input in the page cache and the output in /dev/shm. Prints each level's medians, the ratio
# verified / unverified pair by pair, and the peak memory of each (time(1)).
# Usage: bench/verify.sh [SIZE_MB]   (default 200); QUILLMOR_BENCH_PAIRS (default 9) pairs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILLMOR_BUILD_DIR:-$root/build}
work=${QUILLMOR_BENCH_DIR:-$build/bench-data}
pairs=${QUILLMOR_BENCH_PAIRS:-9}
size=${1:-200}
out=/dev/shm/quillmor-verify-bench
[ -d /dev/shm ] && [ -w /dev/shm ] || out=$work/verify-out
"$root/scripts/build.sh" >/dev/null
mkdir -p "$work" "$out"
trap 'rm -rf "$out"' EXIT
csv="$work/export-$size.csv"
[ -f "$csv" ] || python3 "$root/bench/make_export.py" "$csv" "$size"
cat "$csv" >/dev/null
cli="$build/src/quillmor-cli"
level=$("$cli" --debug "$root/examples/outlook_export.csv" /dev/null 2>&1 |
    sed -n 's/^debug: vector level: //p')
echo "export $csv, $pairs pairs, widest level $level; medians [lowest highest]"
for vectors in "" avx2 narrow; do
    [ "$vectors" != avx2 ] || [ "$level" = AVX-512 ] || continue
    [ "$vectors" != "" ] || [ "$level" != SSE2 ] || vectors=narrow
    run=(env "QUILLMOR_VECTORS=${vectors:-}" "$cli" --quiet)
    read -r verified v_lo v_hi plain p_lo p_hi ratio r_lo r_hi _ cpu < <(
        python3 "$root/bench/paired.py" "$pairs" "$out/out" -- "${run[@]}" "$csv" "$out/out" \
            -- "${run[@]}" --no-verify "$csv" "$out/out")
    peak_v=$(/usr/bin/time -f %M "${run[@]}" "$csv" "$out/out" 2>&1 >/dev/null | tail -1)
    peak_p=$(/usr/bin/time -f %M "${run[@]}" --no-verify "$csv" "$out/out" 2>&1 >/dev/null | tail -1)
    printf '%-8s verified %.3f s [%.3f %.3f] (cpu %.3f s)  --no-verify %.3f s [%.3f %.3f]  ratio %.2f [%.2f %.2f]  peak %.1f / %.1f MB\n' \
        "${vectors:-widest}" "$verified" "$v_lo" "$v_hi" "$cpu" "$plain" "$p_lo" "$p_hi" \
        "$ratio" "$r_lo" "$r_hi" "$(python3 -c "print($peak_v / 1024)")" \
        "$(python3 -c "print($peak_p / 1024)")"
done
