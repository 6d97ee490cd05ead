#pragma once
// Elapsed time and waiting for commands that poll a server. The process
// clock is the steady clock. A build with test hooks (KIVO_TEST_HOOKS, on in
// Debug builds only) can swap in a virtual clock through the environment
// (KIVO_TEST_CLOCK=virtual): its waits return at once and move its time
// forward, so that limits of minutes are exercised without waiting. Release
// builds never read that variable.
#include <chrono>
#include <mutex>
#include <stop_token>

namespace kivo::clock {

using Duration = std::chrono::steady_clock::duration;
using TimePoint = std::chrono::steady_clock::time_point;

class Clock {
public:
    virtual ~Clock() = default;
    virtual TimePoint now() = 0;
    // Waits for d, or less when stop is requested first; false when stopped.
    virtual bool sleepFor(Duration d, std::stop_token stop) = 0;
};

// The real steady clock.
class SteadyClock final : public Clock {
public:
    TimePoint now() override;
    bool sleepFor(Duration d, std::stop_token stop) override;
};

// A clock that only moves when someone waits on it.
class VirtualClock final : public Clock {
public:
    TimePoint now() override;
    bool sleepFor(Duration d, std::stop_token stop) override;

private:
    std::mutex mu_;
    Duration elapsed_{};
};

// The clock of this process (see above).
Clock& process();

}  // namespace kivo::clock
