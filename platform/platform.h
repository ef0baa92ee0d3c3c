// The operating-system layer. Everything the programs ask of the system goes
// through these records and functions; nothing outside platform/ includes a
// system header. Failures are reported as false (or an invalid value) with the
// system-style error code in last_error().
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace platform {

// ---- Error codes -------------------------------------------------------------
enum error_code : uint32_t {
    Err_success = 0,
    Err_invalid_function = 1,
    Err_file_not_found = 2,
    Err_path_not_found = 3,
    Err_too_many_open_files = 4,
    Err_access_denied = 5,
    Err_invalid_handle = 6,
    Err_not_enough_memory = 8,
    Err_invalid_drive = 15,
    Err_not_same_device = 17,
    Err_write_protect = 19,
    Err_not_ready = 21,
    Err_sharing_violation = 32,
    Err_lock_violation = 33,
    Err_handle_eof = 38,
    Err_not_supported = 50,
    Err_file_exists = 80,
    Err_invalid_parameter = 87,
    Err_broken_pipe = 109,
    Err_disk_full = 112,
    Err_call_not_implemented = 120,
    Err_insufficient_buffer = 122,
    Err_invalid_name = 123,
    Err_dir_not_empty = 145,
    Err_busy = 170,
    Err_bad_pathname = 161,
    Err_already_exists = 183,
    Err_bad_exe_format = 193,
    Err_env_var_not_found = 203,
    Err_filename_too_long = 206,
    Err_no_data = 232,
    Err_wait_timeout = 258,
    Err_more_data = 234,
    Err_directory = 267,
    Err_operation_aborted = 995,
    Err_io_pending = 997,
    Err_no_such_process = 1000001, // no system-style code exists; kept distinct
};

error_code last_error();
void set_last_error(error_code e);
// The one errno-to-code table.
error_code map_errno(int e);

// ---- Line end ------------------------------------------------------------------
// Every line end the system writes; "\n" here, CR LF on a Windows build.
inline constexpr char line_end[] = "\n";
inline constexpr size_t line_end_length = sizeof(line_end) - 1;

// ---- Waitable objects ----------------------------------------------------------
// Events, threads and processes are objects that can be waited for together.
struct object;

inline constexpr uint32_t infinite = 0xFFFFFFFFu;
inline constexpr uint32_t wait_timeout = 258;
inline constexpr uint32_t wait_failed = 0xFFFFFFFFu;

object *event_create(bool manual_reset, bool initially_set);
void event_set(object *e);
void event_reset(object *e);
// True when signalled; takes the signal of an auto-reset event, like a wait of 0 ms.
bool object_signalled(object *o);
// Index of the first signalled object (an auto-reset event's signal is taken),
// wait_timeout, or wait_failed.
uint32_t wait_any(std::span<object *const> objects, uint32_t timeout_ms);
uint32_t wait_one(object *o, uint32_t timeout_ms);
void object_close(object *o);

// Critical sections are recursive, as the system's are.
struct critical_section {
    std::recursive_mutex m;
    void enter() { m.lock(); }
    bool try_enter() { return m.try_lock(); }
    void leave() { m.unlock(); }
};

class lock_guard {
  public:
    explicit lock_guard(critical_section &cs) : cs_(cs) { cs_.enter(); }
    ~lock_guard() { cs_.leave(); }
    lock_guard(const lock_guard &) = delete;
    lock_guard &operator=(const lock_guard &) = delete;

  private:
    critical_section &cs_;
};

// ---- Threads -------------------------------------------------------------------
using thread_function = void (*)(void *argument);

// Starts a thread; the returned object is signalled when it ends. The stack size
// is a minimum (0 for the default).
object *thread_start(thread_function fn, void *argument, size_t stack_size, uint32_t *thread_id);
uint32_t current_thread_id();
uint32_t current_process_id();
[[noreturn]] void thread_exit();
void sleep_ms(uint32_t ms);
uint64_t tick_ms();

// ---- Handles -------------------------------------------------------------------
using handle = int;
inline constexpr handle invalid_handle = -1;

enum file_type { File_type_unknown = 0, File_type_disk = 1, File_type_char = 2, File_type_pipe = 3 };

enum std_handle_id { Std_input = 0, Std_output = 1, Std_error = 2 };
handle std_handle(std_handle_id which); // invalid_handle when the process has none

file_type handle_type(handle h);
bool handle_read(handle h, void *buffer, uint32_t size, uint32_t *got);
bool handle_write(handle h, const void *data, uint32_t size, uint32_t *written);
bool handle_write_all(handle h, const void *data, size_t size);
bool handle_close(handle h);
bool handle_duplicate(handle h, handle *copy);
// Reads like handle_read but gives up as soon as `interrupt` is signalled, with
// Err_operation_aborted and nothing read.
bool handle_read_interruptible(handle h, void *buffer, uint32_t size, uint32_t *got,
                               object *interrupt);
bool pipe_create(handle *read_end, handle *write_end);

// ---- Files ---------------------------------------------------------------------
enum access_flags : uint32_t { Access_read = 1, Access_write = 2 };
enum disposition { Create_new = 1, Create_always = 2, Open_existing = 3, Open_always = 4,
                   Truncate_existing = 5 };
enum open_flags : uint32_t {
    Open_plain = 0,
    Open_owner_only = 1, // a new file is readable and writable by its owner alone
    Open_append = 2,
};
handle file_open(const char *path, uint32_t access, disposition disp, uint32_t flags = Open_plain);
enum seek_origin { Seek_begin = 0, Seek_current = 1, Seek_end = 2 };
bool file_seek(handle h, int64_t offset, seek_origin origin, int64_t *position);

enum file_attribute : uint32_t {
    Attr_readonly = 0x01,
    Attr_hidden = 0x02,
    Attr_system = 0x04,
    Attr_directory = 0x10,
    Attr_archive = 0x20,
    Attr_normal = 0x80,
};
inline constexpr uint32_t invalid_attributes = 0xFFFFFFFFu;
// invalid_attributes when the name does not exist (error set).
uint32_t file_attributes(const char *path);

// Directory listing (platform/posix/dirlist.cpp). Names never include "." and "..".
struct dir_entry {
    std::string name;
    uint32_t attributes; // file_attribute bits
    uint64_t size;
    uint64_t write_time; // 100-ns units since 1601-01-01 UTC
};
struct dir_listing;
dir_listing *dir_open(const char *path); // null on failure (error set)
// False at the end (error Err_success) or on a failure.
bool dir_next(dir_listing *d, dir_entry *e);
// As dir_next, but only the name and whether the entry itself is a directory, from the
// listing alone: links and entries of unknown type count as files; size and write_time
// are 0. Much cheaper on big directories.
bool dir_next_name(dir_listing *d, dir_entry *e);
// The device and file number of the listed directory: equal for two paths of one directory.
struct dir_identity {
    uint64_t device;
    uint64_t inode;
    bool operator==(const dir_identity &) const = default;
};
bool dir_identify(const dir_listing *d, dir_identity *id); // false on failure (error set)
void dir_close(dir_listing *d);
// A regular file the user may execute: a program the command search can start.
bool file_runnable(const char *path);

// ---- Environment ---------------------------------------------------------------
// The layer keeps the process environment itself, under a lock, so threads can
// read and change it at any time; children receive a block built from it.
std::vector<std::string> env_strings(); // "NAME=value" each, in the start-up order
bool env_get(const char *name, std::string *value);
bool env_set(const char *name, const char *value); // value null removes
// NUL-separated "NAME=value" strings ending in an extra NUL.
std::string env_child_block();

// ---- Current directory and drives ------------------------------------------------
bool current_directory(std::string *path);
bool set_current_directory(const char *path);
// Bit 0 = a:, bit 2 = c:. c: is always present; more come from WEXDRIVES.
uint32_t logical_drives();
// The host path that drive letter `drive` (1 = a) maps to: "/" for c:.
bool drive_host_path(int drive, std::string *host_path);
// Turns a system path (c:\x, d:/y, /z) into a host path.
std::string host_path(const char *path);
// Reads WEXDRIVES again from the layer's environment (done once at first use).
void drives_reload();

// ---- Identity ---------------------------------------------------------------------
struct os_identity {
    std::string platform_name; // "Linux"
    uint32_t major, minor, build;
};
os_identity operating_system();
std::string own_path();             // full path of the running program
std::vector<std::string> own_argv(); // the arguments the program was started with
std::string home_directory();        // from the account database when HOME is not set

// ---- Code pages and character tables -----------------------------------------------
int console_code_page(); // 437 by default; 65001 when the locale is UTF-8
struct char_tables {
    uint8_t upper[256];
    uint8_t lower[256];
    uint16_t type[256]; // bits as below
};
enum char_type : uint16_t { Ct_upper = 1, Ct_lower = 2, Ct_digit = 4, Ct_space = 8,
                            Ct_punct = 16, Ct_cntrl = 32, Ct_blank = 64, Ct_alpha = 256 };
// Tables for a code page: 437 maps the accented letters too; UTF-8 and anything
// else fold ASCII letters only, so multi-byte text is never changed.
void build_char_tables(int code_page, char_tables *tables);
// The code page 437 character for a box-drawing code, in the console's code page.
std::string cp437_to_console(unsigned char c);

// ---- Console (the controlling terminal) ---------------------------------------------
bool is_console(handle h);
// True when h is the terminal and the terminal itself echoes a typed Ctrl-C as "^C".
bool console_echoes_controls(handle h);
// "CONIN$"/"CONOUT$": the controlling terminal; fails when the process has none.
handle console_open();
bool console_window_size(handle h, int *columns, int *rows);
// The title is changed only when the shell owns the terminal's foreground.
bool console_set_title(const char *title);
std::string console_title(); // the last title set by this process ("" at start)
enum console_mode { Console_cooked = 7, Console_raw = 0 };
// Raw keeps ISIG (Ctrl-C still signals). A process outside the terminal's foreground
// group changes nothing (and succeeds), so it is never stopped for touching it.
bool console_set_mode(handle h, console_mode mode);
void console_restore(); // puts back every terminal mode changed; safe from a crash
void console_flush_input(handle h);
// Whether the shell's process group holds the terminal's foreground, and taking it back
// after a child left another group there (false without a terminal).
bool console_owns_foreground();
bool console_take_foreground();

// ---- Signals: Ctrl-C and friends ---------------------------------------------------
enum ctrl_event { Ctrl_none = -1, Ctrl_c = 0, Ctrl_break = 1, Ctrl_close = 2, Ctrl_logoff = 5,
                  Ctrl_shutdown = 6, Ctrl_window_size = 100 };
// Routes SIGINT, SIGQUIT, SIGTERM, SIGHUP and SIGWINCH to one waitable object; must run
// before any thread starts (it blocks those signals for the whole process). Also
// ignores SIGPIPE, so writes to a closed pipe fail with Err_broken_pipe.
object *signals_capture();
// The next captured event, Ctrl_none when there is none.
ctrl_event signals_take();

// ---- Processor faults --------------------------------------------------------------
enum exception_code : uint32_t {
    Exception_access_violation = 0xC0000005,
    Exception_illegal_instruction = 0xC000001D,
    Exception_flt_denormal_operand = 0xC000008D,
    Exception_flt_divide_by_zero = 0xC000008E,
    Exception_flt_inexact_result = 0xC000008F,
    Exception_flt_invalid_operation = 0xC0000090,
    Exception_flt_overflow = 0xC0000091,
    Exception_flt_stack_check = 0xC0000092,
    Exception_flt_underflow = 0xC0000093,
    Exception_int_divide_by_zero = 0xC0000094,
    Exception_int_overflow = 0xC0000095,
    Exception_priv_instruction = 0xC0000096,
    Exception_stack_overflow = 0xC00000FD,
};
struct fault_register {
    const char *name;
    uint64_t value;
};
// Registers are named in lower case as the processor's manuals write them (x86-64:
// rip ... r15, eflags, cs, fs, gs and the x87 words fcw, fsw, ftw; aarch64: pc, sp,
// x0 ... x30, pstate).
struct fault_info {
    uint32_t code;
    uint32_t thread_id;
    uint64_t address;      // of the faulting instruction
    uint64_t data_address; // the memory an access fault touched
    int signal_number;
    size_t register_count;
    fault_register registers[40];
};
using fault_handler = void (*)(const fault_info &info);
// SIGSEGV, SIGILL, SIGFPE and SIGBUS on any thread call the handler on an
// alternate stack; the handler is not expected to return.
void faults_install(fault_handler handler);
// Call on each new thread so a stack overflow still reaches the handler.
void faults_thread_init();

// ---- Processes -----------------------------------------------------------------
struct process_start_info {
    const char *application;  // path of the program
    const char *command_line; // split back into argv by split_command_line
    handle std_in, std_out, std_err;
    const char *directory;    // working directory, null for the shell's
    const char *environment;  // env_child_block() form, null for the current one
    bool own_group;           // background children get a process group of their own
};
bool process_start(const process_start_info &info, object **process, uint32_t *process_id);
inline constexpr uint32_t still_active = 259;
bool process_exit_code(object *process, uint32_t *code);
bool process_terminate(object *process, uint32_t code);
bool process_break(object *process); // Ctrl-Break: SIGTERM to its process group
// The inverse of the shell's argument-text builder (the C runtime's rules).
std::vector<std::string> split_command_line(const char *text);

// Ends the process at once with `code` (the parent sees its low 8 bits), after
// restoring the terminal.
[[noreturn]] void process_exit(uint32_t code);

} // namespace platform
