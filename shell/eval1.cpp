// Running statement trees: the interpreter loop, eval_stmt and the dispatch on node
// kinds, the operators between statements, redirection, here documents, command
// substitution, the drive change, onintr and the file-system tests.
#include "shell/eval1.h"

#include <array>
#include <atomic>
#include <charconv>
#include <cstring>
#include <mutex>
#include <string>

#include "shell/builtin.h"
#include "shell/control.h"
#include "shell/crash.h"
#include "shell/eval2.h"
#include "shell/hooks.h"
#include "shell/variable.h"
#include "shell/status_codes.h"
#include "shell/startup.h"
#include "shell/chartables.h"
#include "shell/parse.h"
#include "shell/pathhash.h"
#include "shell/proc.h"
#include "shell/child.h"
#include "shell/source.h"
#include "shell/threads.h"

namespace {

constexpr size_t statement_stack = 16384;
constexpr size_t feeder_stack = 2048;
// The device the nul: name stands for.
constexpr const char *null_device = platform::null_device_name;
// The system's compressed attribute; no file here carries it.
constexpr uint32_t Attr_compressed = 0x800;


platform::critical_section job_lock;
uint32_t last_job = 0;

// The statement each shell thread is running (every shell thread is a system thread).
thread_local stmt *current_statement = nullptr;
// Interpreter loops running on this thread, the outermost first.
thread_local int loops_running = 0;

// Only the shell's own input loop (the prompt, or statements piped in) goes on after an
// interrupt; a script, a sourced file or an eval under it unwinds to it, as a user
// stopping it expects.
bool at_prompt(const shell_thread *t) {
    return loops_running == 1 && !t->source && t->parent == &root_thread;
}

bool killed(shell_thread *t) {
    return t->kill && platform::object_signalled(t->kill);
}

bool is_newline_word(const word *w) {
    return w->length == 1 && word_text(w)[0] == '\n' && !(w->type & (W_subst | W_escaped));
}

void clear_transfer(shell_thread *t) {
    t->flow = Flow_none;
    free_text(t->flow_label);
    t->flow_label = nullptr;
}

// ---- Handles ------------------------------------------------------------------------------

// A link for one more user of a handle. A handle that nobody registered gets a link for
// its owner too, so that releasing ours never closes it under the owner.
void share_handle(platform::handle h) {
    if (h != platform::invalid_handle && fd_add_link(h) == 0) fd_add_link(h);
}

// The new thread's standard handles: `in` or `out` when given (the new thread holds the
// link already registered for it), else the starter's, shared.
void give_handles(shell_thread *nt, const shell_thread *t, platform::handle in,
                  platform::handle out) {
    nt->std_in = in != platform::invalid_handle ? in : t->std_in;
    nt->std_out = out != platform::invalid_handle ? out : t->std_out;
    nt->std_err = t->std_err;
    if (in == platform::invalid_handle) share_handle(nt->std_in);
    if (out == platform::invalid_handle) share_handle(nt->std_out);
    share_handle(nt->std_err);
}

// The threads started here give up their standard handles themselves before they end:
// the last link of a pipe's write end closes it, so its reader sees the end of input
// as soon as every writer is done.
void release_std_handles(shell_thread *t) {
    const platform::handle handles[] = {t->std_in, t->std_out, t->std_err};
    fd_release(handles, 3);
    t->std_in = t->std_out = t->std_err = platform::invalid_handle;
}

// ---- Onintr records -----------------------------------------------------------------------

void release_handlers(shell_thread *t) {
    while (interrupt_handler *h = t->handlers) {
        t->handlers = h->prev;
        release_statement(h->handler);
        heap_free(h);
    }
}

bool handler_here(const shell_thread *t) {
    const interrupt_handler *h = t->handlers;
    return h && h->handler && h->depth == t->nesting_depth;
}

// Runs the onintr handler of the current depth for an interrupt already taken.
void run_interrupt_handler(shell_thread *t) {
    stmt *handler = t->handlers->handler;
    // Held while it runs: the handler may replace itself.
    acquire_statement(handler);
    clear_transfer(t);
    t->garbled = 0;
    t->error_reported = 0;
    t->status = Status_interrupted;
    call_frame *f = push_frame(OnInterrupt, t, t);
    if (f) f->defined = {handler->owner, handler->line};
    eval_stmt(handler, t);
    pop_frame(t, f);
    release_statement(handler);
}

// After each statement: true when an interrupt was found.
bool interrupt_check(shell_thread *t) {
    if (!interrupted(t)) return false;
    if (handler_here(t)) {
        platform::event_reset(t->interrupt);
        if (killed(t)) {
            platform::event_set(t->interrupt);
            return true;
        }
        run_interrupt_handler(t);
        return true;
    }
    // The event stays set, so every enclosing level unwinds.
    t->status = Status_interrupted;
    return true;
}

bool dispatch(stmt *n, shell_thread *t);
bool run_statement_body(stmt *n, shell_thread *t);

// ---- Redirection --------------------------------------------------------------------------

struct output_mode {
    bool valid, both, append, clobber;
};

constexpr output_mode output_mode_of(int32_t op) {
    switch (op) {
    case A_gt:
        return {true, false, false, false};
    case A_redir_clobber:
        return {true, false, false, true};
    case A_redir_err:
        return {true, true, false, false};
    case A_redir_err_clobber:
        return {true, true, false, true};
    case A_shr:
        return {true, false, true, false};
    case A_append_clobber:
        return {true, false, true, true};
    case A_append_err:
        return {true, true, true, false};
    case A_append_err_clobber:
        return {true, true, true, true};
    default:
        return {};
    }
}
static_assert(output_mode_of(A_append_err_clobber).both && output_mode_of(A_shr).append);
static_assert(!output_mode_of(A_lt).valid && !output_mode_of(A_shl).valid);

// ">" fails on an existing file under noclobber, ">>" on a missing one; the "!" forms
// always go ahead.
constexpr platform::disposition output_disposition(output_mode m, bool noclobber) {
    bool free_hand = m.clobber || !noclobber;
    if (m.append) return free_hand ? platform::Open_always : platform::Open_existing;
    return free_hand ? platform::Create_always : platform::Create_new;
}
static_assert(output_disposition({true, false, false, false}, true) == platform::Create_new);
static_assert(output_disposition({true, false, true, false}, true) == platform::Open_existing);
static_assert(output_disposition({true, false, true, true}, true) == platform::Open_always);

enum device_kind : uint8_t { Dev_none, Dev_null, Dev_console, Dev_other };

// A target that names a device: nul and con, with or without the colon, are the null
// device and the terminal; the other device names exist only with the colon, and no such
// device is here.
device_kind device_of(const std::string &name) {
    std::string lower;
    size_t n = name.size();
    bool colon = n >= 2 && name[n - 1] == ':';
    if (colon) --n;
    if (n < 3 || n > 8) return Dev_none;
    for (size_t i = 0; i < n; ++i)
        lower += char(to_lower(uint8_t(name[i])));
    const atom *a = atom_lookup(lower.data(), lower.size());
    if (!a || a->id < first_device || a->id > last_device) return Dev_none;
    if (a->id == A_nul) return Dev_null;
    if (a->id == A_con) return Dev_console;
    return colon ? Dev_other : Dev_none;
}

// The file name of a redirection operand; false after reporting why there is none.
bool target_name(shell_thread *t, const word *w, std::string *name) {
    if (!word_needs_substitution(w, true, t)) {
        name->assign(word_text(w), w->length);
    } else {
        word *words;
        if (!substitute_operand(t, w, true, &words)) {
            t->status = 1;
            return false;
        }
        bool several = words && words->next;
        if (words) name->assign(word_text(words), words->length);
        free_wordlist(words);
        if (several) {
            shell_error(t, "Filename is ambiguous.  (Wildcarding matches more than one filename.)");
            t->status = 1;
            return false;
        }
    }
    if (name->empty()) {
        shell_error(t, "Can't redirect to or from a null filename.");
        t->status = 1;
        return false;
    }
    return true;
}

bool device_path(const std::string &name) {
    auto slash = [](char c) { return c == '/' || c == '\\'; };
    return name.size() >= 4 && slash(name[0]) && slash(name[1]) && name[2] == '.' && slash(name[3]);
}

platform::handle open_target(shell_thread *t, const std::string &name, uint32_t access,
                             platform::disposition disposition, uint32_t flags) {
    switch (device_of(name)) {
    case Dev_null:
        return platform::file_open(null_device, access, platform::Open_existing);
    case Dev_console:
        return platform::console_open();
    case Dev_other:
        platform::set_last_error(platform::Err_file_not_found);
        return platform::invalid_handle;
    case Dev_none:
        break;
    }
    curdir_guard directory(t);
    platform::handle h = platform::file_open(name.c_str(), access, disposition, flags);
    if (h == platform::invalid_handle && device_path(name))
        h = platform::file_open(name.c_str(), access, platform::Open_existing);
    return h;
}

// ---- Here documents ---------------------------------------------------------------------

struct feeder_run {
    redirection *r;
    call_frame *frame;
};

class feeder_output {
  public:
    explicit feeder_output(platform::handle h) : h_(h) {}
    bool put(const char *text, size_t n) {
        while (n) {
            if (used_ == sizeof buffer_ && !flush()) return false;
            size_t k = std::min(n, sizeof buffer_ - used_);
            std::memcpy(buffer_ + used_, text, k);
            used_ += k;
            text += k;
            n -= k;
        }
        return true;
    }
    bool flush() {
        bool ok = used_ == 0 || platform::handle_write_all(h_, buffer_, used_);
        used_ = 0;
        return ok;
    }

  private:
    platform::handle h_;
    size_t used_ = 0;
    char buffer_[4096];
};

uint32_t pipe_feeder(void *argument, shell_thread *t) {
    auto *run = static_cast<feeder_run *>(argument);
    feeder_output out(t->std_out);
    bool ok = true;
    for (const word *w = run->r->operand; w && ok; w = w->next) {
        if (is_newline_word(w)) {
            ok = out.put(platform::line_end, platform::line_end_length);
        } else if (w->type & W_subst) {
            word *words;
            ok = substitute_document_line(t, w, &words);
            for (const word *s = words; s && ok; s = s->next)
                ok = out.put(word_text(s), s->length);
            free_wordlist(words);
        } else {
            ok = out.put(word_text(w), w->length);
        }
    }
    if (ok) out.flush();
    pop_frame(t, run->frame);
    release_redirection(run->r);
    heap_free(run);
    // Closing the write end ends the command's input.
    release_std_handles(t);
    return 0;
}

// Starts the feeder of a here document; *input is the read end of its pipe.
bool start_feeder(shell_thread *t, redirection *r, platform::handle *input) {
    platform::handle read_end, write_end;
    if (!platform::pipe_create(&read_end, &write_end)) {
        t->status = platform::last_error();
        shell_error(t, "Couldn't open a pipe for writing inline data to a command.");
        return false;
    }
    shell_thread *nt = copy_thread_record(t);
    nt->detached = 1;
    nt->std_in = platform::invalid_handle;
    nt->std_out = write_end;
    fd_set_links(write_end);
    nt->std_err = t->std_err;
    share_handle(nt->std_err);
    // Its messages point at the statement; the thread holds its own source name.
    nt->line_counter = t->line_counter;
    set_running_position(nt, nt->source, running_position(t).line);
    acquire_redirection(r);
    auto *run = static_cast<feeder_run *>(heap_alloc_wait(sizeof(feeder_run)));
    run->r = r;
    run->frame = push_frame(HereDocument, t, nt);
    if (!start_thread(pipe_feeder, "pipe_feeder", run, nt, t, feeder_stack)) {
        pop_frame(nt, run->frame);
        release_redirection(r);
        heap_free(run);
        release_thread_record(nt);
        fd_release(&write_end, 1);
        platform::handle_close(read_end);
        return false;
    }
    *input = read_end;
    return true;
}

// Applies the statement's redirections around its dispatch. Every file is opened, also
// one a later redirection overrides, so that it is created or truncated all the same.
bool run_redirected(stmt *n, shell_thread *t) {
    redirection *in = nullptr, *out = nullptr, *err = nullptr;
    for (redirection *r = n->redirections; r; r = r->next) {
        if (r->op == A_lt || r->op == A_shl) {
            in = r;
        } else if (output_mode m = output_mode_of(r->op); m.valid) {
            out = r;
            if (m.both) err = r;
        }
    }
    const platform::handle saved_in = t->std_in, saved_out = t->std_out, saved_err = t->std_err;
    platform::handle opened[4];
    int count = 0;
    bool ok = true;
    for (redirection *r = n->redirections; r && ok; r = r->next) {
        platform::handle h = platform::invalid_handle;
        std::string name;
        if (r->op == A_shl) {
            if (r != in) continue;
            ok = start_feeder(t, r, &h);
        } else if (r->op == A_lt) {
            ok = target_name(t, r->operand, &name);
            if (ok) {
                h = open_target(t, name, platform::Access_read, platform::Open_existing,
                                platform::Open_plain);
                if (h == platform::invalid_handle) {
                    t->status = platform::last_error();
                    shell_error(t, "Couldn't open '%s' as a redirected standard input.",
                                name.c_str());
                    ok = false;
                }
            }
        } else if (output_mode m = output_mode_of(r->op); m.valid) {
            ok = target_name(t, r->operand, &name);
            if (ok) {
                h = open_target(t, name, platform::Access_write,
                                output_disposition(m, t->noclobber != 0),
                                m.append ? platform::Open_append : platform::Open_plain);
                if (h == platform::invalid_handle) {
                    t->status = platform::last_error();
                    shell_error(t, "Couldn't open '%s' as a redirected standard output.",
                                name.c_str());
                    ok = false;
                }
            }
        } else {
            continue;
        }
        if (!ok) break;
        bool for_in = r == in, for_out = r == out, for_err = r == err;
        if (!for_in && !for_out && !for_err) {
            platform::handle_close(h);
            continue;
        }
        fd_set_links(h);
        opened[count++] = h;
        if (for_in) t->std_in = h;
        if (for_out) t->std_out = h;
        if (for_err) {
            t->std_err = h;
            // One handle serving both is released twice.
            if (for_out) {
                fd_add_link(h);
                opened[count++] = h;
            }
        }
    }
    bool result = ok && !interrupted(t) && dispatch(n, t);
    t->std_in = saved_in;
    t->std_out = saved_out;
    t->std_err = saved_err;
    fd_release(opened, count);
    return result;
}

// ---- Pipelines ------------------------------------------------------------------------------

struct stage_run {
    stmt *node;
    call_frame *frame;
    bool result;
};

uint32_t eval_statement(void *argument, shell_thread *t) {
    auto *run = static_cast<stage_run *>(argument);
    run->result = eval_stmt(run->node, t);
    pop_frame(t, run->frame);
    release_std_handles(t);
    return t->status;
}

// a | b: b runs on a new thread reading the pipe while this thread runs a.
bool run_pipeline(stmt *n, shell_thread *t) {
    auto *p = node_cast<stmt_binary>(n);
    platform::handle read_end, write_end;
    if (!platform::pipe_create(&read_end, &write_end)) {
        t->status = platform::last_error();
        shell_error(t, "Couldn't open a pipe for evaluating a piped command.");
        return false;
    }
    shell_thread *nt = copy_thread_record(t);
    nt->line_counter = t->line_counter;
    fd_set_links(read_end);
    give_handles(nt, t, read_end, platform::invalid_handle);
    stage_run run{p->right, nullptr, false};
    run.frame = push_frame(PipelineStage, t, nt);
    if (!start_thread(eval_statement, "eval_statement", &run, nt, t, statement_stack)) {
        pop_frame(nt, run.frame);
        release_thread_record(nt);
        fd_release(&read_end, 1);
        platform::handle_close(write_end);
        return false;
    }

    const platform::handle saved_out = t->std_out, saved_err = t->std_err;
    bool both = node_kind_of(n) == N_pipe_all;
    const platform::handle ends[] = {write_end, write_end};
    fd_set_links(write_end);
    t->std_out = write_end;
    if (both) {
        fd_add_link(write_end);
        t->std_err = write_end;
    }
    bool left = eval_stmt(p->left, t);
    uint32_t left_status = t->status;
    t->std_out = saved_out;
    t->std_err = saved_err;
    fd_release(ends, both ? 2 : 1);

    uint32_t right_status = join_thread(nt);
    t->status =
        tailstatus() || n->dialect ? right_status : left_status;
    if (!run.result) {
        // The stage reported its own failure (a child that could not start): the statement
        // fails with it instead of passing for a success.
        t->error_reported = 1;
        if (t->status == 0) t->status = right_status;
    }
    return left && run.result;
}

// ---- Background statements ------------------------------------------------------------

struct background_run {
    stmt *node;
    call_frame *frame;
};

uint32_t eval_backgrnd_link(void *argument, shell_thread *t) {
    auto *run = static_cast<background_run *>(argument);
    stmt *n = run->node;
    current_statement = n;
    set_running_position(t, n->owner, n->line);
    if (!interrupted(t)) run_statement_body(n, t);
    pop_frame(t, run->frame);
    release_statement(n);
    heap_free(run);
    release_std_handles(t);
    return t->status;
}

bool run_background(stmt *n, shell_thread *t) {
    shell_thread *nt = copy_thread_record(t);
    nt->detached = nt->background = nt->no_interrupts = 1;
    nt->line_counter = t->line_counter;
    give_handles(nt, t, platform::invalid_handle, platform::invalid_handle);
    acquire_statement(n);
    uint32_t job;
    {
        platform::lock_guard g(job_lock);
        job = ++last_job;
    }
    nt->job_number = job;
    auto *run = static_cast<background_run *>(heap_alloc_wait(sizeof(background_run)));
    run->node = n;
    run->frame = push_frame(BackgroundStmt, t, nt);
    if (!start_thread(eval_backgrnd_link, "eval_backgrnd_link", run, nt, t, statement_stack)) {
        pop_frame(nt, run->frame);
        release_statement(n);
        heap_free(run);
        release_thread_record(nt);
        return false;
    }
    char text[16];
    char *end = std::to_chars(text, text + sizeof text - platform::line_end_length, job).ptr;
    std::memcpy(end, platform::line_end, platform::line_end_length);
    end += platform::line_end_length;
    if (t->std_err != platform::invalid_handle)
        platform::handle_write_all(t->std_err, text, size_t(end - text));
    return true;
}

// ---- Statements -----------------------------------------------------------------------

bool run_true(stmt *, shell_thread *) {
    return true;
}

bool run_or(stmt *n, shell_thread *t) {
    auto *b = node_cast<stmt_binary>(n);
    ++t->nesting_depth;
    bool left = eval_stmt(b->left, t);
    --t->nesting_depth;
    if (left && t->status == 0) return true;
    // A break, goto, exit or return on the left unwinds past the right side.
    if (t->flow != Flow_none) return false;
    // The right side handles the left side's error: it no longer stops a script.
    t->error_reported = 0;
    return eval_stmt(b->right, t);
}

bool run_and(stmt *n, shell_thread *t) {
    auto *b = node_cast<stmt_binary>(n);
    ++t->nesting_depth;
    bool left = eval_stmt(b->left, t);
    --t->nesting_depth;
    if (!left || t->status != 0) return left;
    return eval_stmt(b->right, t);
}

// A simple command: a built-in when the command word names one, else an external command.
bool run_command(stmt *n, shell_thread *t) {
    word *words = node_cast<stmt_command>(n)->words;
    word *owned = nullptr;
    if (needs_substitution(words, true, t)) {
        bool ok;
        owned = expand_command_words(t, words, &ok);
        if (!ok) {
            t->status = 1;
            return false;
        }
        words = owned;
    }
    bool result = false;
    if (words && run_procedure_command(words, t, &result)) {
        // A procedure or a built-in function.
    } else if (words) {
        if (int32_t id = builtin_id(words)) {
            result = run_builtin(id, words->next, t);
        } else {
            blank_nul_characters(owned);
            // A background statement has a thread of its own, which waits for the child.
            result = run_external_command(words, false, t);
        }
    }
    free_wordlist(owned);
    return result;
}

// A drive letter and ':' alone.
bool run_disk(stmt *n, shell_thread *t) {
    int drive = node_cast<stmt_disk>(n)->drive;
    char letter = char('a' + drive - 1);
    bool present =
        drive >= 1 && drive <= max_drive && (platform::logical_drives() & (1u << (drive - 1))) != 0;
    dir_record *r = present ? thread_directory(t, drive) : nullptr;
    std::string host;
    if (!r || !dir_record_host_path(r, &host)) {
        dir_record_release(r);
        shell_error(t, "Can't access disk '%c:'.", letter);
        t->status = platform::Err_invalid_drive;
        return false;
    }
    uint32_t attributes = platform::file_attributes(host.c_str());
    if (attributes == platform::invalid_attributes || !(attributes & platform::Attr_directory)) {
        dir_record_release(r);
        t->status = attributes == platform::invalid_attributes ? platform::last_error()
                                                               : platform::Err_path_not_found;
        shell_error(t, "Can't access disk '%c:'.", letter);
        return false;
    }
    // A drive first visited now keeps its directory in the thread's table from here on.
    if (!t->curdir || t->curdir->drives[drive] != r) set_thread_directory(t, r);
    dir_record_release(r);
    set_thread_drive(t, drive);
    t->status = 0;
    return true;
}

bool run_onintr(stmt *n, shell_thread *t) {
    eval_init();
    stmt *body = node_cast<stmt_single>(n)->body;
    interrupt_handler *top = t->handlers;
    if (top && top->depth == t->nesting_depth) {
        acquire_statement(body);
        release_statement(top->handler);
        top->handler = body;
    } else if (body) {
        auto *h = static_cast<interrupt_handler *>(heap_alloc_wait(sizeof(interrupt_handler)));
        acquire_statement(body);
        h->handler = body;
        h->depth = t->nesting_depth;
        h->prev = top;
        t->handlers = h;
    }
    return true;
}

using statement_handler = bool (*)(stmt *n, shell_thread *t);

// Each kind of the table has its handler; the numbers between them have none.
struct kind_entry {
    statement_handler run;
    const char *name;
};

constexpr uint32_t first_kind = lowest_node_kind();
constexpr uint32_t kind_count = highest_node_kind() - first_kind + 1;

// From the kind table; the numbers between its kinds stay empty.
constexpr std::array<kind_entry, kind_count> make_kind_table() {
    std::array<kind_entry, kind_count> table{};
#define WEX_KIND_ENTRY(kind, number, name, record, handler, parts)                             \
    table[kind - first_kind] = {handler, name};
    WEX_STATEMENT_KINDS(WEX_KIND_ENTRY)
#undef WEX_KIND_ENTRY
    return table;
}
constexpr std::array<kind_entry, kind_count> kind_table = make_kind_table();

bool dispatch(stmt *n, shell_thread *t) {
    uint32_t kind = node_kind_of(n);
    const kind_entry *e =
        kind >= first_kind && kind - first_kind < kind_count ? &kind_table[kind - first_kind] : nullptr;
    if (e && e->run) return e->run(n, t);
    shell_error(t,
                "Internal error:  %s %d at file %s, line %d.  Please report this error to "
                "Brenlowe Laboratories.",
                "Invalid statement type", kind, "eval1", __LINE__);
    return false;
}

// The statement with its redirections, without its background flag.
bool run_statement_body(stmt *n, shell_thread *t) {
    return n->redirections ? run_redirected(n, t) : dispatch(n, t);
}

// ---- Reading input statements -----------------------------------------------------------

// A word that can only continue a block, met where no block is open.
void stray_word(src *s, const token *k) {
    switch (k->code) {
    case A_case:
    case A_default:
        syntax_error(s, "The 'case' and 'default' reserved words can only be used inside a "
                        "'switch' structure.");
        break;
    case A_else:
        syntax_error(s, "The 'else' reserved word can only be used inside an 'if' statement.");
        break;
    case A_elif:
        syntax_error(s, "The 'elif' reserved word can only be used inside an 'if' statement.");
        break;
    case A_end:
        syntax_error(s, "The 'end' reserved word can only be used to end a list of statements "
                        "inside an 'if', 'switch', 'foreach', 'for', 'while', 'repeat' or 'proc' "
                        "structure.");
        break;
    case A_until:
        syntax_error(s, "The 'until' reserved word can only be used inside a 'repeat' structure.");
        break;
    default:
        syntax_error(s, "'%s' cannot be the beginning of a statement.", token_text(k));
        break;
    }
}

// Parses the next input statement; *at_end when nothing was parsed because the input ended.
stmt *parse_next(src *s, bool *at_end) {
    shell_thread *t = s->t;
    t->garbled = 0;
    *at_end = false;
    stmt *list = parse_input_statement(s);
    if (!list && !t->garbled) {
        set_level(s, L_tokens);
        if (token *next = peek_token(s))
            stray_word(s, next);
        else
            *at_end = true;
    }
    return list;
}

enum read_outcome : uint8_t {
    Read_statement, // a list, or nothing with an interrupt to handle
    Read_end,       // the input ended
    Read_stop,      // an error or interrupt ends the loop
};

read_outcome next_input_statement(shell_thread *t, src *s, stmt **list) {
    *list = nullptr;
    for (;;) {
        bool at_end;
        stmt *l = parse_next(s, &at_end);
        if (interrupted(t) &&
            (killed(t) || (!handler_here(t) && (!t->ignoreerrors || !at_prompt(t))))) {
            free_statement_list(l);
            t->status = Status_interrupted;
            return Read_stop;
        }
        if (t->garbled) {
            free_statement_list(l);
            if (!t->ignoreerrors) {
                if (t->status == 0) t->status = 1;
                return Read_stop;
            }
            t->garbled = 0;
            t->error_reported = 0;
            resume_after_discard(s);
            continue;
        }
        if (l) {
            *list = l;
            return Read_statement;
        }
        if (!at_end) continue;
        // A pushed reader that ended: the one under it goes on.
        if (s->saved && pop_source(s)) continue;
        bool interrupt = interrupted(t);
        bool ignore = !interrupt && t->ignoreeof && !t->source && s->pp.type == s_console;
        if (!interrupt && !ignore) return Read_end;
        if (ignore) {
            shell_error(t, "Ignoring end-of-file on input stream.");
            t->error_reported = 0;
        }
        s->at_end = 0;
        s->prompt_needed = 1;
        if (interrupt) return Read_statement;
    }
}

bool label_named(const stmt *n, const char *label) {
    if (node_kind_of(n) != N_label) return false;
    const word *name = node_cast<stmt_label>(n)->name;
    return name && std::strlen(label) == name->length &&
           std::memcmp(word_text(name), label, name->length) == 0;
}

void keep_statements(shell_thread *t, stmt *list) {
    if (!list) return;
    const goto_window *w = get_goto_window_hook();
    if (w && w->keep)
        w->keep(t, list);
    else
        free_statement_list(list);
}

void goto_not_found(shell_thread *t) {
    shell_error(t, "Couldn't find the specified label '%s'.  (Is it outside the gotowindow?)",
                t->flow_label ? t->flow_label : "");
    clear_transfer(t);
}

// A goto is looking forward for its label: the statements before it are passed over.
// Returns the statements to run (from the label, or from where the window ran out).
stmt *skip_to_label(shell_thread *t, stmt *list, int32_t *skipped) {
    for (stmt *n = list; n; n = n->next) {
        bool found = t->flow_label && label_named(n, t->flow_label);
        if (!found && *skipped < t->gotowindow) {
            ++*skipped;
            continue;
        }
        if (found)
            clear_transfer(t);
        else
            goto_not_found(t);
        if (n == list) return list;
        n->prev->next = nullptr;
        n->prev = nullptr;
        keep_statements(t, list);
        return n;
    }
    keep_statements(t, list);
    return nullptr;
}

void run_list(shell_thread *t, stmt *list) {
    for (stmt *n = list; n; n = n->next) {
        bool deeper = n->next != nullptr;
        if (deeper) ++t->nesting_depth;
        bool ok = eval_stmt(n, t);
        if (deeper) --t->nesting_depth;
        if (!ok) break;
    }
}

// A transfer that reached the interpreter loop; false when it ends the loop. `ran` is
// false when a pending goto only skipped input this time round.
bool after_transfer(shell_thread *t, bool ran) {
    for (;;) {
        switch (t->flow) {
        case Flow_break:
            if (t->flow_label)
                shell_error(t,
                            "A 'break %s' statement was encountered, but there was no such "
                            "block to break out of.",
                            t->flow_label);
            else
                shell_error(t, "A 'break' statement was encountered, but there was nothing to "
                               "break out of.");
            clear_transfer(t);
            break;
        case Flow_continue:
            clear_transfer(t);
            break;
        case Flow_goto: {
            // Said once, when the goto arrives, not again for every statement skipped.
            if (!ran) break;
            const goto_window *w = get_goto_window_hook();
            if (w && w->resume && w->resume(t)) continue;
            if (t->interactive)
                shell_error(t, "Skipping forward, trying to 'goto' the label '%s'.",
                            t->flow_label ? t->flow_label : "");
            break;
        }
        case Flow_exit:
        case Flow_return:
            return false;
        case Flow_none:
            break;
        }
        t->error_reported = 0;
        return true;
    }
}

bool has_exit(const stmt *list) {
    for (const stmt *n = list; n; n = n->next)
        if (node_kind_of(n) == N_exit) return true;
    return false;
}

} // namespace

bool parse_only(shell_thread *t, src *s) {
    // A syntax check that found errors must not end with success.
    bool found_error = false;
    for (;;) {
        if (interrupted(t)) {
            t->status = Status_interrupted;
            break;
        }
        t->error_reported = 0;
        bool at_end;
        stmt *list = parse_next(s, &at_end);
        if (list) {
            bool stop = has_exit(list);
            free_statement_list(list);
            if (stop) break;
            continue;
        }
        if (at_end) break;
        found_error = found_error || t->garbled;
        resume_after_discard(s);
    }
    if (t->flow == Flow_goto) goto_not_found(t);
    if (found_error && t->status == 0) t->status = 1;
    return true;
}

namespace {

// ---- Command substitution -------------------------------------------------------------------

struct backquote_run {
    src *s;
    call_frame *frame;
    bool result;
};

uint32_t interpret_src(void *argument, shell_thread *t) {
    auto *run = static_cast<backquote_run *>(argument);
    run->result = interpret(t, run->s);
    pop_frame(t, run->frame);
    release_std_handles(t);
    return t->status;
}

// ---- File-system tests ----------------------------------------------------------------------

bool program_name(const std::string &name) {
    size_t n = name.size();
    if (n < 5 || name[n - 4] != '.') return false;
    char ext[3];
    for (int i = 0; i < 3; ++i)
        ext[i] = char(to_lower(uint8_t(name[n - 3 + i])));
    return std::memcmp(ext, "exe", 3) == 0 || std::memcmp(ext, "com", 3) == 0;
}

// Inside the current-directory lock.
bool empty_file(const std::string &name) {
    platform::handle h =
        platform::file_open(name.c_str(), platform::Access_read, platform::Open_existing);
    if (h != platform::invalid_handle) {
        int64_t size = 0;
        bool ok = platform::file_seek(h, 0, platform::Seek_end, &size);
        platform::handle_close(h);
        return ok && uint32_t(uint64_t(size)) == 0;
    }
    // A file we may not read: its directory still tells its size.
    size_t slash = name.find_last_of("/\\");
    std::string directory = slash == std::string::npos ? "." : name.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    platform::dir_listing *d = platform::dir_open(directory.c_str());
    if (!d) return false;
    platform::dir_entry e;
    bool zero = false;
    while (platform::dir_next(d, &e))
        if (e.name == base) {
            zero = uint32_t(e.size) == 0;
            break;
        }
    platform::dir_close(d);
    return zero;
}

} // namespace

// ---- Interface ----------------------------------------------------------------------------

namespace {
std::atomic<bool> eval_initialised{false};
} // namespace

void eval_init() {
    static std::once_flag once;
    std::call_once(once, [] {
        parse_init();
        add_thread_part_rules({nullptr, release_handlers});
        proc_init();
        eval_initialised.store(true, std::memory_order_release);
    });
}

bool eval_ready() {
    return eval_initialised.load(std::memory_order_acquire);
}

void drop_interrupt_handler(shell_thread *t, int32_t depth) {
    interrupt_handler *h = t->handlers;
    if (!h || h->depth != depth) return;
    t->handlers = h->prev;
    release_statement(h->handler);
    heap_free(h);
}

bool eval_stmt(stmt *n, shell_thread *t) {
    if (!n) return true;
    bool result = false;
    if (!interrupted(t)) {
        stmt *saved = current_statement;
        position saved_position = running_position(t);
        current_statement = n;
        set_running_position(t, n->owner, n->line);
        result = n->background ? run_background(n, t) : run_statement_body(n, t);
        current_statement = saved;
        set_running_position(t, saved_position.source, saved_position.line);
        if (!result && t->ignoreerrors == 2 && t->flow == Flow_none) {
            t->garbled = 0;
            t->error_reported = 0;
            result = true;
        }
    }
    if (interrupt_check(t)) result = false;
    return result;
}

bool interpret(shell_thread *t, src *s) {
    eval_init();
    s->t = t;
    s->prompt_needed = 1;
    if (startup.options.no_execution) return parse_only(t, s);
    struct loop_count {
        loop_count() { ++loops_running; }
        ~loop_count() { --loops_running; }
    } counted;
    bool result = true;
    int32_t skipped = 0; // statements passed over while a goto looks for its label
    for (;;) {
        stmt *list;
        read_outcome r = next_input_statement(t, s, &list);
        if (r == Read_end) break;
        if (r == Read_stop) {
            result = false;
            break;
        }
        bool skipping = list && t->flow == Flow_goto;
        if (skipping) list = skip_to_label(t, list, &skipped);
        bool ran = !skipping || list;
        if (list) {
            skipped = 0;
            t->error_reported = 0;
            run_list(t, list);
            keep_statements(t, list);
        }
        if (interrupted(t)) {
            if (!handler_here(t) && !at_prompt(t)) {
                // Left set within the thread, so every enclosing level unwinds too; a
                // thread's own end passes the status on to its parent.
                if (loops_running == 1) platform::event_reset(t->interrupt);
                t->status = Status_interrupted;
                result = false;
                break;
            }
            platform::event_reset(t->interrupt);
            if (handler_here(t)) {
                if (killed(t)) {
                    platform::event_set(t->interrupt);
                    result = false;
                    break;
                }
                run_interrupt_handler(t);
            } else if (!t->ignoreerrors) {
                t->status = Status_interrupted;
                result = false;
                break;
            }
        }
        if (t->garbled || t->error_reported) {
            if (!t->ignoreerrors) {
                // A script that stops at an error does not end with success.
                if (t->status == 0) t->status = 1;
                result = false;
                break;
            }
            t->garbled = 0;
            t->error_reported = 0;
        }
        if (!after_transfer(t, ran)) {
            result = false;
            break;
        }
    }
    if (t->flow == Flow_goto) goto_not_found(t);
    return result;
}

word *command_substitution(src *s, shell_thread *t, const char *text, bool *ok) {
    *ok = false;
    platform::handle read_end, write_end;
    if (!platform::pipe_create(&read_end, &write_end)) {
        t->status = platform::last_error();
        shell_error(t, "Couldn't open a pipe for evaluating command substitution.");
        return nullptr;
    }
    shell_thread *nt = copy_thread_record(t);
    stmt *current = current_statement;
    nt->statement_number = (current ? current->statement_number : t->statement_number) + 1;
    fd_set_links(write_end);
    give_handles(nt, t, platform::invalid_handle, write_end);
    backquote_run run{s, nullptr, false};
    run.frame = push_frame(BackQuoteCmd, t, nt);
    if (run.frame) run.frame->text = text;
    if (!start_thread(interpret_src, "interpret_src", &run, nt, t, statement_stack)) {
        pop_frame(nt, run.frame);
        release_thread_record(nt);
        fd_release(&write_end, 1);
        platform::handle_close(read_end);
        return nullptr;
    }

    // The output is read at the word level: its lines are cut into words as input is.
    src in;
    src_init(&in, t);
    in.no_line_count = 1;
    fd_set_links(read_end);
    open_text_source(&in, read_end);
    set_level(&in, L_words);
    const uint8_t echo = t->echoinput, echo_all = t->echoallinput, recording = t->history_recording,
                  references = t->history_references;
    t->echoinput = t->echoallinput = t->history_recording = t->history_references = 0;
    word *head = nullptr, **tail = &head;
    while (word *w = next_word(&in)) {
        if (is_newline_word(w)) {
            free_word(w);
            continue;
        }
        *tail = w;
        tail = &w->next;
    }
    t->echoinput = echo;
    t->echoallinput = echo_all;
    t->history_recording = recording;
    t->history_references = references;
    src_close(&in);
    // Closed before the wait: a command still writing gets a broken pipe, not a hang.
    fd_release(&read_end, 1);

    t->status = join_thread(nt);
    *ok = run.result;
    if (!run.result) {
        free_wordlist(head);
        return nullptr;
    }
    return head;
}

int file_test(int32_t test, const word *w, shell_thread *t) {
    std::string name;
    if (w && !word_needs_substitution(w, true, t)) {
        name.assign(word_text(w), w->length);
    } else if (w) {
        word *words;
        if (!substitute_operand(t, w, true, &words)) return 0;
        if (words) name.assign(word_text(words), words->length);
        free_wordlist(words);
    }
    if (name.empty()) {
        if (test != A_test_e && test != A_test_o)
            shell_error(t, "A file system test requires a non-null filename as an operand.");
        return 0;
    }
    // A drive alone is its current directory.
    bool letter = (startup.tables.type[uint8_t(name[0])] & platform::Ct_alpha) != 0;
    if (name.size() == 2 && name[1] == ':' && letter) name += '.';

    curdir_guard directory(t);
    uint32_t a = platform::file_attributes(name.c_str());
    if (a == platform::invalid_attributes) return 0;
    bool dir = (a & platform::Attr_directory) != 0;
    switch (test) {
    case A_test_d:
    case A_test_D:
        return dir;
    case A_test_e:
    case A_test_o:
        return 1;
    case A_test_f:
    case A_test_r:
        return !dir;
    case A_test_w:
        return !dir && !(a & platform::Attr_readonly);
    case A_test_x:
        return !dir && (program_name(name) || platform::file_runnable(name.c_str()));
    case A_test_z:
        // A directory has no size of its own.
        return dir || empty_file(name);
    case A_test_C:
        return (a & Attr_compressed) != 0;
    case A_test_A:
        return (a & platform::Attr_archive) != 0;
    case A_test_H:
        return (a & platform::Attr_hidden) != 0;
    case A_test_R:
        return (a & platform::Attr_readonly) != 0;
    case A_test_S:
        return (a & platform::Attr_system) != 0;
    default:
        return 0;
    }
}

// Runs the statements of a handle or of a command text through the interpreter loop.
bool run_statement_loop(shell_thread *t, platform::handle input, const char *command_text) {
    t->status = 0;
    src s;
    src_init(&s, t);
    if (command_text)
        open_string_source(&s, command_text);
    else if (input != platform::invalid_handle)
        open_handle_source(&s, input, handle_kind(input, t->unbuffered != 0));
    else {
        src_close(&s);
        return true;
    }
    bool ok = interpret(t, &s);
    src_close(&s);
    return ok;
}
