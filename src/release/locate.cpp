// Where the running program lives and whether its folder can be written.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/fsutil.hpp"
#include "release/release.hpp"

namespace kivo::release {

Result<BinaryLocation> locateBinary() {
    std::error_code ec;
    // On Linux this link names the executable of the running process, however it was started.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fail(wrap(fsutil::fsError(ec), "/proc/self/exe"));
    fs::path resolved = fs::canonical(exe, ec);
    if (ec) return fail(wrap(fsutil::fsError(ec), exe.string()));
    return BinaryLocation{resolved, resolved.parent_path()};
}

fs::path resolveBinary(const fs::path& p) {
    std::error_code ec;
    fs::path r = fs::canonical(p, ec);
    // canonical needs an existing path; on failure the caller gets p unchanged, so comparisons
    // still have something to work with.
    return ec ? p : r;
}

// Tries a real file creation, which also catches read-only mounts that permission bits do not
// show.
bool dirWritable(const fs::path& folder) {
    std::string pattern = (folder / ".kivo-perm-XXXXXX").string();
    // mkstemp replaces the X's inside pattern, which then holds the name to unlink.
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(pattern.c_str());
    return true;
}

}  // namespace kivo::release
