#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "platform/platform.h"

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
    bool exit_early;
    int after_exit = 0;
};

void report_id(void *raw) {
    auto *r = static_cast<thread_report *>(raw);
    r->id.store(current_thread_id());
    if (r->exit_early) thread_exit();
    r->after_exit = 1;
}

} // namespace

TEST(Threads, ObjectSignalledAtEndAndIdIsTheThreads) {
    for (bool early : {false, true}) {
        thread_report r;
        r.exit_early = early;
        uint32_t id = 0;
        object *t = thread_start(report_id, &r, 0, &id);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(wait_one(t, 5000), 0u);
        EXPECT_TRUE(object_signalled(t)); // stays signalled
        EXPECT_EQ(id, r.id.load());
        EXPECT_NE(id, current_thread_id());
        EXPECT_EQ(r.after_exit, early ? 0 : 1);
        object_close(t);
    }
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
