/*
 * Accepts only http and https URLs and spawns the platform's URL handler for them with its
 * standard streams on /dev/null, reporting a failure to start it.
 */
#include "cli/browser.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "core/text.hpp"

extern char** environ;

namespace kivo::cli {

namespace {

#ifdef __APPLE__
constexpr const char* kURLHandler = "open";
#else
constexpr const char* kURLHandler = "xdg-open";
#endif

bool webURL(const std::string& url) {
    std::string lower = text::toLowerASCII(url.substr(0, 8));
    return (text::startsWith(lower, "http://") && url.size() > 7) || (text::startsWith(lower, "https://") && url.size() > 8);
}

}  // namespace

Status openBrowser(const std::string& url) {
    if (!webURL(url)) return fail(errorf("refusing to open {}: not an http(s) URL", text::quote(url)));
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    }
#ifdef POSIX_SPAWN_SETSID
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
#endif
    std::string handler = kURLHandler;
    std::string arg = url;
    // The argument list needs mutable strings and a closing null, hence the local copies, which
    // must outlive the spawn call.
    std::vector<char*> argv{handler.data(), arg.data(), nullptr};
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, handler.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawnp returns the error number itself, so errno is not consulted.
    if (rc != 0) return fail(errorf("exec: \"{}\": {}", handler, std::strerror(rc)));
    return {};
}

}  // namespace kivo::cli
