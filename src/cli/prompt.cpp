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

void restoreAndReraise(int sig) {
    if (gEchoOff) ::tcsetattr(STDIN_FILENO, TCSANOW, &gSavedMode);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

}  // namespace

std::string promptSecret(std::string_view label) {
    // Echo goes off before the label is shown, so an answer typed as soon as
    // the label appears is never echoed.
    termios mode{};
    bool terminal = ::tcgetattr(STDIN_FILENO, &mode) == 0;
    bool quietOn = false;
    void (*oldInt)(int) = SIG_DFL;
    void (*oldTerm)(int) = SIG_DFL;
    if (terminal) {
        gSavedMode = mode;
        oldInt = ::signal(SIGINT, restoreAndReraise);
        oldTerm = ::signal(SIGTERM, restoreAndReraise);
        termios quiet = mode;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ICANON | ISIG;
        quietOn = ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
        gEchoOff = quietOn ? 1 : 0;
    }
    std::fwrite(label.data(), 1, label.size(), stderr);
    std::fflush(stderr);
    std::string secret;
    bool ok = quietOn;
    if (quietOn) {
        char c = 0;
        for (;;) {
            ssize_t n = ::read(STDIN_FILENO, &c, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || c == '\n') {
                ok = n >= 0;
                break;
            }
            secret += c;
        }
        ::tcsetattr(STDIN_FILENO, TCSANOW, &mode);
    }
    if (terminal) {
        gEchoOff = 0;
        ::signal(SIGINT, oldInt);
        ::signal(SIGTERM, oldTerm);
    }
    std::fputc('\n', stderr);
    if (!ok) return {};
    if (!secret.empty() && secret.back() == '\r') secret.pop_back();
    return secret;
}

}  // namespace kivo::cli
