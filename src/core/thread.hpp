#pragma once
// A thread that starts on another processor than the thread that starts it,
// where there is another. Left to itself, the scheduler queues a new thread
// on its creator's processor, behind its creator, until the balancer moves
// one of them: up to a millisecond before the new thread runs, measured
// here, which is most of the gain for work of a few milliseconds. It may
// run on every processor the process may use but that one. Joined when it
// goes, as std::jthread is.
#include <memory>
#include <pthread.h>
#include <system_error>
#include <utility>

namespace kivo::parallel {

class Thread {
public:
    Thread() = default;
    // Runs fn on the new thread; throws std::system_error when no thread can
    // be started, as std::thread does.
    template <class F>
    explicit Thread(F fn) {
        auto job = std::make_unique<F>(std::move(fn));
        start(&run<F>, job.get());
        job.release();
    }
    Thread(Thread&& other) noexcept : id_(other.id_), joinable_(std::exchange(other.joinable_, false)) {}
    Thread& operator=(Thread&& other) noexcept {
        if (this != &other) {
            join();
            id_ = other.id_;
            joinable_ = std::exchange(other.joinable_, false);
        }
        return *this;
    }
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    ~Thread() { join(); }

    bool joinable() const { return joinable_; }
    void join();

private:
    template <class F>
    static void* run(void* job) {
        std::unique_ptr<F> fn(static_cast<F*>(job));
        (*fn)();
        return nullptr;
    }
    void start(void* (*entry)(void*), void* job);

    pthread_t id_{};
    bool joinable_ = false;
};

}  // namespace kivo::parallel
