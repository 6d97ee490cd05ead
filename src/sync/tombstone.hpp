#pragma once
// The last STATE entry of a resource the server deleted. A fetch that removes
// a STATE entry keeps it beside the entry's place (state/<kind>/<id>.deleted,
// which the STATE listing passes over) so that pull can still tell whether
// the orphaned WORKING file holds local edits, and so that a resource that
// comes back keeps its file and its base.
#include <cstdint>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "workspace/workspace.hpp"

namespace kivo::sync {

// Keeps the entry as the tombstone of its resource.
Status saveTombstone(const workspace::Workspace& ws, const workspace::StateEntry& e);

// The tombstone of a resource; nullopt when there is none (or it is unreadable).
std::optional<workspace::StateEntry> loadTombstone(const workspace::Workspace& ws, const std::string& kind,
                                                   std::int64_t id);

// Removes the tombstone; a missing one is success.
Status dropTombstone(const workspace::Workspace& ws, const std::string& kind, std::int64_t id);

}  // namespace kivo::sync
