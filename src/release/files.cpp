/*
 * Builds a folder chain from the topmost missing parent down, reporting the first failure as a
 * Status, and deletes whole trees with errors dropped.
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
    if (::stat(p.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return fail(errorf("mkdir {}: not a directory", p.string()));
    }
    if (p.has_parent_path() && p.parent_path() != p) {
        if (auto s = mkdirs(p.parent_path()); !s) return s;
    }
    // EEXIST passes because another process may create p between the stat above and this call.
    if (::mkdir(p.c_str(), 0755) != 0 && errno != EEXIST) return fail(fsutil::errnoError("mkdir", p, errno));
    return {};
}

void removeAll(const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
}

}  // namespace kivo::release::files
