// Error messages with the call-stack trace, assertions and the crash report.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "platform/platform.h"

struct shell_thread;
struct source_name;
struct word;

enum frame_kind : uint32_t {
    ProcCall = 0,
    ScriptCall = 1,
    BackQuoteCmd = 2,
    EvalCommand = 3,
    OnInterrupt = 4,
    HereDocument = 5,
    BackgroundStmt = 6,
    PipelineStage = 7,
    SourceCmd = 8,
};

// Where a statement came from: the source name (null at the prompt) and line (0 = none).
struct position {
    source_name *source;
    uint32_t line;
};

// One argument value of a procedure call, as the trace shows it.
enum frame_value_kind : uint8_t { Fv_int, Fv_float, Fv_string };
struct frame_value {
    frame_value_kind kind;
    int32_t i;
    double f;
    const char *s;
};

struct call_frame {
    call_frame *next;
    frame_kind kind;
    position caller; // holds a reference to its source name
    // ProcCall: name and definition position; ScriptCall/SourceCmd: name; others as needed.
    const char *name;
    position defined;
    const char *text; // BackQuoteCmd, EvalCommand
    word *args;       // ScriptCall, SourceCmd
    frame_value *values;
    uint32_t value_count;
};

// Pushes a frame on `chain`'s list with `caller`'s running statement as the caller
// position; does nothing (returns null) under option -t. The frame's texts are
// borrowed: the pusher keeps them alive until it pops.
call_frame *push_frame(frame_kind kind, shell_thread *caller, shell_thread *chain);
void pop_frame(shell_thread *chain, call_frame *f);

// A copy of the chain from f outwards that owns its texts, for a thread that may outlive
// the frames it was started under (a background statement); freed by free_frame_copy.
call_frame *copy_frames(const call_frame *f);
void free_frame_copy(call_frame *f);
// Records where the thread's running statement came from, for messages.
void set_running_position(shell_thread *t, source_name *source, uint32_t line);
position running_position(shell_thread *t);

void shell_error(shell_thread *t, const char *format, ...);
void shell_verror(shell_thread *t, const char *format, va_list args);
[[noreturn]] void fatal_error(const char *format, ...);
// True from the moment a crash report begins: the keyboard is then the notice's alone.
bool crash_underway();

// The shell's conversions: %% %c %d %u %s, %x (unsigned; 4 hex digits, 8 when longer),
// %X (unsigned; 8 digits), %* (a pointer; 8 digits, 16 when it does not fit), %E (a
// const platform::fault_info *: the fault dump). An 'l' before d, u, x or X takes a long.
// Writes a formatted message with the shell's own conversions, wrapped at the window width.
void format_message(platform::handle h, shell_thread *t, const char *format, va_list args);
// Formats into a buffer (NUL-terminated, truncated to size); returns the length.
size_t format_to(char *buffer, size_t size, const char *format, ...);

// Writes the thread's trace lines to h.
void write_trace(shell_thread *t, platform::handle h);

// For the expression evaluator: reports the message of a floating-point
// exception code and returns true; false for other codes.
bool float_exception_message(shell_thread *t, uint32_t code);

// Sections of the crash report after the trace, in report order. Modules that own a
// listing register its writer at start-up; a section without a writer is left out.
// The environment and heap sections have writers of their own here.
enum crash_section : uint8_t {
    Crash_history = 0,
    Crash_ps = 1,
    Crash_set = 2,
    Crash_setenv = 3,
    Crash_alias = 4,
    Crash_heapstat = 5,
    Crash_section_count = 6,
};
// Each section's writer is a hook (set_crash_section_hook, hooks.h).

// The crash notice box, drawn through the console layer's cells: returns the number of
// screen rows it covers. Clearing puts blanks over the same rows and leaves the cursor
// below.
int draw_message_box(const char *text);
void clear_message_box(int rows);

// Installs the processor-fault filter for the whole process (the built-ins' listings
// come with claim_crash_listings).
void crash_init();
// Set by option -t.
extern bool no_trace;

[[noreturn]] void assertion_failed(const char *expression, const char *module, int line);

// Consistency check; `module` is the module's name ("threads", "source", ...).
#define wex_assert(module, expr) ((expr) ? (void)0 : assertion_failed(#expr, module, __LINE__))
