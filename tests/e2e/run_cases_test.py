#!/usr/bin/env python3
"""Checks the case runner's reading of case files: code, defaults and the errors."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_cases  # noqa: E402

BIN = "/build"


def parse(text):
    with tempfile.NamedTemporaryFile("w", suffix=".cases", delete=False) as f:
        f.write(text)
    try:
        return run_cases.parse_file(f.name), f.name
    finally:
        os.unlink(f.name)


def command(case):
    program, argv, env = run_cases.command(case, "/tmp/t", BIN)
    return program, argv[1:], env


class Code(unittest.TestCase):
    def test_argv(self):
        table = [
            ("one line", "--- code\necho hi\n", ["-c", "echo hi"]),
            ("lines joined by newlines, none at the end",
             "--- code\nset a = 1\necho $a\n", ["-c", "set a = 1\necho $a"]),
            ("args follow the body", "--- code\necho\n--- args\nx\n-q\n",
             ["-c", "echo", "x", "-q"]),
            ("trailing separator and comments are not code",
             "--- code\necho\n\n# note\n", ["-c", "echo"]),
            ("a kept empty last line", "--- code\necho\n\\\n", ["-c", "echo\n"]),
            ("an empty body", "--- code\n--- stdout\n", ["-c", ""]),
            ("$TMP is replaced", "--- code\ncd $TMP\n", ["-c", "cd /tmp/t"]),
            ("no code: args alone", "--- args\n-n\nx.wex\n", ["-n", "x.wex"]),
        ]
        for label, body, argv in table:
            with self.subTest(label):
                cases, _ = parse("=== c\n" + body)
                self.assertEqual(command(cases[0])[1], argv)


class Defaults(unittest.TestCase):
    TEXT = ("# header\n"
            "=== defaults\n--- env\nA=1\nB=2\n--- program\n/bin/sh\n\n"
            "=== plain\n--- code\ntrue\n\n"
            "=== own\n--- program\n/bin/echo\n--- env\nB=3\nC=4\n-A\n")

    def test_applied_and_overridden(self):
        cases, _ = parse(self.TEXT)
        self.assertEqual([c.name for c in cases], ["plain", "own"])
        program, _, env = command(cases[0])
        self.assertEqual(program, "/bin/sh")
        self.assertEqual((env["A"], env["B"]), ("1", "2"))
        program, _, env = command(cases[1])
        self.assertEqual(program, "/bin/echo")
        self.assertNotIn("A", env)
        self.assertEqual((env["B"], env["C"]), ("3", "4"))

    def test_without_defaults_the_program_is_the_shell(self):
        cases, _ = parse("=== c\n--- code\ntrue\n")
        self.assertEqual(command(cases[0])[0], os.path.join(BIN, "wex"))


class Errors(unittest.TestCase):
    def test_reported_with_file_and_line(self):
        table = [
            ("=== a\n--- bogus\n", 2, "unknown section"),
            ("=== a\n--- code\necho\n--- args\n-c\nx\n", 4, "args begin with -c"),
            ("=== a\n--- args\n-c\nx\n--- code\necho\n", 2, "args begin with -c"),
            ("=== a\n--- code -n\necho\n", 2, "code takes no words"),
            ("=== a\n--- code\nx\n--- code\ny\n", 4, "a second code section"),
            ("=== a\n--- env\nA=1\n--- env\nB=1\n", 4, "a second env section"),
            ("=== a\n--- env\nA=1\nFOO\n", 4, "bad env line 'FOO'"),
            ("=== a\n\n=== defaults\n--- env\nA=1\n", 3, "defaults block must come first"),
            ("=== defaults\n=== defaults\n", 2, "defaults block must come first"),
            ("=== defaults\n--- stdout\nx\n", 2, "defaults hold only env and program"),
            ("=== defaults\n--- code\nx\n", 2, "defaults hold only env and program"),
            ("--- code\nx\n", 1, "section outside a case"),
        ]
        for text, line, message in table:
            with self.subTest(text):
                with self.assertRaises(run_cases.CaseError) as e:
                    parse(text)
                where, _, rest = str(e.exception).partition(": ")
                self.assertTrue(where.endswith(".cases:%d" % line), str(e.exception))
                self.assertIn(message, rest)

    def test_files_may_repeat(self):
        cases, _ = parse("=== a\n--- file x\n1\n--- file y\n2\n")
        self.assertEqual([f[0] for f in cases[0].files], ["x", "y"])


if __name__ == "__main__":
    unittest.main()
