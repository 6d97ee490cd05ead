/*
 * Keeps a deleted resource's STATE entry as a JSON file, reads it back and removes it. The three
 * operations share one path helper, so they agree on where the file lies.
 */
#include "sync/tombstone.hpp"

#include <cerrno>

#include <unistd.h>

#include "core/fsutil.hpp"
#include "core/text.hpp"

namespace kivo::sync {

namespace {

// state/<kind>/<id>.deleted
std::string tombstonePath(const workspace::Workspace& ws, const std::string& kind, std::int64_t id) {
    std::string p = ws.StatePath(kind, id);
    // A state path ending in "7.json" gives "7.deleted"; without the cut it would give
    // "7.json.deleted".
    if (text::endsWith(p, ".json")) p.resize(p.size() - 5);
    return p + ".deleted";
}

}  // namespace

Status saveTombstone(const workspace::Workspace& ws, const workspace::StateEntry& e) {
    return workspace::writeJSONAtomic(tombstonePath(ws, e.kind, e.id), e.toJSON());
}

std::optional<workspace::StateEntry> loadTombstone(const workspace::Workspace& ws, const std::string& kind,
                                                   std::int64_t id) {
    auto data = fsutil::readFile(tombstonePath(ws, kind, id));
    if (!data) return std::nullopt;
    auto v = json::parse(*data);
    if (!v) return std::nullopt;
    auto e = workspace::StateEntry::fromJSON(*v);
    // The entry must name the kind and id it was asked for, so a file copied to another resource's
    // place counts as no tombstone.
    if (!e || e->kind != kind || e->id != id) return std::nullopt;
    return std::move(*e);
}

Status dropTombstone(const workspace::Workspace& ws, const std::string& kind, std::int64_t id) {
    std::string p = tombstonePath(ws, kind, id);
    if (::unlink(p.c_str()) != 0 && errno != ENOENT) return fail(fsutil::errnoError("remove", p, errno));
    return {};
}

}  // namespace kivo::sync
