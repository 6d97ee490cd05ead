#pragma once
// Repairing a workspace whose index or STATE entries every command refuses:
// an index that does not parse or names a WORKING path outside the
// workspace, a STATE entry that does not parse or whose path leaves it.
// The index is rebuilt from STATE (and the tombstones whose files are still
// there); refused index entries are dropped, a STATE entry with a refused
// path gets the path its resource's name gives, an unreadable one is moved
// aside (the caller fetches it again). The files changed are kept as they
// were under .kivo/quarantine/<time>/. WORKING files are never touched.
#include <string>
#include <vector>

#include "core/error.hpp"
#include "workspace/workspace.hpp"

namespace kivo::sync {

// What the repair did, one line each; empty when nothing needed repair.
Result<std::vector<std::string>> repairMetadata(const workspace::Workspace& ws);

}  // namespace kivo::sync
