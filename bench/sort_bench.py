"""sort against GNU sort (--parallel=1 and its default threads) on random lines, in one
run: wall time and peak memory of each, and the ratios. A ratio below 1 means this sort
is faster (or smaller).

Usage: sort_bench.py --bin BUILD_DIR [--sizes 2000000,10000000] [--data DIR]
"""
import argparse
import hashlib
import os
import subprocess
import sys
import time

CASES = [
    ("whole line", []),
    ("-n", ["-n"]),
    ("-t: -k2,2", ["-t:", "-k2,2"]),
    ("-k2,2", ["-k2,2"]),
    ("-u", ["-u"]),
]


def measure(argv, path):
    """Wall seconds, peak resident kilobytes and a digest of the output."""
    env = dict(os.environ, LC_ALL="C")
    start = time.perf_counter()
    p = subprocess.Popen(argv + [path], stdout=subprocess.PIPE, env=env)
    digest = hashlib.sha1()
    while True:
        chunk = p.stdout.read(1 << 20)
        if not chunk:
            break
        digest.update(chunk)
    _, status, usage = os.wait4(p.pid, 0)
    elapsed = time.perf_counter() - start
    if status != 0:
        sys.exit("%s failed with status %d" % (" ".join(argv), status))
    return elapsed, usage.ru_maxrss, digest.hexdigest()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--sizes", default="2000000,10000000")
    ap.add_argument("--data", default="/tmp/wex-sort-bench")
    ap.add_argument("--reference", default="/usr/bin/sort")
    args = ap.parse_args()
    ours = os.path.join(args.bin, "bin", "sort")
    os.makedirs(args.data, exist_ok=True)
    here = os.path.dirname(os.path.abspath(__file__))
    worst_time = worst_memory = 0.0
    for n in [int(s) for s in args.sizes.split(",")]:
        path = os.path.join(args.data, "lines-%d.txt" % n)
        if not os.path.exists(path):
            subprocess.run([sys.executable, os.path.join(here, "sort_gen.py"), str(n), path],
                           check=True)
        size = os.path.getsize(path) / 1e6
        print("%d lines, %.0f MB" % (n, size))
        for name, opts in CASES:
            w = measure([ours] + opts, path)
            g1 = measure([args.reference, "--parallel=1"] + opts, path)
            g = measure([args.reference] + opts, path)
            same = "same output" if w[2] == g1[2] else "OUTPUT DIFFERS"
            print("  %-10s wex %6.2f s %6.0f MB | gnu-1 %6.2f s %6.0f MB | gnu %6.2f s %6.0f MB"
                  " | time wex/gnu-1 %.2f wex/gnu %.2f  memory wex/gnu-1 %.2f  %s" % (
                      name, w[0], w[1] / 1024, g1[0], g1[1] / 1024, g[0], g[1] / 1024,
                      w[0] / g1[0], w[0] / g[0], w[1] / g1[1], same))
            worst_time = max(worst_time, w[0] / g1[0])
            worst_memory = max(worst_memory, w[1] / g1[1])
    print("worst ratios against gnu --parallel=1: time %.2f, memory %.2f" % (worst_time,
                                                                            worst_memory))


main()
