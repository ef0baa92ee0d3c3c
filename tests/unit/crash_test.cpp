// Error messages, the trace, the formatter, the crash path and the report it writes.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "console/console.h"
#include "shell/allocate.h"
#include "shell/builtin.h"
#include "shell/crash.h"
#include "shell/history.h"
#include "shell/hooks.h"
#include "shell/status_codes.h"
#include "shell/startup.h"
#include "shell/threads.h"
#include "shell/variable.h"
#include "tests/unit/test_support.h"

namespace {

namespace fs = std::filesystem;

using test_support::read_all;

std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Message text with its wrapping undone: a line that ends in a blank was broken there.
std::string unwrapped(const std::string &text) {
    std::string joined;
    for (const std::string &line : split_lines(text)) {
        bool continues = !line.empty() && line.back() == ' ';
        joined += line + (continues ? "" : "\n");
    }
    return joined;
}

// A thread record whose standard error is a pipe the test reads back.
class CrashTest : public ::testing::Test {
  protected:
    void SetUp() override {
        startup.program_short_name = "wex";
        startup.options.no_trace = false;
        no_trace = false;
        t = std::make_unique<shell_thread>();
        ASSERT_TRUE(platform::pipe_create(&read_end, &write_end));
        t->std_err = write_end;
        t->std_out = platform::invalid_handle;
        t->interrupt = platform::event_create(true, false);
        ASSERT_NE(t->interrupt, nullptr);
        t->line_counter = 1;
        t->precision = 6;
    }

    void TearDown() override {
        while (t->calls)
            pop_frame(t.get(), t->calls);
        for (source_name *s : sources)
            source_name_release(s);
        sources.clear();
        if (write_end != platform::invalid_handle) platform::handle_close(write_end);
        platform::handle_close(read_end);
        read_end = platform::invalid_handle;
        platform::object_close(t->interrupt);
        t->interrupt = nullptr;
        startup.program_short_name = "wex";
        no_trace = false;
    }

    // Everything written so far; the pipe is closed for writing.
    std::string output() {
        platform::handle_close(write_end);
        write_end = platform::invalid_handle;
        t->std_err = platform::invalid_handle;
        return read_all(read_end);
    }

    source_name *source(const char *name) {
        source_name *s = new_source_name(name, uint32_t(strlen(name)));
        EXPECT_NE(s, nullptr);
        sources.push_back(s);
        return s;
    }

    // The statement just read from line `line` of the thread's input.
    void at_line(source_name *s, uint32_t line, uint32_t counter) {
        set_running_position(t.get(), s, line);
        t->line_counter = counter;
    }

    std::unique_ptr<shell_thread> t;
    platform::handle read_end = platform::invalid_handle, write_end = platform::invalid_handle;
    std::vector<source_name *> sources;
};

// ---- Message line ---------------------------------------------------------------------

struct location_case {
    const char *what;
    bool interactive;
    const char *source; // null: none
    uint32_t line, counter;
    const char *expected;
};

TEST_F(CrashTest, MessageLineLocation) {
    const location_case cases[] = {
        {"typed at the prompt", true, nullptr, 5, 6, "wex:  Bad thing 7.\n"},
        {"line 3 of a script", false, "s.wex", 3, 4, "wex(s.wex:line 3):  Bad thing 7.\n"},
        {"script statement read earlier", false, "s.wex", 2, 9,
         "wex(s.wex:line 2):  Bad thing 7.\n"},
        {"procedure body run from the prompt", true, nullptr, 2, 6, "wex(line 2):  Bad thing 7.\n"},
        {"piped input, nothing recorded", false, nullptr, 0, 4, "wex(line 3):  Bad thing 7.\n"},
        {"piped input on its first line", false, nullptr, 0, 1, "wex:  Bad thing 7.\n"},
        {"prompt, nothing recorded", true, nullptr, 0, 4, "wex:  Bad thing 7.\n"},
    };
    for (const location_case &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        t->interactive = c.interactive;
        at_line(c.source ? source(c.source) : nullptr, c.line, c.counter);
        shell_error(t.get(), "Bad thing %d.", 7);
        EXPECT_EQ(output(), c.expected);
    }
}

TEST_F(CrashTest, SecondErrorSilentUnlessVerbose) {
    t->interactive = true;
    shell_error(t.get(), "first");
    EXPECT_TRUE(t->error_reported);
    shell_error(t.get(), "second");
    t->verbose = 1;
    shell_error(t.get(), "third");
    EXPECT_EQ(output(), "wex:  first\nwex:  third\n");
}

TEST_F(CrashTest, SilentThreadReportsNothingAndStaysUnmarked) {
    t->silent = 1;
    shell_error(t.get(), "hidden");
    EXPECT_FALSE(t->error_reported);
    EXPECT_EQ(output(), "");
}

TEST_F(CrashTest, InterruptedThreadPrintsNothingButIsMarked) {
    platform::event_set(t->interrupt);
    shell_error(t.get(), "after Ctrl-C");
    EXPECT_TRUE(t->error_reported);
    EXPECT_EQ(output(), "");
}

TEST_F(CrashTest, LongMessageBreaksAfterABlankAtEighty) {
    std::string xs(70, 'x'), ys(20, 'y');
    shell_error(t.get(), "%s %s", xs.c_str(), ys.c_str());
    // "wex:  " and 70 x and the blank make 77 columns; the y's do not fit after them.
    EXPECT_EQ(output(), "wex:  " + xs + " \n" + ys + "\n");
}

TEST_F(CrashTest, WordWiderThanTheLineIsWrittenWhole) {
    std::string zs(100, 'z');
    shell_error(t.get(), "%s end", zs.c_str());
    // The long word takes a line of its own, and what follows starts the next one.
    EXPECT_EQ(output(), "wex:  \n" + zs + " \nend\n");
}

TEST_F(CrashTest, NewlineInMessageContinuesAtLeftMargin) {
    shell_error(t.get(), "Incorrect usage.\nCorrect usage is:  %s%s", "cd", " [dir]");
    t->verbose = 1;
    shell_error(t.get(), "Ends in its own line end.\n");
    EXPECT_EQ(output(), "wex:  Incorrect usage.\nCorrect usage is:  cd [dir]\n"
                        "wex:  Ends in its own line end.\n");
}

TEST_F(CrashTest, WideProgramNameStandsOnItsOwnLine) {
    startup.program_short_name = std::string(90, 'p');
    shell_error(t.get(), "oops");
    EXPECT_EQ(output(), std::string(90, 'p') + "\n:  oops\n");
}

TEST_F(CrashTest, WideSourceNameStandsOnItsOwnLine) {
    std::string name(100, 's');
    at_line(source(name.c_str()), 3, 4);
    shell_error(t.get(), "oops");
    EXPECT_EQ(output(), "wex(\n" + name + ":\nline 3):  oops\n");
}

TEST_F(CrashTest, FormatMessageWrapsWithoutAddingALineEnd) {
    std::string xs(78, 'x');
    auto write = [&](const char *format, ...) {
        va_list args;
        va_start(args, format);
        format_message(write_end, t.get(), format, args);
        va_end(args);
    };
    write("%s ab cd", xs.c_str());
    EXPECT_EQ(output(), xs + " \nab cd");
}

// ---- Trace ----------------------------------------------------------------------------

TEST_F(CrashTest, ProcCallLines) {
    t->interactive = true;
    at_line(nullptr, 1, 2);
    source_name *lib = source("lib.wex");
    frame_value values[] = {{Fv_int, 1, 0, nullptr}, {Fv_string, 0, 0, "x"}};
    call_frame *f = push_frame(ProcCall, t.get(), t.get());
    ASSERT_NE(f, nullptr);
    f->name = "p";
    f->defined = {lib, 4};
    f->values = values;
    f->value_count = 2;
    write_trace(t.get(), write_end);
    f->value_count = 0;
    f->values = nullptr;
    f->defined = {nullptr, 2};
    write_trace(t.get(), write_end);
    EXPECT_EQ(output(), "> in p( 1, \"x\" ) defined at lib.wex:line 4\n"
                        "> in p( ) defined at line 2\n");
}

TEST_F(CrashTest, ProcCallValueForms) {
    t->interactive = true;
    at_line(nullptr, 1, 2);
    frame_value values[] = {{Fv_float, 0, 2.5, nullptr},
                            {Fv_int, -12, 0, nullptr},
                            {Fv_float, 0, 1e13, nullptr},
                            {Fv_string, 0, 0, "a b"}};
    call_frame *f = push_frame(ProcCall, t.get(), t.get());
    ASSERT_NE(f, nullptr);
    f->name = "q";
    f->defined = {nullptr, 1};
    f->values = values;
    f->value_count = 4;
    write_trace(t.get(), write_end);
    t->precision = 2;
    f->value_count = 1;
    write_trace(t.get(), write_end);
    EXPECT_EQ(output(), "> in q( 2.500000, -12, 1.00000000e+13, \"a b\" ) defined at line 1\n"
                        "> in q( 2.50 ) defined at line 1\n");
}

TEST_F(CrashTest, TraceLineOfEachKind) {
    t->interactive = true;
    at_line(nullptr, 1, 2);
    source_name *s = source("s.wex");
    char a[] = "a", bc[] = "b c";
    word second{T_word, 3, nullptr, bc};
    word first{T_word, 1, &second, a};
    struct kind_case {
        frame_kind kind;
        const char *name, *text;
        word *args;
        position defined;
        const char *expected;
    } cases[] = {
        {ScriptCall, "s.wex", nullptr, &first, {}, "> in s.wex a b c"},
        {ScriptCall, "s.wex", nullptr, nullptr, {}, "> in s.wex"},
        {BackQuoteCmd, nullptr, "ls -l", nullptr, {}, "> in `ls -l`"},
        {EvalCommand, nullptr, "echo hi", nullptr, {}, "> in eval echo hi"},
        {OnInterrupt, nullptr, nullptr, nullptr, {s, 7}, "> in s.wex:line 7: onintr"},
        {OnInterrupt, nullptr, nullptr, nullptr, {nullptr, 3}, "> in line 3: onintr"},
        {HereDocument, nullptr, nullptr, nullptr, {}, "> in inline I/O 'here' document"},
        {BackgroundStmt, nullptr, nullptr, nullptr, {}, "> in background statement"},
        {PipelineStage, nullptr, nullptr, nullptr, {}, "> in pipeline stage"},
        {SourceCmd, "f.wex", nullptr, &first, {}, "> in source f.wex a b c"},
    };
    std::string expected;
    for (const kind_case &c : cases) {
        call_frame *f = push_frame(c.kind, t.get(), t.get());
        ASSERT_NE(f, nullptr);
        f->name = c.name;
        f->text = c.text;
        f->args = c.args;
        f->defined = c.defined;
        write_trace(t.get(), write_end);
        pop_frame(t.get(), f);
        expected += std::string(c.expected) + "\n";
    }
    EXPECT_EQ(output(), expected);
}

TEST_F(CrashTest, FramesInnermostFirstAndPopped) {
    t->interactive = true;
    at_line(nullptr, 1, 2);
    call_frame *outer = push_frame(PipelineStage, t.get(), t.get());
    call_frame *inner = push_frame(BackgroundStmt, t.get(), t.get());
    ASSERT_NE(outer, nullptr);
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(t->calls, inner);
    EXPECT_EQ(inner->next, outer);
    shell_error(t.get(), "nested");
    pop_frame(t.get(), inner);
    EXPECT_EQ(t->calls, outer);
    pop_frame(t.get(), outer);
    EXPECT_EQ(t->calls, nullptr);
    t->error_reported = 0;
    shell_error(t.get(), "flat");
    EXPECT_EQ(output(), "wex:  nested\n> in background statement\n> in pipeline stage\n"
                        "wex:  flat\n");
}

TEST_F(CrashTest, FrameHoldsAReferenceToTheCallerSource) {
    source_name *s = source("held.wex");
    uint32_t before = s->shared.references;
    at_line(s, 5, 6);
    call_frame *f = push_frame(ScriptCall, t.get(), t.get());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->caller.source, s);
    EXPECT_EQ(f->caller.line, 5u);
    EXPECT_EQ(s->shared.references, before + 1);
    pop_frame(t.get(), f);
    EXPECT_EQ(s->shared.references, before);
}

struct caller_case {
    const char *what;
    bool interactive;
    const char *source;
    uint32_t line, counter;
    const char *expected; // the "called from" line or ""
};

TEST_F(CrashTest, CalledFromLine) {
    const caller_case cases[] = {
        {"statement just typed", true, nullptr, 5, 6, ""},
        {"earlier statement at the prompt", true, nullptr, 2, 6, "< called from line 2\n"},
        {"from a script, even on the line just read", true, "s.wex", 5, 6,
         "< called from s.wex:line 5\n"},
        {"no line recorded", false, nullptr, 0, 6, ""},
        {"piped input, line just read", false, nullptr, 5, 6, "< called from line 5\n"},
    };
    for (const caller_case &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        t->interactive = c.interactive;
        at_line(c.source ? source(c.source) : nullptr, c.line, c.counter);
        call_frame *f = push_frame(EvalCommand, t.get(), t.get());
        ASSERT_NE(f, nullptr);
        f->text = "x";
        write_trace(t.get(), write_end);
        EXPECT_EQ(output(), std::string("> in eval x\n") + c.expected);
    }
}

TEST_F(CrashTest, CallerPositionComesFromTheCallingThread) {
    shell_thread parent{};
    parent.line_counter = 9;
    set_running_position(&parent, nullptr, 8);
    t->line_counter = 3;
    call_frame *f = push_frame(PipelineStage, &parent, t.get());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(parent.calls, nullptr);
    write_trace(t.get(), write_end);
    EXPECT_EQ(output(), "> in pipeline stage\n< called from line 8\n");
}

TEST_F(CrashTest, TraceBreaksOnlyOutsideQuotes) {
    t->interactive = true;
    at_line(nullptr, 1, 2);
    // "> in eval echo " and 60 a's end at column 75; the blanks inside the quotes would
    // fit within 80 but may not be used.
    std::string as(60, 'a');
    std::string single = "echo " + as + " 'b c d e f' tail";
    std::string dbl = "echo " + as + " \"it's a b\" tail";
    call_frame *f = push_frame(EvalCommand, t.get(), t.get());
    ASSERT_NE(f, nullptr);
    f->text = single.c_str();
    write_trace(t.get(), write_end);
    f->text = dbl.c_str();
    write_trace(t.get(), write_end);
    EXPECT_EQ(output(), "> in eval echo " + as + "\n  'b c d e f' tail\n" + "> in eval echo " + as +
                            "\n  \"it's a b\" tail\n");
}

TEST_F(CrashTest, LongTraceContinuationsIndentTwoBlanks) {
    t->interactive = true;
    at_line(nullptr, 1, 2);
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += (i ? " word" : "word") + std::to_string(i);
    call_frame *f = push_frame(EvalCommand, t.get(), t.get());
    ASSERT_NE(f, nullptr);
    f->text = text.c_str();
    write_trace(t.get(), write_end);
    std::vector<std::string> lines = split_lines(output());
    ASSERT_GE(lines.size(), 3u);
    std::string joined = lines[0];
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_LE(lines[i].size(), 80u) << lines[i];
        if (i > 0) {
            EXPECT_EQ(lines[i].substr(0, 2), "  ") << lines[i];
            EXPECT_NE(lines[i][2], ' ') << lines[i];
            joined += " " + lines[i].substr(2);
        }
    }
    EXPECT_EQ(joined, "> in eval " + text);
}

TEST_F(CrashTest, OptionTPushesNothing) {
    t->interactive = true;
    for (bool *flag : {&no_trace, &startup.options.no_trace}) {
        *flag = true;
        call_frame *f = push_frame(EvalCommand, t.get(), t.get());
        EXPECT_EQ(f, nullptr);
        EXPECT_EQ(t->calls, nullptr);
        pop_frame(t.get(), f);
        t->error_reported = 0;
        shell_error(t.get(), "inside");
        *flag = false;
    }
    EXPECT_EQ(output(), "wex:  inside\nwex:  inside\n");
}

// ---- Formatter ----------------------------------------------------------------------------

TEST(Formatter, Conversions) {
    int object = 0;
    char pointer_text[32];
    snprintf(pointer_text, sizeof pointer_text, "%0*llX",
             reinterpret_cast<uintptr_t>(&object) > 0xFFFFFFFFu ? 16 : 8,
             static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(&object)));
    struct conversion_case {
        std::string expected;
        std::string (*make)(const void *p);
    };
    auto fmt = [](const char *format, auto... args) {
        char buffer[256];
        size_t n = format_to(buffer, sizeof buffer, format, args...);
        EXPECT_EQ(n, strlen(buffer));
        return std::string(buffer);
    };
    EXPECT_EQ(fmt("%x", 0x1Fu), "001F");
    EXPECT_EQ(fmt("%x", 0xFFFFu), "FFFF");
    EXPECT_EQ(fmt("%x", 0x12345u), "00012345");
    EXPECT_EQ(fmt("%X", 0x1Fu), "0000001F");
    EXPECT_EQ(fmt("%X", 0xDEADBEEFu), "DEADBEEF");
    EXPECT_EQ(fmt("%*", static_cast<const void *>(&object)), pointer_text);
    EXPECT_EQ(fmt("%u", 4294967295u), "4294967295");
    EXPECT_EQ(fmt("%d", -42), "-42");
    EXPECT_EQ(fmt("%d", 0), "0");
    EXPECT_EQ(fmt("%ld", -5000000000L), "-5000000000");
    EXPECT_EQ(fmt("%lu", 5000000000UL), "5000000000");
    EXPECT_EQ(fmt("%c%c", 'o', 'k'), "ok");
    EXPECT_EQ(fmt("100%%"), "100%");
    EXPECT_EQ(fmt("'%s' and %s", "name", static_cast<const char *>(nullptr)), "'name' and (null)");
    EXPECT_EQ(fmt("%q stays"), "%q stays");
    EXPECT_EQ(fmt("ends in %"), "ends in %");
    EXPECT_EQ(fmt("%s=%d (%x)", "n", 10, 10u), "n=10 (000A)");
}

TEST(Formatter, TruncatesToTheBuffer) {
    char buffer[8];
    memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(format_to(buffer, sizeof buffer, "%s-%d", "abcdef", 123), 7u);
    EXPECT_STREQ(buffer, "abcdef-");
    char none[1] = {'#'};
    EXPECT_EQ(format_to(none, sizeof none, "xyz"), 0u);
    EXPECT_EQ(none[0], 0);
}

TEST(Formatter, FaultDump) {
    platform::fault_info info{};
    info.code = platform::Exception_access_violation;
    info.thread_id = 42;
    info.address = 0x7FFF12345678u;
    info.signal_number = 11;
    info.register_count = 5;
    info.registers[0] = {"Rax", 1};
    info.registers[1] = {"Rbx", 0xFFFFFFFFu};
    info.registers[2] = {"Rip", 0x401000};
    info.registers[3] = {"Rsp", 0x7FFD00001234u};
    info.registers[4] = {"Eflags", 0x246};
    char buffer[1024];
    format_to(buffer, sizeof buffer, "Exception condition:  %s\n%E", "Access Violation", &info);
    EXPECT_STREQ(buffer, "Exception condition:  Access Violation\n"
                         "   ThreadID = 42     ExceptionNum  = C0000005     ContextFlags = 000B\n"
                         "   ExceptionAddress = 00007FFF12345678\n"
                         "   Rax = 00000001    Rbx = FFFFFFFF    Rip = 00401000\n"
                         "   Rsp = 00007FFD00001234    Eflags = 00000246\n");
}

// ---- Floating-point messages -------------------------------------------------------------

TEST_F(CrashTest, FloatExceptionMessages) {
    struct float_case {
        uint32_t code;
        const char *message; // null: not a floating-point code
    } cases[] = {
        {platform::Exception_flt_denormal_operand,
         "Internal C shell error:  A denormal floating point operand exception was "
         "encountered."},
        {platform::Exception_flt_divide_by_zero,
         "A floating point divide by zero exception occurred."},
        {platform::Exception_flt_inexact_result,
         "Internal C shell error:  An inexact floating point result exception was encountered."},
        {platform::Exception_flt_invalid_operation,
         "An invalid floating point operation (e.g., sqrt(-1)) was attempted."},
        {platform::Exception_flt_overflow,
         "A floating point overflow (a result too large to be represented) occurred."},
        {platform::Exception_flt_stack_check, "A floating point stack check occurred."},
        {platform::Exception_flt_underflow,
         "A floating point underflow (a result too small to be distinguished from zero) "
         "occurred."},
        {platform::Exception_int_divide_by_zero, nullptr},
        {platform::Exception_access_violation, nullptr},
    };
    std::string expected;
    t->verbose = 1;
    for (const float_case &c : cases) {
        EXPECT_EQ(float_exception_message(t.get(), c.code), c.message != nullptr) << c.code;
        if (c.message) expected += std::string("wex:  ") + c.message + "\n";
    }
    // The messages are longer than 80 columns in places, so compare them unwrapped.
    EXPECT_EQ(unwrapped(output()), expected);
}

// ---- Message box -------------------------------------------------------------------------

// The box is drawn on a simulated console through the layer's cells.
class MessageBoxTest : public ::testing::Test {
  protected:
    static constexpr int left = 5, width = 55, top = 4;
    void SetUp() override {
        // Cells hold bytes unless the locale names UTF-8.
        platform::env_set("LC_ALL", "C");
        ASSERT_TRUE(con_init_simulated(80, 25, platform::invalid_handle));
        for (int r = 0; r < 25; ++r) {
            std::string line = "row " + std::to_string(r) + " " + std::string(70, char('a' + r));
            con_put_text(line.data(), line.size(), r, 0, 0x07);
        }
        con_set_cursor(12, 3);
    }
    std::vector<platform::console_cell> cells(int row, int column, int count) {
        std::vector<platform::console_cell> v(static_cast<size_t>(count));
        con_read_cells(v.data(), v.size() * sizeof(platform::console_cell), row, column);
        return v;
    }
    // The box's row as text: the border characters as '|', '-' and '+'.
    std::string box_row(int row) {
        std::string s;
        for (const platform::console_cell &c : cells(row, left, width)) {
            if (c.character == byte(0xB3)) s += '|';
            else if (c.character == byte(0xC4)) s += '-';
            else if (c.character == byte(0xDA) || c.character == byte(0xBF) ||
                     c.character == byte(0xC0) || c.character == byte(0xD9)) s += '+';
            else s += char(c.character);
        }
        return s;
    }
    static uint16_t byte(unsigned char cp437) {
        std::string s = platform::cp437_to_console(cp437);
        return s.size() == 1 ? uint8_t(s[0]) : 0xFFFF;
    }
    static std::string text_row(const std::string &text) {
        return "|  " + text + std::string(51 - text.size(), ' ') + "|";
    }
};

TEST_F(MessageBoxTest, Layout) {
    uint16_t beside = cells(top, left - 1, 1)[0].character;
    uint16_t below = cells(top + 6, left, 1)[0].character;
    int rows = draw_message_box("First line of text that is long enough to wrap "
                                "at forty-nine columns.\n\nLast.");
    EXPECT_EQ(rows, 6);
    std::string across = "+" + std::string(53, '-') + "+";
    const std::string expected[] = {
        across,
        text_row("First line of text that is long enough to wrap at"),
        text_row("forty-nine columns."),
        text_row(""),
        text_row("Last."),
        across,
    };
    for (int r = 0; r < rows; ++r) {
        EXPECT_EQ(box_row(top + r), expected[r]) << r;
        for (const platform::console_cell &c : cells(top + r, left, width))
            EXPECT_EQ(c.attribute, 0x1F) << r;
    }
    // Nothing beside or below the box changes.
    EXPECT_EQ(cells(top, left - 1, 1)[0].character, beside);
    EXPECT_EQ(cells(top + rows, left, 1)[0].character, below);
}

TEST_F(MessageBoxTest, SkipsBlanksAtContinuationAndCutsLongWords) {
    std::string long_word(60, 'w');
    draw_message_box((std::string(47, 'a') + "    next " + long_word).c_str());
    EXPECT_EQ(box_row(top + 1), text_row(std::string(47, 'a')));
    EXPECT_EQ(box_row(top + 2), text_row("next"));
    EXPECT_EQ(box_row(top + 3), text_row(std::string(49, 'w')));
    EXPECT_EQ(box_row(top + 4), text_row(std::string(11, 'w')));
}

TEST_F(MessageBoxTest, ClearingTheBoxLeavesBlanksAndTheCursorBelowIt) {
    std::vector<platform::console_cell> before = cells(0, 0, 80 * 25);
    EXPECT_EQ(draw_message_box("One line."), 3);
    clear_message_box(3);
    std::vector<platform::console_cell> after = cells(0, 0, 80 * 25);
    for (int r = 0; r < 25; ++r)
        for (int c = 0; c < 80; ++c) {
            size_t i = size_t(r * 80 + c);
            bool in_box = r >= top && r < top + 3 && c >= left && c < left + width;
            EXPECT_EQ(after[i].character, in_box ? uint16_t(' ') : before[i].character) << r << c;
            EXPECT_EQ(after[i].attribute, in_box ? Attr_default : before[i].attribute) << r << c;
        }
    int row = -1, column = -1;
    con_get_cursor(&row, &column);
    EXPECT_EQ(row, top + 3);
    EXPECT_EQ(column, 0);
}

// ---- Crash path ------------------------------------------------------------------------------

constexpr int crash_status = int(Exit_crash & 0xFF);

// A home directory of its own for each crash test; the crash file is read after the child
// has ended.
class FatalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        home = test_support::scratch_path("wex_crash_" + test_support::test_name());
        fs::remove_all(home);
        fs::create_directories(home);
        platform::env_get("HOME", &saved_home);
        ASSERT_TRUE(platform::env_set("HOME", home.c_str()));
        startup.program_short_name = "wex";
    }
    void TearDown() override {
        platform::env_set("HOME", saved_home.empty() ? nullptr : saved_home.c_str());
        fs::remove_all(home);
    }
    std::string report() { return test_support::file_text(home / "crash.wex"); }
    fs::path home;
    std::string saved_home;
};

TEST_F(FatalTest, WritesTheReportAndExits) {
    EXPECT_EXIT(fatal_error("Internal error:  Tried to free memory that was already free.  "
                            "Object = %*, Size = %u, Type = %u",
                            reinterpret_cast<const void *>(0x1234), 13u, 7u),
                ::testing::ExitedWithCode(crash_status), "wex:  Internal error:  Tried to free");
    std::string text = unwrapped(report());
    EXPECT_EQ(text.rfind("wex:  Brenlowe C shell release 2.2.62 is crashing.\n"
                         "wex:  Internal error:  Tried to free memory that was already free.  "
                         "Object = 00001234, Size = 13, Type = 7\n",
                         0),
              0u)
        << text;
    fs::perms mode = fs::status(home / "crash.wex").permissions();
    EXPECT_EQ(mode & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// No console to draw on: the notice goes plainly to standard error, and no key is awaited.
TEST_F(FatalTest, WithoutAConsoleTheNoticeIsWrittenPlainly) {
    EXPECT_EXIT(fatal_error("plain notice"), ::testing::ExitedWithCode(crash_status),
                "wex:  plain notice\n(.|\n)*An internal consistency check within Brenlowe C "
                "shell has failed\\.(.|\n)*Diagnostic information has been written to the file "
                "'crash\\.wex' in your home directory\\.");
}

TEST_F(FatalTest, ReportsAreAppended) {
    EXPECT_EXIT(fatal_error("first failure"), ::testing::ExitedWithCode(crash_status), "first");
    EXPECT_EXIT(fatal_error("second failure"), ::testing::ExitedWithCode(crash_status), "second");
    std::string text = report();
    size_t first = text.find("wex:  first failure\n"), second = text.find("wex:  second failure\n");
    ASSERT_NE(first, std::string::npos) << text;
    ASSERT_NE(second, std::string::npos) << text;
    EXPECT_LT(first, second);
    size_t releases = 0;
    for (size_t at = 0; (at = text.find("is crashing.", at)) != std::string::npos; ++at)
        ++releases;
    EXPECT_EQ(releases, 2u);
}

TEST_F(FatalTest, AssertionNamesTheModulePath) {
    EXPECT_EXIT(wex_assert("threads", 1 + 1 == 3), ::testing::ExitedWithCode(crash_status),
                "wex:  Assertion failed: 1 \\+ 1 == 3, file \\.\\\\threads, line [0-9]+\n");
    EXPECT_NE(report().find("Assertion failed: 1 + 1 == 3, file .\\threads, line "),
              std::string::npos);
}

TEST_F(FatalTest, UnreadableHomeStillReportsOnStandardError) {
    ASSERT_TRUE(platform::env_set("HOME", (home / "missing" / "deeper").c_str()));
    EXPECT_EXIT(fatal_error("no report %d", 3), ::testing::ExitedWithCode(crash_status),
                "wex:  no report 3");
    EXPECT_FALSE(fs::exists(home / "missing"));
}

// Runs on a shell thread: a procedure frame, then a consistency failure.
uint32_t crash_inside_procedure(void *, shell_thread *t) {
    set_running_position(t, nullptr, 9);
    t->line_counter = 12;
    static frame_value one[] = {{Fv_int, 1, 0, nullptr}};
    call_frame *f = push_frame(ProcCall, t, t);
    f->name = "p";
    f->defined = {nullptr, 4};
    f->values = one;
    f->value_count = 1;
    platform::event_set(t->interrupt);
    set_crash_section_hook(Crash_ps, [](shell_thread *self, platform::handle h) {
        // The listing code writes to the thread's own output, which is the report now.
        const char line[] = "listing of threads\n";
        platform::handle_write_all(self->std_out == h ? h : self->std_err, line, sizeof line - 1);
        shell_error(self, "listing message");
    });
    fatal_error("Internal error:  %s", "in a procedure");
}

TEST_F(FatalTest, ShellThreadReportHasTraceAndState) {
    EXPECT_EXIT(
        {
            threads_init();
            platform::env_set("WEXCRASHVARIABLE", "long name");
            platform::env_set("WEXCRASHVAR", "eleven");
            platform::env_set("wexcrashv", "nine");
            shell_thread *t = copy_thread_record(&root_thread);
            t->interactive = 0;
            if (start_thread(crash_inside_procedure, "crash", nullptr, t, &root_thread, 0))
                join_thread(t);
        },
        ::testing::ExitedWithCode(crash_status),
        "wex\\(line 9\\):  Internal error:  in a procedure\n> in p\\( 1 \\) defined at line 4\n"
        "< called from line 9\n");
    std::string text = report();
    const char *in_order[] = {
        "wex(line 9):  Brenlowe C shell release 2.2.62 is crashing.\n"
        "wex(line 9):  Internal error:  in a procedure\n"
        "> in p( 1 ) defined at line 4\n< called from line 9\n\n",
        "\033[1m% ps\033[0m\nlisting of threads\nwex(line 9):  listing message\n"
        "> in p( 1 ) defined at line 4\n< called from line 9\n",
        "\033[1m% setenv\033[0m\n",
        "wexcrashv    nine\n",
        "WEXCRASHVAR  eleven\n",
        "WEXCRASHVARIABLE long name\n",
        "\033[1m% heapstat\033[0m\nHeapstats are disabled.  To get statistics on heap usage, "
        "you must start the C shell using the -H (heapstats) option.\n",
    };
    size_t at = 0;
    for (const char *part : in_order) {
        size_t found = text.find(part, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << part << "\n" << text;
        at = found + strlen(part);
    }
    EXPECT_EQ(text.find("history 25"), std::string::npos);
}

// The listings the history and ps commands share with the report: history, threads,
// variables and aliases in their command forms.
void record(shell_thread *t, const std::vector<std::string> &words) {
    history_list *h = thread_history(t);
    word *w = test_support::word_list(words);
    history_append(h, w, 100);
    free_wordlist(w);
    // The lexer numbers the statements it reads; here the test does.
    h->newest->number = h->counter++;
}

uint32_t crash_with_history(void *, shell_thread *t) {
    record(t, {"echo", "one"});
    record(t, {"cd", "/tmp"});
    for (int i = 0; i < 30; ++i)
        record(t, {"echo", std::to_string(i)});
    fatal_error("Internal error:  %s", "with history");
}

TEST_F(FatalTest, ReportOfAShellThreadHasEveryListing) {
    EXPECT_EXIT(
        {
            crash_init();
            claim_crash_listings();
            threads_init();
            variables_init();
            shell_thread *t = copy_thread_record(&root_thread);
            t->interactive = 0;
            if (start_thread(crash_with_history, "crash_thread", nullptr, t, &root_thread, 0))
                join_thread(t);
        },
        ::testing::ExitedWithCode(crash_status), "Internal error:  with history");
    std::string text = report();
    // The last 25 events of 32, numbered, oldest first.
    const char *in_order[] = {
        "\033[1m% history 25\033[0m\n",
        "     8  echo 5\n",
        "    32  echo 29\n",
        "\033[1m% ps\033[0m\nJob     ID      Parent      State           Activity\n",
        "-       t1      -           running         interrupt_handler\n",
        "running         crash_thread\033[",
        "\033[1m% set\033[0m\n",
        "\033[1m% setenv\033[0m\n",
        "\033[1m% alias\033[0m\n",
        "\033[1m% heapstat\033[0m\n",
    };
    size_t at = 0;
    for (const char *part : in_order) {
        size_t found = text.find(part, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << part << "\n" << text;
        at = found + std::strlen(part);
    }
    EXPECT_EQ(text.find("     7  echo 4\n"), std::string::npos) << text;
}

shell_thread *bystander = nullptr;

uint32_t wait_to_be_stopped(void *, shell_thread *t) {
    platform::wait_one(t->kill, platform::infinite);
    return 0;
}

// Crashes while another shell thread waits; the report says what that thread was told,
// and a failure inside the report's own listing ends the process without recursing.
uint32_t crash_beside_another(void *, shell_thread *) {
    set_crash_section_hook(Crash_set, [](shell_thread *, platform::handle h) {
        char line[80];
        size_t n = format_to(line, sizeof line, "bystander interrupt %d kill %d\n",
                             int(platform::object_signalled(bystander->interrupt)),
                             int(platform::object_signalled(bystander->kill)));
        platform::handle_write_all(h, line, n);
        wex_assert("variable", line[0] == 'x');
    });
    fatal_error("first failure");
}

TEST_F(FatalTest, OtherThreadsAreStoppedAndTheCrashPathDoesNotRecurse) {
    EXPECT_EXIT(
        {
            threads_init();
            bystander = copy_thread_record(&root_thread);
            start_thread(wait_to_be_stopped, "bystander", nullptr, bystander, &root_thread, 0);
            shell_thread *t = copy_thread_record(&root_thread);
            if (start_thread(crash_beside_another, "crash", nullptr, t, &root_thread, 0))
                join_thread(t);
        },
        ::testing::ExitedWithCode(crash_status), "");
    std::string text = report();
    EXPECT_NE(text.find("wex:  first failure\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\033[1m% set\033[0m\nbystander interrupt 1 kill 1\n"), std::string::npos)
        << text;
    // The second failure ends the process at once: no later section, no second report.
    EXPECT_EQ(text.find("% setenv"), std::string::npos) << text;
    EXPECT_EQ(text.find("Assertion failed"), std::string::npos) << text;
}

// Provokes the faults outside the sanitizers' view: they would report the undefined
// behaviour themselves instead of letting the processor fault.
__attribute__((no_sanitize("address", "undefined"), noinline)) int read_bad_address() {
    volatile uintptr_t address = 64; // hidden from the compiler's bounds checks
    volatile int *p = reinterpret_cast<volatile int *>(address);
    return *p;
}

// Both operands volatile: a constant dividend lets the compiler replace the division
// (1 / x needs no divide instruction), and then nothing traps.
__attribute__((no_sanitize("undefined"), noinline)) int divide(int a, int b) {
    volatile int dividend = a;
    volatile int divisor = b;
    return dividend / divisor;
}

void fault_on_other_thread(int (*fault)()) {
    std::thread worker([fault] { fault(); });
    worker.join();
}

TEST_F(FatalTest, AccessViolationOnASecondaryThread) {
    EXPECT_EXIT(
        {
            crash_init();
            fault_on_other_thread(read_bad_address);
        },
        ::testing::ExitedWithCode(crash_status),
        "wex:  Exception condition:  Access Violation\n   ThreadID = [0-9]+ +ExceptionNum  = "
        "C0000005 +ContextFlags = 000B\n");
    std::string text = report();
    EXPECT_NE(text.find("wex:  Exception condition:  Access Violation\n"), std::string::npos)
        << text;
}

TEST_F(FatalTest, IntegerDivisionByZero) {
    EXPECT_EXIT(
        {
            crash_init();
            fault_on_other_thread([] { return divide(1, 0); });
        },
        ::testing::ExitedWithCode(crash_status), "wex:  Exception condition:  Divide By Zero\n");
    EXPECT_NE(report().find("Exception condition:  Divide By Zero"), std::string::npos);
}

} // namespace
