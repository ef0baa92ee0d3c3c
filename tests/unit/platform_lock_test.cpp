#include <gtest/gtest.h>

#include <atomic>
#include <type_traits>
#include <vector>

#include "platform/platform.h"

using namespace platform;

namespace {

// Needs no initialiser to run: other units may lock it while theirs do.
constinit critical_section early_lock;

template <class Lock>
struct probe {
    Lock *lock;
    bool got = false;
};

template <class Lock>
void try_from_other_thread(void *raw) {
    auto *p = static_cast<probe<Lock> *>(raw);
    p->got = p->lock->try_enter();
    if (p->got) p->lock->leave();
}

template <class Lock>
bool other_thread_gets(Lock &l) {
    probe<Lock> p{&l};
    object *t = thread_start(try_from_other_thread<Lock>, &p, 0, nullptr);
    EXPECT_NE(t, nullptr);
    if (!t) return false;
    EXPECT_EQ(wait_one(t, 5000), 0u);
    object_close(t);
    return p.got;
}

template <class Lock>
struct crowd {
    Lock *lock;
    object *go;
    long counter = 0;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
};

constexpr int rounds_per_thread = 2000;

template <class Lock>
void hammer(void *raw) {
    auto *c = static_cast<crowd<Lock> *>(raw);
    wait_one(c->go, 5000);
    for (int i = 0; i < rounds_per_thread; ++i) {
        lock_guard g(*c->lock);
        if (c->inside.fetch_add(1) != 0) c->overlaps.fetch_add(1);
        if constexpr (std::is_same_v<Lock, critical_section>) {
            lock_guard again(*c->lock); // recursion inside the guarded region
            ++c->counter;
        } else {
            ++c->counter;
        }
        c->inside.fetch_sub(1);
    }
}

// Eight threads started together take the lock in turns: none is inside with another.
template <class Lock>
void expect_threads_exclude(Lock &lock) {
    constexpr int threads = 8;
    crowd<Lock> c{&lock, event_create(true, false)};
    ASSERT_NE(c.go, nullptr);
    std::vector<object *> started;
    for (int i = 0; i < threads; ++i) {
        object *t = thread_start(hammer<Lock>, &c, 0, nullptr);
        ASSERT_NE(t, nullptr);
        started.push_back(t);
    }
    event_set(c.go);
    for (object *t : started) {
        EXPECT_EQ(wait_one(t, 30000), 0u);
        object_close(t);
    }
    object_close(c.go);
    EXPECT_EQ(c.counter, long(threads) * rounds_per_thread);
    EXPECT_EQ(c.overlaps.load(), 0);
}

} // namespace

TEST(CriticalSections, AreRecursiveAndHeldAgainstOtherThreads) {
    for (critical_section *cs : {&early_lock, new critical_section}) {
        EXPECT_TRUE(other_thread_gets(*cs)) << "a free section is taken";
        cs->enter();
        EXPECT_TRUE(cs->try_enter()) << "the owner enters again";
        EXPECT_FALSE(other_thread_gets(*cs));
        cs->leave();
        EXPECT_FALSE(other_thread_gets(*cs)) << "still held once";
        cs->leave();
        EXPECT_TRUE(other_thread_gets(*cs)) << "free after the last leave";
        if (cs != &early_lock) delete cs;
    }
}

TEST(CriticalSections, FirstUseRacedByManyThreadsStillExcludes) {
    for (int round = 0; round < 3; ++round) {
        critical_section cs; // never entered before the threads start together
        expect_threads_exclude(cs);
    }
}

TEST(SlimLocks, AreHeldAgainstOtherThreadsUntilLeft) {
    slim_lock l;
    EXPECT_TRUE(other_thread_gets(l));
    l.enter();
    EXPECT_FALSE(l.try_enter()) << "not recursive";
    EXPECT_FALSE(other_thread_gets(l));
    l.leave();
    EXPECT_TRUE(other_thread_gets(l));
}

// Contended, so the waiting path (sleep and wake) runs as well as the quick one.
TEST(SlimLocks, ManyThreadsExclude) {
    slim_lock l;
    expect_threads_exclude(l);
}
