#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/platform.h"
#include "tests/unit/test_support.h"

using namespace platform;

namespace {

struct waiter {
    object *event;
    std::atomic<int> *woken;
};

void wait_and_count(void *raw) {
    auto *w = static_cast<waiter *>(raw);
    if (wait_one(w->event, 5000) == 0) w->woken->fetch_add(1);
}

struct setter {
    object *event;
    uint32_t delay_ms;
};

void set_after(void *raw) {
    auto *s = static_cast<setter *>(raw);
    sleep_ms(s->delay_ms);
    event_set(s->event);
}

} // namespace

TEST(Events, AutoResetWakesExactlyOneWaiter) {
    object *e = event_create(false, false);
    ASSERT_NE(e, nullptr);
    std::atomic<int> woken{0};
    waiter w{e, &woken};
    object *threads[2];
    for (object *&t : threads) {
        t = thread_start(wait_and_count, &w, 0, nullptr);
        ASSERT_NE(t, nullptr);
    }
    event_set(e);
    uint32_t first = wait_any(threads, 5000);
    ASSERT_LT(first, 2u);
    EXPECT_EQ(woken.load(), 1);
    // The signal went to that waiter alone: the other one still waits.
    EXPECT_EQ(wait_one(threads[1 - first], 50), wait_timeout);
    EXPECT_FALSE(object_signalled(e));
    event_set(e);
    EXPECT_EQ(wait_one(threads[1 - first], 5000), 0u);
    EXPECT_EQ(woken.load(), 2);
    for (object *t : threads)
        object_close(t);
    object_close(e);
}

TEST(Events, ManualResetStaysSignalledUntilReset) {
    object *e = event_create(true, false);
    ASSERT_NE(e, nullptr);
    EXPECT_FALSE(object_signalled(e));
    event_set(e);
    event_set(e);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(wait_one(e, 0), 0u);
    EXPECT_TRUE(object_signalled(e));
    event_reset(e);
    EXPECT_FALSE(object_signalled(e));
    EXPECT_EQ(wait_one(e, 0), wait_timeout);
    object_close(e);
}

TEST(Events, InitiallySetAutoResetIsTakenOnce) {
    object *e = event_create(false, true);
    ASSERT_NE(e, nullptr);
    event_set(e); // setting a set event leaves it set once, not twice
    EXPECT_TRUE(object_signalled(e));
    EXPECT_FALSE(object_signalled(e));
    object_close(e);
}

// Flags behave as events for set, reset and tests, each kind as its event would.
TEST(Flags, KeepTheirEventsStates) {
    object *manual = flag_create(true, false);
    object *automatic = flag_create(false, true);
    ASSERT_NE(manual, nullptr);
    ASSERT_NE(automatic, nullptr);
    EXPECT_FALSE(object_signalled(manual));
    event_set(manual);
    event_set(manual);
    EXPECT_TRUE(object_signalled(manual));
    EXPECT_TRUE(object_signalled(manual));
    event_reset(manual);
    EXPECT_FALSE(object_signalled(manual));
    // An auto-reset flag's signal is taken by the test that finds it.
    EXPECT_TRUE(object_signalled(automatic));
    EXPECT_FALSE(object_signalled(automatic));
    event_set(automatic);
    event_set(automatic);
    EXPECT_TRUE(object_signalled(automatic));
    EXPECT_FALSE(object_signalled(automatic));
    event_set(automatic);
    event_reset(automatic);
    EXPECT_FALSE(object_signalled(automatic));
#ifndef _WIN32
    // Nothing would ever wake such a wait: it is refused, not left hanging.
    event_set(manual);
    EXPECT_EQ(wait_one(manual, 0), wait_failed);
    EXPECT_EQ(last_error(), Err_invalid_handle);
#endif
    object_close(manual);
    object_close(automatic);
}

// A flag set on one thread is seen, with what was written before the set, by another.
TEST(Flags, SetOnAnotherThreadIsSeen) {
    struct shared {
        object *flag;
        int value = 0;
    } s{flag_create(false, false)};
    object *t = thread_start(
        [](void *raw) {
            auto *p = static_cast<shared *>(raw);
            p->value = 42;
            event_set(p->flag);
        },
        &s, 0, nullptr);
    ASSERT_NE(t, nullptr);
    while (!object_signalled(s.flag))
        sleep_ms(1);
    EXPECT_EQ(s.value, 42);
    EXPECT_EQ(wait_one(t, 5000), 0u);
    object_close(t);
    object_close(s.flag);
}

TEST(Events, WaitAnyReturnsLowestSignalledIndexAndTakesOnlyThatSignal) {
    object *manual = event_create(true, false);
    object *auto1 = event_create(false, false);
    object *auto2 = event_create(false, false);
    object *const all[] = {manual, auto1, auto2};
    event_set(auto2);
    event_set(auto1);
    EXPECT_EQ(wait_any(all, 0), 1u);
    // auto2 kept its signal: only the returned object's was taken.
    EXPECT_EQ(wait_any(all, 0), 2u);
    EXPECT_EQ(wait_any(all, 0), wait_timeout);
    event_set(auto1);
    event_set(manual);
    EXPECT_EQ(wait_any(all, 0), 0u);
    EXPECT_EQ(wait_any(all, 0), 0u);
    event_reset(manual);
    EXPECT_EQ(wait_any(all, 0), 1u);
    for (object *o : all)
        object_close(o);
}

TEST(Events, WaitAnyWakesWhenAnotherThreadSets) {
    object *a = event_create(false, false);
    object *b = event_create(false, false);
    setter s{b, 10};
    object *t = thread_start(set_after, &s, 0, nullptr);
    ASSERT_NE(t, nullptr);
    object *const both[] = {a, b};
    EXPECT_EQ(wait_any(both, 5000), 1u);
    EXPECT_EQ(wait_one(t, 5000), 0u);
    object_close(t);
    object_close(a);
    object_close(b);
}

namespace {

struct closer {
    object *event;
    object *woken; // set once the event has been closed
};

void wait_then_close(void *raw) {
    auto *c = static_cast<closer *>(raw);
    wait_one(c->event, 5000);
    object_close(c->event);
    event_set(c->woken);
}

struct toggler {
    object *event;
    std::atomic<bool> stop{false};
};

void set_and_reset(void *raw) {
    auto *t = static_cast<toggler *>(raw);
    while (!t->stop.load()) {
        event_set(t->event);
        event_reset(t->event);
    }
}

} // namespace

// A manual-reset event's state is kept beside its descriptor; the two must agree
// for everyone who looks, however the set and the look are timed.
TEST(Events, SetFromAnotherThreadIsSeenByWaitsAndTests) {
    for (int i = 0; i < 200; ++i) {
        object *e = event_create(true, false);
        setter s{e, 0};
        object *t = thread_start(set_after, &s, 0, nullptr);
        ASSERT_EQ(wait_one(e, 5000), 0u);
        EXPECT_TRUE(object_signalled(e)) << i; // woken, so set
        EXPECT_EQ(wait_one(t, 5000), 0u);
        event_reset(e);
        EXPECT_FALSE(object_signalled(e));
        EXPECT_EQ(wait_one(e, 0), wait_timeout);
        object_close(t);
        object_close(e);
    }
}

TEST(Events, AWaiterMayCloseTheEventAsSoonAsItWakes) {
    object *woken = event_create(true, false);
    for (int i = 0; i < 100; ++i) {
        event_reset(woken);
        closer c{event_create(true, false), woken};
        object *t = thread_start(wait_then_close, &c, 0, nullptr);
        event_set(c.event); // the setter must be done with it before the close goes on
        ASSERT_EQ(wait_one(woken, 5000), 0u);
        EXPECT_EQ(wait_one(t, 5000), 0u);
        object_close(t);
    }
    object_close(woken);
}

TEST(Events, SetsAndResetsRacingEndConsistent) {
    for (int round = 0; round < 20; ++round) {
        toggler a, b;
        a.event = b.event = event_create(true, false);
        object *ta = thread_start(set_and_reset, &a, 0, nullptr);
        object *tb = thread_start(set_and_reset, &b, 0, nullptr);
        sleep_ms(2);
        a.stop = b.stop = true;
        wait_one(ta, 5000);
        wait_one(tb, 5000);
        bool state = object_signalled(a.event);
        EXPECT_EQ(wait_one(a.event, 0) == 0, state) << round;
        event_set(a.event);
        EXPECT_TRUE(object_signalled(a.event));
        EXPECT_EQ(wait_one(a.event, 0), 0u);
        event_reset(a.event);
        EXPECT_FALSE(object_signalled(a.event));
        EXPECT_EQ(wait_one(a.event, 0), wait_timeout);
        object_close(ta);
        object_close(tb);
        object_close(a.event);
    }
}

TEST(Events, TimeoutsReturnWaitTimeout) {
    object *e = event_create(true, false);
    uint64_t start = tick_ms();
    EXPECT_EQ(wait_one(e, 30), wait_timeout);
    EXPECT_GE(tick_ms() - start, 30u);
    EXPECT_EQ(wait_one(e, 0), wait_timeout);
    object_close(e);
}

TEST(Events, BadArgumentsFail) {
    EXPECT_EQ(wait_one(nullptr, 0), wait_failed);
    EXPECT_EQ(last_error(), Err_invalid_handle);
    EXPECT_EQ(wait_any({}, 0), wait_failed);
    EXPECT_EQ(last_error(), Err_invalid_parameter);
}

namespace {

struct thread_report {
    std::atomic<uint32_t> id{0};
};

void report_id(void *raw) {
    auto *r = static_cast<thread_report *>(raw);
    r->id.store(current_thread_id());
}

} // namespace

TEST(Threads, ObjectSignalledAtEndAndIdIsTheThreads) {
    thread_report r;
    uint32_t id = 0;
    object *t = thread_start(report_id, &r, 0, &id);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(wait_one(t, 5000), 0u);
    EXPECT_TRUE(object_signalled(t)); // stays signalled
    EXPECT_EQ(id, r.id.load());
    EXPECT_NE(id, current_thread_id());
    object_close(t);
    EXPECT_EQ(current_process_id(), current_thread_id()); // the test runs on the first thread
}

TEST(Threads, SleepAndTicksAdvance) {
    uint64_t start = tick_ms();
    sleep_ms(20);
    EXPECT_GE(tick_ms() - start, 20u);
}

class InterruptibleRead : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(pipe_create(&read_end, &write_end)); }
    void TearDown() override {
        if (read_end != invalid_handle) handle_close(read_end);
        if (write_end != invalid_handle) handle_close(write_end);
    }
    handle read_end = invalid_handle, write_end = invalid_handle;
    char buffer[16];
    uint32_t got = 99;
};

TEST_F(InterruptibleRead, InterruptFromAnotherThreadAbortsAndStaysSet) {
    object *interrupt = event_create(true, false);
    setter s{interrupt, 20};
    object *t = thread_start(set_after, &s, 0, nullptr);
    EXPECT_FALSE(handle_read_interruptible(read_end, buffer, sizeof buffer, &got, interrupt));
    EXPECT_EQ(last_error(), Err_operation_aborted);
    EXPECT_EQ(got, 0u);
    EXPECT_TRUE(object_signalled(interrupt)); // a manual-reset interrupt is not consumed
    // Nothing was read: data written now is still there.
    ASSERT_TRUE(handle_write_all(write_end, "x", 1));
    event_reset(interrupt);
    EXPECT_TRUE(handle_read_interruptible(read_end, buffer, sizeof buffer, &got, interrupt));
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(buffer[0], 'x');
    wait_one(t, 5000);
    object_close(t);
    object_close(interrupt);
}

TEST_F(InterruptibleRead, SetInterruptWinsOverWaitingData) {
    object *interrupt = event_create(true, true);
    ASSERT_TRUE(handle_write_all(write_end, "abc", 3));
    EXPECT_FALSE(handle_read_interruptible(read_end, buffer, sizeof buffer, &got, interrupt));
    EXPECT_EQ(last_error(), Err_operation_aborted);
    object_close(interrupt);
}

TEST_F(InterruptibleRead, EndOfFileIsZeroBytes) {
    object *interrupt = event_create(true, false);
    ASSERT_TRUE(handle_write_all(write_end, "ab", 2));
    handle_close(write_end);
    write_end = invalid_handle;
    EXPECT_TRUE(handle_read_interruptible(read_end, buffer, sizeof buffer, &got, interrupt));
    EXPECT_EQ(got, 2u);
    EXPECT_TRUE(handle_read_interruptible(read_end, buffer, sizeof buffer, &got, interrupt));
    EXPECT_EQ(got, 0u);
    object_close(interrupt);
}

TEST_F(InterruptibleRead, BrokenPipeIsReportedAsSuch) {
    handle_close(read_end);
    read_end = invalid_handle;
    // Without captured signals SIGPIPE would end the test; capture only ignores it here.
    object *signals = signals_capture();
    ASSERT_NE(signals, nullptr);
    EXPECT_FALSE(handle_write_all(write_end, "x", 1));
    EXPECT_EQ(last_error(), Err_broken_pipe);
    object_close(signals);
}

namespace {

struct late_writer {
    object *interrupt;
    object *read_over;
    handle write_end;
};

// Interrupts after 20 ms; writes only when the read is still going much later,
// so a read that missed the interrupt ends with data instead of hanging.
void interrupt_then_write(void *raw) {
    auto *w = static_cast<late_writer *>(raw);
    sleep_ms(20);
    event_set(w->interrupt);
    if (wait_one(w->read_over, 2000) == wait_timeout) handle_write_all(w->write_end, "late", 4);
}

} // namespace

// A disk file is read without waiting beside the interrupt: it never blocks.
TEST_F(InterruptibleRead, DiskFilesAreReadAndStillHonourTheInterrupt) {
    std::filesystem::path path = test_support::scratch_path("wex_sync_disk_read");
    std::ofstream(path, std::ios::binary) << "disk text";
    handle h = file_open(path.c_str(), Access_read, Open_existing);
    ASSERT_NE(h, invalid_handle);
    object *manual = event_create(true, false);
    object *automatic = event_create(false, false);
    EXPECT_TRUE(handle_read_interruptible(h, buffer, 4, &got, manual));
    EXPECT_EQ(std::string(buffer, got), "disk");
    event_set(manual);
    EXPECT_FALSE(handle_read_interruptible(h, buffer, 4, &got, manual));
    EXPECT_EQ(last_error(), Err_operation_aborted);
    EXPECT_EQ(got, 0u);
    EXPECT_TRUE(object_signalled(manual));
    event_set(automatic);
    EXPECT_FALSE(handle_read_interruptible(h, buffer, 4, &got, automatic));
    // The automatic interrupt was taken; nothing of the file was.
    EXPECT_TRUE(handle_read_interruptible(h, buffer, sizeof buffer, &got, automatic));
    EXPECT_EQ(std::string(buffer, got), " text");
    handle copy;
    ASSERT_TRUE(handle_duplicate(h, &copy));
    EXPECT_TRUE(handle_read_interruptible(copy, buffer, sizeof buffer, &got, automatic));
    EXPECT_EQ(got, 0u);
    handle_close(copy);
    handle_close(h);
    object_close(manual);
    object_close(automatic);
    std::filesystem::remove(path);
}

// Descriptors are numbered again after a close: a pipe that takes a closed file's
// number is waited on like any pipe.
TEST_F(InterruptibleRead, APipeReusingAFilesNumberStaysInterruptible) {
    std::filesystem::path path = test_support::scratch_path("wex_sync_reuse");
    std::ofstream(path, std::ios::binary) << "x";
    handle_close(read_end);
    handle_close(write_end);
    read_end = write_end = invalid_handle;
    handle files[2];
    object *never = event_create(true, false);
    for (handle &f : files) {
        f = file_open(path.c_str(), Access_read, Open_existing);
        ASSERT_NE(f, invalid_handle);
        ASSERT_TRUE(handle_read_interruptible(f, buffer, 1, &got, never));
    }
    handle_close(files[0]);
    handle_close(files[1]);
    ASSERT_TRUE(pipe_create(&read_end, &write_end));
    EXPECT_TRUE(read_end == files[0] || read_end == files[1]) << "no number was reused";
    object *interrupt = event_create(true, false);
    late_writer w{interrupt, event_create(true, false), write_end};
    object *t = thread_start(interrupt_then_write, &w, 0, nullptr);
    EXPECT_FALSE(handle_read_interruptible(read_end, buffer, sizeof buffer, &got, interrupt));
    EXPECT_EQ(last_error(), Err_operation_aborted);
    event_set(w.read_over);
    wait_one(t, 5000);
    object_close(t);
    object_close(w.read_over);
    object_close(interrupt);
    object_close(never);
    std::filesystem::remove(path);
}
