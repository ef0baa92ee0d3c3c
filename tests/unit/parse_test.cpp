// The statement parser: the tree of every statement form in both dialects, the
// expression grammar, redirections, aliases with the loop trap, here documents,
// every syntax error message, reference counts and the heap after freeing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "shell/allocate.h"
#include "shell/atoms.h"
#include "shell/eval1.h"
#include "shell/hooks.h"
#include "shell/startup.h"
#include "shell/nesting.h"
#include "shell/parse.h"
#include "shell/source.h"
#include "shell/threads.h"
#include "tests/unit/parse_print.h"
#include "tests/unit/test_support.h"

namespace {

namespace fs = std::filesystem;

// Every block of this binary is counted, so a test can compare the totals.
const bool statistics_on = (heapstats = true);

class Parse : public ::testing::Test {
  public:
    shell_thread t{};
    src s{};
    std::string err_path;
    size_t err_seen = 0;

    void SetUp() override {
        ASSERT_TRUE(statistics_on);
        atoms_init();
        heap_init();
        threads_init();
        parse_init();
        set_alias_lookup_hook(no_aliases);
        t.interrupt = platform::event_create(true, false);
        t.line_counter = 1;
        err_path = test_support::scratch_path("wex_parse_" + test_support::test_name()).string();
        t.std_err =
            platform::file_open(err_path.c_str(), platform::Access_write, platform::Create_always);
        t.std_out = t.std_err;
        ASSERT_NE(t.std_err, platform::invalid_handle);
        src_init(&s, &t);
    }
    void TearDown() override {
        src_close(&s);
        set_alias_lookup_hook(no_aliases);
        platform::handle_close(t.std_err);
        platform::object_close(t.interrupt);
        fs::remove(err_path);
    }

    static word *no_aliases(const char *) { return nullptr; }

    void feed(const std::string &text, bool unix_dialect = false) {
        s.unix_dialect = unix_dialect ? 1 : 0;
        open_string_source(&s, text.data(), static_cast<uint32_t>(text.size()));
    }

    // The messages written since the last call, one per entry, without the
    // program name and location and with the line wrapping undone.
    std::vector<std::string> messages() {
        std::string all = test_support::lf(test_support::file_text(err_path));
        std::string fresh = all.substr(err_seen);
        err_seen = all.size();
        std::vector<std::string> out;
        std::istringstream lines(fresh);
        std::string line;
        while (std::getline(lines, line)) {
            size_t colon = line.find(":  ");
            if (line.rfind("wex", 0) == 0 && colon != std::string::npos)
                out.push_back(line.substr(colon + 3));
            else if (!out.empty())
                out.back() += line;
        }
        return out;
    }
    std::string message() {
        std::vector<std::string> m = messages();
        if (m.size() != 1) return "(" + std::to_string(m.size()) + " messages)";
        return m[0];
    }

    // Each input statement printed, joined by " / "; a garbled one is "!".
    std::string parse_all(const std::string &text, bool unix_dialect = false) {
        feed(text, unix_dialect);
        std::string out;
        for (int guard = 0; guard < 100000; ++guard) {
            stmt *list = parse_input_statement(&s);
            if (!list && !t.garbled) break;
            if (!out.empty()) out += " / ";
            if (t.garbled) {
                out += "!";
                resume_after_discard(&s);
                t.garbled = 0;
                t.error_reported = 0;
                continue;
            }
            out += parse_print::list(list);
            free_statement_list(list);
        }
        return out;
    }
    std::string parse(const std::string &text) { return parse_all(text); }
    std::string parse_unix(const std::string &text) { return parse_all(text, true); }

    // The first statement's message, for a text with a syntax error.
    std::string error_of(const std::string &text, bool unix_dialect = false) {
        messages();
        feed(text, unix_dialect);
        stmt *list = parse_input_statement(&s);
        EXPECT_EQ(list, nullptr) << text;
        EXPECT_TRUE(t.garbled) << text;
        free_statement_list(list);
        t.garbled = 0;
        t.error_reported = 0;
        src_close(&s);
        src_init(&s, &t);
        return message();
    }
};

struct tree_case {
    const char *input;
    const char *tree;
};

void expect_trees(Parse *p, std::initializer_list<tree_case> cases, bool unix_dialect) {
    for (const tree_case &c : cases) {
        EXPECT_EQ(p->parse_all(c.input, unix_dialect), c.tree) << "input: " << c.input;
        EXPECT_EQ(p->messages(), std::vector<std::string>{}) << "input: " << c.input;
    }
}

} // namespace

TEST_F(Parse, CommandsAndOperatorsBetweenStatements) {
    expect_trees(this,
                 {
                     {"echo hi\n", "(builtin echo hi)"},
                     {"ls -l a\n", "(cmd ls -l a)"},
                     {"a; b\n", "{(cmd a); (cmd b)}"},
                     {"a ; ; b\n", "{(cmd a); (null); (cmd b)}"},
                     {"a;\n", "(cmd a)"},
                     {"a || b && c\n", "(or (cmd a) (and (cmd b) (cmd c)))"},
                     {"a && b || c\n", "(or (and (cmd a) (cmd b)) (cmd c))"},
                     {"a | b | c\n", "(pipe (cmd a) (pipe (cmd b) (cmd c)))"},
                     {"a | & b\n", "(pipe& (cmd a) (cmd b))"},
                     {"a |& b\n", "(pipe& (cmd a) (cmd b))"},
                     {"a &\n", "(cmd a)&"},
                     {"a | b & && c\n", "(and (pipe (cmd a) (cmd b))& (cmd c))"},
                     {"a ||\n", "(or (cmd a) -)"},
                     {"(a; b)\n", "(group {(cmd a); (cmd b)})"},
                     {"(a\nb\n)\n", "(group {(cmd a); (cmd b)})"},
                     {"echo (a b) c\n", "(builtin echo ( a b ) c)"},
                     {"echo ( a | b ; c ) d\n", "(builtin echo ( a | b ; c ) d)"},
                     {"a\nb\n", "(cmd a) / (cmd b)"},
                     {"\n\n a\n", "(cmd a)"},
                 },
                 false);
}

TEST_F(Parse, RedirectionsDrivesLabelsAndComments) {
    expect_trees(this,
                 {
                     {"> f\n", "(null)[> f]"},
                     {"< in cat > out\n", "(cmd cat)[< in][> out]"},
                     {"cat >> log\n", "(cmd cat)[>> log]"},
                     {"cat >& log\n", "(cmd cat)[>& log]"},
                     {"cat >! log\n", "(cmd cat)[>! log]"},
                     {"cat >&! log\n", "(cmd cat)[>&! log]"},
                     {"cat >>& log\n", "(cmd cat)[>>& log]"},
                     {"cat >>! log\n", "(cmd cat)[>>! log]"},
                     {"cat >>&! log\n", "(cmd cat)[>>&! log]"},
                     {"cat > \"a b\"\n", "(cmd cat)[> \"a b\"]"},
                     {"> a cat > b c\n", "(cmd cat c)[> a][> b]"},
                     {"(a; b) > f\n", "(group {(cmd a); (cmd b)})[> f]"},
                     {"< x (a) > y\n", "(group (cmd a))[< x][> y]"},
                     {"c:\n", "(disk 3)"},
                     {"C:\n", "(disk 3)"},
                     {"c: foo\n", "(cmd c: foo)"},
                     {"ab:\n", "(label ab)"},
                     {"foo: echo x\n", "{(label foo); (builtin echo x)}"},
                     {"echo:\n", "(label echo)"},
                     {"echo a # comment ; b\n", "(builtin echo a)"},
                     {"echo a#b\n", "(builtin echo a#b)"},
                     {"echo #b\n", "(builtin echo #b)"},
                     {"# only a comment\necho\n", "(builtin echo)"},
                     {"a ; # c\nb\n", "(cmd a) / (cmd b)"},
                 },
                 false);
}

TEST_F(Parse, ControlStatements) {
    expect_trees(
        this,
        {
            {"if (x) then\necho a\nelse\necho b\nend\n",
             "(if <x> (builtin echo a) (builtin echo b))"},
            {"if (x == 1) echo one\n", "(if (== <x> 1) (builtin echo one) -)"},
            {"if (x) echo one > f; b\n", "{(if <x> (builtin echo one)[> f] -); (cmd b)}"},
            {"if (x);\n", "(if <x> - -)"},
            {"if (x) then\nend\n", "(if <x> - -)"},
            {"if (x) then\na\nelif (y) then\nb\nelse\nc\nend\n",
             "(if <x> (cmd a) (if <y> (cmd b) (cmd c)))"},
            {"if (x) then; a; b; end\n", "(if <x> {(null); (cmd a); (cmd b)} -)"},
            {"switch (x)\ncase 1:\na\n\n# c\ncase \"b*\":\ndefault:\nb\nend\n",
             "(switch <x> (pattern '1' (cmd a)) (pattern 'b*' -) (default (cmd b)))"},
            {"switch (x)\ncase y:\nend\n", "(switch <x> (case <y> -))"},
            {"foreach i (a b c)\necho $i\nend\n", "(foreach i [a b c] (builtin echo $i))"},
            {"foreach i (a (b c) d)\nend\n", "(foreach i [a ( b c ) d] -)"},
            {"for i = 1 to 10 by 2, 20, 5 by -1 to 1 do\necho\nend\n",
             "(for i (1 to 10 by 2) (20) (5 to 1 by (neg 1)) (builtin echo))"},
            {"while (x < 5)\n@ x++\nend\n", "(while (< <x> 5) (@ (post++ <x>)))"},
            {"repeat 3 echo hi\n", "(repeat 3 (builtin echo hi))"},
            {"repeat 0x10 a\n", "(repeat 16 (cmd a))"},
            {"repeat 3;\n", "(repeat 3 -)"},
            {"repeat\necho\nuntil (x)\n", "(repeat-until <x> (builtin echo))"},
            {"repeat a; b; until (x)\n", "(repeat-until <x> {(cmd a); (cmd b)})"},
            {"proc f(a, b c)\nreturn a + b\nend\n", "(proc f [a b c] (return (+ <a> <b>)))"},
            {"proc f()\nend\n", "(proc f [] -)"},
            {"proc f\n", "(set proc f)"},
            {"proc\n", "(set proc)"},
            {"goto done\n", "(goto done)"},
            {"break\n", "(break)"},
            {"continue outer\n", "(continue outer)"},
            {"exit\n", "(exit -)"},
            {"exit 1 + 2\n", "(exit (+ 1 2))"},
            {"return\n", "(return -)"},
            {"onintr echo hi\n", "(onintr (builtin echo hi))"},
            {"onintr\n", "(onintr -)"},
            {"time a | b\n", "(time (pipe (cmd a) (cmd b)))"},
            {"breaksw\n", "(cmd breaksw)"},
        },
        false);
}

TEST_F(Parse, NameListsAndTheSetFamily) {
    expect_trees(this,
                 {
                     {"shift\n", "(shift)"},
                     {"shift a b\n", "(shift a b)"},
                     {"unset a, b c\n", "(unset unset a b c)"},
                     {"unalias x\n", "(unset unalias x)"},
                     {"local path\n", "(unset local path)"},
                     {"unsetkey F1\n", "(unset unsetkey F1)"},
                     {"set x = a b\n", "(set set x = a b)"},
                     {"set x\n", "(set set x novalue)"},
                     {"set x =\n", "(set set x)"},
                     {"set x=5\n", "(set set x = 5)"},
                     {"set x[2] = y\n", "(set set x[2] = y)"},
                     {"set x = (a b)\n", "(set set x = a b)"},
                     {"set x = (a) (b)\n", "(set set x = ( a ) ( b ))"},
                     {"set x = ((a) b)\n", "(set set x = ( a ) b)"},
                     {"set x = a > f\n", "(set set x = a)[> f]"},
                     {"set @ = 5\n", "(set set stmtnumber = 5)"},
                     {"set\n", "(set set)"},
                     {"setenv X y\n", "(set setenv X = y)"},
                     {"setkey F1 = cls\n", "(set setkey F1 = cls)"},
                     {"alias ll ls -l\n", "(set alias ll = ls -l)"},
                     {"alias .. cd ..\n", "(set alias .. = cd ..)"},
                     {"alias\n", "(set alias)"},
                 },
                 false);
}

TEST_F(Parse, ExpressionLevels) {
    expect_trees(
        this,
        {
            {"@ x = 5\n", "(@ (= <x> 5))"},
            {"@ a = b = 1\n", "(@ (= <a> (= <b> 1)))"},
            {"@ x += 1\n", "(@ (+= <x> 1))"},
            {"@ x &= 3\n", "(@ (&= <x> 3))"},
            {"@ x |= 3\n", "(@ (|= <x> 3))"},
            {"@ x <<= 1\n", "(@ (<<= <x> 1))"},
            {"@ x >>= 1\n", "(@ (>>= <x> 1))"},
            {"@ x **= 2\n", "(@ (**= <x> 2))"},
            {"@ x //= 2\n", "(@ (//= <x> 2))"},
            {"@ x <= 1\n", "(@ (<= <x> 1))"},
            {"@ x >= 1\n", "(@ (>= <x> 1))"},
            {"@ a = b || c && d | e ^ f & g == h < i << j + k * l ** m\n",
             "(@ (= <a> (|| <b> (&& <c> (| <d> (^ <e> (& <f> (== <g> (< <h> (<< <i> (+ <j> (* "
             "<k> (** <l> <m>)))))))))))))"},
            {"@ 1 - 2 - 3\n", "(@ (- (- 1 2) 3))"},
            {"@ 8 / 4 // 2 % 3\n", "(@ (% (// (/ 8 4) 2) 3))"},
            {"@ 2 ** 3 ** 2\n", "(@ (** 2 (** 3 2)))"},
            {"@ a ? b : c ? d : e\n", "(@ (? <a> <b> (? <c> <d> <e>)))"},
            {"@ - ! ~ ++x\n", "(@ (neg (! (~ (++ <x>)))))"},
            {"@ + --x\n", "(@ (pos (-- <x>)))"},
            {"@ x++ --\n", "(@ (post-- (post++ <x>)))"},
            {"@ (1 + 2) * 3\n", "(@ (* (+ 1 2) 3))"},
            {"@ -e foo && -d $dir\n", "(@ (&& (-e foo) (-d $dir)))"},
            {"@ -S foo\n", "(@ (-S foo))"},
            {"@ x =~ \"a*\"\n", "(@ (=~p <x> a*))"},
            {"@ x !~ 'a b'\n", "(@ (!~p <x> a b))"},
            {"@ x =~ 5\n", "(@ (=~p <x> 5))"},
            {"@ x !~ y\n", "(@ (!~ <x> <y>))"},
            {"@ x =~ \"$y*\"\n", "(@ (=~ <x> \"$y*\"))"},
            {"@ f() + g(1) + h(1, 2, 3)\n", "(@ (+ (+ f() g(1)) h(1, 2, 3)))"},
            {"@ x[i + 1]\n", "(@ <x>[(+ <i> 1)])"},
            {"@ @ + 1\n", "(@ (+ <stmtnumber> 1))"},
            {"@ \"$x\" == 1\n", "(@ (== \"$x\" 1))"},
            {"@ 1e-5+2\n", "(@ (+ 1e-5 2))"},
            {"@ a / b\n", "(@ (/ <a> <b>))"},
            {"@ x = path\n", "(@ (= <x> <path>))"},
            {"@ { grep x f } && y\n", "(@ (&& (group (cmd grep x f)) <y>))"},
            {"@ {grep x f}\n", "(@ (group (cmd grep x f)))"},
            {"calc 1 + 2\n", "(calc (+ 1 2))"},
            {"if ({ a } || { b; c }) echo\n",
             "(if (|| (group (cmd a)) (group {(cmd b); (cmd c)})) (builtin echo) -)"},
        },
        false);
}

TEST_F(Parse, UnixDialect) {
    expect_trees(
        this,
        {
            {"if ($x == a) then\necho\nelse if ($y) then\necho 2\nendif\n",
             "(if (== $x a) (builtin echo) (if $y (builtin echo 2) -))"},
            {"if ($x) then\na\nelse\nb\nendif\n", "(if $x (cmd a) (cmd b))"},
            {"if ($x) then\na\nendif\n", "(if $x (cmd a) -)"},
            {"if ($x) then\na\nelse if ($y) b\nc\nendif\n",
             "(if $x (cmd a) {(if $y (cmd b) -); (cmd c)})"},
            {"switch ($x)\ncase a*:\necho\nbreaksw\ncase \"a b\":\ncase c\ndefault\nendsw\n",
             "(switch [$x] (pattern 'a*' {(builtin echo); (break)}) (pattern 'a b' -) (pattern "
             "'c' -) (default -))"},
            {"switch ( $x $y )\ncase q :\nend\n", "(switch [$x $y] (pattern 'q' -))"},
            {"@\n", "(set set)"},
            {"@ x = 1 + 2\n", "(@ (= <x> (+ 1 2)))"},
            {"@ x++\n", "(@ (post++ <x>))"},
            {"@ ++x\n", "(@ (++ <x>))"},
            {"@ x[2] = 3\n", "(@ (= <x>[2] 3))"},
            {"@ x = y / 2\n", "(@ (= <x> (// y 2)))"},
            {"@ x /= 2\n", "(@ (//= <x> 2))"},
            {"calc 1 + 2\n", "(calc (+ 1 2))"},
            {"calc x\n", "(calc x)"},
            {"calc x += 2\n", "(calc (+= <x> 2))"},
            {"if ($x =~ a*) echo\n", "(if (=~p $x a*) (builtin echo) -)"},
            {"if ($x !~ \"$y\") echo\n", "(if (!~ $x \"$y\") (builtin echo) -)"},
            {"if ($x == end) echo\n", "(if (== $x end) (builtin echo) -)"},
            {"if (strlen($x) > 2) echo\n", "(if (> strlen($x) 2) (builtin echo) -)"},
            {"echo a #b c\n", "(builtin echo a)"},
            {"#!/bin/wex\necho\n", "(builtin echo)"},
            {"set x\n", "(set set x)"},
            {"setenv X\n", "(set setenv X)"},
            {"alias x\n", "(set alias x novalue)"},
        },
        true);
}

// ---- Syntax errors --------------------------------------------------------------------

struct error_case {
    const char *input;
    const char *message;
};

TEST_F(Parse, EverySyntaxErrorMessage) {
    const error_case cases[] = {
        {"if x\n", "Couldn't find a '(' to introduce the test in an 'if' statement."},
        {"if ()\n", "Missing expression in an 'if' statement."},
        {"if (x\n", "Missing ')' after the test expression in a 'if' statement."},
        {"if (x)\n", "Couldn't find either a 'then' keyword or a single statement to be "
                     "conditionally executed in an 'if' statement."},
        {"if (x) then\necho\n", "Missing else-part or 'end' in an 'if' statement."},
        {"if (x) then\nelse\necho\n",
         "Couldn't find an 'end' to close the else-part of an 'if' statement."},
        {"if (x) then\nelif (y) then\nelse\n",
         "Couldn't find an 'end' to close the else-part of an 'if' statement."},
        {"switch x\n",
         "Couldn't find a '(' to introduce the branch expression in a 'switch' statement."},
        {"switch ()\n", "Couldn't find an suitable control expression in a 'switch' statement."},
        {"switch (x\n", "Missing ')' after the control expression in a 'switch' statement."},
        {"switch (x)\necho\n", "Couldn't find a list of cases in a 'switch' statement."},
        {"switch (x)\ncase 1:\necho\n",
         "Couldn't find an 'end' to close the case list in a 'switch' statement."},
        {"switch (x)\ncase :\nend\n", "Missing expression after the 'case' keyword."},
        {"switch (x)\ncase 1\nend\n", "Missing ':' in case clause."},
        {"switch (x)\ndefault\nend\n", "Missing ':' in case clause."},
        {"foreach (a)\n", "Missing control variable in a 'foreach' statement."},
        {"foreach i a\n",
         "Couldn't find a '(' to introduce the control list in a 'foreach' statement."},
        {"foreach i ()\n", "The wordlist to iterate over in a 'foreach' statement was empty."},
        {"foreach i (\n", "The wordlist to iterate over in a 'foreach' statement was empty."},
        {"foreach i (a\n", "Missing ')' after the control list in a 'foreach' statement."},
        {"foreach i (a)\necho\n", "Couldn't find an 'end' to close a 'foreach' statement."},
        {"foreach end (a)\n", "'end' is a reserved word and cannot be redefined."},
        {"for = 1\n", "Missing control variable name in a 'for' statement."},
        {"for i 1\n", "Missing '=' in a 'for' statement."},
        {"for i = do\n", "Missing control list in a 'for' statement."},
        {"for i = 1 to do\n", "Missing expression after a 'to' keyword."},
        {"for i = 1 by do\n", "Missing expression after a 'by' keyword."},
        {"for i = 1 to 2\n", "Missing 'do' in a 'for' statement."},
        {"for i = 1 to 2 do\necho\n", "Couldn't find an 'end' to close a 'for' statement."},
        {"for while = 1 to 2 do\n", "'while' is a reserved word and cannot be redefined."},
        {"while x\n", "Couldn't find a '(' to introduce the test in a 'while' statement."},
        {"while ()\n",
         "Couldn't find a suitable expression following the '(' in a 'while' statement."},
        {"while (x\n", "Missing ')' after the control expression in a 'while' statement."},
        {"while (x)\necho\n", "Couldn't find an 'end' to close a 'while' statement."},
        {"repeat 3\n", "Couldn't find a statement to iterate in an integer 'repeat' statement."},
        {"repeat\necho\n",
         "No 'until' keyword found to close the statement list in a 'repeat' statement."},
        {"repeat\necho\nuntil x\n",
         "Missing '(' following the 'until' keyword in a 'repeat' statement."},
        {"repeat\necho\nuntil ()\n", "Missing expression in a 'repeat' statement."},
        {"repeat\necho\nuntil (x\n",
         "Missing ')' after the control expression in a 'repeat' statement."},
        {"proc f(a\n", "Couldn't find the closing ')' to the argument list of a procedure."},
        {"proc f(a)\necho\n", "Couldn't find an 'end' to close a procedure."},
        {"proc f(a,)\n", "A name was expected after ',' in a procedure parameter declaration."},
        {"proc f(a, end)\n", "'end' is a reserved word and cannot be redefined."},
        {"proc then\n", "'then' is a reserved word and cannot be redefined."},
        {"goto\n", "Missing or illegal name in goto."},
        {"goto 'x'\n", "Missing or illegal name in goto."},
        {"goto if\n", "'if' is a reserved word and cannot be redefined."},
        {"break con\n", "'con' is a reserved word and cannot be redefined."},
        {"unset a, set\n", "'set' is a reserved word and cannot be redefined."},
        {"set x[1\n", "Missing ']' in an array reference."},
        {"set x[]\n", "Missing array index expression."},
        {"@\n", "An '@' statement requires an expression as an argument."},
        {"calc\n", "A 'calc' statement requires an expression as an argument."},
        {"@ -\n", "Missing or illegal operand after a '-' unary operator."},
        {"@ !\n", "Missing or illegal operand after a '!' unary operator."},
        {"@ ++\n", "Missing or illegal operand after a '++' unary operator."},
        {"@ x =\n", "Couldn't find an appropriate expression after the assignment operator '='."},
        {"@ x +=\n", "Couldn't find an appropriate expression after the assignment operator '+='."},
        {"@ x &=\n", "Couldn't find an appropriate expression after the assignment operator '&='."},
        {"@ x <<=\n",
         "Couldn't find an appropriate expression after the assignment operator '<<='."},
        {"@ x ?\n", "Missing middle expression in a '?:'-style conditional expression."},
        {"@ x ? 1\n", "Missing ':' in a '?:'-style conditional expression."},
        {"@ x ? 1 :\n", "Missing final expression in a '?:'-style conditional expression."},
        {"@ x ||\n", "Couldn't find an appropriate expression after the logical Or operator '||'."},
        {"@ x &&\n",
         "Couldn't find an appropriate expression after the logical And operator '&&'."},
        {"@ x |\n", "Couldn't find an appropriate expression after the bit Or operator '|'."},
        {"@ x ^ ;\n", "Couldn't find an appropriate expression after the bit Xor operator '^'."},
        {"@ x &\n", "Couldn't find an appropriate expression after the bit And operator '&'."},
        {"@ x ==\n",
         "Couldn't find an appropriate expression after the equality-testing operator '=='."},
        {"@ x =~\n",
         "Couldn't find an appropriate expression after the equality-testing operator '=~'."},
        {"@ x !~\n",
         "Couldn't find an appropriate expression after the equality-testing operator '!~'."},
        {"@ x <\n",
         "Couldn't find an appropriate expression after the relation-testing operator '<'."},
        {"@ x >=\n",
         "Couldn't find an appropriate expression after the relation-testing operator '>='."},
        {"@ x <<\n", "Couldn't find an appropriate expression after the shift operator '<<'."},
        {"@ x +\n", "Couldn't find an appropriate expression after the additive operator '+'."},
        {"@ x -\n", "Couldn't find an appropriate expression after the additive operator '-'."},
        {"@ x //\n",
         "Couldn't find an appropriate expression after the multiplicative operator '//'."},
        {"@ x **\n",
         "Couldn't find an appropriate expression after the exponentiation operator '**'."},
        {"@ -e\n", "The '-e' file system test needs a filename as an operand."},
        {"@ -d )\n", "The '-d' file system test needs a filename as an operand."},
        {"@ (\n", "Couldn't find an expression after the '('."},
        {"@ (1\n", "Couldn't find the closing ')' to a parenthesized expression."},
        {"@ { echo\n", "Missing '}' at the end of a {<statement_list>} expression."},
        {"@ x[1\n", "Missing ']' in an array reference."},
        {"@ x[]\n", "Missing array index expression."},
        {"@ f(1,)\n", "Missing expression after a ',' in a the argument list of a function call."},
        {"@ f(1\n", "Missing ')' in a function call."},
        {"@ f(1, 2\n", "Missing ')' in a function call."},
        {"echo a |\n", "Can't pipe stdout to a null statement."},
        {"echo a | ;\n", "Can't pipe stdout to a null statement."},
        {"echo >\n", "Missing operand following a '>' i/o redirection operator."},
        {"echo < ;\n", "Missing operand following a '<' i/o redirection operator."},
        {"cat << |\n", "Missing operand following a '<<' i/o redirection operator."},
        {"echo >& &&\n", "Missing operand following a '>&' i/o redirection operator."},
        {"echo >>&!\n", "Missing operand following a '>>&!' i/o redirection operator."},
        {"@ x = 1 foreach i (a)\n",
         "'foreach' appears to be the start of a new statement (it can't be part of the "
         "previous one) but there was no newline or ';' between the statements."},
        {"(echo\n", "Couldn't find a ')' to close a '( ... )'-style statement group."},
        {"echo )\n", "A right parenthesis ')' appears at the end of a statement but it does "
                     "not match any opening left parenthesis '('."},
        {", foo\n", "',' cannot be the beginning of a statement."},
        {"| foo\n", "'|' cannot be the beginning of a statement."},
        {"a && || b\n", "'||' cannot be the beginning of a statement."},
        {"# a comment", "A newline character is needed at the end of a comment."},
        {"echo hi", "A newline is needed at the end of a command line.  Hit end-of-file "
                    "instead."},
    };
    for (const error_case &c : cases)
        EXPECT_EQ(error_of(c.input), c.message) << "input: " << c.input;
}

TEST_F(Parse, UnixDialectSyntaxErrors) {
    const error_case cases[] = {
        {"switch x\n",
         "Couldn't find a '(' to introduce the branch expression in a 'switch' statement."},
        {"switch ()\n", "Couldn't find an suitable control expression in a 'switch' statement."},
        {"switch (a\n", "Missing ')' after the control expression in a 'switch' statement."},
        {"switch (a)\ncase\nendsw\n", "Missing expression after the 'case' keyword."},
        {"switch (a)\ncase b:\n", "Couldn't find an 'end' to close the case list in a 'switch' "
                                  "statement."},
        {"if ($x) then\nelse\nendsw\n",
         "Couldn't find an 'end' to close the else-part of an 'if' statement."},
        {"@ x\n", "An '@' statement requires an expression as an argument."},
        {"@ x +\n", "Couldn't find an appropriate expression after the additive operator '+'."},
        {"@ ++\n", "Missing or illegal operand after a '++' unary operator."},
        {"if ($x =~ ) echo\n",
         "Couldn't find an appropriate expression after the equality-testing operator '=~'."},
    };
    for (const error_case &c : cases)
        EXPECT_EQ(error_of(c.input, true), c.message) << "input: " << c.input;
}

TEST_F(Parse, OnlyTheFirstMessageOfAStatementAndTheRestOfTheLineIsDiscarded) {
    // The error stops parsing: the rest of the line is not read as statements.
    EXPECT_EQ(parse("@ (1 ; foreach\necho next\n"), "! / (builtin echo next)");
    EXPECT_EQ(messages(), std::vector<std::string>{
                              "Couldn't find the closing ')' to a parenthesized expression."});
    EXPECT_EQ(parse("if (x) then\nfor\necho after\n"), "! / (builtin echo after)");
    EXPECT_EQ(messages(),
              std::vector<std::string>{"Missing control variable name in a 'for' statement."});
}

TEST_F(Parse, StrayReservedWordIsLeftForTheStatementLoop) {
    feed("end\n");
    EXPECT_EQ(parse_input_statement(&s), nullptr);
    EXPECT_FALSE(t.garbled);
    ASSERT_NE(peek_token(&s), nullptr);
    EXPECT_EQ(peek_token(&s)->code, A_end);
}

// ---- Aliases --------------------------------------------------------------------------

namespace {
std::map<std::string, word *> alias_table;

word *words_of(const std::string &text) {
    word *head = nullptr, **tail = &head;
    std::istringstream in(text);
    std::string w;
    while (in >> w) {
        *tail = make_word(w.data(), static_cast<uint32_t>(w.size()));
        tail = &(*tail)->next;
    }
    return head;
}

void define_alias(const std::string &name, const std::string &text) {
    word *&slot = alias_table[name];
    free_wordlist(slot);
    slot = words_of(text);
}

word *fake_lookup(const char *name) {
    auto it = alias_table.find(name);
    if (it == alias_table.end()) return nullptr;
    word *head = nullptr, **tail = &head;
    for (const word *w = it->second; w; w = w->next) {
        *tail = make_word(word_text(w), w->length);
        tail = &(*tail)->next;
    }
    return head;
}

struct alias_fixture {
    alias_fixture(std::initializer_list<std::pair<const char *, const char *>> defs) {
        for (auto &d : defs)
            define_alias(d.first, d.second);
        set_alias_lookup_hook(fake_lookup);
    }
    ~alias_fixture() {
        for (auto &d : alias_table)
            free_wordlist(d.second);
        alias_table.clear();
    }
};
} // namespace

TEST_F(Parse, AliasesExpandAtTheStartOfEachStatement) {
    alias_fixture aliases{{"ll", "ls -l"},    {"self", "self -x"}, {"x", "y z"},      {"y", "echo"},
                          {"two", "a1 ; a2"}, {"a1", "first"},     {"rd", "cat < in"}};
    EXPECT_EQ(parse("ll foo\n"), "(cmd ls -l foo)");
    EXPECT_EQ(parse("self a\n"), "(cmd self -x a)");
    EXPECT_EQ(parse("x foo\n"), "(builtin echo z foo)");
    EXPECT_EQ(parse("two b\n"), "{(cmd first); (cmd a2 b)}");
    EXPECT_EQ(parse("a | ll\n"), "(pipe (cmd a) (cmd ls -l))");
    EXPECT_EQ(parse("rd > out\n"), "(cmd cat)[< in][> out]");
    // A label is not expanded; an argument is not a statement's first word.
    EXPECT_EQ(parse("ll: echo ll\n"), "{(label ll); (builtin echo ll)}");
    EXPECT_EQ(parse("'ll' x\n"), "(cmd 'll' x)");
    EXPECT_EQ(messages(), std::vector<std::string>{});
}

TEST_F(Parse, AliasLoopsAreTrapped) {
    alias_fixture aliases{{"a", "b"}, {"b", "a"}, {"loop", "echo ; loop"}, {"deep1", "deep2"}};
    for (const char *input : {"a\n", "loop\n"}) {
        EXPECT_EQ(error_of(input), "A loop in the alias definitions was encountered and trapped.")
            << input;
    }
    // A chain shorter than the limit expands.
    define_alias("deep2", "echo deep");
    EXPECT_EQ(parse("deep1\n"), "(builtin echo deep)");
}

// A Ctrl-Z inside an alias ends only the alias text: the check of the rest of the line
// after the trap must not expand the alias again for ever.
TEST_F(Parse, AliasLoopWithCtrlZEndsTheParseOnlyLoop) {
    alias_fixture aliases{{"a", ") \x1a" "a \x1a" "a"}};
    for (bool unix_dialect : {false, true}) {
        feed("a\necho after\n", unix_dialect);
        EXPECT_TRUE(parse_only(&t, &s));
        EXPECT_LE(messages().size(), 4u);
        src_close(&s);
        src_init(&s, &t);
    }
}

// Ctrl-Z ends a statement line but not the statement: the expression's lookahead reads on
// into a garbled line ("$:"), and the operand already taken must not be lost.
TEST_F(Parse, AnExpressionEndedByAGarbledLookaheadLeavesTheHeapAsItWas) {
    for (const char *input : {"@\x1a.\x1a\x1a\x1a\x1a**\x1a$:y", "@ .\x1a\x1a$:y\n",
                              "exit 1\x1a\x1a$:y\n", "@ x = 1 + 2\x1a\x1a$:y\n",
                              "if (1\x1a\x1a$:y) echo\n"}) {
        for (bool unix_dialect : {false, true}) {
            uint32_t count0, bytes0, count1, bytes1;
            heap_statistics(&count0, &bytes0);
            feed(input, unix_dialect);
            EXPECT_TRUE(parse_only(&t, &s));
            t.garbled = 0;
            t.error_reported = 0;
            src_close(&s);
            heap_statistics(&count1, &bytes1);
            EXPECT_EQ(count1, count0) << input << " unix " << unix_dialect;
            EXPECT_EQ(bytes1, bytes0) << input << " unix " << unix_dialect;
            src_init(&s, &t);
        }
    }
    messages();
}

// Nesting past the limit is a syntax error whichever construct nests.
TEST_F(Parse, NestingPastTheLimitIsASyntaxError) {
    const int n = max_nesting + 1;
    auto times = [](const std::string &piece, int k) {
        std::string r;
        for (int i = 0; i < k; ++i)
            r += piece;
        return r;
    };
    const std::string limit_message = "Nesting is more than " + std::to_string(max_nesting) +
                                      " levels deep.";
    for (const std::string &input :
         {times("(", n) + "echo" + times(")", n) + "\n", "true" + times(" && true", n) + "\n",
          "true" + times(" || true", n) + "\n", "true" + times(" | true", n) + "\n",
          times("if (1) ", n) + "echo\n", times("repeat 2 ", n) + "echo\n",
          "@ x = " + times("(", n) + "1" + times(")", n) + "\n", "@ x = " + times("! ", n) + "1\n",
          "@ x = " + times("f(", n) + "\n", "@ x = " + times("x[", n) + "\n",
          "@ x = " + times("1 ? 2 : ", n) + "3\n"}) {
        EXPECT_EQ(error_of(input), limit_message) << input.substr(0, 40);
    }
    // Well under the limit everything parses.
    const int k = max_nesting - 10;
    for (const std::string &input :
         {times("(", k) + "echo" + times(")", k) + "\n", "true" + times(" && true", k) + "\n",
          times("if (1) ", k) + "echo\n", "@ x = " + times("(", k) + "1" + times(")", k) + "\n"}) {
        feed(input);
        stmt *list = parse_input_statement(&s);
        EXPECT_NE(list, nullptr) << input.substr(0, 40);
        EXPECT_FALSE(t.garbled) << input.substr(0, 40);
        free_statement_list(list);
        src_close(&s);
        src_init(&s, &t);
    }
    EXPECT_EQ(messages(), std::vector<std::string>{});
}

TEST_F(Parse, AliasChainOfNineteenExpandsAndTwentyIsTrapped) {
    alias_fixture aliases{};
    for (int i = 0; i < 19; ++i)
        define_alias("c" + std::to_string(i), "c" + std::to_string(i + 1));
    define_alias("c19", "echo end19");
    EXPECT_EQ(parse("c0\n"), "(builtin echo end19)");
    define_alias("c19", "c20");
    define_alias("c20", "echo end20");
    EXPECT_EQ(error_of("c0\n"), "A loop in the alias definitions was encountered and trapped.");
}

// ---- Here documents -------------------------------------------------------------------

TEST_F(Parse, HereDocuments) {
    expect_trees(
        this,
        {
            {"cat << EOF\nline $x\n'q'\n\nEOF\necho\n",
             "(cmd cat)[<< 1 line $x|'q'||] / (builtin echo)"},
            {"cat << 'EOF'\n$x\nEOF\n", "(cmd cat)[<< 1' $x|]"},
            {"cat << \"E\"OF\n$x\nEOF\n", "(cmd cat)[<< 1' $x|]"},
            {"cat << ^E\n$x\nE\n", "(cmd cat)[<< 1' $x|]"},
            {"cat << A; cat << B\na1\nA\nb1\nB\n", "{(cmd cat)[<< 1 a1|]; (cmd cat)[<< 2 b1|]}"},
            {"cat << A | cat << B\nA\nb1\nB\n", "(pipe (cmd cat)[<< 1 ] (cmd cat)[<< 2 b1|])"},
            {"if (x) then\ncat << E\nend\nbody\nE\n", "(if <x> (cmd cat)[<< 1 body|] -)"},
            {"@ { cat << E }\nbody\nE\n", "(@ (group (cmd cat)[<< 1 body|]))"},
            {"cat << E\n E\nE \nE\n", "(cmd cat)[<< 1  E|E |]"},
            {"cat << E\na\n", "(cmd cat)[<< 1 a|]"},
        },
        false);
}

TEST_F(Parse, HereDocumentLinesWithSubstitutionsEscapeTheirQuotes) {
    feed("cat << E\nsay \"$x\" 'y'\nplain \"q\"\nE\n");
    stmt *list = parse_input_statement(&s);
    ASSERT_NE(list, nullptr);
    auto *body = static_cast<word *>(list->redirections->operand);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(parse_print::text_of(body), "say ^\"$x^\" ^'y^'");
    EXPECT_TRUE(body->type & W_subst);
    word *plain = body->next->next;
    EXPECT_EQ(parse_print::text_of(plain), "plain \"q\"");
    EXPECT_EQ(plain->type, T_word);
    free_statement_list(list);

    feed("cat << 'E'\nsay \"$x\"\nE\n");
    list = parse_input_statement(&s);
    ASSERT_NE(list, nullptr);
    body = static_cast<word *>(list->redirections->operand);
    EXPECT_EQ(parse_print::text_of(body), "say \"$x\"");
    EXPECT_EQ(body->type, T_word);
    free_statement_list(list);
}

// ---- Records --------------------------------------------------------------------------

TEST_F(Parse, NodesRecordLineDialectAndNumber) {
    t.statement_number = 8;
    feed("a\n\nif (x) then\nb\nend\n");
    stmt *first = parse_input_statement(&s);
    stmt *second = parse_input_statement(&s);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->line, 1u);
    EXPECT_EQ(second->line, 3u);
    EXPECT_EQ(node_cast<stmt_if>(second)->then_part->line, 4u);
    EXPECT_EQ(first->dialect, 0u);
    // Reading its line advanced the counter from 8 to 9: the node keeps its own number.
    EXPECT_EQ(first->statement_number, 8u);
    free_statement_list(first);
    free_statement_list(second);
    feed("a\n", true);
    first = parse_input_statement(&s);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->dialect, 1u);
    free_statement_list(first);
}

TEST_F(Parse, SharedNodesLiveUntilTheLastReference) {
    uint32_t count0, bytes0, count1, bytes1;
    heap_statistics(&count0, &bytes0);
    feed("cat < in | b > out\n");
    stmt *pipe = parse_input_statement(&s);
    ASSERT_NE(pipe, nullptr);
    stmt *left = node_cast<stmt_binary>(pipe)->left;
    redirection *r = left->redirections;
    acquire_statement(left);
    acquire_redirection(r);
    free_statement_list(pipe);
    // The stage and its redirection are still held.
    EXPECT_EQ(node_kind_of(left), N_command);
    EXPECT_EQ(r->op, A_lt);
    EXPECT_EQ(parse_print::statement(left), "(cmd cat)[< in]");
    release_statement(left);
    EXPECT_EQ(r->op, A_lt);
    free_object(r); // the redirection rule drops the last reference
    src_close(&s);
    heap_statistics(&count1, &bytes1);
    EXPECT_EQ(count1, count0);
    EXPECT_EQ(bytes1, bytes0);
}

// The kind table is the only list of kinds: free_object must release a node of every row
// through the parser's rule.
TEST_F(Parse, FreeObjectKnowsEveryStatementKind) {
    platform::handle saved = root_thread.std_err;
    root_thread.std_err = t.std_err;
    uint32_t count0, bytes0, count1, bytes1;
    heap_statistics(&count0, &bytes0);
    for (node_kind kind : node_kinds) {
        SCOPED_TRACE(kind);
        ASSERT_GE(node_record_size(kind), sizeof(stmt));
        auto *n = static_cast<stmt *>(heap_alloc_wait(node_record_size(kind)));
        shared_init(&n->shared, kind);
        free_object(n);
        EXPECT_EQ(messages(), std::vector<std::string>{});
        heap_statistics(&count1, &bytes1);
        EXPECT_EQ(count1, count0);
        EXPECT_EQ(bytes1, bytes0);
    }
    root_thread.std_err = saved;
}

TEST_F(Parse, ParseExpressionAndTheAcceptOperations) {
    feed("@ 1 + 2 ) a = b c d <<= e\n");
    set_level(&s, L_tokens);
    EXPECT_TRUE(accept_token(&s, A_at));
    expr *e = parse_expression(&s);
    EXPECT_EQ(parse_print::expression(e), "(+ 1 2)");
    free_object(e);
    EXPECT_FALSE(accept_token(&s, A_lparen));
    EXPECT_TRUE(accept_token(&s, A_rparen));
    // a = : the pair is taken whole, or nothing is taken.
    EXPECT_FALSE(accept_pair(&s, TK_word, A_plus));
    EXPECT_EQ(peek_token(&s)->code, TK_word);
    EXPECT_TRUE(accept_pair(&s, TK_word, A_equals));
    // b c : b is taken because no '=' follows it.
    EXPECT_TRUE(accept_unless(&s, TK_word, A_equals));
    EXPECT_EQ(std::string(token_text(peek_token(&s))), "c");
    token *c = next_token(&s);
    push_back_token(&s, c);
    EXPECT_EQ(std::string(token_text(peek_token(&s))), "c");
    drop_token(&s);
    drop_token(&s);
    // <<= arrives as "<<" then "=": not a shift.
    EXPECT_FALSE(accept_unless(&s, A_shl, A_equals));
    EXPECT_TRUE(accept_pair(&s, A_shl, A_equals));
}

TEST_F(Parse, ParsingAndFreingALargeScriptLeavesTheHeapAsItWas) {
    const char *block = "echo hi > out; ls -l | more &\n"
                        "if (x == 1) then\n  a\nelif (y) then\n  b\nelse\n  c\nend\n"
                        "foreach i (a b c)\n  echo $i\nend\n"
                        "for i = 1 to 10 by 2 do\n  @ s += i\nend\n"
                        "while (x < 5)\n  @ x++\nend\n"
                        "switch (x)\ncase 1:\n  a\ndefault:\n  b\nend\n"
                        "repeat 3 echo\nrepeat\n a\nuntil (x)\n"
                        "proc f(a, b)\n  return a + f(b, 1) + x[2]\nend\n"
                        "set x = (a b); unset x; shift; alias l ls; goto done\n"
                        "done: @ y = -e foo ? { grep a b } : 3 ** 2\n"
                        "cat << EOF\nline $x\nEOF\n"
                        "(a; b) >& err\n"
                        "@ x =~ \"a*\" && x !~ y\n"
                        "@ (1 +\n" // a syntax error
                        "c:\n";
    std::string script;
    for (int i = 0; i < 200; ++i)
        script += block;
    uint32_t count0, bytes0, count1, bytes1;
    heap_statistics(&count0, &bytes0);
    std::string trees = parse(script);
    EXPECT_NE(trees.find("(disk 3)"), std::string::npos);
    EXPECT_EQ(messages().size(), 200u);
    src_close(&s);
    heap_statistics(&count1, &bytes1);
    EXPECT_EQ(count1, count0);
    EXPECT_EQ(bytes1, bytes0);
    src_init(&s, &t);
}

// ---- The statement loop ---------------------------------------------------------------

TEST_F(Parse, InterpretWithoutExecutionReportsEveryErrorAndStopsAtExit) {
    bool saved = startup.options.no_execution;
    startup.options.no_execution = true;
    feed("echo a\nif x\necho b\nend\nelse\ncase\nuntil\nelif\nexit\nfor\n");
    EXPECT_TRUE(interpret(&t, &s));
    startup.options.no_execution = saved;
    EXPECT_EQ(messages(),
              (std::vector<std::string>{
                  "Couldn't find a '(' to introduce the test in an 'if' statement.",
                  "The 'end' reserved word can only be used to end a list of statements "
                  "inside an 'if', 'switch', 'foreach', 'for', 'while', 'repeat' or 'proc' "
                  "structure.",
                  "The 'else' reserved word can only be used inside an 'if' statement.",
                  "The 'case' and 'default' reserved words can only be used inside a 'switch' "
                  "structure.",
                  "The 'until' reserved word can only be used inside a 'repeat' structure.",
                  "The 'elif' reserved word can only be used inside an 'if' statement.",
              }));
    EXPECT_FALSE(t.garbled);
    EXPECT_FALSE(t.error_reported);
}

TEST_F(Parse, InterpretStopsAScriptAtItsFirstErrorUnlessErrorsAreIgnored) {
    bool saved = startup.options.no_execution;
    startup.options.no_execution = false;
    feed("echo a\nif x\nforeach\n");
    EXPECT_FALSE(interpret(&t, &s));
    EXPECT_EQ(messages(), std::vector<std::string>{
                              "Couldn't find a '(' to introduce the test in an 'if' statement."});
    src_close(&s);
    src_init(&s, &t);
    t.ignoreerrors = 1;
    t.garbled = 0;
    t.error_reported = 0;
    // The statement after the errors runs: its output goes to a file of its own.
    std::string out_path = err_path + ".out";
    platform::handle saved_out = t.std_out;
    t.std_out =
        platform::file_open(out_path.c_str(), platform::Access_write, platform::Create_always);
    ASSERT_NE(t.std_out, platform::invalid_handle);
    feed("if x\nforeach\necho b\n");
    EXPECT_TRUE(interpret(&t, &s));
    startup.options.no_execution = saved;
    platform::handle_close(t.std_out);
    t.std_out = saved_out;
    EXPECT_EQ(messages(), (std::vector<std::string>{
                              "Couldn't find a '(' to introduce the test in an 'if' statement.",
                              "Missing control variable in a 'foreach' statement."}));
    EXPECT_EQ(test_support::file_text(out_path), "b" + std::string(platform::line_end));
    std::remove(out_path.c_str());
}
