#pragma once
// Fetch: STATE brought up to date with the server, WORKING untouched.
#include <string>
#include <vector>

#include "cli/resource.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

namespace kivo::cli {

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

    json::Record toJSON() const;
};

// A resourceRef in JSON: {"Kind", "ID"}.
json::Record refJSON(const resourceRef& r);
// A list of references; an empty list is null.
json::Record refListJSON(const std::vector<resourceRef>& refs);
void sortRefs(std::vector<resourceRef>& refs);

// The whole fetch command (also run by pull before it writes WORKING).
Status runFetch(const std::vector<std::string>& args, int parallel, bool full);

}  // namespace kivo::cli
