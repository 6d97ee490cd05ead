/*
 * Keeps a small JSON file in the workspace's metadata directory whose mere presence says that an
 * init has not finished.
 */
#include "sync/incomplete.hpp"

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

#include "core/fsutil.hpp"
#include "core/timefmt.hpp"

namespace kivo::sync {

namespace {

std::string markPath(const workspace::Workspace& ws) { return ws.MetaDir() + "/incomplete"; }

}  // namespace

Status markIncomplete(const workspace::Workspace& ws, std::int64_t tenant) {
    json::Record mark = json::Record::object();
    mark["operation"] = "init";
    mark["tenantId"] = tenant;
    mark["startedAt"] = timefmt::formatNano(timefmt::nowUTC());
    return workspace::writeJSONAtomic(markPath(ws), mark);
}

Status clearIncomplete(const workspace::Workspace& ws) {
    std::string p = markPath(ws);
    // A mark that is already gone counts as cleared, so a repeated call succeeds.
    if (::unlink(p.c_str()) != 0 && errno != ENOENT) return fail(fsutil::errnoError("remove", p, errno));
    return {};
}

bool isIncomplete(const workspace::Workspace& ws) {
    struct stat st {};
    // Only existence counts; the content is not read, so a damaged mark still reports an
    // unfinished init.
    return ::lstat(markPath(ws).c_str(), &st) == 0;
}

}  // namespace kivo::sync
