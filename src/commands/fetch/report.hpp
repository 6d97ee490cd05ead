#pragma once
// The fetch that `kivo fetch` runs and that `kivo pull` runs first, with its
// report: the JSON envelope, or the text summary and the error block.
#include <string>
#include <vector>

#include "cli/invocation.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

namespace kivo::cli {

// Fetches the named resources (kind:id or WORKING paths), or the whole tenant
// when args is empty, into the run's workspace and reports the outcome.
// Status 7 when a resource failed. Under JSON with jsonInto set, the summary
// is put there for the caller's own document instead of being written.
Status fetchAndReport(Invocation& inv, const std::vector<std::string>& args, int parallel, bool full,
                      json::Record* jsonInto = nullptr);

}  // namespace kivo::cli
