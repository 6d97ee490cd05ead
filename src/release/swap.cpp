// Replacement of the program file. The new program is written and flushed
// beside the old one, the old one is kept as "<path>.old" (a second name of
// the same file, so the program path never goes missing), and the new file
// is renamed over the program path in one step. A kill at any moment leaves
// either the old or the new program in place, never a partial one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/fsutil.hpp"
#include "release/release.hpp"

namespace kivo::release {

namespace {

Status writeAndFlush(int fd, const fs::path& p, std::string_view bytes, mode_t mode) {
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(fsutil::errnoError("write", p, errno));
        }
        off += static_cast<size_t>(n);
    }
    if (::fchmod(fd, mode) != 0) return fail(fsutil::errnoError("chmod", p, errno));
    if (::fsync(fd) != 0) return fail(fsutil::errnoError("sync", p, errno));
    return {};
}

// Keeps the current program under the .old name: a hard link when the file
// system allows one, else a flushed copy.
Status keepOld(const fs::path& path, const fs::path& old) {
    if (::link(path.c_str(), old.c_str()) == 0) return {};
    auto bytes = fsutil::readFile(path);
    if (!bytes) return fail(bytes.error());
    struct stat st {};
    mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0755;
    std::string pattern = (path.parent_path() / ".kivo-old-XXXXXX").string();
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) return fail(fsutil::errnoError("create", path.parent_path(), errno));
    auto st2 = writeAndFlush(fd, pattern, *bytes, mode);
    ::close(fd);
    if (st2 && ::rename(pattern.c_str(), old.c_str()) != 0) st2 = fail(fsutil::errnoError("rename", pattern, errno));
    if (!st2) ::unlink(pattern.c_str());
    return st2;
}

void syncFolder(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

Status swapBinary(const fs::path& path, std::string_view bytes, fs::perms mode) {
    fs::path folder = path.parent_path();
    fs::path old = path;
    old += ".old";
    // The .old file of an earlier update goes first.
    ::unlink(old.c_str());

    std::string pattern = (folder / ".kivo-new-XXXXXX").string();
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) return fail(fsutil::errnoError("create", folder, errno));
    fs::path tmp = pattern;
    auto written = writeAndFlush(fd, tmp, bytes, static_cast<mode_t>(mode));
    if (::close(fd) != 0 && written) written = fail(fsutil::errnoError("close", tmp, errno));
    if (!written) {
        ::unlink(tmp.c_str());
        return written;
    }
    if (auto kept = keepOld(path, old); !kept) {
        ::unlink(tmp.c_str());
        return fail(wrap(kept.error(), "keep previous program"));
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        ::unlink(old.c_str());
        // The program was never moved away: it is still the previous one.
        return fail(fsutil::errnoError("rename", tmp, err));
    }
    syncFolder(folder);
    return {};
}

}  // namespace kivo::release
