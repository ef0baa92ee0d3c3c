// The built-in command frame: the table of built-ins and their help records,
// option scanning, help screens, usage and output errors; echo, eval and source.
#include "shell/builtin.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "shell/crash.h"
#include "shell/eval1.h"
#include "shell/history.h"
#include "shell/hooks.h"
#include "shell/status_codes.h"
#include "shell/startup.h"
#include "shell/parse.h"
#include "shell/pathhash.h"
#include "shell/eval2.h"
#include "shell/source.h"
#include "shell/threads.h"

namespace {

using sv = std::string_view;

// The system's "open failed", which a missing file can also give.
constexpr uint32_t Err_open_failed = 110;

// ---- Help records -----------------------------------------------------------------------
// Pieces use "\n" for the line end; print_help writes the platform's.

constexpr sv cd_description[] = {
    "Change the current directory.  A directory name made only of dots goes\n"
    "up one level less than the number of dots:  ... goes up two levels,\n"
    ".... three, and so on.  A relative name that is not found is looked\n"
    "for under each directory listed in cdpath.  A disk name alone, such as\n"
    "d:, reports that disk's current directory.  With no directory at all,\n"
    "cd reports the current directory, or goes home when cdhome is set.\n"
    "chdir is the same command."};
constexpr sv cd_options[] = {
    "   -c   Don't change the current disk, even if chgdisk is set.\n"
    "   +c   Change the current disk too, not just that disk's current\n"
    "        directory.\n"
    "   -r   With no directory, go to the home directory.\n"
    "   +r   With no directory, just report the current directory, even if\n"
    "        cdhome is set."};

constexpr sv chcp_description[] = {
    "Meant to report or change the console's code page; not implemented:\n"
    "it always says so and changes nothing."};

constexpr sv cls_description[] = {"Clear the screen, leaving the cursor in the top left corner."};

constexpr sv dirs_description[] = {
    "List the directory stack:  first the current directory and disk,\n"
    "highlighted, then the saved entries, newest first."};

constexpr sv echo_description[] = {
    "Write the arguments to stdout, separated by single blanks and followed\n"
    "by a Carriage Return/Line Feed.  The escape character, ^, puts special\n"
    "characters into the text:  ^a (bell), ^b (backspace), ^f (form feed),\n"
    "^n (newline), ^r (carriage return), ^t (tab), ^v (vertical tab), ^^\n"
    "(the escape character itself), ^x or ^X followed by hex digits, or ^\n"
    "followed by octal digits (the character with that code)."};
constexpr sv echo_options[] = {"   -n   Don't automatically append a Carriage Return/Line Feed\n"
                               "        sequence to the end of the output.\n"
                               "   -2   Write to stderr instead of stdout."};

constexpr sv eval_description[] = {
    "Join the arguments, separated by blanks, into one text, then parse and\n"
    "evaluate it as statements in the current thread, just as if it had\n"
    "been typed.  Useful for running commands built at run time through\n"
    "substitution."};

constexpr sv hashstat_description[] = {
    "Report how well path hashing has done:  the hit rate, the numbers of\n"
    "hits, misses and blindspots, and the average number of directories\n"
    "tried for each command found."};

constexpr sv heapstat_description[] = {
    "Report the number of objects and bytes in use in the heap.  The counts\n"
    "are kept only when the C shell was started with the -H option."};

constexpr sv history_description[] = {
    "Display the history list, oldest first.  With n, show the last n\n"
    "statements; with n and m, statements n through m, or, when m is less\n"
    "than n, m statements beginning with statement n."};
constexpr sv history_options[] = {"   -s   Short form:  leave out the statement numbers.\n"
                                  "   -r   Reverse order:  newest first."};

constexpr sv kill_description[] = {
    "Kill the jobs, threads and processes named by their scheduling ids:  a\n"
    "job number, t followed by a thread id, or p followed by a process id,\n"
    "as ps lists them."};
constexpr sv kill_options[] = {
    "   -x   Kill even processes that are not direct children.\n"
    "   -!   Kill processes using TerminateProcess, not Ctrl-Break.  This\n"
    "        will kill almost anything (a process cannot ignore it) but\n"
    "        since its effect is immediate, any DLL's in use will not\n"
    "        necessarily clean up properly."};

constexpr sv popd_description[] = {
    "Pop n entries (default 1) off the directory stack; the last one popped\n"
    "becomes the current directory and disk.  The resulting stack is then\n"
    "listed."};
constexpr sv popd_options[] = {
    "   -d   Discard just stack entry n, counting from 0 at the top, popping\n"
    "        everything below it up one level.\n"
    "   -s   Silent.  Don't print the resulting directory stack."};

constexpr sv ps_description[] = {"List the threads and child processes of this shell with their\n"
                                 "scheduling ids, jobs and states."};
constexpr sv ps_options[] = {"   -s   List details of all processes system-wide."};

constexpr sv pushd_description[] = {
    "Save the current directory and disk on the directory stack, then change\n"
    "to the directory given.  With no directory, exchange the current\n"
    "directory with the top of the stack.  The resulting stack is then\n"
    "listed."};
constexpr sv pushd_options[] = {
    "   -c   Copy an item already on the stack onto the top.  This form takes\n"
    "        an optional parameter n which specifies the integer item number,\n"
    "        counting from 0 at the top.  Default is n == 0.\n"
    "   -s   Silent.  Don't print the resulting directory stack."};

constexpr sv rehash_description[] = {
    "Turn path hashing on and hash the directories of the path again, so\n"
    "that programs added since the last hashing are found at once."};

constexpr sv rotd_description[] = {
    "Rotate the directory stack by n entries (default 1), the current\n"
    "directory counting as entry 0; the entry rotated to the top becomes\n"
    "the current directory and disk.  A negative n rotates the other way."};
constexpr sv rotd_options[] = {"   -s   Silent.  Don't print the resulting directory stack."};

constexpr sv sleep_description[] = {
    "Sleep for the given number of seconds (default 1).  An interrupt ends\n"
    "the sleep at once."};
constexpr sv sleep_options[] = {"   -m   Sleep interval is in milliseconds rather than seconds."};

constexpr sv source_description[] = {
    "Read and run the statements of a file in the current thread, so that\n"
    "they can change its variables and current directory.  A name without\n"
    "an extension that is not found is tried again with .wex added.  Any\n"
    "further arguments become argv while the file runs."};
constexpr sv source_options[] = {
    "   -e   Execute only.  No logging to history.\n"
    "   -L   Load the history list only.  No syntax checking.\n"
    "   -n   No Execute.  Just do a syntax check and load the history\n"
    "        list.\n"
    "   -s   Read commands from stdin."};

constexpr sv unhash_description[] = {
    "Turn path hashing off:  every command search then looks in every\n"
    "directory of the path."};

constexpr sv verify_description[] = {
    "Report that write verification is on.  A mode of on or off is\n"
    "accepted and has no effect."};

constexpr sv wait_description[] = {"Wait until all the child processes and threads started in the\n"
                                   "background have completed.  An interrupt ends the wait."};

constexpr help_record make_help(sv title, const char *name, sv usage,
                                std::span<const sv> description, std::span<const sv> options = {}) {
    return {title, name, usage, description, options, Trailer_utility};
}

constexpr help_record cd_help = make_help("Change to a New Current Directory,", "cd",
                                          " [-chr-] [+chr ] directory", cd_description, cd_options);
constexpr help_record chcp_help =
    make_help("Report or Change the Code Page,", "chcp", " [-h-] [ page ]", chcp_description);
constexpr help_record cls_help = make_help("Clear the Screen,", "cls", "", cls_description);
constexpr help_record dirs_help =
    make_help("List the Current Directory Stack,", "dirs", "", dirs_description);
constexpr help_record echo_help = make_help("Echo the Arguments to Standard Output,", "echo",
                                            " [-n2h-] [ text ]", echo_description, echo_options);
constexpr help_record eval_help = make_help("Parse & Evaluate at Run-Time,", "eval",
                                            " [-h-] [ arbitrary_command_text ]", eval_description);
constexpr help_record hashstat_help =
    make_help("Print Path Hashing Performance Statistics,", "hashstat", "", hashstat_description);
constexpr help_record heapstat_help =
    make_help("Print Heap Usage Statistics,", "heapstat", "", heapstat_description);
constexpr help_record history_help =
    make_help("Display the History List,", "history", " [-srh-] [ n [m] ]", history_description,
              history_options);
constexpr help_record kill_help =
    make_help("Kill Specified Process or Thread Activity,", "kill",
              " [-xh-] scheduling_id  [ scheduling_id ... ]", kill_description, kill_options);
constexpr help_record popd_help =
    make_help("Pop a new Current Directory and Disk off the Stack,\n       ", "popd",
              " [-hvd-] [ n ]", popd_description, popd_options);
constexpr help_record ps_help =
    make_help("Print Process & Thread Status,", "ps", " [-sh-]", ps_description, ps_options);
constexpr help_record pushd_help =
    make_help("Push a new Current Directory and Disk onto the Stack,\n       ", "pushd",
              " [-hs-] [ -c [n] ] [ directory ]", pushd_description, pushd_options);
constexpr help_record rehash_help =
    make_help("Reinitialize Path Hashing,", "rehash", "", rehash_description);
constexpr help_record rotd_help = make_help("Rotate the Directory Stack,", "rotd", " [-hs-] [ n ]",
                                            rotd_description, rotd_options);
constexpr help_record sleep_help =
    make_help("Sleep for a Specified Period,", "sleep", " [-hm-] [ seconds ]", sleep_description,
              sleep_options);
constexpr help_record source_help =
    make_help("Read Commands from a File or from Stdin,", "source",
              " [-eLnsh-] [filename] [arguments]", source_description, source_options);
constexpr help_record unhash_help =
    make_help("Turn off Path Hashing,", "unhash", "", unhash_description);
constexpr help_record verify_help = make_help("Turn Write Verification Mode On or Off,", "verify",
                                              " [-h-] [ mode ]", verify_description);
constexpr help_record wait_help =
    make_help("Wait for Children to Complete,", "wait", "", wait_description);

bool echo_command(word *args, shell_thread *t);
bool eval_command(word *args, shell_thread *t);
bool source_command(word *args, shell_thread *t);

// Commands with a null handler are not built yet: they report that they are not
// available (never the command search).
constexpr builtin_entry builtin_table[builtin_count] = {
    {A_cd, &cd_help, "cr", cd_command},
    {A_chcp, &chcp_help, "", chcp_command},
    {A_chdir, &cd_help, "cr", cd_command},
    {A_cls, &cls_help, "", cls_command},
    {A_dirs, &dirs_help, "", dirs_command},
    {A_echo, &echo_help, "n2", echo_command},
    {A_eval, &eval_help, "", eval_command},
    {A_hashstat, &hashstat_help, "", hashstat_command},
    {A_heapstat, &heapstat_help, "", heapstat_command},
    {A_history, &history_help, "sr", history_command},
    {A_kill, &kill_help, "x!", kill_command},
    {A_popd, &popd_help, "ds", popd_command},
    {A_ps, &ps_help, "s", ps_command},
    {A_pushd, &pushd_help, "cs", pushd_command},
    {A_rehash, &rehash_help, "", rehash_command},
    {A_rotd, &rotd_help, "s", rotd_command},
    {A_sleep, &sleep_help, "m", sleep_command},
    {A_source, &source_help, "eLns", source_command},
    {A_unhash, &unhash_help, "", unhash_command},
    {A_verify, &verify_help, "", verify_command},
    {A_wait, &wait_help, "", wait_command},
};

constexpr bool table_in_id_order() {
    for (uint32_t i = 0; i < builtin_count; i++)
        if (builtin_table[i].id != first_builtin + int32_t(i)) return false;
    return true;
}
static_assert(table_in_id_order());

bool plain_write(platform::handle h, const char *data, uint32_t size, uint32_t *written) {
    return platform::handle_write(h, data, size, written);
}

// Help texts carry "\n"; a platform with another line end gets it here.
std::string with_line_ends(sv text) {
    if constexpr (sv(platform::line_end) == "\n") {
        return std::string(text);
    } else {
        std::string out;
        for (char c : text) {
            if (c == '\n')
                out += platform::line_end;
            else
                out += c;
        }
        return out;
    }
}

bool write_piece(shell_thread *t, sv text) {
    std::string s = with_line_ends(text);
    return builtin_write(t, t->std_out, s.data(), s.size());
}

constexpr sv default_usage = " [-h-]";

sv usage_of(const help_record &r) {
    return r.usage.empty() ? default_usage : r.usage;
}

} // namespace

bool builtin_start(shell_thread *t, int32_t id, word *args, std::span<char> flags,
                   word **operands) {
    t->status = 0;
    const builtin_entry *e = builtin_by_id(id);
    switch (scan_options(args, e->letters, flags, operands)) {
    case Scan_ok:
        return true;
    case Scan_help:
        print_help(t, *e->help);
        return false;
    case Scan_bad:
        break;
    }
    usage_error(t, *e->help);
    return false;
}

// ---- Recognition and dispatch -----------------------------------------------------------

const builtin_entry *builtin_by_id(int32_t id) {
    if (id < first_builtin || id > last_builtin) return nullptr;
    return &builtin_table[id - first_builtin];
}

int32_t builtin_id(const word *command) {
    if (!command || !word_text(command) || command->length == 0) return 0;
    const atom *a = atom_lookup(word_text(command), command->length);
    const builtin_entry *e = a ? builtin_by_id(a->id) : nullptr;
    if (!e) return 0;
    procedure_exists_hook exists = get_procedure_exists_hook();
    if (exists && exists(word_text(command), command->length)) return 0;
    return e->id;
}

bool is_builtin(const word *command) {
    return builtin_id(command) != 0;
}

bool run_builtin(int32_t id, word *args, shell_thread *t) {
    const builtin_entry *e = builtin_by_id(id);
    if (!e) return false;
    if (!e->handler) {
        // Never the path search: a program of the same name is not what was asked for.
        shell_error(t, "The '%s' command is not available yet.", atom_text(id));
        t->status = 1;
        return false;
    }
    // echo writes NUL characters as they are; every other command sees blanks.
    if (id != A_echo) blank_nul_characters(args);
    return e->handler(args, t);
}

// ---- Options ----------------------------------------------------------------------------

std::string option_introducers() {
    std::string chars;
    if (!platform::env_get("SWITCHCHARS", &chars) || chars.empty()) chars = platform::default_switch_chars;
    return chars;
}

scan_outcome scan_options(word *args, const char *letters, std::span<char> flags, word **operands) {
    std::fill(flags.begin(), flags.end(), char(0));
    size_t letter_count = std::min(std::strlen(letters), flags.size());
    std::string introducers = option_introducers();
    auto is_introducer = [&](char c) { return introducers.find(c) != std::string::npos; };
    word *w = args;
    for (; w; w = w->next) {
        if (w->length == 0 || !word_text(w)) break;
        char first = word_text(w)[0];
        if (first != '+' && !is_introducer(first)) break;
        bool last_option_word = false;
        for (uint32_t i = 1; i < w->length; i++) {
            char c = word_text(w)[i];
            if (c == 'h') {
                *operands = w->next;
                return Scan_help;
            }
            if (is_introducer(c)) {
                last_option_word = true;
                continue;
            }
            const void *found = c ? std::memchr(letters, c, letter_count) : nullptr;
            if (found) {
                flags[size_t(static_cast<const char *>(found) - letters)] = first;
                continue;
            }
            // A negative number is an operand, not a bad option.
            if (i == 1 && (first == '-' || first == '+') && c >= '0' && c <= '9') {
                *operands = w;
                return Scan_ok;
            }
            *operands = w;
            return Scan_bad;
        }
        if (last_option_word) {
            w = w->next;
            break;
        }
    }
    *operands = w;
    return Scan_ok;
}

char option_flag(const char *letters, std::span<const char> flags, char letter) {
    const char *p = std::strchr(letters, letter);
    if (!letter || !p || size_t(p - letters) >= flags.size()) return 0;
    return flags[size_t(p - letters)];
}

// ---- Help, usage and output errors ------------------------------------------------------

void print_help(shell_thread *t, const help_record &r) {
    std::string piece = "\n        ";
    piece += r.title;
    if (!write_piece(t, piece)) return;
    piece = " Release ";
    piece += release_text;
    piece += "\n\nUsage:  ";
    piece += r.name;
    piece += usage_of(r);
    if (!write_piece(t, piece)) return;
    if (!r.description.empty()) {
        if (!write_piece(t, "\n\n")) return;
        for (sv d : r.description)
            if (!write_piece(t, d)) return;
    }
    if (!write_piece(t, "\n\nOptions:\n")) return;
    if (!r.options.empty()) {
        if (!write_piece(t, "\n")) return;
        for (sv o : r.options)
            if (!write_piece(t, o)) return;
    }
    piece = "\n   -h   Help.  (This screen.)\n"
            "   --   End of options.\n\n";
    if (r.trailer == Trailer_utility)
        piece += "(The slash, \"/\", may be used instead of a minus to introduce\n"
                 "options.  To specify a different set of characters to introduce\n"
                 "options, use the SWITCHCHARS environmental variable.)\n\n";
    else
        piece += "(The slash, \"/\", may be used instead of a minus to introduce\n"
                 "options for the C shell.  For all the utilities, but not the C\n"
                 "shell itself, the SWITCHCHARS variable may be used to set a\n"
                 "different set of characters to introduce options.)\n\n";
    piece += notice_line;
    piece += "\n";
    if (!write_piece(t, piece)) return;
    t->status = Exit_help;
}

void usage_error(shell_thread *t, const help_record &r) {
    std::string usage(usage_of(r));
    shell_error(t, "Incorrect usage.\nCorrect usage is:  %s%s\n(Use the -h option for help.)",
                r.name, usage.c_str());
    t->status = Exit_usage;
}

bool builtin_write(shell_thread *t, platform::handle h, const char *text, size_t length) {
    if (interrupted(t)) return false;
    output_writer_hook write = get_output_writer_hook();
    if (!write) write = plain_write;
    while (length > 0) {
        uint32_t size = uint32_t(std::min<size_t>(length, 1u << 30));
        uint32_t written = 0;
        bool ok = write(h, text, size, &written);
        if (ok && written == 0) {
            ok = false;
            platform::set_last_error(platform::Err_disk_full);
        }
        if (!ok) {
            uint32_t code = platform::last_error();
            shell_error(t, "Error writing stdout.  (For more information, type 'help %d'.)",
                        int(code));
            t->status = code;
            return false;
        }
        text += written;
        length -= written;
    }
    return true;
}

// ---- echo -------------------------------------------------------------------------------

namespace {

constexpr size_t echo_buffer_size = 512;

struct echo_output {
    shell_thread *t;
    platform::handle h;
    char buffer[echo_buffer_size];
    size_t used = 0;
    bool failed = false;

    bool flush() {
        if (used && !failed) failed = !builtin_write(t, h, buffer, used);
        used = 0;
        return !failed;
    }
    bool put(const char *p, size_t n) {
        while (n > 0) {
            if (used == echo_buffer_size && !flush()) return false;
            size_t k = std::min(n, echo_buffer_size - used);
            std::memcpy(buffer + used, p, k);
            used += k;
            p += k;
            n -= k;
        }
        return true;
    }
};

bool echo_command(word *args, shell_thread *t) {
    char flags[2];
    word *w;
    if (!builtin_start(t, A_echo, args, flags, &w)) return true;
    const char *letters = builtin_by_id(A_echo)->letters;
    echo_output out{t, option_flag(letters, flags, '2') ? t->std_err : t->std_out, {}};
    for (word *first = w; w; w = w->next) {
        if (w != first && !out.put(" ", 1)) return true;
        if (w->length && !out.put(word_text(w), w->length)) return true;
    }
    if (!option_flag(letters, flags, 'n') &&
        !out.put(platform::line_end, platform::line_end_length))
        return true;
    out.flush();
    return true;
}

// ---- eval and source --------------------------------------------------------------------

// The per-thread flags that say how input is read; evaluated text and sourced files
// run with their own and give the caller's back.
struct reading_flags {
    uint8_t history_recording, history_references, interactive, echoinput;
    uint32_t line_counter;
    source_name *running_source;
    uint32_t running_line;
};

reading_flags save_reading(shell_thread *t) {
    return {t->history_recording, t->history_references, t->interactive, t->echoinput,
            t->line_counter,      t->running_source,     t->running_line};
}

void restore_reading(shell_thread *t, const reading_flags &r) {
    t->history_recording = r.history_recording;
    t->history_references = r.history_references;
    t->interactive = r.interactive;
    t->echoinput = r.echoinput;
    t->line_counter = r.line_counter;
    set_running_position(t, r.running_source, r.running_line);
}

std::string join_words(const word *w) {
    std::string text;
    for (const word *first = w; w; w = w->next) {
        if (w != first) text += ' ';
        if (w->length) text.append(word_text(w), w->length);
    }
    return text;
}

bool eval_command(word *args, shell_thread *t) {
    word *w;
    if (!builtin_start(t, A_eval, args, {}, &w)) return true;
    std::string text = join_words(w);
    src s;
    src_init(&s, t);
    std::string input = text + "\n";
    open_string_source(&s, input.data(), uint32_t(input.size()));

    reading_flags saved = save_reading(t);
    // Evaluated text is not input: it is not logged, echoed or history-expanded again.
    t->history_recording = 0;
    t->history_references = 0;
    t->interactive = 0;
    t->echoinput = 0;
    // The evaluated text counts as the line of the eval statement itself.
    if (t->running_line) t->line_counter = t->running_line;
    call_frame *f = push_frame(EvalCommand, t, t);
    if (f) f->text = text.c_str();
    bool result = false;
    if (enter_nesting(t)) {
        result = interpret(t, &s);
        leave_nesting(t);
    }
    pop_frame(t, f);
    restore_reading(t, saved);
    src_close(&s);
    return result;
}

word *copy_word_list(const word *w) {
    word *head = nullptr, **tail = &head;
    for (; w; w = w->next) {
        *tail = new_word(word_text(w) ? word_text(w) : "", w->length, w->type);
        tail = &(*tail)->next;
    }
    return head;
}

bool last_component_has_dot(const char *name, size_t length) {
    for (size_t i = length; i > 0; i--) {
        char c = name[i - 1];
        if (c == '/' || c == '\\' || c == ':') return false;
        if (c == '.') return true;
    }
    return false;
}

platform::handle open_source_file(shell_thread *t, const std::string &name) {
    curdir_guard g(t);
    // A directory opens on POSIX; it cannot be read as a source file.
    uint32_t attributes = platform::file_attributes(name.c_str());
    if (attributes != platform::invalid_attributes && (attributes & platform::Attr_directory)) {
        platform::set_last_error(platform::Err_access_denied);
        return platform::invalid_handle;
    }
    return platform::file_open(name.c_str(), platform::Access_read, platform::Open_existing);
}

// Berkeley mode for a file whose first line is "#!" naming the C shell.
bool names_the_shell(platform::handle h) {
    if (platform::handle_type(h) != platform::File_type_disk) return false;
    char line[256];
    uint32_t got = 0;
    bool read = platform::handle_read(h, line, sizeof line, &got);
    int64_t position;
    platform::file_seek(h, 0, platform::Seek_begin, &position);
    if (!read || got < 2 || line[0] != '#' || line[1] != '!') return false;
    uint32_t i = 2;
    while (i < got && (line[i] == ' ' || line[i] == '\t'))
        i++;
    uint32_t start = i;
    while (i < got && line[i] != ' ' && line[i] != '\t' && line[i] != '\n' && line[i] != '\r')
        i++;
    sv path(line + start, i - start);
    size_t slash = path.find_last_of("/\\");
    sv last = slash == sv::npos ? path : path.substr(slash + 1);
    return slash != sv::npos && (last == "wex" || last == "wex.exe");
}

bool source_command(word *args, shell_thread *t) {
    char flags[4];
    word *w;
    if (!builtin_start(t, A_source, args, flags, &w)) return true;
    const char *letters = builtin_by_id(A_source)->letters;
    bool load_only = option_flag(letters, flags, 'L');
    bool execute_only = option_flag(letters, flags, 'e');
    bool no_execute = option_flag(letters, flags, 'n');
    bool from_stdin = option_flag(letters, flags, 's');

    platform::handle h = t->std_in;
    std::string name = "stdin";
    word *arguments = w;
    if (!from_stdin) {
        if (!w) {
            usage_error(t, *builtin_by_id(A_source)->help);
            return true;
        }
        name.assign(word_text(w) ? word_text(w) : "", w->length);
        arguments = w->next;
        h = open_source_file(t, name);
        if (h == platform::invalid_handle) {
            uint32_t code = platform::last_error();
            if ((code == platform::Err_file_not_found || code == platform::Err_path_not_found ||
                 code == Err_open_failed) &&
                !last_component_has_dot(name.data(), name.size())) {
                h = open_source_file(t, name + ".wex");
                if (h == platform::invalid_handle)
                    code = platform::last_error();
                else
                    name += ".wex";
            }
            if (h == platform::invalid_handle) {
                shell_error(t, "Couldn't open '%s' as a source file.", name.c_str());
                t->status = code;
                return true;
            }
        }
        fd_set_links(h);
    }

    source_name *saved_source = t->source;
    word *saved_argv = t->argv;
    uint8_t saved_dialect = t->unix_dialect;
    reading_flags saved = save_reading(t);

    t->source = new_source_name(name.data(), uint32_t(name.size()));
    t->argv = copy_word_list(arguments);
    if (startup.options.berkeley)
        t->unix_dialect = 1;
    else if (startup.options.no_berkeley)
        t->unix_dialect = 0;
    else if (!from_stdin)
        t->unix_dialect = names_the_shell(h);
    t->line_counter = 1;
    t->interactive = 0;
    if (execute_only) t->history_recording = 0;
    call_frame *f = push_frame(SourceCmd, t, t);
    if (f) {
        f->name = t->source->name;
        f->args = t->argv;
    }

    // A file that sources itself ends at the nesting limit, not in a stack overflow.
    bool result = false;
    if (enter_nesting(t)) {
        src s;
        src_init(&s, t);
        open_handle_source(&s, h);
        result = load_only ? record_only(t, &s) : no_execute ? parse_only(t, &s) : interpret(t, &s);
        src_close(&s);
        leave_nesting(t);
    }

    pop_frame(t, f);
    restore_reading(t, saved);
    free_wordlist(t->argv);
    t->argv = saved_argv;
    source_name_release(t->source);
    t->source = saved_source;
    t->unix_dialect = saved_dialect;
    if (!from_stdin) fd_release(&h, 1);
    return result;
}

} // namespace

// ---- Crash report listings --------------------------------------------------------------

namespace {

void write_history_section(shell_thread *t, platform::handle h) {
    write_history_events(t, h, 25, 0, 1, true, false);
}

void write_ps_section(shell_thread *t, platform::handle h) {
    list_shell_activities(t, h, true);
}

// The variable store's listings, run as the statements their headings show; they write
// to t's standard output, which is the report file here.
void run_listing(shell_thread *t, const char *statement) {
    // Nothing has run before the evaluator is ready: there is nothing to list.
    if (!eval_ready()) return;
    word *w = new_word(statement, uint32_t(std::strlen(statement)));
    run_builtin(A_eval, w, t);
    free_wordlist(w);
    t->error_reported = 0;
}

void write_set_section(shell_thread *t, platform::handle) {
    run_listing(t, "set");
}

void write_alias_section(shell_thread *t, platform::handle) {
    run_listing(t, "alias");
}

} // namespace

void claim_crash_listings() {
    const std::pair<crash_section, crash_section_writer> listings[] = {
        {Crash_history, write_history_section},
        {Crash_ps, write_ps_section},
        {Crash_set, write_set_section},
        {Crash_alias, write_alias_section},
    };
    for (const auto &[section, writer] : listings) {
        if (!get_crash_section_hook(section)) set_crash_section_hook(section, writer);
    }
}
