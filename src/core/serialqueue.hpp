#pragma once
// Jobs run one at a time, in the order given, on a thread of their own: the
// threads that hand them over go on with their own work (a network worker
// asks for its next answer while the last one is still being written). At
// most `depth` jobs wait; a hand-over beyond that waits for room, so memory
// stays bounded.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace kivo::parallel {

class SerialQueue {
public:
    explicit SerialQueue(std::size_t depth) : depth_(depth < 1 ? 1 : depth) {}
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;
    ~SerialQueue() {
        {
            std::lock_guard lock(mu_);
            closing_ = true;
        }
        changed_.notify_all();
    }

    void submit(std::function<void()> job) {
        std::unique_lock lock(mu_);
        if (!runner_.joinable()) runner_ = std::jthread([this] { run(); });
        changed_.wait(lock, [&] { return jobs_.size() < depth_; });
        jobs_.push_back(std::move(job));
        changed_.notify_all();
    }

    // Returns once every job handed over so far has run.
    void drain() {
        std::unique_lock lock(mu_);
        changed_.wait(lock, [&] { return jobs_.empty() && !busy_; });
    }

private:
    void run() {
        std::unique_lock lock(mu_);
        for (;;) {
            changed_.wait(lock, [&] { return !jobs_.empty() || closing_; });
            if (jobs_.empty()) return;
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            busy_ = true;
            changed_.notify_all();
            lock.unlock();
            job();
            lock.lock();
            busy_ = false;
            changed_.notify_all();
        }
    }

    std::size_t depth_;
    std::mutex mu_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_;
    bool busy_ = false;
    bool closing_ = false;
    std::jthread runner_;  // last: joined before the members it uses go
};

}  // namespace kivo::parallel
