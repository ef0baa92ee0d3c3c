#!/bin/sh
# The small utilities against the GNU tools, in one run, as ratios (above 1: ours slower):
# tabs against expand -t4 and unexpand -a -t4 on 200 MB of indented text, and rm -r of
# 100,000 files in 1,000 directories against rm -r. Best of several runs each.
#
# Usage: bench/small.sh [BUILD_DIR] [MEGABYTES]     (RUNS=n sets the run count)
set -e

build=${1:-build}
megabytes=${2:-200}
runs=${RUNS:-3}
bin=$build/bin
for tool in tabs rm; do
    if [ ! -x "$bin/$tool" ]; then
        echo "small.sh: no $tool in $bin (build it first)" >&2
        exit 1
    fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

python3 - "$bin" "$work" "$megabytes" "$runs" <<'PY'
import os, random, shutil, subprocess, sys, time

bin_dir, work, megabytes, runs = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])

# Source-like text: indentation by tabs and by spaces, blanks inside lines.
random.seed(1)
words = ["int", "return", "x", "count", "=", "+", "(a, b)", "{", "}", "if", "while", "//", "value;"]
lines = []
for _ in range(20000):
    indent = random.choice(["", "\t", "\t\t", "    ", "        ", "  \t", "\t    "])
    body = ""
    for _ in range(random.randint(0, 8)):
        body += random.choice(words) + random.choice([" ", " ", "  ", "\t", "    "])
    lines.append(indent + body.rstrip())
chunk = ("\n".join(lines) + "\n").encode()
text = os.path.join(work, "text")
with open(text, "wb") as f:
    for _ in range(megabytes * 1024 * 1024 // len(chunk) + 1):
        f.write(chunk)
size = os.path.getsize(text)

def best(command):
    times = []
    for _ in range(runs):
        with open(text, "rb") as source:
            start = time.perf_counter()
            subprocess.run(command, stdin=source, stdout=subprocess.DEVNULL, check=True)
            times.append(time.perf_counter() - start)
    return min(times)

print("%d MB of text, %d files in 1,000 directories; best of %d runs" % (size >> 20, 100000, runs))
print("%-28s %10s %10s %8s" % ("work", "ours s", "GNU s", "ratio"))
for name, ours, theirs in (
        ("expand -4", [bin_dir + "/tabs", "-4"], ["expand", "-t4"]),
        ("unexpand -a -4", [bin_dir + "/tabs", "-u", "-a", "-4"], ["unexpand", "-a", "-t4"]),
        ("unexpand leading -4", [bin_dir + "/tabs", "-u", "-4"], ["unexpand", "--first-only", "-t4"])):
    a, b = best(ours), best(theirs)
    print("%-28s %10.3f %10.3f %8.2f" % (name, a, b, a / b), flush=True)
os.remove(text)

def make_tree(root):
    os.mkdir(root)
    for d in range(1000):
        sub = os.path.join(root, "d%04d" % d)
        os.mkdir(sub)
        for n in range(100):
            os.close(os.open(os.path.join(sub, "f%03d" % n), os.O_CREAT | os.O_WRONLY, 0o644))

def time_rm(command, root):
    make_tree(root)
    subprocess.run(["sync"])
    start = time.perf_counter()
    subprocess.run(command + [root], check=True)
    elapsed = time.perf_counter() - start
    if os.path.exists(root):
        sys.exit("%s left %s behind" % (command[0], root))
    return elapsed

ours, theirs = [], []
for i in range(runs):
    # Alternate who goes first, so neither always meets a warmer cache.
    pair = [(ours, [bin_dir + "/rm", "-r"]), (theirs, ["/bin/rm", "-r"])]
    if i % 2:
        pair.reverse()
    for times, command in pair:
        times.append(time_rm(command, os.path.join(work, "tree")))
a, b = min(ours), min(theirs)
print("%-28s %10.3f %10.3f %8.2f" % ("rm -r 100,000 files", a, b, a / b))
PY
