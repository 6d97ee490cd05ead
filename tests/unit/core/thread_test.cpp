/*
 * Checks that a thread object runs a job that can only be moved, is joined when it is destroyed or
 * assigned over, and starts with one processor fewer than the process may use. An atomic flag
 * holds one job back, so the counter shows which threads have been joined at each point.
 */
#include "core/thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <sched.h>
#include <thread>

using kivo::parallel::Thread;

namespace {

TEST(Thread, RunsItsWorkAndIsJoinedWhenItGoesOrIsReplaced) {
    std::atomic<int> ran{0};
    std::atomic<bool> go{false};
    {
        // A job that can only be moved, and a thread moved twice: joined once.
        auto step = std::make_unique<int>(1);
        Thread t([&ran, &go, step = std::move(step)] {
            while (!go) std::this_thread::yield();
            ran += *step;
        });
        Thread moved(std::move(t));
        EXPECT_FALSE(t.joinable());
        EXPECT_TRUE(moved.joinable());
        Thread replaced([&ran] { ran += 10; });
        replaced = std::move(moved);  // the thread it had is joined first
        // The job moved in still spins on go, so the 10 comes from the replaced thread alone.
        EXPECT_EQ(ran.load(), 10);
        // Set before the block ends, or the join there would wait for ever.
        go = true;
    }
    EXPECT_EQ(ran.load(), 11);
    Thread joined([&ran] { ran += 100; });
    joined.join();
    EXPECT_FALSE(joined.joinable());
    EXPECT_EQ(ran.load(), 111);
}

TEST(Thread, StartsOffItsCreatorsProcessorAndMayRunOnEveryOther) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    cpu_set_t mask;
    CPU_ZERO(&mask);
    Thread([&mask] { sched_getaffinity(0, sizeof mask, &mask); }).join();
    const int count = CPU_COUNT(&allowed);
    if (count == 1) {
        EXPECT_TRUE(CPU_EQUAL(&mask, &allowed)) << "with one processor it runs on that one";
        return;
    }
    EXPECT_EQ(CPU_COUNT(&mask), count - 1);
    cpu_set_t both;
    CPU_AND(&both, &mask, &allowed);
    EXPECT_TRUE(CPU_EQUAL(&both, &mask)) << "only processors the process may use";
}

}  // namespace
