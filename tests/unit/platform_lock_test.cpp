#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "platform/platform.h"

using namespace platform;

namespace {

// Needs no initialiser to run: other units may lock it while theirs do.
constinit critical_section early_lock;

struct probe {
    critical_section *cs;
    bool got = false;
};

void try_from_other_thread(void *raw) {
    auto *p = static_cast<probe *>(raw);
    p->got = p->cs->try_enter();
    if (p->got) p->cs->leave();
}

bool other_thread_gets(critical_section &cs) {
    probe p{&cs};
    object *t = thread_start(try_from_other_thread, &p, 0, nullptr);
    EXPECT_NE(t, nullptr);
    if (!t) return false;
    EXPECT_EQ(wait_one(t, 5000), 0u);
    object_close(t);
    return p.got;
}

struct crowd {
    critical_section *cs;
    object *go;
    long counter = 0;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
};

constexpr int rounds_per_thread = 2000;

void hammer(void *raw) {
    auto *c = static_cast<crowd *>(raw);
    wait_one(c->go, 5000);
    for (int i = 0; i < rounds_per_thread; ++i) {
        lock_guard g(*c->cs);
        if (c->inside.fetch_add(1) != 0) c->overlaps.fetch_add(1);
        lock_guard again(*c->cs); // recursion inside the guarded region
        ++c->counter;
        c->inside.fetch_sub(1);
    }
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
    constexpr int threads = 8;
    for (int round = 0; round < 3; ++round) {
        critical_section cs; // never entered before the threads start together
        crowd c{&cs, event_create(true, false)};
        ASSERT_NE(c.go, nullptr);
        std::vector<object *> started;
        for (int i = 0; i < threads; ++i) {
            object *t = thread_start(hammer, &c, 0, nullptr);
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
}

namespace {

struct slim_crowd {
    slim_lock lock;
    object *go;
    long counter = 0;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
};

void slim_hammer(void *raw) {
    auto *c = static_cast<slim_crowd *>(raw);
    wait_one(c->go, 5000);
    for (int i = 0; i < rounds_per_thread; ++i) {
        slim_guard g(c->lock);
        if (c->inside.fetch_add(1) != 0) c->overlaps.fetch_add(1);
        ++c->counter;
        c->inside.fetch_sub(1);
    }
}

struct slim_probe {
    slim_lock *lock;
    bool got = false;
};

void slim_try(void *raw) {
    auto *p = static_cast<slim_probe *>(raw);
    p->got = p->lock->try_enter();
    if (p->got) p->lock->leave();
}

bool other_thread_gets(slim_lock &l) {
    slim_probe p{&l};
    object *t = thread_start(slim_try, &p, 0, nullptr);
    EXPECT_NE(t, nullptr);
    if (!t) return false;
    EXPECT_EQ(wait_one(t, 5000), 0u);
    object_close(t);
    return p.got;
}

} // namespace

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
    constexpr int threads = 8;
    slim_crowd c;
    c.go = event_create(true, false);
    ASSERT_NE(c.go, nullptr);
    std::vector<object *> started;
    for (int i = 0; i < threads; ++i) {
        object *t = thread_start(slim_hammer, &c, 0, nullptr);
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
