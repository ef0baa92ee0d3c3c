"""Benchmarks of wildcards and variables, in one run, reported as ratios.

- `echo */*` over 100,000 names in 1,000 directories, against dash (must be at most 1).
- `.../*.c` over the same tree, against `find . -name '*.c' | sort` (must be within 2).
- 100,000 set statements then 100,000 $x references; the time per statement at 1,000 and
  at 100,000 variables shows whether lookups grow with the number of variables.

Usage: python3 bench/vars_bench.py --bin BUILD_DIR [--repeat N]
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time


def best_of(cmd, repeat, cwd, stdin_text=None):
    best = None
    for _ in range(repeat):
        start = time.perf_counter()
        r = subprocess.run(cmd, cwd=cwd, input=stdin_text, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, text=True)
        elapsed = time.perf_counter() - start
        if r.returncode != 0:
            sys.exit(f"{cmd[0]} failed: {r.stderr[:300]}")
        best = elapsed if best is None else min(best, elapsed)
    return best


def best_pair(a, b, repeat, cwd):
    """Best times of two commands run alternately, so a busy machine slows both alike."""
    ta = tb = None
    for _ in range(repeat):
        x = best_of(a, 1, cwd)
        y = best_of(b, 1, cwd)
        ta = x if ta is None else min(ta, x)
        tb = y if tb is None else min(tb, y)
    return ta, tb


def make_tree(root):
    for d in range(1000):
        sub = os.path.join(root, f"d{d:04}")
        os.mkdir(sub)
        for f in range(100):
            ext = ".c" if f % 10 == 0 else ".txt"
            open(os.path.join(sub, f"f{f:03}{ext}"), "w").close()


def set_script(path, count):
    with open(path, "w") as out:
        for i in range(count):
            out.write(f"set v{i} = {i}\n")
        for i in range(count):
            out.write(f"echo $v{i} > /dev/null\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default="build")
    ap.add_argument("--repeat", type=int, default=10)
    args = ap.parse_args()
    wex = os.path.join(os.path.abspath(args.bin), "wex")
    with tempfile.TemporaryDirectory() as tmp:
        tree = os.path.join(tmp, "tree")
        os.mkdir(tree)
        make_tree(tree)
        w, d = best_pair([wex, "-c", "echo */* > /dev/null"], ["dash", "-c", "echo */* > /dev/null"],
                         args.repeat, tree)
        print(f"echo */*        wex {w * 1000:8.1f} ms  dash {d * 1000:8.1f} ms  wex/dash {w / d:5.2f}")
        w, f = best_pair([wex, "-c", "echo .../*.c > /dev/null"],
                         ["sh", "-c", "find . -name '*.c' | sort > /dev/null"], args.repeat, tree)
        print(f".../*.c         wex {w * 1000:8.1f} ms  find|sort {f * 1000:6.1f} ms  wex/find {w / f:5.2f}")
        per = {}
        for count in (1000, 100000):
            script = os.path.join(tmp, f"set{count}.wex")
            set_script(script, count)
            t = best_of([wex, script], 1 if count > 1000 else args.repeat, tmp)
            per[count] = t / (2 * count)
            print(f"set+$x {count:>7}  wex {t * 1000:8.1f} ms  {per[count] * 1e6:6.2f} us per statement")
        print(f"per-statement growth 1,000 -> 100,000 variables: {per[100000] / per[1000]:5.2f}x")


if __name__ == "__main__":
    main()
