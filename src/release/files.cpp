/*
 * Creates folder chains, writes whole files and removes trees with plain POSIX and std::filesystem
 * calls. Creation and writing report the first failure as a Status and leave behind what was
 * already made, while removal drops its errors, so it suits cleanup.
 */
#include "release/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/fsutil.hpp"

namespace kivo::release::files {

Status mkdirs(const fs::path& p) {
    if (p.empty()) return {};
    struct stat st {};
    // stat follows links, so a link to a folder counts as a folder.
    if (::stat(p.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return fail(errorf("mkdir {}: not a directory", p.string()));
    }
    // Parents come first, as mkdir makes one level. The recursion ends at an existing folder, at
    // the root, or at a relative name without a parent.
    if (p.has_parent_path() && p.parent_path() != p) {
        if (auto s = mkdirs(p.parent_path()); !s) return s;
    }
    // EEXIST is accepted because another process may create the folder after the stat above.
    if (::mkdir(p.c_str(), 0755) != 0 && errno != EEXIST) return fail(fsutil::errnoError("mkdir", p, errno));
    return {};
}

// An existing file keeps its permissions: mode takes effect on creation alone.
Status writeWithMode(const fs::path& p, std::string_view bytes, mode_t mode) {
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return fail(fsutil::errnoError("open", p, errno));
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first because close may overwrite errno.
            int err = errno;
            ::close(fd);
            return fail(fsutil::errnoError("write", p, err));
        }
        off += static_cast<size_t>(n);
    }
    // Some file systems report a failed write as late as close.
    if (::close(fd) != 0) return fail(fsutil::errnoError("close", p, errno));
    return {};
}

void removeAll(const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
}

}  // namespace kivo::release::files
