/*
 * Turns SIGINT into either a flag or the end of the process. The handler reads the count of open
 * Graceful scopes and the flag: with a scope open and the flag down it raises the flag, which
 * commands poll through requested(); otherwise it restores the default action and raises the
 * signal again. Closing a scope leaves the flag up; reset() lowers it.
 */
#include "core/interrupt.hpp"

#include <atomic>
#include <csignal>

#include <unistd.h>

#include "core/exit.hpp"

namespace kivo::interrupt {

namespace {

std::atomic<bool> flag{false};
std::atomic<int> scopes{0};
std::atomic<bool> installed{false};

// A signal handler may interrupt a thread that holds a lock, so the atomics it touches must work
// without one.
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

void dieBySignal() {
    std::signal(SIGINT, SIG_DFL);
    std::raise(SIGINT);
}

extern "C" void onSigint(int) {
    if (scopes.load() == 0 || flag.load()) {
        dieBySignal();
        return;
    }
    flag.store(true);
    static const char note[] =
        "\ninterrupt: finishing the work in flight, then stopping (press Ctrl-C again to stop at once)\n";
    // write() may be called in a signal handler, buffered stream output may not.
    ssize_t ignored = ::write(STDERR_FILENO, note, sizeof note - 1);
    (void)ignored;
}

}  // namespace

void install() {
    if (installed.exchange(true)) return;
    // A process started with Ctrl-C ignored (a background job of a shell
    // without job control) keeps ignoring it.
    struct sigaction current {};
    if (::sigaction(SIGINT, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) return;
    struct sigaction sa {};
    sa.sa_handler = onSigint;
    sigemptyset(&sa.sa_mask);
    // Restartable system calls resume after the handler instead of failing with EINTR, which lets
    // the work in flight go on.
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
}

bool requested() { return flag.load(); }

Graceful::Graceful() { scopes.fetch_add(1); }
Graceful::~Graceful() { scopes.fetch_sub(1); }

Error interruptedError() { return newExitf(ExitInterrupted, "interrupted"); }

void simulate() { flag.store(true); }
void reset() { flag.store(false); }

}  // namespace kivo::interrupt
