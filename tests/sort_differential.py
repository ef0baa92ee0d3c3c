#!/usr/bin/env python3
"""Differential cases: this sort against the system's sort under LC_ALL=C, for the
options where both define the same order, on input from a file, from standard input
and through a pipe.

Usage: sort_differential.py --bin BUILD_DIR [--reference /usr/bin/sort]

Each case names its options and input; a failure prints a diff of the two outputs.
The last line is "N passed, N failed".
"""
import argparse
import difflib
import os
import random
import subprocess
import sys
import tempfile

# Option sets whose order both programs define alike (-u only without keys: with keys
# this sort keeps the least of the equal lines, not the first read). Fields are cut with -t so the
# field rules agree; keys name their ends.
OPTION_SETS = [
    [],
    ["-r"],
    ["-u"],
    ["-ru"],
    ["-d"],
    ["-t:", "-k2,2"],
    ["-t:", "-k2,3"],
    ["-t:", "-k3,3", "-k1,1"],
    ["-t:", "-k2,2r"],
    ["-t:", "-k2r,2", "-k1,1"],
    ["-t:", "-k1.2,1.3"],
    ["-t:", "-k2,2", "-r"],
    ["-t:", "-k4,4n"],
    ["-t:", "-k4,4nr", "-k2,2"],
    ["+1", "-2", "-t:"],
]

INPUT_MODES = ["file", "stdin", "pipe"]


def make_input(rng, lines):
    words = ["".join(rng.choice("abcABC01_- ") for _ in range(rng.randint(0, 6)))
             for _ in range(40)]
    out = []
    for _ in range(lines):
        fields = [rng.choice(words) for _ in range(3)]
        number = str(rng.randint(-500, 500))
        line = ":".join(fields + [number])
        if rng.random() < 0.1:
            line = line[: rng.randint(0, len(line))]
        out.append(line)
    # Repeated lines, so -u and the tie-breaks have work.
    out += rng.sample(out, len(out) // 5)
    rng.shuffle(out)
    return "".join(l + "\n" for l in out).encode()


def run(argv, mode, path, data):
    env = dict(os.environ, LC_ALL="C")
    if mode == "file":
        r = subprocess.run(argv + [path], capture_output=True, env=env)
    elif mode == "stdin":
        with open(path, "rb") as f:
            r = subprocess.run(argv, stdin=f, capture_output=True, env=env)
    else:
        r = subprocess.run(argv, input=data, capture_output=True, env=env)
    return r.returncode, r.stdout


def report(name, ours, theirs):
    text = "".join(difflib.unified_diff(
        theirs.decode(errors="replace").splitlines(keepends=True),
        ours.decode(errors="replace").splitlines(keepends=True),
        "reference", "this sort", n=1))
    print("FAIL: %s\n%s" % (name, text[:4000]))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--reference", default="/usr/bin/sort")
    args = ap.parse_args()
    ours = os.path.join(args.bin, "bin", "sort")
    ref = args.reference
    if not os.access(ref, os.X_OK):
        print("no reference sort at %s: nothing compared" % ref)
        print("0 passed, 0 failed")
        return 0
    passed = failed = 0
    rng = random.Random(20261225)
    with tempfile.TemporaryDirectory() as tmp:
        inputs = []
        for i, n in enumerate([0, 1, 7, 300, 5000]):
            path = os.path.join(tmp, "in%d" % i)
            data = make_input(rng, n)
            with open(path, "wb") as f:
                f.write(data)
            inputs.append((path, data))

        def check(name, a, b):
            nonlocal passed, failed
            if a == b:
                passed += 1
            else:
                failed += 1
                if isinstance(a[1], bytes):
                    report(name + " (status %s against %s)" % (a[0], b[0]), a[1], b[1])
                else:
                    print("FAIL: %s: %r against %r" % (name, a, b))

        for opts in OPTION_SETS:
            for index, (path, data) in enumerate(inputs):
                for mode in INPUT_MODES:
                    name = "sort %s on input %d from %s" % (" ".join(opts), index, mode)
                    check(name, run([ours] + opts, mode, path, data),
                          run([ref] + opts, mode, path, data))

        # -c on sorted and unsorted input: only the verdict counts.
        for opts in OPTION_SETS:
            if any(o.startswith("+") for o in opts):
                continue
            for index, (path, data) in enumerate(inputs):
                sorted_path = path + ".sorted"
                with open(sorted_path, "wb") as f:
                    f.write(run([ref] + opts, "file", path, data)[1])
                for p in (path, sorted_path):
                    for mode in INPUT_MODES:
                        with open(p, "rb") as f:
                            d = f.read()
                        a = run([ours, "-c"] + opts, mode, p, d)[0]
                        b = run([ref, "-c"] + opts, mode, p, d)[0]
                        check("sort -c %s on %s from %s" % (" ".join(opts), os.path.basename(p),
                                                            mode), (a,), (b,))

        # -m over sorted pieces, and -o into a file (also onto its own input).
        for opts in OPTION_SETS[:12]:
            if any(o.startswith("+") for o in opts):
                continue
            path, data = inputs[-1]
            lines = data.splitlines(keepends=True)
            pieces = []
            for k in range(3):
                p = os.path.join(tmp, "piece%d" % k)
                with open(p, "wb") as f:
                    f.write(b"".join(lines[k::3]))
                sorted_piece = run([ref] + opts, "file", p, b"")[1]
                with open(p, "wb") as f:
                    f.write(sorted_piece)
                pieces.append(p)
            env = dict(os.environ, LC_ALL="C")
            a = subprocess.run([ours, "-m"] + opts + pieces, capture_output=True, env=env)
            b = subprocess.run([ref, "-m"] + opts + pieces, capture_output=True, env=env)
            check("sort -m %s" % " ".join(opts), (a.returncode, a.stdout),
                  (b.returncode, b.stdout))

            out_ours = os.path.join(tmp, "out-ours")
            out_ref = os.path.join(tmp, "out-ref")
            subprocess.run([ours, "-o", out_ours] + opts + [path], env=env)
            subprocess.run([ref, "-o", out_ref] + opts + [path], env=env)
            with open(out_ours, "rb") as f:
                x = f.read()
            with open(out_ref, "rb") as f:
                y = f.read()
            check("sort -o %s" % " ".join(opts), (0, x), (0, y))

            own = os.path.join(tmp, "own")
            with open(own, "wb") as f:
                f.write(data)
            subprocess.run([ours, "-o", own] + opts + [own], env=env)
            with open(own, "rb") as f:
                x = f.read()
            check("sort -o onto its input %s" % " ".join(opts), (0, x), (0, y))

    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


sys.exit(main())
