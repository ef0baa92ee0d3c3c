"""Loops, procedure calls and string appends: wex against dash and bash in one run.

Each benchmark gives the same work to each shell in its own syntax; a run is the best of
several repetitions (wall clock). A ratio below 1 means wex is faster.

Usage: python3 bench/expr_bench.py --bin BUILD_DIR [--repeat N] [--callgrind]
With --callgrind each script also runs under callgrind once (a tenth of the work) and
the instructions per iteration are printed for every shell.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

# name: (iterations, wex script, posix script for dash and bash)
BENCHMARKS = {
    "while @ i++": (
        1000000,
        "@ i = 0\nwhile (i < {n})\n  @ i++\nend\n",
        "i=0\nwhile [ $i -lt {n} ]; do\n  i=$((i+1))\ndone\n",
    ),
    "for i = 1 to n": (
        1000000,
        "for i = 1 to {n} do\nend\n",
        "i=1\nwhile [ $i -le {n} ]; do\n  i=$((i+1))\ndone\n",
    ),
    "procedure calls": (
        100000,
        "proc f()\nend\nfor i = 1 to {n} do\n  f\nend\n",
        "f() {{ :; }}\ni=1\nwhile [ $i -le {n} ]; do\n  f\n  i=$((i+1))\ndone\n",
    ),
    "string appends": (
        100000,
        "@ s = \"\"\nfor i = 1 to {n} do\n  @ s = concat(s, \"x\")\nend\n",
        "s=\ni=1\nwhile [ $i -le {n} ]; do\n  s=\"${{s}}x\"\n  i=$((i+1))\ndone\n",
    ),
}


def best_of(cmd, repeat):
    best = None
    for _ in range(repeat):
        start = time.perf_counter()
        r = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        elapsed = time.perf_counter() - start
        if r.returncode != 0 or r.stderr:
            return None, r.stderr.decode(errors="replace")[:300]
        best = elapsed if best is None else min(best, elapsed)
    return best, ""


def instructions(cmd, work):
    out = os.path.join(work, "callgrind.out")
    r = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out] + cmd,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    m = re.search(r"Collected : (\d+)", r.stderr.decode(errors="replace"))
    os.unlink(out) if os.path.exists(out) else None
    return int(m.group(1)) if m else None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default="build")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--callgrind", action="store_true")
    args = ap.parse_args()
    wex = os.path.join(args.bin, "wex")
    shells = [("wex", [wex]), ("dash", ["dash"]), ("bash", ["bash"])]
    failed = False
    with tempfile.TemporaryDirectory() as work:
        for name, (n, wex_script, posix_script) in BENCHMARKS.items():
            times = {}
            for shell, cmd in shells:
                if not shutil.which(cmd[0]) and not os.path.exists(cmd[0]):
                    continue
                text = (wex_script if shell == "wex" else posix_script).format(n=n)
                path = os.path.join(work, f"{shell}.script")
                with open(path, "w") as f:
                    f.write(text)
                t, err = best_of(cmd + [path], args.repeat)
                if t is None:
                    print(f"{name}: {shell} failed: {err}", file=sys.stderr)
                    failed = True
                times[shell] = t
            line = f"{name:<18}"
            for shell, _ in shells:
                t = times.get(shell)
                line += f" {shell} {t * 1000:8.1f} ms" if t else f" {shell}      n/a   "
            base = times.get("wex")
            for other in ("dash", "bash"):
                if base and times.get(other):
                    line += f"  wex/{other} {base / times[other]:5.2f}"
            print(line, flush=True)
            if args.callgrind:
                small = max(n // 10, 1)
                counts = []
                for shell, cmd in shells:
                    text = (wex_script if shell == "wex" else posix_script).format(n=small)
                    path = os.path.join(work, f"{shell}.cg")
                    with open(path, "w") as f:
                        f.write(text)
                    empty = os.path.join(work, "empty")
                    open(empty, "w").close()
                    total, base_count = instructions(cmd + [path], work), instructions(cmd + [empty], work)
                    if total and base_count:
                        counts.append(f"{shell} {(total - base_count) / small:,.0f}")
                print(f"{'':<18} instructions per iteration: " + ", ".join(counts), flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
