#!/usr/bin/env python3
"""Writes a script of mixed statements for the parser benchmark.

Usage: gen_parse.py DIALECT LINES OUTPUT

DIALECT is wex, bash or sh (a POSIX script for dash). The three scripts hold
the same statements, each in its own shell's syntax: simple commands with
redirections and pipelines, if/else, loops, case/switch, assignments with
arithmetic, functions and here documents, repeated until LINES lines are
written.
"""

import sys

BLOCKS = {
    "wex": [
        "echo hello world > out.txt; ls -l | sort &",
        "if ($x == 1) then",
        "    echo one",
        "else",
        "    echo other >> log.txt",
        "end",
        "foreach i (a b c d)",
        "    echo $i",
        "end",
        "@ n = 0",
        "while ($n < 10)",
        "    @ n = $n + 1",
        "end",
        "switch ($x)",
        "case 1:",
        "    echo one",
        "default:",
        "    echo many",
        "end",
        "set list = (alpha beta gamma)",
        "proc f(a, b)",
        "    return $a * 2 + $b",
        "end",
        "cat << EOF",
        "some text $x",
        "EOF",
        "grep -v foo < in.txt | wc -l > count.txt",
        "# a comment line",
    ],
    "bash": [
        "echo hello world > out.txt; ls -l | sort &",
        "if [ \"$x\" = 1 ]; then",
        "    echo one",
        "else",
        "    echo other >> log.txt",
        "fi",
        "for i in a b c d; do",
        "    echo $i",
        "done",
        "n=0",
        "while (( n < 10 )); do",
        "    n=$((n + 1))",
        "done",
        "case $x in",
        "1)",
        "    echo one ;;",
        "*)",
        "    echo many ;;",
        "esac",
        "list=(alpha beta gamma)",
        "f() {",
        "    return $(( $1 * 2 + $2 ))",
        "}",
        "cat << EOF",
        "some text $x",
        "EOF",
        "grep -v foo < in.txt | wc -l > count.txt",
        "# a comment line",
    ],
    "sh": [
        "echo hello world > out.txt; ls -l | sort &",
        "if [ \"$x\" = 1 ]; then",
        "    echo one",
        "else",
        "    echo other >> log.txt",
        "fi",
        "for i in a b c d; do",
        "    echo $i",
        "done",
        "n=0",
        "while [ $n -lt 10 ]; do",
        "    n=$((n + 1))",
        "done",
        "case $x in",
        "1)",
        "    echo one ;;",
        "*)",
        "    echo many ;;",
        "esac",
        "list='alpha beta gamma'",
        "f() {",
        "    return $(( $1 * 2 + $2 ))",
        "}",
        "cat << EOF",
        "some text $x",
        "EOF",
        "grep -v foo < in.txt | wc -l > count.txt",
        "# a comment line",
    ],
}


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in BLOCKS:
        sys.exit(__doc__)
    block = BLOCKS[sys.argv[1]]
    lines = int(sys.argv[2])
    with open(sys.argv[3], "w") as out:
        written = 0
        while written + len(block) <= lines:
            out.write("\n".join(block) + "\n")
            written += len(block)
        # Fill up with simple commands so every script has exactly LINES lines.
        while written < lines:
            out.write("echo filler %d\n" % written)
            written += 1


if __name__ == "__main__":
    main()
