#!/usr/bin/env python3
"""Runs end-to-end case files against the built programs.

Usage: run_cases.py --bin BUILD_DIR [-k SUBSTRING] [-j JOBS] [--show] FILE.cases...

--show prints each case's program, argv and environment (with "$TMP" left
unexpanded) instead of running it.

A case file holds many cases:

    # comment lines and blank lines between cases are ignored
    === defaults        optional, before the first case: its env and program
    --- program         sections apply to every case of the file
    /bin/sh
    === case name
    (lines here, before the first section, are ignored too)
    --- code            the -c text: the program runs with "-c BODY"
    echo hi
    --- args            one argument per line (after BODY when there is code)
    -x
    --- env             NAME=value per line, added to the base environment;
    WEXOPTIONS=-N       a line "-NAME" removes NAME from it
    --- program         a program other than wex, in BUILD_DIR/bin, BUILD_DIR or BUILD_DIR/tests
                        (or an absolute path)
    argvprint
    --- argv0           the name the program is started under (default: its path)
    --- file NAME       creates $TMP/NAME holding the body ("+x": executable)
    --- stdin           text fed to standard input (default: empty)
    --- stdout          expected exactly
    --- stderr          expected exactly
    --- stdout-contains each line must occur somewhere in standard output
    --- stderr-contains each line must occur somewhere in standard error
    --- status          expected exit status as the parent sees it (0..255)

Every section is optional; a missing stdout,
stderr or status is not checked. The base environment is PATH (the runner's),
HOME=$TMP and LANG=C, plus the sanitizer settings when the runner has them.

Code. The body of "--- code" becomes ONE argument: its lines joined by "\\n",
without a final newline (the shell takes a newline in -c text as it takes one
in a script; a kept empty last line "\\" leaves one newline at the end). The
argv is then "-c", that text, and the lines of "--- args" if any; args that
begin with "-c" next to code are an error, and so is "-n" after "--- code".

Defaults. A "=== defaults" block, when a file has one, comes before its first
case and holds only env and program sections. A case without a program of its
own runs the default one; a case's env lines apply after the default ones, so
they add to them, override them, and "-NAME" removes one.

Errors. An unknown section, a section given twice in a case (files aside), a
misplaced or second defaults block, an env line that is neither NAME=value nor
-NAME, and code with words after it or with args -c are reported as FILE:LINE
and nothing runs.

Bodies. A body is the lines after its section marker up to the next line that
begins with "---" or "===", each line ending in "\\n". The body ends before its
last run of lines that begins with an empty line and holds only empty lines
and lines beginning with "#": that run separates cases and carries comments.
A marker followed by "-n" ("--- stdout -n", "--- file x.wex -n") drops the
final newline of the body. A body line beginning with "\\" loses that first
character, so "\\" alone is a kept empty line and "\\---" a line "---".

"$TMP" (the case's temporary directory) and "$BIN" (BUILD_DIR) are replaced in
every section; "${TMP}" is left alone.

Each case runs in a fresh temporary directory as its working directory, in a
session of its own (so it never has a terminal), with a 10 s time-out. A
program killed by a signal, a time-out or a sanitizer report always fails the
case. A failure prints the case name, file:line and a unified diff of what
was expected against what came; the last line is "N passed, N failed", and the
exit status is 1 when any case failed.
"""

import argparse
import concurrent.futures
import difflib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading

# Sanitizer builds run many times slower: their make targets raise this.
TIMEOUT = float(os.environ.get("WEX_CASE_TIMEOUT", "10"))
SECTIONS = {
    "code", "args", "env", "program", "argv0", "file", "stdin", "stdout", "stderr",
    "stdout-contains", "stderr-contains", "status",
}
DEFAULTS = "defaults"
DEFAULT_SECTIONS = ("env", "program")
SANITIZER_VARIABLES = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS")
SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                   "ThreadSanitizer")


class CaseError(Exception):
    pass


class Case:
    def __init__(self, name, path, line):
        self.name = name
        self.path = path
        self.line = line
        self.code = None
        self.args = []
        self.args_line = None
        self.env = []
        self.program = None
        self.argv0 = None
        self.files = []  # (name, text, executable)
        self.stdin = ""
        self.expect = {}  # section -> text
        self.status = None


def finish_body(lines, no_newline):
    # Drop the trailing separator run: from an empty line on, only empty and
    # comment lines.
    end = len(lines)
    i = end
    while i > 0 and (lines[i - 1] == "" or lines[i - 1].startswith("#")):
        i -= 1
    first_empty = None
    for j in range(i, end):
        if lines[j] == "":
            first_empty = j
            break
    if first_empty is not None:
        lines = lines[:first_empty]
    lines = [l[1:] if l.startswith("\\") else l for l in lines]
    text = "".join(l + "\n" for l in lines)
    if no_newline and text.endswith("\n"):
        text = text[:-1]
    return text


def parse_file(path):
    with open(path, encoding="utf-8") as f:
        raw = f.read().split("\n")
    if raw and raw[-1] == "":
        raw.pop()
    cases = []
    defaults = None
    case = None
    section = None  # (kind, words, line number)
    given = set()  # sections the current case has had
    body = []

    def fail(number, text):
        raise CaseError("%s:%d: %s" % (path, number, text))

    def close_section():
        nonlocal section, body
        if section is None:
            return
        kind, words, number = section
        no_newline = "-n" in words
        text = finish_body(body, no_newline)
        lines = text.split("\n")
        if lines and lines[-1] == "":
            lines.pop()
        if kind == "code":
            if words:
                fail(number, "code takes no words after it")
            case.code = text[:-1] if text.endswith("\n") else text
        elif kind == "args":
            case.args = lines
            case.args_line = number
        elif kind == "env":
            for i, line in enumerate(lines):
                if line and not line.startswith("-") and "=" not in line:
                    fail(number + 1 + i, "bad env line '%s'" % line)
            case.env = lines
        elif kind == "program":
            if not lines:
                fail(number, "empty program section")
            case.program = lines[0]
        elif kind == "argv0":
            case.argv0 = lines[0] if lines else ""
        elif kind == "file":
            names = [w for w in words if w not in ("-n", "+x")]
            if len(names) != 1:
                fail(number, "a file section names one file")
            case.files.append((names[0], text, "+x" in words))
        elif kind == "stdin":
            case.stdin = text
        elif kind == "status":
            try:
                case.status = int(lines[0])
            except (IndexError, ValueError):
                fail(number, "status must be a number")
        elif kind in ("stdout-contains", "stderr-contains"):
            case.expect[kind] = lines
        else:
            case.expect[kind] = text
        section = None
        body = []

    def close_case():
        if case is None or case.code is None:
            return
        if case.args[:1] == ["-c"]:
            fail(case.args_line, "args begin with -c next to code")
        # Resolved here, so every runner of this format sees one argv.
        case.args = ["-c", case.code] + case.args

    for number, line in enumerate(raw, 1):
        if line.startswith("==="):
            close_section()
            close_case()
            name = line[3:].strip()
            if not name:
                fail(number, "a case needs a name")
            case = Case(name, path, number)
            given = set()
            if name == DEFAULTS:
                if cases or defaults is not None:
                    fail(number, "the defaults block must come first, and once")
                defaults = case
            else:
                cases.append(case)
        elif line.startswith("---"):
            close_section()
            if case is None:
                fail(number, "section outside a case")
            words = line[3:].split()
            if not words or words[0] not in SECTIONS:
                fail(number, "unknown section '%s'" % line)
            if case is defaults and words[0] not in DEFAULT_SECTIONS:
                fail(number, "defaults hold only %s sections" % " and ".join(DEFAULT_SECTIONS))
            if words[0] in given and words[0] != "file":
                fail(number, "a second %s section in one case" % words[0])
            given.add(words[0])
            section = (words[0], words[1:], number)
        elif section is not None:
            body.append(line)
    close_section()
    close_case()
    if defaults is not None:
        for c in cases:
            c.env = defaults.env + c.env
            if c.program is None:
                c.program = defaults.program
    return cases


def expand(text, tmp, bin_dir):
    return text.replace("$TMP", tmp).replace("$BIN", bin_dir)


def decode(data):
    return data.decode("utf-8", errors="surrogateescape")


def diff(label, expected, actual):
    lines = difflib.unified_diff(
        expected.splitlines(keepends=True), actual.splitlines(keepends=True),
        "expected " + label, "actual " + label)
    out = []
    for l in lines:
        out.append(l if l.endswith("\n") else l + "\n\\ No newline at end of file\n")
    return "".join(out)


def find_program(bin_dir, name):
    # Utilities are built in bin/, test helpers in the tests subdirectory of the build.
    for d in (os.path.join(bin_dir, "bin"), bin_dir, os.path.join(bin_dir, "tests")):
        candidate = os.path.join(d, name)
        if os.path.exists(candidate):
            return candidate
    return os.path.join(bin_dir, name)


def command(case, tmp, bin_dir):
    """The program, argv and environment a case runs with."""
    x = lambda s: expand(s, tmp, bin_dir)
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": tmp, "LANG": "C"}
    for name in SANITIZER_VARIABLES:
        if name in os.environ:
            env[name] = os.environ[name]
    for line in case.env:
        line = x(line)
        if line.startswith("-"):
            env.pop(line[1:], None)
        elif "=" in line:
            name, value = line.split("=", 1)
            env[name] = value
    program = x(case.program) if case.program else "wex"
    if not os.path.isabs(program):
        program = find_program(bin_dir, program)
    argv0 = x(case.argv0) if case.argv0 is not None else program
    argv = [argv0] + [x(a) for a in case.args]
    return program, argv, env


def show_case(case, bin_dir):
    # $TMP stays as written: each case gets its own directory only when it runs.
    program, argv, env = command(case, "$TMP", bin_dir)
    lines = ["=== %s (%s:%d)" % (case.name, case.path, case.line), "program " + program]
    lines += ["argv %r" % a for a in argv]
    lines += ["env %s=%r" % (k, env[k]) for k in sorted(env)]
    return "\n".join(lines)


# A file that one thread is writing must not be open in a child that another thread is
# starting: the child holds it until its exec, and running the file meanwhile fails with
# "Text file busy". Writing a case's files and starting its program take turns.
spawn_lock = threading.Lock()


def run_case(case, bin_dir):
    """Returns None on success, else the failure text."""
    tmp = tempfile.mkdtemp(prefix="wexcase-")
    try:
        x = lambda s: expand(s, tmp, bin_dir)
        program, argv, env = command(case, tmp, bin_dir)
        with spawn_lock:
            for name, text, executable in case.files:
                target = os.path.join(tmp, x(name))
                os.makedirs(os.path.dirname(target), exist_ok=True)
                with open(target, "wb") as f:
                    f.write(x(text).encode("utf-8", errors="surrogateescape"))
                if executable:
                    os.chmod(target, 0o755)
        try:
            with spawn_lock:
                p = subprocess.Popen(argv, executable=program, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=tmp,
                                     env=env, start_new_session=True)
        except OSError as e:
            return "could not start %s: %s" % (program, e)
        try:
            stdout, stderr = p.communicate(x(case.stdin).encode("utf-8", "surrogateescape"),
                                           timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            # The whole session goes, so no child of the case keeps the pipes open.
            try:
                os.killpg(p.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            try:
                stdout, stderr = p.communicate(timeout=5)
            except subprocess.TimeoutExpired:
                p.kill()
                stdout, stderr = b"", b""
            return "timed out after %d s\n--- stdout so far:\n%s--- stderr so far:\n%s" % (
                TIMEOUT, decode(stdout or b""), decode(stderr or b""))
        out, err = decode(stdout), decode(stderr)
        problems = []
        if p.returncode < 0:
            try:
                name = signal.Signals(-p.returncode).name
            except ValueError:
                name = str(-p.returncode)
            problems.append("killed by signal %s\n" % name)
        if any(mark in err for mark in SANITIZER_MARKS):
            problems.append("sanitizer report:\n" + err)
        for kind, actual in (("stdout", out), ("stderr", err)):
            if kind in case.expect:
                expected = x(case.expect[kind])
                if expected != actual:
                    problems.append(diff(kind, expected, actual))
            contains = kind + "-contains"
            for line in case.expect.get(contains, []):
                if x(line) not in actual:
                    problems.append("%s lacks: %s\n--- actual %s:\n%s\n" % (
                        kind, x(line), kind, actual))
        if case.status is not None and p.returncode != case.status:
            problems.append("status: expected %d, got %d\n" % (case.status, p.returncode))
            if "stderr" not in case.expect and err:
                problems.append("--- stderr:\n" + err + "\n")
        return "".join(problems) if problems else None
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser(description="Run wex end-to-end case files.")
    ap.add_argument("--bin", required=True, help="the build directory holding the programs")
    ap.add_argument("-k", default=None, help="run only the cases whose name holds this text")
    ap.add_argument("-j", type=int, default=os.cpu_count() or 2, help="cases run at once")
    ap.add_argument("--show", action="store_true",
                    help="print each case's program, argv and environment instead of running it")
    ap.add_argument("files", nargs="+")
    a = ap.parse_args()
    bin_dir = os.path.abspath(a.bin)
    cases = []
    try:
        for path in a.files:
            cases.extend(parse_file(path))
    except (CaseError, OSError) as e:
        print(e, file=sys.stderr)
        return 2
    if a.k:
        cases = [c for c in cases if a.k in c.name]
    if a.show:
        for case in cases:
            print(show_case(case, bin_dir))
        return 0
    passed = failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, a.j)) as pool:
        results = list(pool.map(lambda c: (c, run_case(c, bin_dir)), cases))
    for case, failure in results:
        if failure is None:
            passed += 1
        else:
            failed += 1
            print("FAIL: %s (%s:%d)" % (case.name, case.path, case.line))
            print(failure.rstrip("\n"))
            print()
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
