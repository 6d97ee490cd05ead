#include "core/workqueue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include "core/parallel.hpp"

using kivo::parallel::WorkQueue;

namespace {

TEST(WorkQueue, RunsJobsOneAtATimeInOrderAndDrains) {
    WorkQueue q(2);
    std::vector<int> ran;  // touched by the queue's thread only
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    for (int i = 0; i < 50; ++i) {
        // i is captured by value, since the loop variable has moved on or is gone by the time the
        // job runs.
        q.submit([&, i] {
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

TEST(WorkQueue, SeveralThreadsRunJobsAtOnce) {
    // The first job waits for the second: it sees it only if both run at once.
    WorkQueue q(8, 2);
    std::promise<void> second;
    auto arrived = second.get_future().share();
    std::atomic<int> in{0};
    std::atomic<bool> met{false};
    auto job = [&] {
        // fetch_add returns 0 to the first job and 1 to the second, which fulfils the promise.
        if (in.fetch_add(1) == 1) return second.set_value();
        // The time limit keeps a queue that runs one job at a time from hanging here: the wait
        // would run out and met would stay false.
        met = arrived.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    };
    q.submit(job);
    q.submit(job);
    q.drain();
    EXPECT_TRUE(met);
}

TEST(WorkQueue, JobsThatNeverWaitForEachOtherShareOneThread) {
    // Each job is done before the next is handed over: no second thread is
    // needed, and none is started.
    WorkQueue q(4, 8);
    std::set<std::thread::id> threads;  // one job runs at a time
    for (int i = 0; i < 20; ++i) {
        q.submit([&] { threads.insert(std::this_thread::get_id()); });
        q.drain();
    }
    EXPECT_EQ(threads.size(), 1u);
}

TEST(WorkQueue, HandOverWaitsWhileTheQueueIsFull) {
    WorkQueue q(1);
    std::promise<void> release;
    auto gate = release.get_future().share();
    q.submit([gate] { gate.wait(); });  // running
    q.submit([] {});                      // waiting: the queue is full
    auto third = std::async(std::launch::async, [&] { q.submit([] {}); });
    EXPECT_EQ(third.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    // Opening the gate lets the first job end, which makes room for the blocked submit.
    release.set_value();
    third.get();
    q.drain();
}

TEST(WorkQueue, EndingRunsWhatWasHandedOver) {
    std::atomic<int> count{0};
    {
        WorkQueue q(4);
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
