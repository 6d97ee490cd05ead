#pragma once
// What the end-to-end tests throw at a command from outside: server text
// that tries to drive the terminal, and a workspace lock held by another run.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace kivo::e2e {

// A text with the terminal controls a hostile server may send: ESC (a colour
// sequence), BEL and the one-character CSI (U+009B); and the same text as
// kivo must show it.
inline const std::string kHostileText = "\x1b[31mred\abell\xc2\x9b" "2J";
inline const std::string kHostileShown = "\\x1b[31mred\\abell\\u009b2J";

// True when text holds a raw ESC, BEL or CSI: server text that reached the
// terminal unescaped.
inline bool hasRawControls(const std::string& text) {
    return text.find('\x1b') != std::string::npos || text.find('\x07') != std::string::npos ||
           text.find("\xc2\x9b") != std::string::npos;
}

// True when a run's error stream holds a report of the undefined-behaviour
// sanitizer (test builds): a number converted out of its range, say.
inline bool hasSanitizerReport(const std::string& err) { return err.find("runtime error:") != std::string::npos; }

// The workspace lock held as another kivo run would hold it, until the end
// of the scope.
class HeldLock {
public:
    explicit HeldLock(const std::filesystem::path& ws)
        : fd_(::open((ws / ".kivo/.lock").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {
        EXPECT_GE(fd_, 0);
        const std::string holder = "`kivo test` (process 1)\n";
        held_ = fd_ >= 0 && ::write(fd_, holder.data(), holder.size()) == static_cast<ssize_t>(holder.size()) &&
                ::flock(fd_, LOCK_EX) == 0;
        EXPECT_TRUE(held_);
    }
    ~HeldLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    bool held() const { return held_; }

private:
    int fd_;
    bool held_ = false;
};

}  // namespace kivo::e2e
