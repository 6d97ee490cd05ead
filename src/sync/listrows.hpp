#pragma once
// The rows of a resource listing: one row per resource with its id, name,
// desk and key, read from the server's list endpoint or from STATE, and the
// name and desk filters.
#include <cstdint>
#include <string>
#include <vector>

#include "api/api.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "workspace/workspace.hpp"

namespace kivo::sync {

struct listRow {
    std::int64_t id = 0;
    std::string nome;
    std::string key;  // "extra"."key" (variables)
    std::int64_t deskId = 0;

    json::Record toJSON() const;
};

// One {"header", "body"} row; members that do not decode stay empty.
listRow decodeListRow(const json::Value& row);

// GET /<kind> with the "search" (when not empty) and "deskId" (when above 0)
// query parameters, in server order. A 404 is exit status 5 ("kind %q has no
// list endpoint"); other failures are classified under "list <kind>".
Result<std::vector<listRow>> listFromServer(api::Context ctx, const api::Client& client, const std::string& kind,
                                            const std::string& search, std::int64_t desk);

// The STATE entries of a kind, in the order their files are listed.
Result<std::vector<listRow>> listFromCache(const workspace::Workspace& ws, const std::string& kind);

// The rows whose name contains search (ASCII case ignored) and whose desk is
// desk (a desk below 1 keeps every desk).
std::vector<listRow> applyListFilters(std::vector<listRow> rows, const std::string& search, std::int64_t desk);

}  // namespace kivo::sync
