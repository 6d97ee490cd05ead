#pragma once
// Jobs run on threads of their own (one by default: then one at a time, in
// the order given; more are started as jobs wait for one), so that the
// threads that hand them over go on with their own work: a network worker
// asks for its next answer while the last one is still being written. At
// most `depth` jobs wait; a hand-over beyond that waits for room, so memory
// stays bounded.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "core/thread.hpp"

namespace kivo::parallel {

class WorkQueue {
public:
    explicit WorkQueue(std::size_t depth, std::size_t threads = 1)
        : depth_(depth < 1 ? 1 : depth), threads_(threads < 1 ? 1 : threads) {}
    WorkQueue(const WorkQueue&) = delete;
    WorkQueue& operator=(const WorkQueue&) = delete;
    ~WorkQueue() {
        {
            std::lock_guard lock(mu_);
            closing_ = true;
        }
        changed_.notify_all();
    }

    void submit(std::function<void()> job) {
        std::unique_lock lock(mu_);
        // A thread is started only when every one already there has a job, so
        // that a few jobs start no more threads than they use.
        if (runners_.size() < threads_ && runners_.size() - busy_ <= jobs_.size()) {
            runners_.emplace_back([this] { run(); });
        }
        changed_.wait(lock, [&] { return jobs_.size() < depth_; });
        jobs_.push_back(std::move(job));
        changed_.notify_all();
    }

    // Returns once every job handed over so far has run.
    void drain() {
        std::unique_lock lock(mu_);
        changed_.wait(lock, [&] { return jobs_.empty() && busy_ == 0; });
    }

private:
    void run() {
        std::unique_lock lock(mu_);
        for (;;) {
            changed_.wait(lock, [&] { return !jobs_.empty() || closing_; });
            if (jobs_.empty()) return;
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            ++busy_;
            changed_.notify_all();
            lock.unlock();
            job();
            lock.lock();
            --busy_;
            changed_.notify_all();
        }
    }

    std::size_t depth_;
    std::size_t threads_;
    std::mutex mu_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_;
    std::size_t busy_ = 0;
    bool closing_ = false;
    std::vector<Thread> runners_;  // last: joined before the members they use go
};

}  // namespace kivo::parallel
