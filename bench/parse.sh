#!/bin/sh
# The parser benchmark: a syntax check (-n) of a script of mixed statements,
# wex against bash and dash, each on a script of the same statements and the
# same number of lines in its own syntax. Prints the best of several runs.
#
# Usage: bench/parse.sh [BUILD_DIR] [LINES]     (RUNS=n sets the run count)
set -e

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
lines=${2:-200000}
runs=${RUNS:-5}

wex=$build/wex
if [ ! -x "$wex" ]; then
    echo "parse.sh: no wex in $build (build it first)" >&2
    exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

python3 "$here/gen_parse.py" wex "$lines" "$work/script.wex"
python3 "$here/gen_parse.py" bash "$lines" "$work/script.bash"
python3 "$here/gen_parse.py" sh "$lines" "$work/script.sh"

python3 - "$runs" "$lines" "$wex" "$work" <<'EOF'
import shutil, subprocess, sys, time

runs, lines, wex, work = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
shells = [("wex", [wex, "-f", "-n", work + "/script.wex"])]
for name, script in (("bash", "script.bash"), ("dash", "script.sh")):
    path = shutil.which(name)
    if path:
        shells.append((name, [path, "-n", work + "/" + script]))

def best(command):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        times.append(time.perf_counter() - start)
        if done.returncode != 0 or done.stderr:
            sys.exit("%s reported: %s" % (command[0], done.stderr.decode(errors="replace")[:500]))
    return min(times)

print("%d lines, best of %d runs" % (lines, runs))
print("%-6s %10s %14s %12s" % ("shell", "seconds", "lines/second", "wex time /"))
results = [(name, best(command)) for name, command in shells]
wex_time = results[0][1]
for name, seconds in results:
    print("%-6s %10.3f %14.0f %12.2f" % (name, seconds, lines / seconds, wex_time / seconds))
EOF
