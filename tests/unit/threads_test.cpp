// Shell threads: start and end, interrupts and irqmask, the keyboard reader, shared
// handles and their line reader, the readers/writers lock and the clean-up threads.
#include "shell/hooks.h"
#include "shell/threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "shell/allocate.h"
#include "shell/status_codes.h"
#include "shell/pathhash.h"
#include "tests/unit/test_support.h"

namespace {

constexpr uint32_t long_wait = 10000; // a bound for things that must happen, not a delay
constexpr uint32_t short_wait = 100;  // how long something that must not happen is given

using body_fn = std::function<uint32_t(shell_thread *)>;

uint32_t run_body(void *argument, shell_thread *t) {
    return (*static_cast<body_fn *>(argument))(t);
}

// A thread that takes interrupts, running `body`; the caller joins it.
shell_thread *start_body(body_fn *body, shell_thread *parent = &root_thread,
                         bool takes_interrupts = true) {
    shell_thread *t = copy_thread_record(parent);
    t->background = 0;
    t->no_interrupts = takes_interrupts ? 0 : 1;
    t->irqmask = 0;
    EXPECT_TRUE(start_thread(run_body, "test_body", body, t, parent, 0));
    return t;
}

struct event {
    platform::object *o = platform::event_create(true, false);
    ~event() { platform::object_close(o); }
    void set() { platform::event_set(o); }
    bool wait(uint32_t ms = long_wait) { return platform::wait_one(o, ms) == 0; }
};

// A shell thread parked until released, to serve as a parent.
struct parked_thread {
    event release;
    body_fn body = [this](shell_thread *) {
        release.wait(platform::infinite);
        return 0u;
    };
    shell_thread *t;
    explicit parked_thread(shell_thread *parent = &root_thread, bool takes_interrupts = true)
        : t(start_body(&body, parent, takes_interrupts)) {}
    ~parked_thread() {
        release.set();
        join_thread(t);
    }
};

// A pipe closed through fd_release whose ends start unregistered, so link counts start at 0.
using test_support::pipe_pair;

// As in the shell: a write to a closed pipe fails instead of ending the process.
const auto *const signals =
    ::testing::AddGlobalTestEnvironment(new test_support::signals_environment);

class ThreadsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        threads_init();
        // A test thread that ends interrupted interrupts its parent, often the root.
        platform::event_reset(root_thread.interrupt);
    }
};

bool in_thread_list(shell_thread *t) {
    platform::lock_guard g(thread_list_lock);
    for (shell_thread *r = &root_thread; r; r = r->next)
        if (r == t) return true;
    return false;
}

// ---- Records and the thread list ----------------------------------------------------

TEST_F(ThreadsTest, RootRecordDefaults) {
    EXPECT_STREQ(root_thread.name, "interrupt_handler");
    EXPECT_EQ(root_thread.precision, 6);
    EXPECT_EQ(root_thread.gotowindow, 50);
    EXPECT_EQ(root_thread.nohashing, 1);
    EXPECT_EQ(root_thread.verbose, 1);
    EXPECT_EQ(root_thread.ignoreerrors, 1);
    EXPECT_EQ(root_thread.ignorestatus, 1);
    EXPECT_EQ(root_thread.no_interrupts, 1);
    EXPECT_EQ(root_thread.background, 1);
    EXPECT_EQ(root_thread.thread_id, 1u);
    EXPECT_EQ(root_thread.std_in, platform::invalid_handle);
    EXPECT_EQ(root_thread.std_out, platform::invalid_handle);
    EXPECT_EQ(root_thread.std_err, platform::invalid_handle);
    EXPECT_EQ(root_thread.statement_number, 1u);
    EXPECT_EQ(root_thread.line_counter, 1u);
    EXPECT_EQ(root_thread.prev, nullptr);
    EXPECT_NE(root_thread.interrupt, nullptr);
    EXPECT_NE(root_thread.children_done, nullptr);
    threads_init(); // a second call changes nothing
    EXPECT_FALSE(interrupted(&root_thread));
}

TEST_F(ThreadsTest, CopyTakesSettingsAndArgvButRestartsCounters) {
    parked_thread parent;
    shell_thread *p = parent.t;
    p->precision = 9;
    p->noclobber = 1;
    p->statement_number = 40;
    p->line_counter = 17;
    p->status = 3;
    p->argv = new_word("one", 3);
    p->argv->next = new_word("two", 3);

    shell_thread *t = copy_thread_record(p);
    EXPECT_EQ(t->precision, 9);
    EXPECT_EQ(t->noclobber, 1);
    EXPECT_EQ(t->statement_number, 1u);
    EXPECT_EQ(t->line_counter, 1u);
    EXPECT_EQ(t->status, 0u);
    EXPECT_EQ(t->parent, p);
    ASSERT_NE(t->argv, nullptr);
    EXPECT_NE(t->argv, p->argv);
    EXPECT_EQ(std::string(word_text(t->argv), t->argv->length), "one");
    ASSERT_NE(t->argv->next, nullptr);
    EXPECT_EQ(std::string(word_text(t->argv->next), t->argv->next->length), "two");
    EXPECT_NE(word_text(t->argv), word_text(p->argv));
    EXPECT_EQ(t->interrupt, nullptr);
    release_thread_record(t);
    free_wordlist(p->argv);
    p->argv = nullptr;
}

TEST_F(ThreadsTest, ARecordSharesItsParentsDirectoryStateByReference) {
    parked_thread parent;
    shell_thread *p = parent.t;
    // The parent's record owns these; its thread end gives them back.
    p->curdir = dir_table_create();
    dir_record *d = dir_record_create(drive_c, "/tmp", 4);
    p->dstack = static_cast<dir_record **>(heap_alloc_wait_raw(sizeof(dir_record *)));
    p->dstack[0] = d;
    p->dstack_length = 1;

    shell_thread *unstarted = copy_thread_record(p);
    EXPECT_EQ(unstarted->curdir, p->curdir);
    ASSERT_EQ(unstarted->dstack_length, 1u);
    EXPECT_NE(unstarted->dstack, p->dstack);
    EXPECT_EQ(unstarted->dstack[0], d);
    EXPECT_EQ(p->curdir->references, 2u);
    EXPECT_EQ(d->references, 2u);
    release_thread_record(unstarted);
    EXPECT_EQ(p->curdir->references, 1u);
    EXPECT_EQ(d->references, 1u);

    uint32_t table_references = 0;
    body_fn body = [&](shell_thread *t) {
        table_references = t->curdir->references;
        return 0u;
    };
    join_thread(start_body(&body, p));
    EXPECT_EQ(table_references, 2u);
    EXPECT_EQ(p->curdir->references, 1u);
    EXPECT_EQ(d->references, 1u);
}

TEST_F(ThreadsTest, StartRunsTheBodyAndJoinReleasesTheRecord) {
    shell_thread *seen = nullptr;
    void *argument_seen = nullptr;
    body_fn body = [&](shell_thread *t) {
        seen = current_thread();
        argument_seen = t->argument;
        return 42u;
    };
    shell_thread *t = start_body(&body);
    EXPECT_TRUE(in_thread_list(t));
    EXPECT_EQ(join_thread(t), 42u);
    EXPECT_EQ(seen, t);
    EXPECT_EQ(argument_seen, &body);
    EXPECT_FALSE(in_thread_list(t));
    EXPECT_EQ(current_thread(), &root_thread); // the test's own thread is no shell thread
}

// A record run on the calling thread is that thread's while the body runs, counts as its
// parent's child until then, and ends as a started one does.
TEST_F(ThreadsTest, ARecordRunHereIsTheCallersUntilItsEnd) {
    shell_thread *seen = nullptr;
    bool counted = false, set_during = true;
    shell_thread *t = copy_thread_record(&root_thread);
    t->background = 0;
    body_fn body = [&](shell_thread *self) {
        seen = current_thread();
        {
            platform::lock_guard c(*root_thread.child_lock);
            counted = root_thread.child_threads == 1;
        }
        set_during = platform::object_signalled(self->thread_handle);
        return 7u;
    };
    ASSERT_TRUE(run_thread_here(run_body, "here", &body, t, &root_thread));
    EXPECT_EQ(seen, t);
    EXPECT_TRUE(counted);
    EXPECT_FALSE(set_during);
    EXPECT_EQ(current_thread(), &root_thread);
    EXPECT_TRUE(platform::object_signalled(t->thread_handle));
    EXPECT_TRUE(platform::object_signalled(root_thread.children_done));
    EXPECT_EQ(join_thread(t), 7u);
    EXPECT_FALSE(in_thread_list(t));
}

TEST_F(ThreadsTest, CurrentThreadRequiredOutsideAShellThreadIsAnAssertion) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(current_thread_required(), ::testing::ExitedWithCode(Exit_crash & 0xFF),
                "t != Null");
}

TEST_F(ThreadsTest, ThreadEndDropsTheStandardHandleLinks) {
    pipe_pair p;
    fd_set_links(p.w);
    body_fn body = [](shell_thread *) { return 0u; };
    shell_thread *t = copy_thread_record(&root_thread);
    t->std_out = p.w;
    ASSERT_TRUE(start_thread(run_body, "test_body", &body, t, &root_thread, 0));
    join_thread(t);
    EXPECT_EQ(fd_links(p.w), 0u);
    p.write("still open\n"); // dropping a link never closes
}

// ---- Interrupts -------------------------------------------------------------------------

struct irqmask_case {
    const char *name;
    int mask;
    bool after_relay, after_unmask;
};

TEST_F(ThreadsTest, IrqmaskDecidesWhatAnInterruptDoes) {
    const irqmask_case cases[] = {
        {"delivered", 0, true, true},
        {"held until unmasked", 1, false, true},
        {"ignored", 2, false, false},
        {"above 2 counts as 2", 9, false, false},
        {"below 0 counts as 0", -4, true, true},
    };
    for (const irqmask_case &c : cases) {
        SCOPED_TRACE(c.name);
        parked_thread p;
        set_irqmask(p.t, c.mask);
        ctrl_handler(platform::Ctrl_c);
        EXPECT_TRUE(platform::object_signalled(interrupt_event));
        relay_interrupt();
        EXPECT_EQ(interrupted(p.t), c.after_relay);
        set_irqmask(p.t, 0);
        EXPECT_EQ(interrupted(p.t), c.after_unmask);
        EXPECT_EQ(p.t->interrupt_pending, 0);
    }
}

TEST_F(ThreadsTest, RaisingIrqmaskTakesBackADeliveredInterrupt) {
    for (int mask : {1, 2}) {
        SCOPED_TRACE(mask);
        parked_thread p;
        platform::event_set(p.t->interrupt);
        set_irqmask(p.t, mask);
        EXPECT_FALSE(interrupted(p.t));
        EXPECT_EQ(p.t->interrupt_pending, mask == 1);
        set_irqmask(p.t, 0);
        EXPECT_EQ(interrupted(p.t), mask == 1);
    }
}

TEST_F(ThreadsTest, RelayPassesOverNoInterruptThreadsAndUsesUpTheSkip) {
    parked_thread plain, background(&root_thread, false), skipping;
    platform::event_set(skipping.t->interrupt_skip);
    relay_interrupt();
    EXPECT_TRUE(interrupted(plain.t));
    EXPECT_FALSE(interrupted(background.t));
    EXPECT_FALSE(interrupted(skipping.t));
    EXPECT_FALSE(interrupted(&root_thread));
    relay_interrupt();
    EXPECT_TRUE(interrupted(skipping.t));
}

TEST_F(ThreadsTest, CtrlCIsLeftToAForegroundChild) {
    platform::event_reset(interrupt_event);
    platform::event_reset(keyboard_interrupted);
    platform::event_set(foreground_child);
    ctrl_handler(platform::Ctrl_c);
    EXPECT_FALSE(platform::object_signalled(interrupt_event));
    EXPECT_FALSE(platform::object_signalled(keyboard_interrupted));
    platform::event_reset(foreground_child);
    ctrl_handler(platform::Ctrl_break);
    EXPECT_TRUE(platform::object_signalled(interrupt_event));
    // A key request is woken by the relay, once the threads have their interrupt.
    EXPECT_FALSE(platform::object_signalled(keyboard_interrupted));
    relay_interrupt();
    EXPECT_TRUE(platform::object_signalled(keyboard_interrupted));
    platform::event_reset(keyboard_interrupted);
    platform::event_reset(interrupt_event);
    if (root_thread.interrupt) platform::event_reset(root_thread.interrupt);
}

// As a POSIX shell ended by SIGHUP or SIGTERM would be seen by its parent.
TEST_F(ThreadsTest, CloseEndsTheProcessWithTheSignalsStatus) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::pair<platform::ctrl_event, int> cases[] = {
        {platform::Ctrl_close, 129}, {platform::Ctrl_logoff, 129}, {platform::Ctrl_shutdown, 143}};
    for (auto [e, status] : cases)
        EXPECT_EXIT(ctrl_handler(e), ::testing::ExitedWithCode(status), "");
}

TEST_F(ThreadsTest, AThreadStartedWhileItsParentIsInterruptedStartsInterrupted) {
    parked_thread parent;
    platform::event_set(parent.t->interrupt);
    parked_thread child(parent.t), background_child(parent.t, false);
    EXPECT_TRUE(interrupted(child.t));
    EXPECT_FALSE(interrupted(background_child.t));
}

struct ending_case {
    const char *name;
    uint32_t status;
    int parent_mask;
    bool parent_interrupted, parent_pending;
};

TEST_F(ThreadsTest, AThreadEndingInterruptedInterruptsItsParent) {
    const ending_case cases[] = {
        {"status 995", Status_interrupted, 0, true, false},
        {"only the low 16 bits count", 0x10000 | Status_interrupted, 0, true, false},
        {"parent holding interrupts", Status_interrupted, 1, false, true},
        {"parent ignoring interrupts", Status_interrupted, 2, false, false},
        {"other status", 1, 0, false, false},
    };
    for (const ending_case &c : cases) {
        SCOPED_TRACE(c.name);
        parked_thread parent;
        set_irqmask(parent.t, c.parent_mask);
        body_fn body = [&](shell_thread *t) {
            t->status = c.status;
            return 0u;
        };
        join_thread(start_body(&body, parent.t));
        EXPECT_EQ(interrupted(parent.t), c.parent_interrupted);
        EXPECT_EQ(parent.t->interrupt_pending, c.parent_pending);
        set_irqmask(parent.t, 0);
    }
}

TEST_F(ThreadsTest, ChildrenDoneFollowsChildThreadsAndProcesses) {
    parked_thread parent;
    shell_thread *p = parent.t;
    EXPECT_TRUE(platform::object_signalled(p->children_done));

    parked_thread *child = new parked_thread(p);
    EXPECT_FALSE(platform::object_signalled(p->children_done));
    EXPECT_EQ(p->child_threads, 1);

    // A grandchild outlives its parent and is handed over to the grandparent.
    event grandchild_release;
    body_fn grandchild_body = [&](shell_thread *) {
        grandchild_release.wait(platform::infinite);
        return 0u;
    };
    shell_thread *grandchild = start_body(&grandchild_body, child->t);
    delete child;
    EXPECT_FALSE(platform::object_signalled(p->children_done));
    {
        platform::lock_guard g(thread_list_lock);
        EXPECT_EQ(grandchild->parent, p);
    }
    add_child_process(p);
    grandchild_release.set();
    join_thread(grandchild);
    EXPECT_FALSE(platform::object_signalled(p->children_done)); // the process still runs
    child_process_done(p);
    EXPECT_TRUE(platform::object_signalled(p->children_done));
    EXPECT_EQ(p->child_threads, 0);
    EXPECT_EQ(p->child_processes, 0);
}

TEST_F(ThreadsTest, ADetachedThreadReleasesItself) {
    parked_thread parent;
    event release;
    body_fn body = [&](shell_thread *) {
        release.wait(platform::infinite);
        return 0u;
    };
    shell_thread *t = copy_thread_record(parent.t);
    t->detached = 1;
    ASSERT_TRUE(start_thread(run_body, "test_body", &body, t, parent.t, 0));
    EXPECT_FALSE(platform::object_signalled(parent.t->children_done));
    release.set();
    // The sanitizer build checks that the record is freed.
    EXPECT_EQ(platform::wait_one(parent.t->children_done, long_wait), 0u);
}

// ---- The shared line reader -----------------------------------------------------------

struct line_case {
    const char *name;
    std::string input;
    std::vector<std::string> lines;
};

std::vector<std::string> read_lines(platform::handle h, bool unbuffered, bool *eof_stays) {
    std::vector<std::string> lines;
    body_fn body = [&](shell_thread *t) {
        t->unbuffered = unbuffered;
        line_buffer line{};
        read_line_result r;
        while ((r = read_shared_line(t, h, &line)) == Line_read)
            lines.emplace_back(line.text, line.length);
        *eof_stays = r == Line_eof && read_shared_line(t, h, &line) == Line_eof;
        heap_free(line.text);
        return 0u;
    };
    join_thread(start_body(&body));
    return lines;
}

TEST_F(ThreadsTest, LineEnds) {
    const line_case cases[] = {
        {"line feed", "a\nb\n", {"a", "b"}},
        {"carriage return", "a\rb\r", {"a", "b"}},
        {"cr lf is one end", "a\r\nb\r\n", {"a", "b"}},
        {"lf cr is one end", "a\n\rb\n\r", {"a", "b"}},
        {"empty lines", "a\n\nb\r\r\r\n\r\nc", {"a", "", "b", "", "", "", "c"}},
        {"lf cr lf", "a\n\r\nb", {"a", "", "b"}},
        {"last line without end", "a\nlast", {"a", "last"}},
        {"ctrl-z ends the input",
         "a\nb\x1a"
         "c\nd\n",
         {"a", "b"}},
        {"ctrl-z first", "\x1a\nx\n", {}},
        {"ctrl-z before a carriage return", "a\rb\x1a\rc\r", {"a", "b"}},
        {"carriage return before a line feed", "ab\rcd\nef\r", {"ab", "cd", "ef"}},
        {"empty input", "", {}},
        {"nul and blanks kept", std::string("x \0y\t\n", 6), {std::string("x \0y\t", 5)}},
    };
    for (const line_case &c : cases)
        for (bool unbuffered : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (unbuffered ? ", one byte a read" : ""));
            pipe_pair p;
            p.write(c.input);
            p.close_write();
            bool eof_stays = false;
            EXPECT_EQ(read_lines(p.r, unbuffered, &eof_stays), c.lines);
            EXPECT_TRUE(eof_stays);
        }
}

TEST_F(ThreadsTest, LongLinesGrowTheBuffer) {
    pipe_pair p;
    std::string long_line(1000, 'x');
    p.write(long_line + "\n" + long_line + "y");
    p.close_write();
    bool eof_stays;
    EXPECT_EQ(read_lines(p.r, false, &eof_stays),
              (std::vector<std::string>{long_line, long_line + "y"}));
}

TEST_F(ThreadsTest, PartnerOfALineEndIsSwallowedFromTheNextWrite) {
    pipe_pair p;
    std::vector<std::string> got;
    event ask, answered;
    std::atomic<bool> done{false};
    body_fn body = [&](shell_thread *t) {
        line_buffer line{};
        while (ask.wait(platform::infinite) && !done) {
            platform::event_reset(ask.o);
            read_line_result r = read_shared_line(t, p.r, &line);
            got.push_back(r == Line_read ? std::string(line.text, line.length) : "<eof>");
            answered.set();
        }
        heap_free(line.text);
        return 0u;
    };
    shell_thread *t = start_body(&body);
    auto read_one = [&] {
        platform::event_reset(answered.o);
        ask.set();
        EXPECT_TRUE(answered.wait());
        return got.back();
    };
    p.write("one\r");
    EXPECT_EQ(read_one(), "one"); // a carriage return ends the line without waiting
    p.write("\ntwo\n");
    EXPECT_EQ(read_one(), "two");
    p.write("\rthree\n");
    EXPECT_EQ(read_one(), "three");
    p.write("\n");
    EXPECT_EQ(read_one(), ""); // the partner is swallowed once only
    p.close_write();
    EXPECT_EQ(read_one(), "<eof>");
    done = true;
    ask.set();
    join_thread(t);
}

TEST_F(ThreadsTest, TwoThreadsReadingOnePipeSeeEveryLineOnceInOrder) {
    constexpr int line_count = 400;
    const char *ends[] = {"\n", "\r\n", "\r", "\n\r"};
    std::string text;
    for (int i = 0; i < line_count; ++i)
        text += "line " + std::to_string(i) + ends[i % 4];

    pipe_pair p;
    std::vector<int> seen[2];
    body_fn readers[2];
    shell_thread *threads[2];
    for (int k = 0; k < 2; ++k) {
        readers[k] = [&, k](shell_thread *t) {
            t->unbuffered = k == 1;
            line_buffer line{};
            while (read_shared_line(t, p.r, &line) == Line_read) {
                std::string s(line.text, line.length);
                EXPECT_EQ(s.rfind("line ", 0), 0u) << s;
                seen[k].push_back(std::stoi(s.substr(5)));
            }
            heap_free(line.text);
            return 0u;
        };
        threads[k] = start_body(&readers[k]);
    }
    // Pieces of varying size, so line ends and CR LF pairs fall across writes.
    uint32_t seed = 12345;
    for (size_t at = 0; at < text.size();) {
        seed = seed * 1103515245 + 12345;
        size_t n = std::min(text.size() - at, size_t(1 + (seed >> 16) % 23));
        p.write(text.substr(at, n));
        at += n;
    }
    p.close_write();
    join_thread(threads[0]);
    join_thread(threads[1]);

    std::vector<int> all;
    for (const std::vector<int> &s : seen) {
        EXPECT_TRUE(std::is_sorted(s.begin(), s.end()));
        all.insert(all.end(), s.begin(), s.end());
    }
    std::sort(all.begin(), all.end());
    std::vector<int> expected(line_count);
    for (int i = 0; i < line_count; ++i)
        expected[i] = i;
    EXPECT_EQ(all, expected);
}

TEST_F(ThreadsTest, EchoedInputUsesThePlatformLineEndAndDropsCtrlZ) {
    for (int which : {0, 1}) {
        SCOPED_TRACE(which ? "echoallinput" : "echoinput");
        pipe_pair in, out;
        in.write("a\r\nb\rc\x1a");
        in.close_write();
        fd_set_links(out.w);
        body_fn body = [&](shell_thread *t) {
            line_buffer line{};
            while (read_shared_line(t, in.r, &line) == Line_read) {
            }
            heap_free(line.text);
            return 0u;
        };
        shell_thread *t = copy_thread_record(&root_thread);
        t->std_out = out.w;
        (which ? t->echoallinput : t->echoinput) = 1;
        ASSERT_TRUE(start_thread(run_body, "test_body", &body, t, &root_thread, 0));
        join_thread(t);
        out.close_write();
        EXPECT_EQ(out.read_all(),
                  std::string("a") + platform::line_end + "b" + platform::line_end + "c");
    }
}

TEST_F(ThreadsTest, AnInterruptedReadReturnsWithStatus995) {
    for (bool interactive : {false, true}) {
        SCOPED_TRACE(interactive ? "interactive" : "not interactive");
        parked_thread parent;
        pipe_pair in, err;
        fd_set_links(err.w);
        event reading;
        read_line_result result = Line_read;
        bool still_interrupted = true;
        body_fn body = [&](shell_thread *t) {
            line_buffer line{};
            reading.set();
            result = read_shared_line(t, in.r, &line);
            still_interrupted = interrupted(t);
            heap_free(line.text);
            return 0u;
        };
        shell_thread *t = copy_thread_record(parent.t);
        t->std_err = err.w;
        t->interactive = interactive;
        t->flow = Flow_goto;
        t->flow_label = copy_text("again", 5);
        ASSERT_TRUE(start_thread(run_body, "test_body", &body, t, parent.t, 0));
        ASSERT_TRUE(reading.wait());
        in.write("partial"); // a line not finished yet is discarded
        platform::event_set(t->interrupt);
        // The record stays until joined, so its results can be looked at afterwards.
        platform::wait_one(t->thread_handle, long_wait);
        EXPECT_EQ(result, Line_interrupted);
        EXPECT_FALSE(still_interrupted);
        EXPECT_EQ(t->status, Status_interrupted);
        EXPECT_EQ(t->error_reported, 1);
        EXPECT_EQ(t->flow, Flow_none);
        EXPECT_EQ(t->flow_label, nullptr);
        join_thread(t);
        err.close_write();
        EXPECT_EQ(err.read_all(),
                  interactive
                      ? std::string("Interrupted command being discarded.") + platform::line_end
                      : "");
        // Nothing the handle delivers after the interrupt is lost.
        in.write(" rest\nnext\n");
        in.close_write();
        bool eof_stays;
        std::vector<std::string> lines = read_lines(in.r, false, &eof_stays);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "next");
    }
}

// ---- FD_links ---------------------------------------------------------------------------

TEST_F(ThreadsTest, LinkCountsAndRelease) {
    pipe_pair p;
    EXPECT_EQ(fd_links(p.r), 0u);
    fd_set_links(p.r);
    EXPECT_EQ(fd_links(p.r), 1u);
    EXPECT_EQ(fd_add_link(p.r), 1u);
    EXPECT_EQ(fd_add_link(p.r), 2u);
    EXPECT_EQ(fd_drop_link(p.r), 2u);
    fd_set_links(p.r); // registering afresh starts at 1 again
    EXPECT_EQ(fd_links(p.r), 1u);
    fd_add_link(p.r);

    platform::event_reset(handle_closed);
    fd_release(&p.r, 1);
    EXPECT_EQ(fd_links(p.r), 1u);
    EXPECT_FALSE(platform::object_signalled(handle_closed));
    p.write("x"); // the read end is still open

    fd_release(&p.r, 1);
    EXPECT_EQ(fd_links(p.r), 0u);
    EXPECT_TRUE(platform::object_signalled(handle_closed));
    p.r = platform::invalid_handle;
    EXPECT_FALSE(platform::handle_write_all(p.w, "y", 1));
    EXPECT_EQ(platform::last_error(), platform::Err_broken_pipe);

    fd_set_links(platform::invalid_handle);
    EXPECT_EQ(fd_add_link(platform::invalid_handle), 0u);
    EXPECT_EQ(fd_links(platform::invalid_handle), 0u);
}

TEST_F(ThreadsTest, ReleasingSeveralHandlesClosesThoseThatReachZero) {
    pipe_pair a, b;
    fd_set_links(a.r);
    fd_add_link(a.r);
    fd_set_links(b.r);
    platform::handle both[] = {a.r, b.r, platform::invalid_handle};
    platform::event_reset(handle_closed);
    fd_release(both, 3);
    EXPECT_TRUE(platform::object_signalled(handle_closed));
    EXPECT_EQ(fd_links(a.r), 1u);
    a.write("x");
    EXPECT_FALSE(platform::handle_write_all(b.w, "y", 1));
    b.r = platform::invalid_handle;
}

TEST_F(ThreadsTest, ReadAheadBelongsToTheHandleAndGoesWithIt) {
    pipe_pair p;
    p.write("first\nsecond\n");
    bool eof_stays;
    body_fn body = [&](shell_thread *t) {
        line_buffer line{};
        EXPECT_EQ(read_shared_line(t, p.r, &line), Line_read);
        heap_free(line.text);
        return 0u;
    };
    join_thread(start_body(&body));
    // "second" waits in the handle's entry for the next reader, on any thread.
    p.close_write();
    EXPECT_EQ(read_lines(p.r, false, &eof_stays), std::vector<std::string>{"second"});
}

TEST_F(ThreadsTest, AnEntryReplacedWhileBeingReadStaysWithItsReaderUntilTheLineEnds) {
    pipe_pair p;
    fd_set_links(p.r);
    p.write("abc");
    std::string got;
    body_fn body = [&](shell_thread *t) {
        line_buffer line{};
        EXPECT_EQ(read_shared_line(t, p.r, &line), Line_read);
        got.assign(line.text, line.length);
        heap_free(line.text);
        return 0u;
    };
    shell_thread *t = start_body(&body);
    platform::sleep_ms(50); // let the reader take "abc" and wait for more
    fd_set_links(p.r);      // drops the entry the reader holds; the reader frees it
    EXPECT_EQ(fd_links(p.r), 1u);
    p.write("def\n");
    join_thread(t);
    EXPECT_EQ(got, "abcdef");
    p.write("next\n"); // read through a fresh entry
    p.close_write();
    bool eof_stays;
    EXPECT_EQ(read_lines(p.r, false, &eof_stays), std::vector<std::string>{"next"});
}

TEST_F(ThreadsTest, DroppingALinkThatIsNotThereIsAnAssertion) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    pipe_pair p;
    EXPECT_EXIT(fd_drop_link(p.r), ::testing::ExitedWithCode(Exit_crash & 0xFF),
                "FD_links\\(fd\\)");
}

// ---- Keyboard reader ----------------------------------------------------------------------

// Keys the tests hand to the keyboard reader; it blocks while there are none.
struct fake_keyboard {
    std::mutex m;
    std::deque<uint32_t> keys;
    platform::object *available = platform::event_create(true, false);
    void push(uint32_t c) {
        std::lock_guard g(m);
        keys.push_back(c);
        platform::event_set(available);
    }
};
fake_keyboard *keyboard;

bool fake_key_source(key_event *key) {
    for (;;) {
        platform::wait_one(keyboard->available, platform::infinite);
        std::lock_guard g(keyboard->m);
        if (keyboard->keys.empty()) continue;
        *key = key_event{{1, 1, 0, keyboard->keys.front(), 0}};
        keyboard->keys.pop_front();
        if (keyboard->keys.empty()) platform::event_reset(keyboard->available);
        return true;
    }
}

class KeyboardTest : public ThreadsTest {
  protected:
    static void SetUpTestSuite() {
        threads_init();
        keyboard = new fake_keyboard;
        set_key_source_hook(fake_key_source);
        shell_thread *t = copy_thread_record(&root_thread);
        t->detached = 1;
        ASSERT_TRUE(start_thread(keyboard_reader, "keyboard_reader", nullptr, t, &root_thread, 0));
    }

    // The key as the start-up thread takes it: the handler, then the relay to the threads.
    static void press_ctrl_c() {
        ctrl_handler(platform::Ctrl_c);
        relay_interrupt();
    }

    // Asks for a key on a shell thread of its own, as the line editor would.
    struct requester {
        event asking;
        bool result = false;
        key_event key{};
        body_fn body = [this](shell_thread *t) {
            asking.set();
            result = request_key_event(t, &key);
            return 0u;
        };
        shell_thread *t;
        explicit requester(int mask = 0) {
            shell_thread *r = copy_thread_record(&root_thread);
            r->background = r->no_interrupts = 0;
            r->irqmask = static_cast<uint8_t>(mask);
            EXPECT_TRUE(start_thread(run_body, "requester", &body, r, &root_thread, 0));
            t = r;
            EXPECT_TRUE(asking.wait());
        }
        bool finished(uint32_t ms) { return platform::wait_one(t->thread_handle, ms) == 0; }
        void join() { join_thread(t); }
    };
};

TEST_F(KeyboardTest, ARequestGetsTheNextKey) {
    keyboard->push('a');
    requester r;
    r.join();
    EXPECT_TRUE(r.result);
    EXPECT_EQ(r.key.words[3], uint32_t('a'));
    EXPECT_EQ(r.key.words[0], 1u);

    requester waiting;
    EXPECT_FALSE(waiting.finished(short_wait));
    keyboard->push('b');
    waiting.join();
    EXPECT_TRUE(waiting.result);
    EXPECT_EQ(waiting.key.words[3], uint32_t('b'));
}

TEST_F(KeyboardTest, AnInterruptedRequestIsEmptyAndTheKeyWaitsForTheNext) {
    requester r;
    platform::event_set(r.t->interrupt);
    r.join();
    EXPECT_FALSE(r.result);
    EXPECT_EQ(r.key.words[3], 0u);
    EXPECT_EQ(r.key.words[0], 0u);

    // The reader is still in its console read; the key it gets is kept for the next request.
    keyboard->push('c');
    requester next;
    next.join();
    EXPECT_TRUE(next.result);
    EXPECT_EQ(next.key.words[3], uint32_t('c'));
}

TEST_F(KeyboardTest, CtrlCEndsARequestUnlessInterruptsAreMasked) {
    requester plain;
    // A Ctrl-C that comes before the request waits is reset by it; the next one counts.
    do
        press_ctrl_c();
    while (!plain.finished(short_wait));
    plain.join();
    EXPECT_FALSE(plain.result);

    requester masked(1);
    press_ctrl_c();
    EXPECT_FALSE(masked.finished(short_wait));
    keyboard->push('d');
    masked.join();
    EXPECT_TRUE(masked.result);
    EXPECT_EQ(masked.key.words[3], uint32_t('d'));
    platform::event_reset(interrupt_event);
    if (root_thread.interrupt) platform::event_reset(root_thread.interrupt);
}

// The relay's wake arriving after the thread took and reset its interrupt ends nothing.
TEST_F(KeyboardTest, ALateWakeForAnInterruptAlreadyTakenIsIgnored) {
    requester r;
    platform::event_set(keyboard_interrupted);
    EXPECT_FALSE(r.finished(short_wait));
    keyboard->push('e');
    r.join();
    EXPECT_TRUE(r.result);
    EXPECT_EQ(r.key.words[3], uint32_t('e'));
}

// ---- Readers/writers lock ----------------------------------------------------------------

TEST_F(ThreadsTest, ReadersKeepAWriterOut) {
    rw_lock s;
    rw_init(&s);
    rw_lock_read(&s);
    rw_lock_read(&s);
    event writing, wrote, done;
    body_fn writer = [&](shell_thread *) {
        writing.set();
        rw_lock_write(&s);
        wrote.set();
        done.wait(platform::infinite);
        rw_unlock_write(&s);
        return 0u;
    };
    shell_thread *w = start_body(&writer);
    ASSERT_TRUE(writing.wait());
    EXPECT_FALSE(wrote.wait(short_wait));
    rw_unlock_read(&s);
    EXPECT_FALSE(wrote.wait(short_wait));
    rw_unlock_read(&s);
    EXPECT_TRUE(wrote.wait());

    // And a writer keeps readers out.
    event reading, read;
    body_fn reader = [&](shell_thread *) {
        reading.set();
        rw_lock_read(&s);
        read.set();
        rw_unlock_read(&s);
        return 0u;
    };
    shell_thread *r = start_body(&reader);
    ASSERT_TRUE(reading.wait());
    EXPECT_FALSE(read.wait(short_wait));
    done.set();
    EXPECT_TRUE(read.wait());
    join_thread(w);
    join_thread(r);
    EXPECT_EQ(s.readers, 0);
    rw_destroy(&s);
}

TEST_F(ThreadsTest, UnlockingAReaderThatIsNotThereIsAnAssertion) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    rw_lock s;
    rw_init(&s);
    EXPECT_EXIT(rw_unlock_read(&s), ::testing::ExitedWithCode(Exit_crash & 0xFF), "s->readers > 0");
    rw_destroy(&s);
}

// ---- Process clean-up -----------------------------------------------------------------------

struct ended_log {
    std::mutex m;
    std::vector<int> ended;
    platform::object *all = platform::event_create(true, false);
    size_t expected = 0;
};

struct watched {
    ended_log *log;
    int id;
    platform::object *object;
    uint32_t exit_code = 0;
};

void on_end(platform::object *o, void *context) {
    auto *w = static_cast<watched *>(context);
    EXPECT_EQ(o, w->object);
    platform::process_exit_code(o, &w->exit_code);
    bool all;
    {
        std::lock_guard g(w->log->m);
        w->log->ended.push_back(w->id);
        all = w->log->ended.size() == w->log->expected;
    }
    // Set outside the lock: the waiter may leave and take the log with it at once.
    if (all) platform::event_set(w->log->all);
}

TEST_F(ThreadsTest, The64thWatchedProcessGetsASecondCleanupThread) {
    ASSERT_EQ(cleanup_thread_count(), 0);
    constexpr int count = 64;
    ended_log log;
    log.expected = count;
    std::vector<watched> items(count);
    for (int i = 0; i < count; ++i) {
        // Events stand in for processes: the clean-up thread only waits for them to signal.
        items[i] = {&log, i, platform::event_create(true, false)};
        ASSERT_TRUE(register_cleanup(items[i].object, on_end, &items[i]));
        EXPECT_EQ(cleanup_thread_count(), i < 63 ? 1 : 2) << i;
    }
    // End them out of order so gaps open in the middle of the handle arrays.
    for (int i = 0; i < count; ++i)
        platform::event_set(items[(i * 37) % count].object);
    ASSERT_EQ(platform::wait_one(log.all, long_wait), 0u);
    std::vector<int> ended = log.ended;
    std::sort(ended.begin(), ended.end());
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(ended[i], i);

    // A real process; the freed slots take it without a third thread.
    ended_log one;
    one.expected = 1;
    watched w{&one, 99, nullptr};
    platform::process_start_info info{};
    info.application = "/bin/sh";
    info.command_line = "sh -c \"exit 3\"";
    info.std_in = info.std_out = info.std_err = platform::invalid_handle;
    uint32_t pid = 0;
    ASSERT_TRUE(platform::process_start(info, &w.object, &pid));
    ASSERT_TRUE(register_cleanup(w.object, on_end, &w));
    EXPECT_EQ(cleanup_thread_count(), 2);
    ASSERT_EQ(platform::wait_one(one.all, long_wait), 0u);
    EXPECT_EQ(w.exit_code, 3u);
    platform::object_close(log.all);
    platform::object_close(one.all);
}

} // namespace
