#pragma once
// The fetch engine: STATE brought up to date with the server, WORKING
// untouched. Run by fetch and by pull before it writes WORKING.
#include <string>
#include <vector>

#include "api/api.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "sync/resource.hpp"
#include "workspace/workspace.hpp"

namespace kivo::sync {

// How many requests a fetch (and init) runs at once unless told otherwise.
inline constexpr int kDefaultFetchWorkers = 8;

struct fetchError {
    resourceRef resource;
    std::string message;
};

struct fetchSummary {
    std::vector<resourceRef> created;
    std::vector<resourceRef> updated;
    std::vector<resourceRef> deleted;
    std::vector<resourceRef> unchanged;
    std::vector<fetchError> errors;
    // Ctrl-C stopped the fetch: what is listed was done; nothing was deleted.
    bool interrupted = false;

    json::Record toJSON() const;
};

// A resourceRef in JSON: {"Kind", "ID"}.
json::Record refJSON(const resourceRef& r);
// A list of references; an empty list is null.
json::Record refListJSON(const std::vector<resourceRef>& refs);
void sortRefs(std::vector<resourceRef>& refs);

// Fetches the named resources, or the whole tenant when refs is empty, with
// at most workers requests at once; saves the index when it recorded
// something new in it (also when a list request failed part-way or Ctrl-C
// stopped it) and records the fetch in the sync log. A resource the server
// no longer has leaves a tombstone.
Result<fetchSummary> fetchWorkspace(const workspace::Workspace& ws, const api::Client& client,
                                    const std::vector<resourceRef>& refs, int workers, bool full);

// The text summary for standard output; errText receives the error block
// for standard error. glyphs chooses Unicode marks over ASCII ones.
std::string printFetchSummary(const fetchSummary& s, std::string& errText, bool glyphs);

}  // namespace kivo::sync
