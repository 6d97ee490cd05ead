#pragma once
// Ctrl-C for commands that work through many resources. The frame installs
// the handler once. While a command holds a graceful scope, the first SIGINT
// only raises a process-wide flag: the command stops starting new work, lets
// the resource in flight finish, saves what it has and ends with
// ExitInterrupted. A second SIGINT, or any SIGINT while no scope is held,
// ends the process at once as the signal would.
#include "core/error.hpp"

namespace kivo::interrupt {

// The exit status of a run stopped by Ctrl-C (128 + SIGINT, as shells report it).
inline constexpr int ExitInterrupted = 130;

// Installs the SIGINT handler (idempotent); a SIGINT the process was started
// ignoring stays ignored.
void install();

// True once a SIGINT arrived inside a graceful scope.
bool requested();

// Marks the span in which the first SIGINT is handled gracefully. Scopes nest.
class Graceful {
public:
    Graceful();
    ~Graceful();
    Graceful(const Graceful&) = delete;
    Graceful& operator=(const Graceful&) = delete;
};

// "interrupted", with ExitInterrupted attached.
Error interruptedError();

// Raises the flag as a SIGINT would (for tests); reset() clears it.
void simulate();
void reset();

}  // namespace kivo::interrupt
