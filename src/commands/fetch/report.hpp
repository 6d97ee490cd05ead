#pragma once
// The fetch that `kivo fetch` runs and that `kivo pull` runs first, with its
// report: the JSON envelope, or the text summary and the error block.
#include <string>
#include <vector>

#include "core/error.hpp"
#include "workspace/workspace.hpp"

namespace kivo::cli {

// Fetches the named resources (kind:id or WORKING paths), or the whole tenant
// when args is empty, and reports the outcome. Status 7 when a resource failed.
Status fetchAndReport(const workspace::Workspace& ws, const std::vector<std::string>& args, int parallel, bool full);

}  // namespace kivo::cli
