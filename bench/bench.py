"""Benchmarks of wex against bash and dash, in one run, reported as ratios.

Each benchmark gives the same work to each shell in its own syntax; a run is the best
of several repetitions (wall clock). A ratio above 1 means wex is slower.
"""
import argparse
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time


def best_of(cmd, repeat, env=None, stdin=None):
    best = None
    for _ in range(repeat):
        start = time.perf_counter()
        r = subprocess.run(cmd, env=env, stdin=stdin, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE)
        elapsed = time.perf_counter() - start
        if r.returncode != 0:
            return None, r.stderr.decode(errors="replace")[:200]
        best = elapsed if best is None else min(best, elapsed)
    return best, ""


def report(name, times, unit_count=None, unit=""):
    base = times.get("wex")
    line = f"{name:<28}"
    for shell in ("wex", "bash", "dash"):
        t = times.get(shell)
        line += f" {shell} {t * 1000:9.1f} ms" if t is not None else f" {shell}       n/a   "
    for other in ("bash", "dash"):
        t = times.get(other)
        if base is not None and t:
            line += f"  wex/{other} {base / t:5.2f}"
    if unit_count and base:
        line += f"  ({unit_count / base:,.0f} {unit}/s)"
    print(line, flush=True)


def startup(wex, repeat):
    n = 200
    times = {}
    for shell, cmd in (("wex", [wex, "-c", ""]), ("bash", ["bash", "-c", ""]),
                       ("dash", ["dash", "-c", ""])):
        words = " ".join(shlex.quote(c) for c in cmd)
        loop = f"for i in $(seq {n}); do {words}; done"
        t, err = best_of(["dash", "-c", loop], repeat)
        times[shell] = t / n if t else None
    report("start-up (-c '') each", times)


def true_script(wex, work, repeat):
    lines = 2000
    path = os.path.join(work, "true.script")
    with open(path, "w") as f:
        f.write("/bin/true\n" * lines)
    times = {}
    for shell, cmd in (("wex", [wex, path]), ("bash", ["bash", path]), ("dash", ["dash", path])):
        times[shell], err = best_of(cmd, repeat)
    report(f"{lines} x /bin/true", times, lines, "commands")


def pipeline(wex, work, repeat):
    data = os.path.join(work, "big.data")
    if not os.path.exists(data):
        with open(data, "wb") as f:
            block = (b"x" * 99 + b"\n") * 10000
            for _ in range(200):
                f.write(block)
    cmd_text = f"cat {data} | cat | cat > /dev/null"
    times = {}
    for shell, cmd in (("wex", [wex, "-c", cmd_text]), ("bash", ["bash", "-c", cmd_text]),
                       ("dash", ["dash", "-c", cmd_text])):
        times[shell], err = best_of(cmd, repeat)
    report("cat | cat | cat, 200 MB", times, 200, "MB")


def path_search(wex, work, repeat):
    dirs = []
    for i in range(50):
        d = os.path.join(work, f"p{i:02}")
        os.makedirs(d, exist_ok=True)
        for j in range(20):
            open(os.path.join(d, f"filler{j}"), "w").close()
        dirs.append(d)
    target = os.path.join(dirs[-1], "lastcmd")
    with open(target, "w") as f:
        f.write("#!/bin/true\n")
    os.chmod(target, 0o755)
    lines = 10000
    script = os.path.join(work, "search.script")
    with open(script, "w") as f:
        f.write("lastcmd\n" * lines)
    env = dict(os.environ, PATH=":".join(dirs + ["/usr/bin", "/bin"]))
    times = {}
    for shell, cmd in (("wex", [wex, script]), ("bash", ["bash", script]),
                       ("dash", ["dash", script])):
        times[shell], err = best_of(cmd, repeat, env=env)
    report(f"{lines} x command at PATH end", times, lines, "commands")


def parse_only(wex, work, repeat, lines):
    """A syntax check (-n) of a script of mixed statements, each shell on the same
    statements in its own syntax (bench/gen_parse.py; bench/parse.sh runs it alone)."""
    gen = os.path.join(os.path.dirname(os.path.abspath(__file__)), "gen_parse.py")
    paths = {}
    for dialect in ("wex", "bash", "sh"):
        p = os.path.join(work, f"parse.{dialect}")
        subprocess.run([sys.executable, gen, dialect, str(lines), p], check=True)
        paths[dialect] = p
    times = {}
    for shell, cmd in (("wex", [wex, "-f", "-n", paths["wex"]]),
                       ("bash", ["bash", "-n", paths["bash"]]),
                       ("dash", ["dash", "-n", paths["sh"]])):
        times[shell], err = best_of(cmd, repeat)
        if times[shell] is None:
            print(f"  {shell}: {err}", file=sys.stderr)
    report(f"parse {lines} lines (-n)", times, lines, "lines")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default="build")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--parse-lines", type=int, default=200000)
    ap.add_argument("--only", default="",
                    help="comma-separated subset: startup,true,pipe,search,parse")
    ap.add_argument("rest", nargs="*")
    args = ap.parse_args()
    wex = os.path.abspath(os.path.join(args.bin, "wex"))
    work = tempfile.mkdtemp(prefix="wex-bench-")
    only = set(filter(None, args.only.split(",")))

    def wanted(name):
        return not only or name in only

    try:
        if wanted("startup"):
            startup(wex, args.repeat)
        if wanted("true"):
            true_script(wex, work, args.repeat)
        if wanted("pipe"):
            pipeline(wex, work, args.repeat)
        if wanted("search"):
            path_search(wex, work, args.repeat)
        if wanted("parse"):
            parse_only(wex, work, max(args.repeat, 5), args.parse_lines)
            if args.parse_lines < 1000000:
                parse_only(wex, work, args.repeat, 1000000)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
