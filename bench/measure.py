"""Runs a command several times and prints its best and median wall time and its peak memory
(the largest resident set of the process, from the kernel's accounting). run_once also gives the
processor time the command used, user and system, on all its threads."""
import os
import statistics
import sys
import time


def run_once(argv):
    start = time.perf_counter()
    pid = os.fork()
    if pid == 0:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, 1)
        os.dup2(devnull, 2)
        os.execvp(argv[0], argv)
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: " + " ".join(argv))
    return wall, usage.ru_maxrss * 1024, usage.ru_utime + usage.ru_stime


def main():
    runs = int(sys.argv[1])
    argv = sys.argv[2:]
    results = [run_once(argv) for _ in range(runs)]
    walls = [w for w, _, _ in results]
    print("%.4f %.4f %d" % (min(walls), statistics.median(walls), max(m for _, m, _ in results)))


if __name__ == "__main__":
    main()
