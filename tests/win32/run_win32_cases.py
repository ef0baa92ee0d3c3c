#!/usr/bin/env python3
"""Runs case files against the Win32 build under Wine.

Usage: run_win32_cases.py --bin WIN32_BUILD_DIR [-k SUBSTRING] [-j JOBS] FILE.cases...

The case format is that of tests/e2e/run_cases.py, with these differences:
- a program is NAME.exe found in the build (wex by default); "cmd" is the system's
  command processor; "sh" is the host's /bin/sh, for scripts that prepare files with
  host tools and run the programs as "wine $W/NAME.exe" ($W is the host path of the
  build's bin/); its output is compared with the CRs of the Win32 programs removed;
- "$TMP" and "$BIN" are replaced by their Win32 names (z:\\tmp\\...), "$HOSTTMP" by
  the host path;
- every line of stdin, stdout and stderr ends in CR LF, as the system writes text (a body
  line ending in "\\n" reads as LF alone, so a case can feed bare LF too);
- PATH in a case's env is the Win32 path (WINEPATH); the runner keeps its own;
- a case has 30 s: programs start slowly under Wine.
WINEPREFIX must name a prepared prefix (tests/win32/run.sh makes one).
"""

import argparse
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import run_cases  # noqa: E402  (the shared parser and diff)

TIMEOUT = 30
WINE = shutil.which("wine") or "wine"


# The shell writes drive letters in lower case.
def win_path(host):
    return "z:" + host.replace("/", "\\")


def crlf(text):
    out = []
    for piece in text.splitlines(keepends=True):
        if not piece.endswith("\n"):
            out.append(piece)
        elif piece.endswith("\\n\n"):
            out.append(piece[:-3] + "\n")
        else:
            out.append(piece[:-1] + "\r\n")
    return "".join(out)


def find_program(bin_dir, name):
    for d in (os.path.join(bin_dir, "bin"), bin_dir, os.path.join(bin_dir, "tests", "win32")):
        candidate = os.path.join(d, name + ".exe")
        if os.path.exists(candidate):
            return candidate
    return None


def run_case(case, bin_dir):
    host_tmp = tempfile.mkdtemp(prefix="wexw32-")
    try:
        def x(s):
            return (s.replace("$HOSTTMP", host_tmp).replace("$TMP", win_path(host_tmp))
                    .replace("$BIN", win_path(bin_dir)))
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": os.environ.get("HOME", "/root"),
               "LANG": "C", "WINEDEBUG": "-all", "WINEPREFIX": os.environ["WINEPREFIX"]}
        host_sh = case.program == "sh"
        for line in case.env:
            line = x(line)
            if line.startswith("-"):
                env.pop(line[1:], None)
            elif "=" in line:
                name, value = line.split("=", 1)
                env["WINEPATH" if name == "PATH" else name] = value
        for name, text, _ in case.files:
            target = os.path.join(host_tmp, name.replace("\\", "/"))
            os.makedirs(os.path.dirname(target), exist_ok=True)
            body = x(text) if host_sh else crlf(x(text))
            with open(target, "wb") as f:
                f.write(body.encode("latin-1", errors="replace"))
        name = case.program or "wex"
        if host_sh:
            env["W"] = os.path.join(bin_dir, "bin")
            argv = ["/bin/sh"]
        elif name == "cmd":
            argv = [WINE, "cmd"]
        else:
            program = find_program(bin_dir, name)
            if program is None:
                return "no program %s.exe in %s" % (name, bin_dir)
            argv = [WINE, program]
        argv += [x(a) for a in case.args]
        try:
            stdin = x(case.stdin) if host_sh else crlf(x(case.stdin))
            p = subprocess.run(argv, input=stdin.encode("latin-1"),
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=host_tmp,
                               env=env, timeout=TIMEOUT)
        except subprocess.TimeoutExpired as e:
            return "timed out after %d s\n--- stdout so far:\n%r\n--- stderr so far:\n%r\n" % (
                TIMEOUT, e.stdout, e.stderr)
        out, err = run_cases.decode(p.stdout), run_cases.decode(p.stderr)
        if host_sh:
            out, err = out.replace("\r", ""), err.replace("\r", "")
        problems = []
        for kind, actual in (("stdout", out), ("stderr", err)):
            if kind in case.expect:
                expected = x(case.expect[kind]) if host_sh else crlf(x(case.expect[kind]))
                if expected != actual:
                    # Show the line ends: they are what many of these cases are about.
                    problems.append(run_cases.diff(kind, expected.replace("\r", "<CR>"),
                                                   actual.replace("\r", "<CR>")))
            for line in case.expect.get(kind + "-contains", []):
                if x(line) not in actual:
                    problems.append("%s lacks: %s\n--- actual %s:\n%s\n" % (kind, x(line), kind, actual))
        if case.status is not None and p.returncode != case.status:
            problems.append("status: expected %d, got %d\n" % (case.status, p.returncode))
            if "stderr" not in case.expect and err:
                problems.append("--- stderr:\n" + err + "\n")
        return "".join(problems) if problems else None
    finally:
        shutil.rmtree(host_tmp, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description="Run wex case files under Wine.")
    ap.add_argument("--bin", required=True)
    ap.add_argument("-k", default=None)
    ap.add_argument("-j", type=int, default=4)
    ap.add_argument("files", nargs="+")
    a = ap.parse_args()
    bin_dir = os.path.abspath(a.bin)
    cases = []
    for path in a.files:
        cases.extend(run_cases.parse_file(path))
    if a.k:
        cases = [c for c in cases if a.k in c.name]
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, a.j)) as pool:
        results = list(pool.map(lambda c: (c, run_case(c, bin_dir)), cases))
    failed = 0
    for case, failure in results:
        if failure is not None:
            failed += 1
            print("FAIL %s (%s:%d)\n%s" % (case.name, case.path, case.line, failure))
    print("%d passed, %d failed" % (len(results) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
