// The operating-system layer. Everything the programs ask of the system goes
// through these records and functions; nothing outside platform/ includes a
// system header. Failures are reported as false (or an invalid value) with the
// system-style error code in last_error().
#pragma once

#include <atomic>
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
#ifdef _WIN32
inline constexpr char line_end[] = "\r\n";
#else
inline constexpr char line_end[] = "\n";
#endif
inline constexpr size_t line_end_length = sizeof(line_end) - 1;

// ---- What the system writes and expects by default --------------------------------
#ifdef _WIN32
inline constexpr char path_separator = '\\';       // the separator the system writes
inline constexpr char path_list_separator = ';';    // between the directories of PATH, CDPATH
inline constexpr char default_search_path[] = ".;\\";
inline constexpr char null_device_name[] = "NUL";
inline constexpr char default_switch_chars[] = "-/"; // option introducers
inline constexpr bool drive_c_is_host_root = false; // every drive has a host path of its own
#else
inline constexpr char path_separator = '/';
inline constexpr char path_list_separator = ':';
inline constexpr char default_search_path[] = ".:/";
inline constexpr char null_device_name[] = "/dev/null";
inline constexpr char default_switch_chars[] = "-"; // "/" begins every absolute path
inline constexpr bool drive_c_is_host_root = true;  // c: is the file system's root
#endif

// ---- Waitable objects ----------------------------------------------------------
// Events, threads and processes are objects that can be waited for together.
struct object;

inline constexpr uint32_t infinite = 0xFFFFFFFFu;
inline constexpr uint32_t wait_timeout = 258;
inline constexpr uint32_t wait_failed = 0xFFFFFFFFu;

object *event_create(bool manual_reset, bool initially_set);
// An event that is only ever set, reset and tested, never waited for: on some systems it
// costs no descriptor. A wait that names one fails (invalid handle).
object *flag_create(bool manual_reset, bool initially_set);
void event_set(object *e);
void event_reset(object *e);
// True when signalled; takes the signal of an auto-reset event, like a wait of 0 ms.
bool object_signalled(object *o);
// Index of the first signalled object (an auto-reset event's signal is taken),
// wait_timeout, or wait_failed.
uint32_t wait_any(std::span<object *const> objects, uint32_t timeout_ms);
uint32_t wait_one(object *o, uint32_t timeout_ms);
void object_close(object *o);

// Critical sections are recursive, as the system's are. The storage belongs to
// the layer; it is set up on first use, so a lock with static duration works
// whatever order the units' initialisers run in.
class critical_section {
  public:
    constexpr critical_section() = default;
    ~critical_section();
    critical_section(const critical_section &) = delete;
    critical_section &operator=(const critical_section &) = delete;

    void enter();
    bool try_enter();
    void leave();

    static constexpr size_t storage_size = sizeof(void *) == 8 ? 40 : 24;

  private:
    void *native();

    alignas(void *) unsigned char storage_[storage_size] = {};
    std::atomic<uint32_t> state_{0}; // 0 untouched, 1 being set up, 2 ready
};

// Holds a critical section or a slim lock for its scope.
template <class Lock>
class lock_guard {
  public:
    explicit lock_guard(Lock &l) : l_(l) { l_.enter(); }
    ~lock_guard() { l_.leave(); }
    lock_guard(const lock_guard &) = delete;
    lock_guard &operator=(const lock_guard &) = delete;

  private:
    Lock &l_;
};

// A lock of one pointer's size for tables of many locks. It is not recursive, and
// all zero is its free state, so a static table needs no set-up and its pages are
// touched only when their locks are first taken.
class slim_lock {
  public:
    constexpr slim_lock() = default;
    slim_lock(const slim_lock &) = delete;
    slim_lock &operator=(const slim_lock &) = delete;

    void enter();
    bool try_enter();
    void leave();

  private:
    alignas(void *) unsigned char storage_[sizeof(void *)] = {};
};

// ---- Threads -------------------------------------------------------------------
using thread_function = void (*)(void *argument);

// Starts a thread; the returned object is signalled when it ends. The stack size
// is a minimum (0 for the default). With a null thread_id the call returns without
// waiting for the new thread to run.
object *thread_start(thread_function fn, void *argument, size_t stack_size, uint32_t *thread_id);
// Whether the process's first thread may grow its stack to at least what thread_start
// gives any thread, so that work meant for such a thread can run there.
bool initial_stack_suffices();
uint32_t current_thread_id();
uint32_t current_process_id();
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
// The file ends at the handle's position: shorter, or longer with zeros.
bool file_set_end(handle h);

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
// Counts the flushes of typed input: console_flush_input's, and the terminal's own at
// Ctrl-C and Ctrl-Break. A reader still holding typed keys drops them when it moves.
uint32_t console_input_flushes();
// Whether the shell's process group holds the terminal's foreground, and taking it back
// after a child left another group there (false without a terminal).
bool console_owns_foreground();
bool console_take_foreground();

// ---- Console screen: the terminal's cells ------------------------------------------
// One screen per process. The layer keeps a copy of the cells it drew and renders every
// change with terminal sequences; cells it never drew read as blanks.
struct console_cell {
    uint16_t character;
    uint16_t attribute; // console attribute bits: foreground low four, background next four
};
static_assert(sizeof(console_cell) == 4);
struct console_screen_info {
    int columns, rows;
    int cursor_column, cursor_row;
};
// Attaches the screen to the terminal h (from console_open), sized from the window.
bool screen_open(handle h);
// A screen of a fixed size rendered to output (invalid_handle: nowhere); never asks a
// terminal anything. For tests.
bool screen_open_simulated(int columns, int rows, handle output);
bool screen_present();
// Re-reads the window size; true when it changed (the copy is cut or padded).
bool screen_resize();
bool screen_info(console_screen_info *info);
bool screen_set_cursor(int row, int column);
// Asks the terminal where its cursor is (cursor position report), with a short time-out;
// false when it does not answer. Bytes typed meanwhile are kept for screen_take_typed.
bool screen_query_cursor(int *row, int *column);
// Input that arrived while waiting for a cursor report, and lines typed ahead in cooked
// mode (their ends as Enter), for the key reader to take first.
std::string screen_take_typed();
// Writes characters from (row, column) on, wrapping at the last column and stopping at
// the end of the buffer; with attribute the cells take it, otherwise keep theirs.
bool screen_write_text(const char *text, size_t length, int row, int column,
                       uint16_t attribute);
bool screen_write_chars(const char *text, size_t length, int row, int column);
// How many cells a text takes (one a character: UTF-8 sequences count once when the
// console's code page is UTF-8) and how many of its bytes form whole characters.
size_t screen_text_cells(const char *text, size_t length);
size_t screen_whole_characters(const char *text, size_t length);
bool screen_fill_chars(char c, size_t count, int row, int column);
bool screen_fill_cells(console_cell cell, size_t count, int row, int column);
bool screen_fill_attributes(uint16_t attribute, size_t count, int row, int column);
// Moves rows first..last by n (positive up, negative down), filling with the cell.
bool screen_scroll(int first_row, int last_row, int n, console_cell fill);
bool screen_read_cells(console_cell *cells, size_t count, int row, int column);
bool screen_write_cells(const console_cell *cells, size_t count, int row, int column);
void screen_beep();
// Puts the terminal's own colours back when the screen left others set (at exit; takes
// no lock, so a crash path may call it too).
void screen_restore_attributes();

// ---- Key events from the terminal -----------------------------------------------------
// Terminal bytes decoded into key events: the system's virtual-key codes, the character
// and the control-key state. The decoder is plain data so it can be tested byte by byte.
enum key_control_state : uint32_t {
    Key_right_alt = 1,
    Key_left_alt = 2,
    Key_right_ctrl = 4,
    Key_left_ctrl = 8,
    Key_shift = 16,
    Key_numlock = 32,
};
enum key_kind : uint32_t {
    Key_kind_key = 1,
    Key_kind_resize = 2, // the window size changed
    Key_kind_paste = 3,  // a bracketed paste ended; its text is in key_decoder::paste
};
struct key_record {
    uint32_t kind;
    uint32_t virtual_key;
    // A code point in UTF-8 mode (a byte that is not UTF-8 comes as 0xDC00 + byte), else
    // the byte; 0 for keys without one.
    uint32_t character;
    uint32_t control_state;
};
inline constexpr uint32_t key_raw_byte_base = 0xDC00;
struct key_decoder {
    bool utf8 = false;
    uint8_t pending[64];   // an escape sequence or UTF-8 character not yet complete
    uint32_t length = 0;
    uint32_t utf8_need = 0; // continuation bytes still due
    bool in_paste = false;
    std::string paste; // the text of the current or last bracketed paste
    // Read with a paste in one go but beyond its end: the next keys, fed one at a time.
    std::string ahead;
    size_t ahead_at = 0;
    // Room for every byte of a full pending sequence taken as typed at once.
    key_record queue[sizeof pending + 8];
    uint32_t queued = 0, taken = 0;
};
// Feeds one byte; decoded records are queued in the decoder.
void key_decode_byte(key_decoder *d, uint8_t byte);
// No further byte came in time: what is pending is taken as typed (a lone Esc is the
// Esc key, Esc and one character is Alt with it).
void key_decode_timeout(key_decoder *d);
// True while bytes wait for the rest of their sequence.
inline bool key_decode_pending(const key_decoder *d) {
    return d->length != 0 || d->utf8_need != 0 || d->in_paste;
}
// Takes the next queued record; false when there is none.
bool key_decode_take(key_decoder *d, key_record *out);
// The next record from the terminal `h` (which must be in raw mode), read one byte at a
// time. A lone Esc is told from Alt by a short time-out; a change of the window size
// comes as Key_kind_resize. False on end of file or a read failure (error set), and
// with Err_operation_aborted as soon as `cancel` (a manual-reset event) is set.
bool console_read_key(handle h, key_decoder *d, key_record *out, object *cancel = nullptr);
// Asks the terminal for bracketed paste and for the key reports that tell Ctrl-Enter and
// Ctrl-Tab apart (on), or back to its plain reports (off). Put back by console_restore.
void console_key_reports(handle h, bool on);
// The cursor's shape: 25 (percent of the cell) an underline, 50 and more a block; 0 the
// terminal's own. Put back by console_restore.
void console_cursor_shape(handle h, int percent);

// ---- Renaming and deleting one file -----------------------------------------------------
// Moves a file over another of the same directory in one step (the old one is replaced).
bool file_rename(const char *from, const char *to);
bool file_delete(const char *path);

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

// ---- Raw disks: drives mapped to diskette images or block devices ---------------------
inline constexpr error_code Err_sector_not_found = error_code(27);
struct raw_disk_info {
    uint64_t size;     // bytes on the medium now
    bool block_device; // otherwise an image file
    bool writable;     // opened for writing
};
// The raw disk drive `drive` (1 = a) maps to. Err_invalid_drive when the drive is absent,
// Err_not_supported when it maps a directory, Err_write_protect when writing is asked of
// an image or device that cannot be written.
handle raw_disk_open(int drive, bool write, raw_disk_info *info);
// Exclusive use until the handle is closed; Err_lock_violation when another process has it.
bool raw_disk_lock(handle h);
// Whole transfers at a byte offset; anything past the end of the medium fails with
// Err_sector_not_found and transfers nothing.
bool raw_disk_read(handle h, uint64_t offset, void *buffer, size_t size);
bool raw_disk_write(handle h, uint64_t offset, const void *data, size_t size);
// Gives an image file a new capacity (formatting to another density); fails on a device.
bool raw_disk_resize(handle h, uint64_t size);
bool raw_disk_flush(handle h);
// A file in the root directory of the FAT image a drive maps to ("a:BINDATA"), read
// whole; Err_file_not_found when there is no such entry.
bool image_file_read(const char *path, std::string *data);

// ---- Clock ---------------------------------------------------------------------------
struct system_time {
    uint16_t year, month, day_of_week, day, hour, minute, second, milliseconds;
};
system_time utc_time_now();
system_time local_time_now();

// ---- Maths (platform/posix/maths.cpp) -----------------------------------------------------
// The maths library's functions. It is loaded on first use: mapping it costs every start
// about a tenth of a millisecond, and most runs compute nothing in floating point.
enum maths_function : uint8_t {
    Maths_acos, Maths_asin, Maths_atan, Maths_cos, Maths_cosh, Maths_exp, Maths_log,
    Maths_log2, Maths_log10, Maths_round, Maths_sin, Maths_sinh, Maths_sqrt, Maths_tan,
    Maths_tanh, Maths_count
};
using maths_unary = double (*)(double);
maths_unary maths(maths_function f);
double maths_pow(double x, double y);
// The floating-point exception flags: cleared, and those of mask that are raised.
void float_flags_clear();
int float_flags_raised(int mask);

// ---- Mapped files and safely replaced files --------------------------------------------
// A regular file's contents mapped read-only; Err_not_supported for anything else (a
// pipe, a terminal), so the caller reads it instead. An empty file maps to size 0.
struct file_mapping {
    const char *data = nullptr;
    uint64_t size = 0;
};
bool file_map(handle h, file_mapping *m);
void file_unmap(file_mapping *m);
// Output that takes a file's place only once it is complete: a new file beside the
// target (a link is followed to its file), renamed over it by commit with the old file's
// permissions; abandon removes it and leaves the target as it was. A target that exists
// and is no regular file (a device, a pipe) is written directly (direct is true).
struct file_replacement {
    handle h = invalid_handle;
    std::string temp_path;   // host path of the new file
    std::string target_path; // host path it replaces
    bool direct = false;
    uint32_t mode = 0;
    bool keep_mode = false;
};
bool file_replace_begin(const char *path, file_replacement *r);
bool file_replace_commit(file_replacement *r);
void file_replace_abandon(file_replacement *r);

// ---- Locale collation -------------------------------------------------------------------
// Takes the user's collation order from the environment (LC_ALL, LC_COLLATE, LANG) for
// collate_compare; other categories keep the C locale.
bool collation_init();
// -1, 0 or 1 as the user's locale orders the two texts (a NUL inside a text separates
// parts compared in turn).
int collate_compare(const char *a, size_t a_length, const char *b, size_t b_length);

// ---- Walking and removing a tree (platform/posix/dirwalk.cpp) -------------------------
// A directory opened for removal work. Links are never followed: a link in the last place
// of a name is an entry of its own (a plain file), so a walk stays inside its tree. With
// parent null, name is a system path; otherwise an entry of parent.
struct dir_walk;
dir_walk *dir_walk_open(dir_walk *parent, const char *name); // null on failure (error set)
// Names only (never "." and ".."); Attr_directory when the listing says so.
bool dir_walk_next(dir_walk *w, dir_entry *e);
void dir_walk_close(dir_walk *w);
// Attributes of the entry listed last, as far as the listing alone tells them: its kind
// and hidden, never read-only. invalid_attributes when only entry_attributes can tell.
uint32_t dir_walk_listed_attributes(dir_walk *w);
// Attributes of the entry itself: read-only = the owner's write bit clear, for root too.
uint32_t entry_attributes(dir_walk *parent, const char *name);
bool entry_delete(dir_walk *parent, const char *name, bool directory);
// Attr_readonly clears every write bit; anything else gives the owner write permission.
bool entry_set_attributes(dir_walk *parent, const char *name, uint32_t attributes);
// A regular file opened for writing in place (not truncated), with its length;
// Err_not_supported for anything else (a link, a pipe, a device).
handle entry_open_write(dir_walk *parent, const char *name, uint64_t *size);
// Writes the file's data through to the disk.
bool file_flush(handle h);

// Ends the process as a Ctrl-C ends it (the parent sees an interrupted child), after
// restoring the terminal.
[[noreturn]] void process_exit_interrupted();

// ---- Volumes (platform/posix/volume.cpp) ------------------------------------------------
inline constexpr error_code Err_no_volume_label = error_code(125);
inline constexpr error_code Err_label_too_long = error_code(154);
inline constexpr error_code Err_unrecognized_volume = error_code(1005);
struct volume_info {
    std::string label; // as stored ("" when the volume has none)
    uint32_t serial;
};
// drive 1 = a:. c: and directory drives: the file system's id as serial, no label.
// Image drives: the FAT boot record's serial; the label from the root directory's label
// entry, else the boot record's.
bool volume_information(int drive, volume_info *info);
// Writes the root directory's label entry and the boot record's label (an empty label
// removes it). c: and directory drives refuse with Err_access_denied.
bool volume_set_label(int drive, const char *label);

// ---- Time stamps and the window size (platform/posix/stamps.cpp) -----------------------
// The last-write time of a file or directory, in 100-ns units since 1601-01-01 UTC.
bool file_write_time(const char *path, uint64_t *time);
// Asks the terminal h for a new window size (the xterm window-size sequence). The
// terminal decides: what console_window_size reports afterwards is the truth.
bool console_request_size(handle h, int columns, int rows);

// As console_read_key, but gives up as soon as `interrupt` is signalled (a captured
// Ctrl-C, a hang-up), with Err_operation_aborted; the signal is left for the caller.
bool console_read_key_interruptible(handle h, key_decoder *d, key_record *out,
                                    object *interrupt);

// ---- Removing files of image drives (platform/posix/fatfiles.cpp) -----------------------
// The FAT file system of a drive mapped to a diskette image or a block device, as far as
// removing files needs it. Opening for writing locks the image until it is closed; the
// file allocation tables are written back on closing.
struct image_volume;
struct image_entry {
    std::string name;      // the long name when there is one, else NAME.EXT
    uint32_t attributes;   // file_attribute bits from the entry's FAT attributes
    uint64_t size;
    uint32_t first_cluster;
    uint64_t entry_at;                // the entry's offset on the medium
    std::vector<uint64_t> long_entries; // its long-name parts
};
image_volume *image_open(int drive, bool write); // null on failure (error set)
bool image_close(image_volume *v);
// The entries of the root (dir null) or of a subdirectory, without "." and "..".
bool image_list(image_volume *v, const image_entry *dir, std::vector<image_entry> *entries);
// Marks the entry (and its long name) deleted and frees its clusters; a directory must
// have been emptied first.
bool image_delete(image_volume *v, const image_entry &e);
// Writes zeros over the file's data, its whole length.
bool image_zero(image_volume *v, const image_entry &e);
bool image_set_attributes(image_volume *v, image_entry *e, uint32_t attributes);


// ---- Processes of the whole system (ps -s, kill -x) -------------------------------
// One process as the system-wide listing shows it.
struct system_process {
    uint32_t process_id;
    std::string name;
    uint64_t elapsed_ms;   // since it started
    uint64_t processor_ms; // user and system time together
    uint64_t user_ms;
    int32_t priority;
    uint64_t working_set;   // bytes resident
    uint64_t virtual_bytes; // bytes of address space
};
// Every process of the system, in process id order; false (error set) when the list
// cannot be read at all. A process that ends while it is read is left out.
bool system_processes(std::vector<system_process> *out);
// One process's status line as the system gives it ("pid (name) state ppid ..."), with
// the clock's ticks per second, the time since boot and the page size; false when the
// line is not in that form. The id is not read from it.
bool parse_process_status(const std::string &line, uint64_t ticks_per_second,
                          uint64_t now_ms, uint64_t page_size, system_process *p);
// A process that need not be a child, opened to terminate it; null (error set) when it
// does not exist or cannot be opened. Closed with object_close.
object *process_open(uint32_t process_id);
// Ctrl-Break to a process by id: to its whole group when it leads a group other than
// the caller's, else to the process alone.
bool process_break_id(uint32_t process_id);

// ---- Address space for the heap's small blocks (platform/posix/memory.cpp) -------------
// Reserves address space whose pages the system supplies when first touched; null when
// refused.
void *memory_reserve(size_t bytes);
// Gives the pages of [p, p + bytes), inside a reservation, back to the system; the
// range stays usable and reads as zeros afterwards.
void memory_discard(void *p, size_t bytes);

} // namespace platform
