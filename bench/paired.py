"""Times a command against a yardstick in pairs: each pair runs both, in alternating order (A B,
then B A, ...), so that a drift in the machine's speed touches both alike. Prints, for each
command, the median, lowest and highest wall time, the ratio A/B taken pair by pair (median, lowest,
highest), A's peak memory as the kernel counts it for a child of this process (which includes
this Python process's own size: time(1) gives a truer figure), and A's median processor time,
user and system on all its threads.

Usage: paired.py PAIRS OUTPUT_TO_REMOVE -- COMMAND_A ... -- COMMAND_B ...
OUTPUT_TO_REMOVE is deleted before every run, so that each run writes a new file."""
import os
import statistics
import sys

from measure import run_once as run_command


def run_once(argv, output):
    if os.path.exists(output):
        os.unlink(output)
    return run_command(argv)


def main():
    pairs = int(sys.argv[1])
    output = sys.argv[2]
    rest = sys.argv[3:]
    split = [i for i, a in enumerate(rest) if a == "--"]
    a, b = rest[split[0] + 1:split[1]], rest[split[1] + 1:]
    run_once(a, output)  # a warm-up of each, not counted
    run_once(b, output)
    walls_a, walls_b, ratios, cpus_a, peak = [], [], [], [], 0
    for i in range(pairs):
        if i % 2 == 0:
            wa, pa, ca = run_once(a, output)
            wb, _, _ = run_once(b, output)
        else:
            wb, _, _ = run_once(b, output)
            wa, pa, ca = run_once(a, output)
        cpus_a.append(ca)
        walls_a.append(wa)
        walls_b.append(wb)
        ratios.append(wa / wb)
        peak = max(peak, pa)
    if os.path.exists(output):
        os.unlink(output)
    for values in (walls_a, walls_b, ratios):
        print("%.4f %.4f %.4f" % (statistics.median(values), min(values), max(values)), end=" ")
    print(peak, "%.4f" % statistics.median(cpus_a))


if __name__ == "__main__":
    main()
