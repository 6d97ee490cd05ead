// Ctrl-C while a flow command waits on the server: the signal handler only
// writes a byte to a pipe; a watcher thread turns it into a stop request,
// which wakes the transfer and the waits at once.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "commands/flow/flow.hpp"

namespace kivo::cli {

namespace {

std::atomic<int> gWakeFd{-1};

static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void onFlowSigint(int) {
    int fd = gWakeFd.load();
    if (fd < 0) return;
    char byte = 'i';
    ssize_t ignored = ::write(fd, &byte, 1);
    (void)ignored;
}

}  // namespace

SigintStop::SigintStop() {
    if (::pipe(pipe_) != 0) {
        pipe_[0] = pipe_[1] = -1;
        return;
    }
    ::fcntl(pipe_[1], F_SETFL, O_NONBLOCK);
    ::fcntl(pipe_[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(pipe_[1], F_SETFD, FD_CLOEXEC);
    struct sigaction current {};
    if (::sigaction(SIGINT, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) return;
    gWakeFd.store(pipe_[1]);
    struct sigaction sa {};
    sa.sa_handler = onFlowSigint;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    installed_ = ::sigaction(SIGINT, &sa, &previous_) == 0;
    int readFd = pipe_[0];
    // The watcher ends on the first byte: 'i' from the handler, 'q' from
    // the destructor.
    watcher_ = std::jthread([this, readFd] {
        for (;;) {
            pollfd p{readFd, POLLIN, 0};
            if (::poll(&p, 1, -1) <= 0) continue;
            char byte = 0;
            if (::read(readFd, &byte, 1) != 1) continue;
            if (byte == 'i') source_.request_stop();
            return;
        }
    });
}

SigintStop::~SigintStop() {
    if (installed_) ::sigaction(SIGINT, &previous_, nullptr);
    gWakeFd.store(-1);
    if (watcher_.joinable()) {
        char byte = 'q';
        ssize_t ignored = ::write(pipe_[1], &byte, 1);
        (void)ignored;
        watcher_.join();
    }
    for (int fd : pipe_) {
        if (fd >= 0) ::close(fd);
    }
}

}  // namespace kivo::cli
