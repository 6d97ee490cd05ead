// Terminal prompts: a plain line, and a secret read without echo.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

#include "cli/client.hpp"
#include "core/text.hpp"

namespace kivo::cli {

namespace {

// The terminal mode to restore if the program is interrupted while echo is off.
termios gSavedMode{};
volatile sig_atomic_t gEchoOff = 0;
volatile sig_atomic_t gQuietFd = STDIN_FILENO;

void restoreAndReraise(int sig) {
    if (gEchoOff) ::tcsetattr(gQuietFd, TCSANOW, &gSavedMode);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

}  // namespace

std::string promptSecret(std::string_view label, std::FILE* in, std::FILE* err) {
    // Echo goes off before the label is shown, so an answer typed as soon as
    // the label appears is never echoed.
    const int fd = ::fileno(in);
    termios mode{};
    bool terminal = ::tcgetattr(fd, &mode) == 0;
    bool quietOn = false;
    void (*oldInt)(int) = SIG_DFL;
    void (*oldTerm)(int) = SIG_DFL;
    if (terminal) {
        gSavedMode = mode;
        gQuietFd = fd;
        oldInt = ::signal(SIGINT, restoreAndReraise);
        oldTerm = ::signal(SIGTERM, restoreAndReraise);
        termios quiet = mode;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ICANON | ISIG;
        quietOn = ::tcsetattr(fd, TCSANOW, &quiet) == 0;
        gEchoOff = quietOn ? 1 : 0;
    }
    std::fwrite(label.data(), 1, label.size(), err);
    std::fflush(err);
    std::string secret;
    bool ok = quietOn;
    if (quietOn) {
        char c = 0;
        for (;;) {
            ssize_t n = ::read(fd, &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || c == '\n') {
                ok = n >= 0;
                break;
            }
            secret += c;
        }
        ::tcsetattr(fd, TCSANOW, &mode);
    }
    if (terminal) {
        gEchoOff = 0;
        ::signal(SIGINT, oldInt);
        ::signal(SIGTERM, oldTerm);
    }
    std::fputc('\n', err);
    if (!ok) return {};
    if (!secret.empty() && secret.back() == '\r') secret.pop_back();
    return secret;
}

}  // namespace kivo::cli
