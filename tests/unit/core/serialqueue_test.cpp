/*
 * Checks a queue that runs the submitted jobs one at a time in the order they were handed over. A
 * submit blocks while the queue is full, drain waits until the jobs have run, and destroying the
 * queue finishes what is left. Jobs write to the tests' variables by reference, so results are
 * read after a drain or after the queue has ended.
 */
#include "core/serialqueue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "core/parallel.hpp"

using kivo::parallel::SerialQueue;

namespace {

TEST(SerialQueue, RunsJobsOneAtATimeInOrderAndDrains) {
    SerialQueue q(2);
    std::vector<int> ran;  // touched by the queue's thread only
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    for (int i = 0; i < 50; ++i) {
        q.submit([&, i] {
            // fetch_add returns the count before it, so a value other than 0 means another job is
            // still inside.
            if (running.fetch_add(1) != 0) overlapped = true;
            ran.push_back(i);
            running.fetch_sub(1);
        });
    }
    q.drain();
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(ran.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(ran[static_cast<size_t>(i)], i);

    // Jobs handed over from many threads all run before drain returns.
    std::atomic<int> count{0};
    kivo::parallel::forEach(200, 8, [&](size_t) { q.submit([&] { count.fetch_add(1); }); });
    q.drain();
    EXPECT_EQ(count.load(), 200);
}

TEST(SerialQueue, HandOverWaitsWhileTheQueueIsFull) {
    SerialQueue q(1);
    std::promise<void> release;
    auto gate = release.get_future().share();
    q.submit([gate] { gate.wait(); });  // running
    q.submit([] {});                      // waiting: the queue is full
    auto third = std::async(std::launch::async, [&] { q.submit([] {}); });
    // The timeout shows that the third submit is still blocked behind the gate.
    EXPECT_EQ(third.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    release.set_value();
    third.get();
    q.drain();
}

TEST(SerialQueue, EndingRunsWhatWasHandedOver) {
    std::atomic<int> count{0};
    {
        // The inner scope destroys the queue before count is read.
        SerialQueue q(4);
        for (int i = 0; i < 4; ++i) {
            q.submit([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                count.fetch_add(1);
            });
        }
    }
    EXPECT_EQ(count.load(), 4);
}

}  // namespace
