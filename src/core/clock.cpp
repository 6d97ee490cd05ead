/*
 * Implements a real clock whose waits can be interrupted and a virtual one whose waits only add to
 * a counter, and picks one of them for the process.
 */
#include "core/clock.hpp"

#include <condition_variable>
#include <cstdlib>
#include <string_view>

namespace kivo::clock {

TimePoint SteadyClock::now() { return std::chrono::steady_clock::now(); }

bool SteadyClock::sleepFor(Duration d, std::stop_token stop) {
    std::mutex mu;
    // The _any variant is needed for a wait that takes a stop token. The mutex is local and guards
    // no data; the wait merely requires a lock.
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    // Nothing notifies cv: the wait ends at the deadline or on stop.
    cv.wait_for(lock, stop, d, [] { return false; });
    return !stop.stop_requested();
}

TimePoint VirtualClock::now() {
    std::lock_guard lock(mu_);
    return TimePoint{} + elapsed_;
}

bool VirtualClock::sleepFor(Duration d, std::stop_token stop) {
    // A stopped wait leaves the virtual time unmoved.
    if (stop.stop_requested()) return false;
    std::lock_guard lock(mu_);
    elapsed_ += d;
    return true;
}

Clock& process() {
    static SteadyClock steady;
#ifdef KIVO_TEST_HOOKS
    static VirtualClock virtualClock;
    // The variable is read once, on the first call, so later changes to the environment have no
    // effect.
    static const bool useVirtual = [] {
        const char* v = std::getenv("KIVO_TEST_CLOCK");
        return v != nullptr && std::string_view(v) == "virtual";
    }();
    if (useVirtual) return virtualClock;
#endif
    return steady;
}

}  // namespace kivo::clock
