/*
 * Tests file descriptors; /dev/null, for one, is a character device but not a terminal.
 */
#include "core/term.hpp"

#include <sys/stat.h>
#include <unistd.h>

namespace kivo::term {

bool isCharDevice(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    return S_ISCHR(st.st_mode);
}

bool isTerminal(int fd) { return ::isatty(fd) == 1; }

}  // namespace kivo::term
