#pragma once
// A bounded queue of stream events between the reader thread and the caller.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>

#include "api/api.hpp"

namespace kivo::api::detail {

class EventQueue {
public:
    explicit EventQueue(size_t capacity) : capacity_(capacity) {}

    // Waits for room; false when stop was requested first.
    bool push(StreamEvent ev, std::stop_token stop) {
        std::unique_lock lock(mu_);
        // The wait gives the predicate's value when stop was requested, so
        // stop is checked on its own as well.
        if (!notFull_.wait(lock, stop, [&] { return items_.size() < capacity_; }) || stop.stop_requested()) {
            return false;
        }
        items_.push_back(std::move(ev));
        notEmpty_.notify_one();
        return true;
    }

    void close() {
        std::lock_guard lock(mu_);
        closed_ = true;
        notEmpty_.notify_all();
    }

    // The next event; nullopt once closed and empty.
    std::optional<StreamEvent> pop() {
        std::unique_lock lock(mu_);
        notEmpty_.wait(lock, [&] { return !items_.empty() || closed_; });
        if (items_.empty()) return std::nullopt;
        StreamEvent ev = std::move(items_.front());
        items_.pop_front();
        notFull_.notify_one();
        return ev;
    }

private:
    std::mutex mu_;
    std::condition_variable_any notFull_;
    std::condition_variable_any notEmpty_;
    std::deque<StreamEvent> items_;
    size_t capacity_;
    bool closed_ = false;
};

}  // namespace kivo::api::detail
