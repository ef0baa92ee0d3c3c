#!/bin/sh
# Two builds of wex side by side, in one run: start-up, a 2,000-command loop and
# 2,000 external commands, best of RUNS (default 5) each, alternating which goes first.
# Ratios above 1: the second build is slower.
# Usage: bench/compare.sh BEFORE_WEX AFTER_WEX
before=${1:?usage: compare.sh BEFORE_WEX AFTER_WEX}
after=${2:?usage: compare.sh BEFORE_WEX AFTER_WEX}
exec python3 - "$before" "$after" "${RUNS:-5}" <<'PY'
import os, subprocess, sys, tempfile, time

before, after, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
work = tempfile.mkdtemp()
loop = os.path.join(work, "loop.wex")
with open(loop, "w") as f:
    f.write("@ i = 0\nwhile ($i < 2000)\n    @ i = $i + 1\nend\necho $i\n")
externals = os.path.join(work, "true.wex")
with open(externals, "w") as f:
    f.write("/bin/true\n" * 2000)

def once(command):
    start = time.perf_counter()
    subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return time.perf_counter() - start

work_items = (
    ("start-up (-c '') x50", lambda w: [w, "-c", ""], 50),
    ("2,000-command loop", lambda w: [w, loop], 1),
    ("2,000 external commands", lambda w: [w, externals], 1),
)
print("%-26s %12s %12s %8s" % ("work", "before ms", "after ms", "ratio"))
for name, command, repeat in work_items:
    best = {before: None, after: None}
    for i in range(runs):
        order = (before, after) if i % 2 == 0 else (after, before)
        for w in order:
            t = sum(once(command(w)) for _ in range(repeat))
            best[w] = t if best[w] is None else min(best[w], t)
    print("%-26s %12.1f %12.1f %8.2f" % (name, best[before] * 1000, best[after] * 1000,
                                         best[after] / best[before]), flush=True)
PY
