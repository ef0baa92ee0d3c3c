// Child processes and scripts: finding the file a command names, starting it with
// the thread's handles and directory, waiting for it and turning its exit code into
// the thread's status; the list of running children.
#include "shell/child.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>
#include <span>
#include <unordered_map>

#include "shell/crash.h"
#include "shell/eval1.h"
#include "shell/hooks.h"
#include "shell/status_codes.h"
#include "shell/startup.h"
#include "shell/specials.h"
#include "shell/pathhash.h"
#include "shell/source.h"

platform::critical_section process_list_lock;
process_entry *process_list_head = nullptr;
process_entry *process_list_tail = nullptr;
platform::critical_section process_start_lock;
int32_t foreground_children = 0;

static void foreground_begin() {
    platform::lock_guard g(foreground_lock);
    if (foreground_children++ == 0) platform::event_set(foreground_child);
}

// `ended`: the child has run, so a key waiting for the Ctrl handler was meant for it.
static void foreground_end(bool ended) {
    platform::lock_guard g(foreground_lock);
    if (ended) take_ctrl_events();
    if (--foreground_children == 0) platform::event_reset(foreground_child);
}

namespace {

constexpr uint32_t status_mask = 0xFFFF;
// How the layer reports a child ended by SIGINT: 128 + the signal number.
constexpr uint32_t ended_by_ctrl_c = 128 + 2;
constexpr size_t script_stack_size = 16384;

std::atomic<script_interpreter_fn> script_interpreter{interpret};

// ---- Last child ids ---------------------------------------------------------------------

platform::critical_section child_ids_lock;
// Never destroyed: threads may still end while the program exits.
auto &child_ids = *new std::unordered_map<const shell_thread *, uint32_t>;

void set_last_child(const shell_thread *t, uint32_t id) {
    platform::lock_guard g(child_ids_lock);
    child_ids[t] = id;
}

void forget_last_child(shell_thread *t) {
    platform::lock_guard g(child_ids_lock);
    child_ids.erase(t);
}

// ---- The process list -------------------------------------------------------------------

// Inside the process-list lock.
void append_entry(process_entry *p) {
    p->next = nullptr;
    p->prev = process_list_tail;
    if (process_list_tail)
        process_list_tail->next = p;
    else
        process_list_head = p;
    process_list_tail = p;
}

// Inside the process-list lock.
void unlink_entry(process_entry *p) {
    bool listed = process_list_head == p || p->prev;
    if (!listed) return;
    if (p->prev)
        p->prev->next = p->next;
    else
        process_list_head = p->next;
    if (p->next)
        p->next->prev = p->prev;
    else
        process_list_tail = p->prev;
    p->next = p->prev = nullptr;
}

// Called at a thread's end inside the thread-list lock.
uint32_t hand_over_children(shell_thread *from, shell_thread *to) {
    platform::lock_guard g(process_list_lock);
    uint32_t moved = 0;
    for (process_entry *p = process_list_head; p; p = p->next)
        if (p->owner == from) {
            p->owner = to;
            ++moved;
        }
    return moved;
}

process_entry *new_entry(shell_thread *t, const word *command, bool background) {
    auto *p = new (heap_alloc_wait_raw(sizeof(process_entry))) process_entry{};
    p->killed = platform::event_create(true, false);
    p->command_name = copy_text(word_text(command), command->length);
    p->name_length = command->length;
    p->owner = t;
    p->job_number = t->job_number;
    p->background = background;
    p->no_interrupts = t->no_interrupts;
    return p;
}

void release_entry(process_entry *p) {
    if (p->process) platform::object_close(p->process);
    if (p->killed) platform::object_close(p->killed);
    free_text(p->command_name);
    free_text(p->argument_text);
    p->~process_entry();
    heap_free(p);
}

// The clean-up thread's end of a background child; it closes the handle itself.
void background_ended(platform::object *, void *context) {
    auto *p = static_cast<process_entry *>(context);
    {
        // The owner cannot end and hand its children over while the thread-list lock is held.
        platform::lock_guard threads(thread_list_lock);
        platform::lock_guard list(process_list_lock);
        unlink_entry(p);
        child_process_done(p->owner);
    }
    p->process = nullptr;
    release_entry(p);
}

// ---- Titles ---------------------------------------------------------------------------------

void set_child_title(process_entry *p) {
    platform::console_set_title(child_title_text(p).c_str());
    p->title_changed = 1;
}

void restore_shell_title() {
    std::string title;
    {
        platform::lock_guard g(specials.lock);
        title = specials.wextitle.empty() ? startup.saved_title : specials.wextitle;
    }
    platform::console_set_title(title.c_str());
}

// ---- Quoting ----------------------------------------------------------------------------------

bool is_white(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool needs_quotes(const char *text, uint32_t length, bool wild) {
    if (length == 0 || wild) return true;
    for (uint32_t i = 0; i < length; ++i)
        if (is_white(text[i])) return true;
    return false;
}

std::string quoted(const char *text, uint32_t length) {
    std::string out(quoted_length(text, length, false), '\0');
    write_quoted(out.data(), text, length, false);
    return out;
}

word *copy_words(const word *w) {
    word *head = nullptr;
    word **tail = &head;
    for (; w; w = w->next) {
        *tail = new_word(word_text(w), w->length, w->type);
        tail = &(*tail)->next;
    }
    return head;
}

// ---- Paths --------------------------------------------------------------------------------

bool has_drive_prefix(const char *name, uint32_t length) {
    char c = char(name[0] | 0x20);
    return length >= 2 && c >= 'a' && c <= 'z' && name[1] == ':';
}

// The file-system path of a name as the thread sees it: a relative name is taken from the
// thread's current directory on its drive.
bool thread_host_path(shell_thread *t, const char *name, uint32_t length, std::string *host) {
    int drive = 0;
    uint32_t skip = 0;
    if (has_drive_prefix(name, length)) {
        drive = (name[0] | 0x20) - 'a' + 1;
        skip = 2;
    }
    std::string rest(name + skip, length - skip);
    for (char &c : rest)
        if (c == '\\') c = '/';
    std::string base;
    if (!rest.empty() && rest[0] == '/') {
        // Rooted without a drive: the thread's drive, where drives are the system's own.
        if (!drive && !platform::drive_c_is_host_root) drive = t->current_drive ? t->current_drive : drive_c;
        if (drive && !platform::drive_host_path(drive, &base)) return false;
        while (!base.empty() && (base.back() == '/' || base.back() == '\\'))
            base.pop_back();
        *host = base + rest;
        return true;
    }
    dir_record *r = thread_directory(t, drive);
    bool ok = r && dir_record_host_path(r, &base);
    dir_record_release(r);
    if (!ok) return false;
    while (rest.size() >= 2 && rest[0] == '.' && rest[1] == '/')
        rest.erase(0, 2);
    if (rest == ".") rest.clear();
    if (!rest.empty() && (base.empty() || base.back() != '/')) base += '/';
    *host = base + rest;
    return true;
}

// ---- Starting a child -----------------------------------------------------------------------

struct run_context {
    process_entry *p;
    word *args;
    const argument_text *text;
    bool failed; // it ran and failed (a script with a non-zero status)
};

// The command word as written, then a blank and the prefix, then the arguments.
std::string command_line(const run_context *c, const std::string &prefix) {
    std::string line = quoted(c->p->command_name, c->p->name_length);
    if (!prefix.empty()) line += ' ' + prefix;
    if (c->text->length) {
        line += ' ';
        line.append(c->text->text, c->text->length);
    }
    return line;
}

struct start_message {
    uint32_t code;
    const char *format;
};
constexpr start_message start_messages[] = {
    {platform::Err_not_enough_memory,
     "Not enough memory available to start '%s'.  (For more information, type 'help %d'.)"},
    {89, "No process slots available to start '%s'.  (For more information, type 'help %d'.)"},
};
// File or path not found (the search tries the next candidate), and codes passed over.
constexpr uint32_t silent_start_errors[] = {2, 3, 15, 26, 108, 110, 123, 206, 995};

run_result start_failure(shell_thread *t, const char *application, uint32_t code) {
    for (uint32_t silent : silent_start_errors)
        if (code == silent) return Run_not_found;
    for (const start_message &m : start_messages)
        if (code == m.code) {
            shell_error(t, m.format, application, code);
            return Run_failed;
        }
    shell_error(t, "The file '%s' could not be executed.  (Return code %d)", application, code);
    return Run_failed;
}

// No program of this platform runs in a window of its own, so no child needs its output
// copied to the shell's console.
run_result start_process(shell_thread *t, const char *application, const std::string &line,
                         process_entry *p) {
    platform::object *process = nullptr;
    uint32_t id = 0;
    bool started;
    uint32_t error = 0;
    {
        platform::lock_guard start(process_start_lock);
        // The process's directory and the "=X:" entries of the other drives are the
        // thread's while the child starts.
        curdir_guard directory(t);
        std::string cwd;
        bool have_cwd = thread_directory_host(t, &cwd);
        std::string environment = platform::env_child_block();
        platform::process_start_info info{};
        info.application = application;
        info.command_line = line.c_str();
        info.std_in = t->std_in;
        info.std_out = t->std_out;
        info.std_err = t->std_err;
        info.directory = have_cwd ? cwd.c_str() : nullptr;
        info.environment = environment.c_str();
        info.own_group = p->background || p->no_interrupts;
        // A background statement's thread leaves the terminal to the line editor, which
        // may be asking it where its cursor is at this moment.
        if (!p->background && !t->background) platform::console_restore();

        // Counted before it can run: a Ctrl-C typed as soon as the child shows anything
        // is the child's, and the Ctrl handler must already know it.
        bool counted = !p->background && !p->no_interrupts && !t->no_interrupts &&
                       foreground_child != nullptr;
        if (counted) foreground_begin();

        platform::lock_guard list(process_list_lock);
        started = platform::process_start(info, &process, &id);
        if (!started) error = platform::last_error();
        if (counted && !started) foreground_end(false);
        p->foreground_counted = counted && started;
        if (started) {
            if (t->interactive && !p->background && !p->no_interrupts) set_child_title(p);
            {
                platform::lock_guard e(p->lock);
                p->process = process;
                p->process_id = id;
            }
            append_entry(p);
        }
    }
    if (!started) return start_failure(t, application, error);
    set_last_child(t, id);
    p->running = 1;
    return Run_done;
}

run_result start_program(shell_thread *t, const char *path, command_kind, void *context) {
    auto *c = static_cast<run_context *>(context);
    return start_process(t, path, command_line(c, ""), c->p);
}

// The command processor for batch files, searched for on the path when not yet known.
run_result note_processor(shell_thread *, const char *path, command_kind, void *context) {
    *static_cast<std::string *>(context) = path;
    return Run_done;
}

std::string command_processor(shell_thread *t) {
    {
        platform::lock_guard g(specials.lock);
        if (!specials.batch_processor.empty()) return specials.batch_processor;
    }
    std::string found;
    for (const char *name : {"cmd.exe", "command.com"}) {
        uint32_t length = uint32_t(std::strlen(name));
        const char *dot = std::strrchr(name, '.');
        command_kind kind = extension_kind(dot + 1, uint32_t(name + length - dot - 1));
        if (search_path(t, name, length, kind, note_processor, &found) == Run_done) break;
    }
    if (found.empty()) return found;
    platform::lock_guard g(specials.lock);
    if (specials.batch_processor.empty()) specials.batch_processor = found;
    return specials.batch_processor;
}

run_result run_batch(shell_thread *t, const char *path, command_kind, void *context) {
    auto *c = static_cast<run_context *>(context);
    uint32_t attributes = platform::file_attributes(path);
    if (attributes == platform::invalid_attributes || (attributes & platform::Attr_directory))
        return Run_not_found;
    std::string processor = command_processor(t);
    if (processor.empty()) {
        shell_error(t,
                    "Couldn't find either a cmd.exe or command.com command processor to run the "
                    "'%s' script file.",
                    path);
        return Run_failed;
    }
    std::string prefix = "/c " + quoted(path, uint32_t(std::strlen(path)));
    return start_process(t, processor.c_str(), command_line(c, prefix), c->p);
}

// ---- Scripts ------------------------------------------------------------------------------

struct script_run {
    src *s;
    call_frame *frame;
    bool result;
};

uint32_t interpret_src(void *argument, shell_thread *t) {
    auto *run = static_cast<script_run *>(argument);
    // The thread counts on from its caller's depth, so a script that runs itself ends.
    if (enter_nesting(t)) {
        run->result = script_interpreter.load()(t, run->s);
        leave_nesting(t);
    }
    pop_frame(t, run->frame);
    return t->status;
}

// Runs the script open on h (registered here, closed at the end); `name` is its path for
// the source name, the trace and messages. Run_failed when it could not be started or
// was interrupted before; *failed when it ran and ended with a non-zero status.
run_result run_open_script(shell_thread *t, platform::handle h, const char *name, word *args,
                           process_entry *p, bool *failed) {
    if (t->interactive && p && !p->background && !p->no_interrupts) set_child_title(p);
    fd_set_links(h);
    // The shell opened the script itself and no child shares it.
    fd_set_block_reads(h);

    bool berkeley = startup.options.berkeley;
    line_buffer first{};
    bool given_back = false;
    bool stopped = false;
    if (!startup.options.no_berkeley) {
        // Read by the shared reader, so the file source goes on after this line.
        uint8_t echo = t->echoinput, echo_all = t->echoallinput;
        t->echoinput = t->echoallinput = 0;
        read_line_result r = read_shared_line(t, h, &first);
        t->echoinput = echo;
        t->echoallinput = echo_all;
        if (r == Line_interrupted) {
            // The reader took the interrupt; the statement must still see it.
            deliver_interrupt(t);
            stopped = true;
        } else if (r == Line_read) {
            given_back = true;
            // The line reaches the source again through a string, which is never echoed.
            if (echo || echo_all) {
                platform::handle_write_all(t->std_out, first.text, first.length);
                platform::handle_write_all(t->std_out, platform::line_end,
                                           platform::line_end_length);
            }
            // It goes back with its length: a NUL in it reads as a blank, as in every
            // other line of the file.
            for (uint32_t i = 0; i < first.length; ++i)
                if (first.text[i] == '\0') first.text[i] = ' ';
            if (berkeley_header(first.text, first.length)) berkeley = true;
        }
    }
    if (stopped || interrupted(t)) {
        heap_free(first.text);
        fd_release(&h, 1);
        t->error_reported = 1;
        return Run_failed;
    }

    shell_thread *nt = copy_thread_record(t);
    nt->unix_dialect = berkeley;
    source_name_release(nt->source);
    nt->source = new_source_name(name, uint32_t(std::strlen(name)));
    free_wordlist(nt->argv);
    nt->argv = copy_words(args);
    if (!berkeley && t->bsdargv) {
        word *w = new_word(name, uint32_t(std::strlen(name)));
        w->next = nt->argv;
        nt->argv = w;
    }

    src s;
    src_init(&s, nt);
    open_handle_source(&s, h);
    if (given_back) {
        // The line's own block goes back when it has room for the line end: a script
        // may be one long line.
        char *text = first.text;
        if (first.capacity > first.length) {
            first.text = nullptr;
        } else {
            text = copy_text(first.text, first.length);
        }
        text[first.length] = '\n';
        take_string_source(&s, text, first.length + 1);
    }
    heap_free(first.text);

    call_frame *frame = push_frame(ScriptCall, t, nt);
    if (frame) {
        frame->name = name;
        frame->args = args;
    }
    for (platform::handle std : {nt->std_in, nt->std_out, nt->std_err})
        fd_add_link(std);

    script_run run{&s, frame, false};
    if (!start_thread(interpret_src, "interpret_src", &run, nt, t, script_stack_size)) {
        pop_frame(nt, frame);
        release_thread_record(nt);
        src_close(&s);
        fd_release(&h, 1);
        return Run_failed;
    }
    if (p) p->running = 1;
    uint32_t status = join_thread(nt) & status_mask;
    src_close(&s);
    fd_release(&h, 1);
    if (p && p->title_changed) restore_shell_title();
    t->status = status;
    if (status != 0 && !t->ignorestatus) {
        shell_error(t, "The wex script file '%s' exited with a non-zero status = %d.", name,
                    status);
        *failed = true;
    }
    return Run_done;
}

run_result run_script(shell_thread *t, const char *path, command_kind, void *context) {
    auto *c = static_cast<run_context *>(context);
    platform::handle h = platform::file_open(path, platform::Access_read, platform::Open_existing);
    if (h == platform::invalid_handle) return Run_not_found;
    return run_open_script(t, h, path, c->args, c->p, &c->failed);
}

// How each kind of file runs, indexed by command_kind.
constexpr run_candidate_fn runners[] = {
    run_script,    // Kind_wex
    start_program, // Kind_exe
    start_program, // Kind_com
    run_batch,     // Kind_cmd
    run_batch,     // Kind_bat
    start_program, // Kind_program
};
static_assert(std::size(runners) == Kind_program + 1);
static_assert(Kind_wex == 0 && Kind_cmd == 3 && Kind_bat == 4);

run_result run_candidate(shell_thread *t, const char *path, command_kind kind, void *context) {
    if (kind < 0 || kind > Kind_program) return Run_not_found;
    return runners[kind](t, path, kind, context);
}

run_result try_file(shell_thread *t, const std::string &path, command_kind kind, run_context *c) {
    uint32_t attributes = platform::file_attributes(path.c_str());
    if (attributes == platform::invalid_attributes || (attributes & platform::Attr_directory))
        return Run_not_found;
    if (kind == Kind_program && !platform::file_runnable(path.c_str())) return Run_not_found;
    return run_candidate(t, path.c_str(), kind, c);
}

void wait_for_child(shell_thread *t, process_entry *p) {
    platform::object *waits[] = {p->process, t->kill};
    std::span<platform::object *const> objects(waits, t->kill ? 2 : 1);
    platform::wait_any(objects, platform::infinite);
    // A key that ended the child was sent to the shell as well, before the child could
    // end; it is waiting now and is the child's.
    if (p->foreground_counted) foreground_end(true);
}

// Ending the shell on a signal: no child starts any more (the start lock is kept to the
// end), and every one listed gets the signal. The waits are bounded: the shell ends even
// if a lock stays held.
void end_children(void (*stop_threads)()) {
    auto take = [](platform::critical_section &cs) {
        for (int i = 0; i < 100; ++i) {
            if (cs.try_enter()) return true;
            platform::sleep_ms(10);
        }
        return false;
    };
    take(process_start_lock);
    // The process list is held first: a thread woken by its kill would otherwise take its
    // child off the list before the child got the signal, and leave it running.
    bool locked = take(process_list_lock);
    stop_threads();
    for (process_entry *p = process_list_head; locked && p; p = p->next) {
        platform::lock_guard g(p->lock);
        if (p->process) platform::process_break(p->process);
    }
    if (locked) process_list_lock.leave();
}

} // namespace

// ---- Interface ---------------------------------------------------------------------------

void processes_init() {
    static std::once_flag once;
    std::call_once(once, [] {
        add_thread_part_rules({nullptr, forget_last_child});
        set_process_hand_over_hook(hand_over_children);
        set_end_children_hook(end_children);
    });
}

void set_script_interpreter(script_interpreter_fn interpreter) {
    script_interpreter = interpreter ? interpreter : interpret;
}

uint32_t last_child_id(const shell_thread *t) {
    platform::lock_guard g(child_ids_lock);
    auto found = child_ids.find(t);
    return found == child_ids.end() ? 0 : found->second;
}

std::string child_title_text(const process_entry *p) {
    std::string title(p->command_name, p->name_length);
    if (p->argument_text && *p->argument_text) {
        title += ' ';
        title += p->argument_text;
    }
    if (title.size() > child_title_limit) {
        title.resize(child_title_limit - 3);
        title += "...";
    }
    return title;
}

uint32_t quoted_length(const char *text, uint32_t length, bool wild) {
    bool quotes = needs_quotes(text, length, wild);
    uint32_t n = quotes ? 2 : 0;
    uint32_t backslashes = 0;
    for (uint32_t i = 0; i < length; ++i) {
        char c = text[i];
        if (c == '\\') {
            ++backslashes;
            ++n;
            continue;
        }
        // Backslashes before a quote are doubled and the quote escaped.
        n += c == '"' ? backslashes + 2 : 1;
        backslashes = 0;
    }
    // So are those before the closing quote.
    if (quotes) n += backslashes;
    return n;
}

char *write_quoted(char *out, const char *text, uint32_t length, bool wild) {
    bool quotes = needs_quotes(text, length, wild);
    if (quotes) *out++ = '"';
    uint32_t backslashes = 0;
    for (uint32_t i = 0; i < length; ++i) {
        char c = text[i];
        if (c == '\\') {
            ++backslashes;
            *out++ = c;
            continue;
        }
        if (c == '"') {
            out = std::fill_n(out, backslashes, '\\');
            *out++ = '\\';
        }
        *out++ = c;
        backslashes = 0;
    }
    if (quotes) {
        out = std::fill_n(out, backslashes, '\\');
        *out++ = '"';
    }
    return out;
}

bool build_argument_text(const word *args, argument_text *out) {
    *out = argument_text{};
    uint64_t size = argument_reserve;
    for (const word *w = args; w; w = w->next)
        size += uint64_t(quoted_length(word_text(w), w->length, w->type & W_wild)) + 1;
    if (size > command_line_limit) {
        out->too_long = true;
        return false;
    }
    uint32_t savelength = args ? uint32_t(size - argument_reserve - 1) : 0;
    char *buffer = static_cast<char *>(heap_alloc_wait_raw(size_t(savelength) + 1));
    char **argstart = &buffer;
    char *t = buffer;
    for (const word *w = args; w; w = w->next) {
        if (w != args) *t++ = ' ';
        t = write_quoted(t, word_text(w), w->length, w->type & W_wild);
    }
    wex_assert("threads", t == *argstart + savelength);
    *t = '\0';
    out->text = buffer;
    out->length = savelength;
    return true;
}

void free_argument_text(argument_text *a) {
    heap_free(a->text);
    *a = argument_text{};
}

bool berkeley_header(const char *line, uint32_t length) {
    static constexpr char pattern[] = "# ! /bin/wex";
    uint32_t i = 0;
    for (const char *p = pattern; *p; ++p) {
        if (*p == ' ') {
            while (i < length && (line[i] == ' ' || line[i] == '\t'))
                ++i;
        } else if (i < length && line[i] == *p) {
            ++i;
        } else {
            return false;
        }
    }
    // The line end counts as white space.
    return i == length || is_white(line[i]);
}

bool execute_wordlist(word *words, process_entry *p, shell_thread *t) {
    if (!words) {
        shell_error(t, "Can't execute a null wordlist.");
        return false;
    }
    const char *name = word_text(words);
    uint32_t length = words->length;
    bool path_part = false;
    uint32_t after_separator = 0;
    for (uint32_t i = 0; i < length; ++i)
        if (name[i] == '\\' || name[i] == '/' || name[i] == ':') {
            path_part = true;
            after_separator = i + 1;
        }
    command_kind kind = Kind_none;
    for (uint32_t i = length; i > after_separator; --i)
        if (name[i - 1] == '.') {
            kind = extension_kind(name + i, length - i);
            break;
        }

    argument_text text;
    if (!build_argument_text(words->next, &text)) {
        shell_error(t, "The argument list was too long.  (The C shell has no limit, but the "
                       "Windows NT kernel does impose a limit of 32,282 characters.)");
        return false;
    }
    free_text(p->argument_text);
    p->argument_text = copy_text(text.text, text.length);

    run_context c{p, words->next, &text, false};
    run_result r = Run_not_found;
    if (path_part) {
        std::string host;
        if (thread_host_path(t, name, length, &host)) {
            if (kind != Kind_none) {
                r = try_file(t, host, kind, &c);
            } else {
                for (command_kind k : search_order) {
                    std::string candidate = host;
                    if (k != Kind_program) candidate.append(".").append(extension_texts[k]);
                    r = try_file(t, candidate, k, &c);
                    if (r != Run_not_found) break;
                }
            }
        }
    } else {
        r = search_path(t, name, length, kind, run_candidate, &c);
    }
    free_argument_text(&text);
    if (r == Run_not_found) {
        shell_error(t, "Couldn't find an executable file named '%s'.", name);
        return false;
    }
    return r == Run_done && !c.failed;
}

bool run_external_command(word *words, bool background, shell_thread *t) {
    processes_init();
    if (t->error_reported || !words) return false;
    process_entry *p = new_entry(t, words, background);
    // A job-control child may leave its own group in the terminal's foreground.
    bool owned_terminal =
        t->interactive && !background && !t->background && platform::console_owns_foreground();
    bool ok = false;
    if (!interrupted(t)) {
        add_child_process(t);
        ok = execute_wordlist(words, p, t);
        if (!ok && !p->running) t->status = 1;
        if (!p->process) child_process_done(t);
    }
    if (!p->process) {
        release_entry(p);
        return ok;
    }

    if (p->background) {
        if (register_cleanup(p->process, background_ended, p)) return true;
        // Nobody could reap it here; the layer does once it ends.
        {
            platform::lock_guard list(process_list_lock);
            unlink_entry(p);
        }
        child_process_done(t);
        release_entry(p);
        return true;
    }

    wait_for_child(t, p);
    if (owned_terminal) platform::console_take_foreground();
    if (p->title_changed) restore_shell_title();
    child_process_done(t);

    uint32_t code = 0;
    if (!platform::process_exit_code(p->process, &code)) {
        t->status = 0;
        shell_error(t, "Couldn't get the exit code for the child.");
        ok = false;
    } else if (code == platform::still_active) {
        // The thread was killed while its child still runs.
        t->status = Status_interrupted;
        ok = false;
    } else {
        t->status = code & status_mask;
        if (t->status != 0) {
            if (t->status == ended_by_ctrl_c) deliver_interrupt(t);
            if (!t->ignorestatus) {
                shell_error(t, "The child process running '%s' exited with a non-zero status = %d.",
                            p->command_name, t->status);
                ok = false;
            }
        }
    }
    {
        platform::lock_guard list(process_list_lock);
        unlink_entry(p);
    }
    release_entry(p);
    return ok;
}

bool run_script_file(shell_thread *t, const char *path, word *args) {
    processes_init();
    std::string host;
    platform::handle h = platform::invalid_handle;
    if (thread_host_path(t, path, uint32_t(std::strlen(path)), &host))
        h = platform::file_open(host.c_str(), platform::Access_read, platform::Open_existing);
    if (h == platform::invalid_handle) {
        t->status = platform::last_error();
        shell_error(t, "Couldn't open '%s' as a source file.", path);
        return false;
    }
    bool failed = false;
    return run_open_script(t, h, path, args, nullptr, &failed) == Run_done && !failed;
}
