#pragma once
// The mark of a workspace whose init has not finished (.kivo/incomplete).
// Init sets it before it stores the first resource and clears it once every
// kind, the variables and the index are saved; status reports it.
#include <cstdint>

#include "core/error.hpp"
#include "workspace/workspace.hpp"

namespace kivo::sync {

Status markIncomplete(const workspace::Workspace& ws, std::int64_t tenant);
Status clearIncomplete(const workspace::Workspace& ws);
bool isIncomplete(const workspace::Workspace& ws);

}  // namespace kivo::sync
