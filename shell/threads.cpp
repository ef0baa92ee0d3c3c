// Shell threads: the records, their lifetime, the source names, nesting of calls, the
// readers/writers lock and the process clean-up threads.
#include "shell/threads.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "shell/crash.h"
#include "shell/hooks.h"
#include "shell/status_codes.h"
#include "shell/nesting.h"
#include "shell/threads_state.h"

using namespace threads_detail;

namespace {

// Spelled as the consistency checks print it.
constexpr std::nullptr_t Null = nullptr;

constexpr uint32_t status_mask = 0xFFFF;

platform::critical_section root_frames_lock;
platform::critical_section root_child_lock;

constexpr shell_thread root_defaults() {
    shell_thread r{};
    r.name = "interrupt_handler";
    r.precision = 6;
    r.gotowindow = 50;
    r.nohashing = 1;
    r.verbose = 1;
    r.ignoreerrors = 1;
    r.ignorestatus = 1;
    r.no_interrupts = 1;
    r.background = 1;
    r.thread_id = 1;
    r.std_in = r.std_out = r.std_err = platform::invalid_handle;
    r.statement_number = 1;
    r.line_counter = 1;
    r.frames_lock = &root_frames_lock;
    r.child_lock = &root_child_lock;
    return r;
}

platform::critical_section rules_lock;
constexpr int max_part_rules = 16;
thread_part_rules part_rules[max_part_rules];
int part_rule_count = 0;


platform::critical_section *new_lock() {
    return new (heap_alloc_wait_raw(sizeof(platform::critical_section)))
        platform::critical_section();
}

void delete_lock(platform::critical_section *cs) {
    cs->~critical_section();
    heap_free(cs);
}

word *copy_words(const word *w) {
    word *head = nullptr;
    word **tail = &head;
    for (; w; w = w->next) {
        *tail = new_word(word_text(w), w->length, w->type);
        (*tail)->next = nullptr;
        tail = &(*tail)->next;
    }
    return head;
}

// The directory state belongs to pathhash; without it linked there is none to share.
void take_directory_state(shell_thread *t, const shell_thread *parent) {
    t->current_drive = parent->current_drive;
    t->curdir = nullptr;
    t->path_hash = nullptr;
    t->dstack = nullptr;
    t->dstack_length = 0;
    if (thread_directories_copy_hook copy = get_thread_directories_copy_hook()) copy(t, parent);
}

void drop_directory_state(shell_thread *t) {
    if (thread_directories_drop_hook drop = get_thread_directories_drop_hook()) drop(t);
}

void drop_std_links(shell_thread *t) {
    for (platform::handle h : {t->std_in, t->std_out, t->std_err})
        if (h != platform::invalid_handle) fd_drop_link(h);
}

// Nobody waits for a detached thread, so the frames it was started under may go before
// it ends: it keeps a copy of them below its own.
void own_inherited_calls(shell_thread *t) {
    if (!t->inherited_calls || t->owns_inherited_calls) return;
    call_frame *copy = copy_frames(t->inherited_calls);
    call_frame **link = &t->calls;
    while (*link && *link != t->inherited_calls)
        link = &(*link)->next;
    *link = copy;
    t->inherited_calls = copy;
    t->owns_inherited_calls = 1;
}

void drop_inherited_calls(shell_thread *t) {
    if (t->owns_inherited_calls) {
        platform::critical_section *lock = t->frames_lock;
        if (lock) lock->enter();
        call_frame **link = &t->calls;
        while (*link && *link != t->inherited_calls)
            link = &(*link)->next;
        *link = nullptr;
        if (lock) lock->leave();
        free_frame_copy(t->inherited_calls);
    }
    t->inherited_calls = nullptr;
    t->owns_inherited_calls = 0;
}

// Frees what the record owns besides its events and locks; safe to repeat.
void release_parts(shell_thread *t) {
    drop_inherited_calls(t);
    free_wordlist(t->argv);
    t->argv = nullptr;
    drop_directory_state(t);
    int count;
    {
        platform::lock_guard g(rules_lock);
        count = part_rule_count;
    }
    for (int i = 0; i < count; ++i)
        if (part_rules[i].release) part_rules[i].release(t);
    free_text(t->flow_label);
    t->flow_label = nullptr;
}

// Inside the thread-list lock.
void append_running(shell_thread *t) {
    wex_assert("threads", last_running != Null);
    t->prev = last_running;
    t->next = nullptr;
    last_running->next = t;
    last_running = t;
}

// Inside the thread-list lock.
void unlink_running(shell_thread *t) {
    shell_thread *r = &root_thread;
    while (r && r != t)
        r = r->next;
    wex_assert("threads", r == t);
    if (t->prev) t->prev->next = t->next;
    if (t->next)
        t->next->prev = t->prev;
    else
        last_running = t->prev;
    t->next = t->prev = nullptr;
}

void count_down(shell_thread *p, int32_t shell_thread::*count) {
    platform::lock_guard c(*p->child_lock);
    if (p->*count > 0) --(p->*count);
    if (p->child_threads == 0 && p->child_processes == 0) platform::event_set(p->children_done);
}

void thread_end(shell_thread *t) {
    drop_std_links(t);
    release_parts(t);
    {
        platform::lock_guard g(thread_list_lock);
        if (shell_thread *p = t->parent) {
            int32_t moved_threads = 0;
            for (shell_thread *r = root_thread.next; r; r = r->next)
                if (r != t && r->parent == t && !r->ended) {
                    r->parent = p;
                    ++moved_threads;
                }
            uint32_t moved_processes = 0;
            if (process_hand_over_hook hand_over = get_process_hand_over_hook())
                moved_processes = hand_over(t, p);
            // Nobody waits for a detached thread: its end must not stop its starter.
            if ((t->status & status_mask) == Status_interrupted && !t->detached)
                deliver_interrupt(p);
            platform::lock_guard c(*p->child_lock);
            p->child_threads = std::max(0, p->child_threads + moved_threads - 1);
            p->child_processes += static_cast<int32_t>(moved_processes);
            if (p->child_threads == 0 && p->child_processes == 0)
                platform::event_set(p->children_done);
        }
        t->ended = 1;
    }
    source_name_release(t->source);
    t->source = nullptr;
    if (t->detached) {
        {
            platform::lock_guard g(thread_list_lock);
            unlink_running(t);
        }
        platform::object_close(t->thread_handle);
        t->thread_handle = nullptr;
        release_thread_record(t);
    }
}

void thread_entry(void *argument) {
    auto *t = static_cast<shell_thread *>(argument);
    {
        // Passing this gate means start_thread has stored the handle; the id is the
        // thread's own to store, so the starter never waits for it.
        platform::lock_guard gate(thread_list_lock);
        t->thread_id = platform::current_thread_id();
    }
    platform::faults_thread_init();
    t->exit_result = t->start(t->argument, t);
    thread_end(t);
}

shell_thread *find_current() {
    uint32_t id = platform::current_thread_id();
    platform::lock_guard g(thread_list_lock);
    for (shell_thread *r = root_thread.next; r; r = r->next)
        if (r->thread_id == id && !r->ended) return r;
    return nullptr;
}

// ---- Clean-up --------------------------------------------------------------------------
constexpr int cleanup_slots = 64;

struct cleanup_record {
    cleanup_record *next;
    platform::critical_section lock;
    int used; // processes, in slots 1..used; slot 0 is the wake-up event
    platform::object *handles[cleanup_slots];
    process_end_fn on_end[cleanup_slots];
    void *context[cleanup_slots];
};

platform::critical_section cleanup_list_lock;
cleanup_record *cleanup_records = nullptr;
int cleanup_threads = 0;

uint32_t process_cleanup(void *argument, shell_thread *p) {
    auto *rec = static_cast<cleanup_record *>(argument);
    platform::object *watch[cleanup_slots];
    while (p->background) {
        uint32_t n;
        {
            platform::lock_guard g(rec->lock);
            n = static_cast<uint32_t>(rec->used) + 1;
            std::copy(rec->handles, rec->handles + n, watch);
        }
        uint32_t r = platform::wait_any(std::span(watch, n), platform::infinite);
        if (r == 0) continue; // a new handle arrived
        if (r >= n) {
            // A failed wait would come back at once; don't spin on it.
            platform::sleep_ms(1000);
            continue;
        }
        platform::object *process = watch[r];
        process_end_fn on_end;
        void *context;
        {
            // Only this thread removes handles, so slot r still holds the one that ended.
            platform::lock_guard g(rec->lock);
            on_end = rec->on_end[r];
            context = rec->context[r];
            for (int i = static_cast<int>(r); i < rec->used; ++i) {
                rec->handles[i] = rec->handles[i + 1];
                rec->on_end[i] = rec->on_end[i + 1];
                rec->context[i] = rec->context[i + 1];
            }
            rec->handles[rec->used] = nullptr;
            --rec->used;
        }
        if (on_end) on_end(process, context);
        platform::object_close(process);
    }
    wex_assert("threads", p->background);
    return 0;
}

} // namespace

namespace threads_detail {

void write_text(platform::handle h, const char *text, size_t length) {
    if (h != platform::invalid_handle) platform::handle_write_all(h, text, length);
}

void write_line(platform::handle h, const char *text) {
    write_text(h, text, std::strlen(text));
    write_text(h, platform::line_end, platform::line_end_length);
}

} // namespace threads_detail

constinit shell_thread root_thread = root_defaults();
platform::critical_section thread_list_lock;
shell_thread *last_running = &root_thread;

platform::object *interrupt_event = nullptr;
platform::object *foreground_child = nullptr;
platform::critical_section foreground_lock;
platform::object *keyboard_flush = nullptr;
platform::object *keyboard_interrupted = nullptr;
platform::object *handle_closed = nullptr;
platform::object *insert_mode_event = nullptr;

// ---- Source names ----------------------------------------------------------------------

source_name *new_source_name(const char *name, uint32_t length) {
    auto *s = static_cast<source_name *>(heap_alloc_wait(sizeof(source_name)));
    shared_init(&s->shared, T_source_name);
    s->name = copy_text(name, length);
    s->length = length;
    return s;
}

void source_name_acquire(source_name *s) {
    if (s) shared_acquire(&s->shared);
}

void source_name_release(source_name *s) {
    if (s && shared_release(&s->shared)) {
        heap_free(s->name);
        heap_free(s);
    }
}

// ---- Thread list -----------------------------------------------------------------------

void threads_init() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Each waitable event costs a descriptor; those only ever tested are flags, and
        // the keyboard reader's own come with it.
        interrupt_event = platform::event_create(false, false);
        keyboard_flush = platform::flag_create(false, true);
        keyboard_interrupted = platform::event_create(true, false);
        foreground_child = platform::event_create(true, false);
        handle_closed = platform::flag_create(true, true);
        insert_mode_event = platform::flag_create(true, false);
        root_thread.interrupt = platform::event_create(true, false);
        root_thread.interrupt_skip = platform::flag_create(false, false);
        root_thread.kill = platform::event_create(true, false);
        root_thread.children_done = platform::event_create(true, true);
    });
}

shell_thread *copy_thread_record(shell_thread *parent) {
    void *memory = heap_alloc_wait_raw(sizeof(shell_thread));
    shell_thread *t;
    {
        // Other threads change the parent's list links and parent under the thread-list
        // lock, its interrupt state under the interrupt lock and its child counts under
        // the child lock: all three, in the order start_thread and relay_interrupt use.
        platform::lock_guard g(thread_list_lock);
        platform::lock_guard i(interrupt_lock);
        platform::lock_guard c(*parent->child_lock);
        t = new (memory) shell_thread(*parent);
    }
    t->next = t->prev = nullptr;
    t->name = nullptr;
    t->start = nullptr;
    t->argument = nullptr;
    t->thread_handle = nullptr;
    t->interrupt_skip = t->interrupt = t->kill = nullptr;
    t->thread_id = 0;
    t->frames_lock = t->child_lock = nullptr;
    t->parent = parent;
    t->children_done = nullptr;
    t->child_threads = t->child_processes = 0;
    take_directory_state(t, parent);
    source_name_acquire(t->source);
    t->argv = copy_words(parent->argv);
    t->detached = 0;
    t->interrupt_pending = 0;
    t->handlers = nullptr;
    t->status = 0;
    t->exit_result = 0;
    t->flow = Flow_none;
    t->flow_label = nullptr;
    t->error_reported = t->silent = t->garbled = 0;
    t->statement_number = 1;
    t->line_counter = 1;
    t->running_source = nullptr;
    t->running_line = 0;
    std::fill(std::begin(t->locals), std::end(t->locals), nullptr);
    t->local_level = t->local_high_level = 0;
    t->frames = nullptr;
    {
        // The trace of an error in the new thread goes on through its parent's frames.
        platform::critical_section *lock = parent->frames_lock;
        if (lock) lock->enter();
        t->calls = t->inherited_calls = parent->calls;
        if (lock) lock->leave();
    }
    t->owns_inherited_calls = 0;
    t->nesting_depth = 0;
    t->skip_locals = 0;
    t->owns_system_objects = 0;
    t->ended = 0;
    int count;
    {
        platform::lock_guard g(rules_lock);
        count = part_rule_count;
    }
    for (int i = 0; i < count; ++i)
        if (part_rules[i].copy) part_rules[i].copy(parent, t);
    return t;
}

namespace {

// What starting a thread and running one on the calling thread share: the record's own
// objects, its place in the list and the parent's counts. `launch` runs inside the list
// lock and the parent's child lock and says whether the thread got going.
template <typename Launch>
bool begin_thread(thread_start_fn start, const char *name, void *argument, shell_thread *t,
                  shell_thread *parent, Launch launch) {
    if (t->detached) own_inherited_calls(t);
    t->start = start;
    t->argument = argument;
    t->name = name;
    t->parent = parent;

    t->interrupt = platform::event_create(true, false);
    t->interrupt_skip = platform::flag_create(false, false);
    t->kill = platform::event_create(true, false);
    t->children_done = platform::event_create(true, true);
    t->frames_lock = new_lock();
    t->child_lock = new_lock();
    t->owns_system_objects = 1;
    bool objects = t->interrupt && t->interrupt_skip && t->kill && t->children_done;
    platform::error_code cause = objects ? platform::Err_success : platform::last_error();

    bool started = false;
    {
        platform::lock_guard g(thread_list_lock);
        append_running(t);
        if (!t->no_interrupts && interrupted(parent)) platform::event_set(t->interrupt);
        platform::lock_guard c(*parent->child_lock);
        // Cleared with the count under the same lock, so a child ending meanwhile can't
        // leave the event set while this one is counted.
        ++parent->child_threads;
        platform::event_reset(parent->children_done);
        if (objects) {
            started = launch();
            if (!started) cause = platform::last_error();
        }
        if (!started) {
            if (parent->child_threads > 0) --parent->child_threads;
            if (parent->child_threads == 0 && parent->child_processes == 0)
                platform::event_set(parent->children_done);
            unlink_running(t);
        }
    }
    if (started) return true;
    // Each thread costs descriptors for its events: out of them, the threads are not to blame.
    if (cause == platform::Err_too_many_open_files)
        shell_error(parent, "Too many open files.  Can't start a new thread now.");
    else
        shell_error(parent, "Too many threads are already active.  Can't start a new one now.");
    drop_std_links(t);
    return false;
}

} // namespace

bool start_thread(thread_start_fn start, const char *name, void *argument, shell_thread *t,
                  shell_thread *parent, size_t stack_size) {
    return begin_thread(start, name, argument, t, parent, [&] {
        t->thread_handle = platform::thread_start(thread_entry, t, stack_size, nullptr);
        return t->thread_handle != nullptr;
    });
}

bool run_thread_here(thread_start_fn start, const char *name, void *argument, shell_thread *t,
                     shell_thread *parent) {
    bool ready = begin_thread(start, name, argument, t, parent, [&] {
        // Set at the end, as a thread's own object is when it ends.
        t->thread_handle = platform::event_create(true, false);
        if (!t->thread_handle) return false;
        t->thread_id = platform::current_thread_id();
        return true;
    });
    if (!ready) return false;
    t->exit_result = t->start(t->argument, t);
    thread_end(t);
    platform::event_set(t->thread_handle);
    return true;
}

shell_thread *current_thread() {
    shell_thread *t = find_current();
    return t ? t : &root_thread;
}

shell_thread *current_thread_required() {
    shell_thread *t = find_current();
    wex_assert("threads", t != Null);
    return t;
}

uint32_t join_thread(shell_thread *t) {
    wex_assert("threads", !t->detached);
    platform::wait_one(t->thread_handle, platform::infinite);
    {
        platform::lock_guard g(thread_list_lock);
        unlink_running(t);
    }
    uint32_t result = t->exit_result;
    platform::object_close(t->thread_handle);
    t->thread_handle = nullptr;
    release_thread_record(t);
    return result;
}

void release_thread_record(shell_thread *t) {
    if (!t) return;
    wex_assert("threads", t != &root_thread);
    release_parts(t);
    source_name_release(t->source);
    t->source = nullptr;
    if (t->owns_system_objects) {
        for (platform::object *e : {t->interrupt, t->interrupt_skip, t->kill, t->children_done})
            if (e) platform::object_close(e);
        delete_lock(t->frames_lock);
        delete_lock(t->child_lock);
    }
    t->~shell_thread();
    heap_free(t);
}

void add_child_process(shell_thread *t) {
    platform::lock_guard c(*t->child_lock);
    ++t->child_processes;
    platform::event_reset(t->children_done);
}

void child_process_done(shell_thread *t) {
    count_down(t, &shell_thread::child_processes);
}

void add_thread_part_rules(const thread_part_rules &rules) {
    platform::lock_guard g(rules_lock);
    wex_assert("threads", part_rule_count < max_part_rules);
    part_rules[part_rule_count++] = rules;
}

// ---- Nesting of calls ------------------------------------------------------------------

bool enter_nesting(shell_thread *t) {
    if (t->call_depth >= max_nesting) {
        shell_error(t, nesting_message, max_nesting);
        t->status = 1;
        return false;
    }
    ++t->call_depth;
    return true;
}

void leave_nesting(shell_thread *t) {
    if (t->call_depth > 0) --t->call_depth;
}

// ---- Readers/writers lock ------------------------------------------------------------------

void rw_init(rw_lock *s) {
    s->no_readers = platform::event_create(true, true);
    s->readers = 0;
}

void rw_destroy(rw_lock *s) {
    if (s->no_readers) platform::object_close(s->no_readers);
    s->no_readers = nullptr;
}

void rw_lock_write(rw_lock *s) {
    for (;;) {
        s->cs.enter();
        if (s->readers == 0) return;
        s->cs.leave();
        platform::wait_one(s->no_readers, platform::infinite);
    }
}

void rw_unlock_write(rw_lock *s) {
    s->cs.leave();
}

void rw_lock_read(rw_lock *s) {
    platform::lock_guard g(s->cs);
    ++s->readers;
    platform::event_reset(s->no_readers);
}

void rw_unlock_read(rw_lock *s) {
    platform::lock_guard g(s->cs);
    wex_assert("threads", s->readers > 0);
    if (--s->readers == 0) platform::event_set(s->no_readers);
}

// ---- Background process clean-up ---------------------------------------------------------

bool register_cleanup(platform::object *process, process_end_fn on_end, void *context) {
    platform::lock_guard g(cleanup_list_lock);
    for (cleanup_record *r = cleanup_records; r; r = r->next) {
        platform::lock_guard rg(r->lock);
        if (r->used < cleanup_slots - 1) {
            int i = ++r->used;
            r->handles[i] = process;
            r->on_end[i] = on_end;
            r->context[i] = context;
            platform::event_set(r->handles[0]);
            return true;
        }
    }
    auto *rec = new (heap_alloc_wait_raw(sizeof(cleanup_record))) cleanup_record{};
    rec->handles[0] = platform::event_create(false, false);
    rec->used = 1;
    rec->handles[1] = process;
    rec->on_end[1] = on_end;
    rec->context[1] = context;
    shell_thread *t = copy_thread_record(&root_thread);
    t->detached = t->background = t->no_interrupts = 1;
    if (!rec->handles[0] ||
        !start_thread(process_cleanup, "process_cleanup", rec, t, &root_thread, 2048)) {
        release_thread_record(t);
        if (rec->handles[0]) platform::object_close(rec->handles[0]);
        rec->~cleanup_record();
        heap_free(rec);
        return false;
    }
    rec->next = cleanup_records;
    cleanup_records = rec;
    ++cleanup_threads;
    return true;
}

int cleanup_thread_count() {
    platform::lock_guard g(cleanup_list_lock);
    return cleanup_threads;
}
