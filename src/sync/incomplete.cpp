/*
 * Sets, clears and tests the mark file of an unfinished init in the workspace's meta directory.
 */
#include "sync/incomplete.hpp"

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

#include "core/fsutil.hpp"

namespace kivo::sync {

namespace {

std::string markPath(const workspace::Workspace& ws) { return ws.MetaDir() + "/" + workspace::kIncompleteMark; }

}  // namespace

Status markIncomplete(const workspace::Workspace& ws, std::int64_t tenant) {
    return workspace::markInitIncomplete(ws, tenant);
}

Status clearIncomplete(const workspace::Workspace& ws) {
    std::string p = markPath(ws);
    // A mark that is already gone counts as cleared, so a repeated call succeeds.
    if (::unlink(p.c_str()) != 0 && errno != ENOENT) return fail(fsutil::errnoError("remove", p, errno));
    return {};
}

bool isIncomplete(const workspace::Workspace& ws) {
    struct stat st {};
    // lstat does not follow links, so even a dangling one counts.
    return ::lstat(markPath(ws).c_str(), &st) == 0;
}

}  // namespace kivo::sync
