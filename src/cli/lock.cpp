/*
 * Serialises the writers of one workspace with a non-blocking flock that is retried until a
 * deadline. The open descriptor in gLockFD is the lock: lockWorkspace stores it only after
 * success, and unlockWorkspace closes it. The text in the file merely names the holder for a
 * process that gives up waiting.
 */
#include "cli/lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "core/exit.hpp"
#include "core/fsutil.hpp"
#include "core/text.hpp"

namespace kivo::cli {

namespace {

// The descriptor that holds the lock; open until the process ends.
int gLockFD = -1;

}  // namespace

void unlockWorkspace() {
    if (gLockFD < 0) return;
    ::close(gLockFD);
    gLockFD = -1;
}

Status lockWorkspace(const std::string& root, const std::string& command, std::chrono::milliseconds wait) {
    // A repeated call returns at once: flock on a second descriptor would conflict with the one
    // this process already holds.
    if (gLockFD >= 0) return {};
    const std::string path = root + "/.kivo/.lock";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return fail(errorf("lock workspace: open {}: {}", path, std::strerror(errno)));
    auto deadline = std::chrono::steady_clock::now() + wait;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            int saved = errno;
            ::close(fd);
            return fail(errorf("lock workspace: {}", std::strerror(saved)));
        }
        // Tested only after a failed attempt, so a wait of zero still tries once.
        if (std::chrono::steady_clock::now() >= deadline) {
            auto holder = fsutil::readFile(path);
            std::string who = holder ? text::trimSpace(*holder) : "";
            ::close(fd);
            if (who.empty()) who = "another kivo process";
            return fail(newExitf(ExitGeneral,
                                 "workspace is in use by {}; try again when it has finished", who));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::string holder = fmt::format("`kivo {}` (process {})\n", command, ::getpid());
    // Written only under the lock; truncating first keeps a longer earlier text from leaving its
    // tail.
    if (::ftruncate(fd, 0) == 0) {
        ssize_t n = ::pwrite(fd, holder.data(), holder.size(), 0);
        (void)n;
    }
    gLockFD = fd;
    return {};
}

}  // namespace kivo::cli
