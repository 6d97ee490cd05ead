// Terminal prompts: a plain line, and a secret read without echo.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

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

std::string promptLine(std::string_view label) {
    std::fwrite(label.data(), 1, label.size(), stderr);
    std::fflush(stderr);
    std::string line;
    std::getline(std::cin, line);
    return text::trimSpace(line);
}

std::string promptSecret(std::string_view label) {
    std::fwrite(label.data(), 1, label.size(), stderr);
    std::fflush(stderr);
    termios mode{};
    if (::tcgetattr(STDIN_FILENO, &mode) != 0) {
        std::fputc('\n', stderr);
        return {};
    }
    gSavedMode = mode;
    auto oldInt = ::signal(SIGINT, restoreAndReraise);
    auto oldTerm = ::signal(SIGTERM, restoreAndReraise);
    termios quiet = mode;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ICANON | ISIG;
    bool ok = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    gEchoOff = ok ? 1 : 0;
    std::string secret;
    if (ok) {
        char c = 0;
        for (;;) {
            ssize_t n = ::read(STDIN_FILENO, &c, 1);
            if (n <= 0 || c == '\n') {
                ok = n >= 0;
                break;
            }
            secret += c;
        }
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &mode);
    }
    gEchoOff = 0;
    ::signal(SIGINT, oldInt);
    ::signal(SIGTERM, oldTerm);
    std::fputc('\n', stderr);
    if (!ok) return {};
    if (!secret.empty() && secret.back() == '\r') secret.pop_back();
    return secret;
}

}  // namespace kivo::cli
