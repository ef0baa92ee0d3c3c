// Shell threads, interrupts, the keyboard reader, shared handles and the
// process clean-up threads.
#include "shell/threads.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "shell/crash.h"
#include "shell/hooks.h"
#include "shell/status_codes.h"
#include "shell/startup.h"
#include "shell/nesting.h"

namespace {

// Spelled as the consistency checks print it.
constexpr std::nullptr_t Null = nullptr;

constexpr uint32_t T_source_name = 250; // a plain block to free_object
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

platform::critical_section interrupt_lock;

platform::critical_section rules_lock;
constexpr int max_part_rules = 16;
thread_part_rules part_rules[max_part_rules];
int part_rule_count = 0;

void write_text(platform::handle h, const char *text, size_t length) {
    if (h != platform::invalid_handle) platform::handle_write_all(h, text, length);
}

void write_line(platform::handle h, const char *text) {
    write_text(h, text, std::strlen(text));
    write_text(h, platform::line_end, platform::line_end_length);
}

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
        *tail = new_word(w->string, w->length, w->type);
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

// Inside the interrupt lock.
void deliver_locked(shell_thread *t) {
    if (t->irqmask == 0)
        platform::event_set(t->interrupt);
    else if (t->irqmask == 1)
        t->interrupt_pending = 1;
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

// ---- Keyboard ----------------------------------------------------------------------
platform::critical_section keyboard_mutex;
platform::object *keyboard_request = nullptr;
platform::object *keyboard_result = nullptr;
platform::object *keyboard_ack = nullptr;
platform::object *never_set = nullptr; // what the keyboard waits on without a console
key_event keyboard_key{};

void take_key(key_event *key) {
    *key = keyboard_key;
    platform::event_reset(keyboard_request);
    platform::event_set(keyboard_ack);
}

// ---- FD_links ------------------------------------------------------------------------
constexpr int fd_buckets = 16;
constexpr uint32_t readahead_capacity = 128;
static_assert(readahead_capacity >= read_chunk + 2);

struct fd_entry {
    fd_entry *next;
    platform::handle h;
    // Held only around one line's read, which never comes back here: a plain mutex
    // is enough and cheaper than a recursive one.
    std::mutex cs;
    uint32_t links;
    // One reference for the table while listed, one per reader holding the entry. Readers
    // take theirs under the table lock but drop it without, so a line costs one table lock.
    std::atomic<uint32_t> refs;
    char *text; // read-ahead: text[start..length)
    uint32_t start, length;
    uint32_t chunk, capacity; // bytes per read; size of text
    char last_end; // the line end just seen; its partner is still to be swallowed
};

platform::critical_section fd_table_lock;
fd_entry *fd_table[fd_buckets];

fd_entry **fd_bucket(platform::handle h) {
    return &fd_table[static_cast<unsigned>(h) % fd_buckets];
}

fd_entry *fd_find(platform::handle h) {
    for (fd_entry *e = *fd_bucket(h); e; e = e->next)
        if (e->h == h) return e;
    return nullptr;
}

fd_entry *fd_create(platform::handle h) {
    auto *e = new (heap_alloc_wait_raw(sizeof(fd_entry))) fd_entry{};
    e->h = h;
    e->refs.store(1, std::memory_order_relaxed);
    e->text = static_cast<char *>(heap_alloc_wait_raw(readahead_capacity));
    e->chunk = read_chunk;
    e->capacity = readahead_capacity;
    fd_entry **b = fd_bucket(h);
    e->next = *b;
    *b = e;
    return e;
}

fd_entry *fd_find_or_create(platform::handle h) {
    fd_entry *e = fd_find(h);
    return e ? e : fd_create(h);
}

void fd_free(fd_entry *e) {
    heap_free(e->text);
    e->~fd_entry();
    heap_free(e);
}

// Inside the table lock.
void fd_remove(fd_entry *e) {
    for (fd_entry **p = fd_bucket(e->h); *p; p = &(*p)->next)
        if (*p == e) {
            *p = e->next;
            break;
        }
    if (e->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) fd_free(e);
}

// Inside the table lock, for a listed entry: true while some reader holds it.
bool fd_in_use(const fd_entry *e) {
    return e->refs.load(std::memory_order_acquire) > 1;
}

// Inside the table lock; the count the consistency check looks at.
uint32_t FD_links(platform::handle fd) {
    fd_entry *e = fd_find(fd);
    return e ? e->links : 0;
}

fd_entry *fd_pin(platform::handle h) {
    platform::lock_guard g(fd_table_lock);
    fd_entry *e = fd_find_or_create(h);
    e->refs.fetch_add(1, std::memory_order_relaxed);
    return e;
}

void fd_unpin(fd_entry *e) {
    if (e->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) fd_free(e);
}

void line_reserve(line_buffer *line, uint32_t need) {
    if (need <= line->capacity) return;
    uint32_t capacity = std::max({need, line->capacity * 2, 64u});
    auto *p = static_cast<char *>(heap_realloc(line->text, capacity));
    if (!p) {
        p = static_cast<char *>(heap_alloc_wait_raw(capacity));
        if (line->length) std::memcpy(p, line->text, line->length);
        heap_free(line->text);
    }
    line->text = p;
    line->capacity = capacity;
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
        interrupt_event = platform::event_create(false, false);
        keyboard_request = platform::event_create(false, false);
        keyboard_result = platform::event_create(false, false);
        keyboard_ack = platform::event_create(false, false);
        keyboard_flush = platform::event_create(false, true);
        keyboard_interrupted = platform::event_create(true, false);
        foreground_child = platform::event_create(true, false);
        handle_closed = platform::event_create(true, true);
        insert_mode_event = platform::event_create(true, false);
        never_set = platform::event_create(true, false);
        root_thread.interrupt = platform::event_create(true, false);
        root_thread.interrupt_skip = platform::event_create(false, false);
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

bool start_thread(thread_start_fn start, const char *name, void *argument, shell_thread *t,
                  shell_thread *parent, size_t stack_size) {
    if (t->detached) own_inherited_calls(t);
    t->start = start;
    t->argument = argument;
    t->name = name;
    t->parent = parent;

    t->interrupt = platform::event_create(true, false);
    t->interrupt_skip = platform::event_create(false, false);
    t->kill = platform::event_create(true, false);
    t->children_done = platform::event_create(true, true);
    t->frames_lock = new_lock();
    t->child_lock = new_lock();
    t->owns_system_objects = 1;
    bool objects = t->interrupt && t->interrupt_skip && t->kill && t->children_done;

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
            t->thread_handle = platform::thread_start(thread_entry, t, stack_size, nullptr);
            started = t->thread_handle != nullptr;
        }
        if (!started) {
            if (parent->child_threads > 0) --parent->child_threads;
            if (parent->child_threads == 0 && parent->child_processes == 0)
                platform::event_set(parent->children_done);
            unlink_running(t);
        }
    }
    if (started) return true;
    shell_error(parent, "Too many threads are already active.  Can't start a new one now.");
    drop_std_links(t);
    return false;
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

// ---- Interrupts ----------------------------------------------------------------------

namespace {
// The shell ends on a hang-up or termination signal: as when a console closes, every
// child gets it too, so none is left running behind the shell.
// Every shell thread stops before the children go, so none runs another statement. The
// wait is bounded: the shell ends even if the lock stays held.
void stop_shell_threads() {
    for (int i = 0; i < 100; ++i) {
        if (thread_list_lock.try_enter()) {
            for (shell_thread *r = &root_thread; r; r = r->next) {
                if (r->kill) platform::event_set(r->kill);
                if (r->interrupt) platform::event_set(r->interrupt);
            }
            thread_list_lock.leave();
            return;
        }
        platform::sleep_ms(10);
    }
}

[[noreturn]] void end_on_signal(platform::ctrl_event e) {
    // The child module stops the threads while it holds its lists, then signals every child.
    if (end_children_hook end = get_end_children_hook())
        end(stop_shell_threads);
    else
        stop_shell_threads();
    // The status a POSIX parent expects of a shell ended by the signal.
    platform::process_exit(e == platform::Ctrl_shutdown ? 128 + 15 : 128 + 1);
}
} // namespace

void ctrl_handler(platform::ctrl_event e) {
    switch (e) {
    case platform::Ctrl_close:
    case platform::Ctrl_logoff:
    case platform::Ctrl_shutdown:
        end_on_signal(e);
    case platform::Ctrl_c:
    case platform::Ctrl_break: {
        // A foreground child gets the interrupt itself.
        if (platform::object_signalled(foreground_child)) return;
        platform::handle h = startup.std_err != platform::invalid_handle
                                 ? startup.std_err
                                 : platform::std_handle(platform::Std_error);
        // A terminal left in its own mode has already echoed the key.
        write_line(h, platform::console_echoes_controls(h) ? "" : "^C");
        platform::event_set(keyboard_interrupted);
        platform::event_set(keyboard_flush);
        platform::event_set(interrupt_event);
        return;
    }
    default:
        return;
    }
}

void take_ctrl_events() {
    for (;;) {
        platform::ctrl_event e;
        {
            platform::lock_guard g(foreground_lock);
            e = platform::signals_take();
            if (e == platform::Ctrl_none) return;
            bool ends = e == platform::Ctrl_close || e == platform::Ctrl_logoff ||
                        e == platform::Ctrl_shutdown;
            if (!ends) {
                ctrl_handler(e);
                continue;
            }
        }
        // Outside the foreground lock: a child start takes that lock after the start lock.
        ctrl_handler(e);
    }
}

void relay_interrupt() {
    {
        platform::lock_guard g(thread_list_lock);
        for (shell_thread *r = &root_thread; r; r = r->next) {
            if (r->no_interrupts || r->ended || !r->interrupt) continue;
            platform::lock_guard i(interrupt_lock);
            if (r->interrupt_skip && platform::object_signalled(r->interrupt_skip)) continue;
            deliver_locked(r);
        }
    }
    if (!keyboard_mutex.try_enter()) return;
    if (platform::object_signalled(keyboard_flush)) {
        if (platform::object_signalled(keyboard_result)) {
            platform::event_reset(keyboard_request);
            platform::event_set(keyboard_ack);
        }
        if (platform::object_signalled(keyboard_request))
            platform::event_set(keyboard_request); // still pending: put it back
        else if (startup.keyboard != platform::invalid_handle)
            platform::console_flush_input(startup.keyboard);
    }
    keyboard_mutex.leave();
}

void set_irqmask(shell_thread *t, int value) {
    uint8_t v = value > 2 ? 2 : value < 1 ? 0 : static_cast<uint8_t>(value);
    platform::lock_guard i(interrupt_lock);
    if (t->irqmask == 0 && v > 0 && interrupted(t)) {
        platform::event_reset(t->interrupt);
        if (v == 1) t->interrupt_pending = 1;
    } else if (v == 0 && t->interrupt_pending) {
        t->interrupt_pending = 0;
        platform::event_set(t->interrupt);
    }
    t->irqmask = v;
}

// A killer sets the kill event before the interrupt: a thread woken by the first must
// not run on in between.
bool interrupted(shell_thread *t) {
    return (t->interrupt && platform::object_signalled(t->interrupt)) ||
           (t->kill && platform::object_signalled(t->kill));
}

void deliver_interrupt(shell_thread *t) {
    platform::lock_guard i(interrupt_lock);
    deliver_locked(t);
}

// ---- Keyboard reader -------------------------------------------------------------------

uint32_t keyboard_reader(void *, shell_thread *) {
    for (;;) {
        platform::wait_one(keyboard_request, platform::infinite);
        // The crash notice reads the keyboard itself; two readers would split the keys.
        while (crash_underway())
            platform::sleep_ms(1000);
        if (platform::object_signalled(keyboard_flush) &&
            startup.keyboard != platform::invalid_handle)
            platform::console_flush_input(startup.keyboard);
        key_event key{};
        key_source_hook source = get_key_source_hook();
        if (!(source ? source : console_key_source)(&key))
            continue; // nothing to deliver; the requester still watches its interrupts
        keyboard_key = key;
        platform::event_set(keyboard_result);
        platform::wait_one(keyboard_ack, platform::infinite);
    }
}

bool start_keyboard_reader() {
    static std::atomic<bool> started{false};
    static platform::critical_section start_lock;
    if (started.load(std::memory_order_acquire)) return true;
    platform::lock_guard g(start_lock);
    if (started.load(std::memory_order_relaxed)) return true;
    shell_thread *kt = copy_thread_record(&root_thread);
    kt->detached = kt->background = kt->no_interrupts = 1;
    // The keyboard reader writes nothing and needs no standard handles.
    kt->std_in = kt->std_out = kt->std_err = platform::invalid_handle;
    if (!start_thread(keyboard_reader, "keyboard_reader", nullptr, kt, &root_thread, 2048)) {
        release_thread_record(kt);
        return false;
    }
    started.store(true, std::memory_order_release);
    return true;
}

bool request_key_event(shell_thread *t, key_event *key) {
    *key = key_event{};
    if (!start_keyboard_reader()) return false;
    platform::lock_guard g(keyboard_mutex);
    if (platform::object_signalled(keyboard_result)) {
        take_key(key);
        return true;
    }
    platform::object *waits[] = {keyboard_result, keyboard_interrupted, t->interrupt};
    size_t count = t->interrupt ? 3 : 2;
    for (;;) {
        // The reset would take back the crash notice's stop to the keyboard reader.
        if (crash_underway()) return false;
        platform::event_reset(keyboard_interrupted);
        platform::event_set(keyboard_request);
        uint32_t r = platform::wait_any(std::span(waits, count), platform::infinite);
        if (r == 0) {
            take_key(key);
            return true;
        }
        if (r == 1) {
            uint8_t mask;
            {
                platform::lock_guard i(interrupt_lock);
                mask = t->irqmask;
            }
            if (mask != 0) continue;
        }
        return false;
    }
}

bool console_key_source(key_event *key) {
    platform::handle h = startup.keyboard;
    if (h == platform::invalid_handle) {
        // No console: there will never be a key.
        platform::wait_one(never_set, platform::infinite);
        return false;
    }
    platform::console_set_mode(h, platform::Console_raw);
    unsigned char c = 0;
    uint32_t got = 0;
    if (!platform::handle_read(h, &c, 1, &got) || got == 0) return false;
    *key = key_event{{1, 1, 0, c, 0}};
    return true;
}

// ---- Shared handles ---------------------------------------------------------------------

void fd_set_links(platform::handle h) {
    if (h == platform::invalid_handle) return;
    platform::lock_guard g(fd_table_lock);
    fd_entry *e = fd_find(h);
    // A handle registered afresh is a new file: what was read ahead belongs to the old one.
    if (e && fd_in_use(e)) {
        fd_remove(e);
        e = nullptr;
    }
    if (!e) e = fd_create(h);
    e->links = 1;
    e->start = e->length = 0;
    e->last_end = 0;
    e->chunk = read_chunk;
}

void fd_set_block_reads(platform::handle h) {
    if (h == platform::invalid_handle) return;
    platform::lock_guard g(fd_table_lock);
    fd_entry *e = fd_find_or_create(h);
    // Only a handle nobody is reading from: the read-ahead moves to a larger buffer.
    if (fd_in_use(e)) return;
    if (e->capacity < block_chunk + 2) {
        auto *text = static_cast<char *>(heap_alloc_wait_raw(block_chunk + 2));
        uint32_t held = e->length - e->start;
        if (held) std::memcpy(text, e->text + e->start, held);
        heap_free(e->text);
        e->text = text;
        e->start = 0;
        e->length = held;
        e->capacity = block_chunk + 2;
    }
    e->chunk = block_chunk;
}

uint32_t fd_links(platform::handle h) {
    platform::lock_guard g(fd_table_lock);
    return FD_links(h);
}

uint32_t fd_add_link(platform::handle h) {
    if (h == platform::invalid_handle) return 0;
    platform::lock_guard g(fd_table_lock);
    fd_entry *e = fd_find_or_create(h);
    return e->links++;
}

uint32_t fd_drop_link(platform::handle fd) {
    if (fd == platform::invalid_handle) return 0;
    platform::lock_guard g(fd_table_lock);
    wex_assert("threads", FD_links(fd));
    fd_entry *e = fd_find(fd);
    uint32_t links = --e->links;
    if (links == 0 && !fd_in_use(e) && e->start == e->length) fd_remove(e);
    return links;
}

void fd_release(const platform::handle *handles, int count) {
    bool closed = false;
    {
        platform::lock_guard g(fd_table_lock);
        for (int i = 0; i < count; ++i) {
            platform::handle h = handles[i];
            if (h == platform::invalid_handle) continue;
            fd_entry *e = fd_find(h);
            if (e && e->links > 1) {
                --e->links;
                continue;
            }
            // Closed inside the table lock so a new handle with the same number can only be
            // registered after the old entry is gone.
            if (e) fd_remove(e);
            platform::handle_close(h);
            closed = true;
        }
    }
    if (closed) platform::event_set(handle_closed);
}

namespace {
bool read_interruptibly(shell_thread *t, platform::handle h, char *buffer, uint32_t n,
                        uint32_t *got);
} // namespace

bool interruptible_read(shell_thread *t, platform::handle h, char *buffer, uint32_t size,
                        uint32_t *got) {
    return read_interruptibly(t, h, buffer, std::min(size, t->unbuffered ? 1u : read_chunk),
                              got);
}

namespace {
bool read_interruptibly(shell_thread *t, platform::handle h, char *buffer, uint32_t n,
                        uint32_t *got) {
    *got = 0;
    if (platform::handle_read_interruptible(h, buffer, n, got, t->interrupt)) return true;
    if (platform::last_error() != platform::Err_operation_aborted) {
        *got = 0;
        return true;
    }
    // The read waits in poll together with the interrupt event, so giving up leaves no
    // read in flight and nothing that was read is lost.
    if (t->interactive) write_line(t->std_err, "Interrupted command being discarded.");
    platform::event_reset(t->interrupt);
    if (t->flow == Flow_goto) {
        t->flow = Flow_none;
        free_text(t->flow_label);
        t->flow_label = nullptr;
    }
    t->status = Status_interrupted;
    t->error_reported = 1;
    return false;
}
} // namespace

// The first line end (LF, CR or ^Z) in [p, p + n), or null.
const char *find_line_end(const char *p, uint32_t n) {
    const char *end = static_cast<const char *>(std::memchr(p, '\n', n));
    if (end) n = static_cast<uint32_t>(end - p);
    if (auto *cr = static_cast<const char *>(std::memchr(p, '\r', n))) {
        end = cr;
        n = static_cast<uint32_t>(cr - p);
    }
    if (auto *eof = static_cast<const char *>(std::memchr(p, 26, n))) end = eof;
    return end;
}

read_line_result read_shared_line(shell_thread *t, platform::handle h, line_buffer *line) {
    line->length = 0;
    line_reserve(line, 1);
    fd_entry *e = fd_pin(h);
    read_line_result result;
    bool ended_by_newline = false;
    {
        std::lock_guard<std::mutex> g(e->cs);
        for (;;) {
            if (e->start < e->length && e->last_end) {
                char partner = e->last_end == '\n' ? '\r' : '\n';
                if (e->text[e->start] == partner) ++e->start;
                e->last_end = 0;
            }
            const char *p = e->text + e->start;
            uint32_t available = e->length - e->start;
            const char *end = find_line_end(p, available);
            uint32_t run = end ? static_cast<uint32_t>(end - p) : available;
            if (run) {
                line_reserve(line, line->length + run + 1);
                std::memcpy(line->text + line->length, p, run);
                line->length += run;
                e->start += run;
            }
            if (end) {
                if (*end == 26) {
                    // Left in place: every later read sees end of file too.
                    result = line->length ? Line_read : Line_eof;
                } else {
                    ++e->start;
                    e->last_end = *end;
                    result = Line_read;
                    ended_by_newline = true;
                }
                break;
            }
            e->start = e->length = 0;
            uint32_t got = 0;
            bool read = e->chunk == read_chunk
                            ? interruptible_read(t, h, e->text, read_chunk, &got)
                            : read_interruptibly(t, h, e->text, e->chunk, &got);
            if (!read) {
                line->length = 0;
                result = Line_interrupted;
                break;
            }
            if (got == 0) {
                e->text[0] = 26;
                e->text[1] = '\n';
                got = 2;
            }
            e->length = got;
        }
        line->text[line->length] = 0;
        if (result == Line_read && (t->echoinput || t->echoallinput)) {
            write_text(t->std_out, line->text, line->length);
            if (ended_by_newline)
                write_text(t->std_out, platform::line_end, platform::line_end_length);
        }
    }
    fd_unpin(e);
    return result;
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
