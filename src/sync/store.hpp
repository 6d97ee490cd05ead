#pragma once
// Storing one resource read back from the server after a write: STATE,
// WORKING (with an optional first-line comment) and the index. Used by the
// commands that create resources and by those that reconcile server changes.
#include <cstdint>
#include <string>

#include "api/api.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "sync/resource.hpp"
#include "workspace/workspace.hpp"

namespace kivo::sync {

// The id of the resource a creation answer names: the envelope's resource,
// else the "id" of the "header" of its data (keys matched without regard to
// case); 0 when neither holds one.
std::int64_t createdID(const api::MutationResponse& m);

// The STATE entry of ref, for commands that read it offline: a missing entry
// is exit status 5 with "no STATE entry for <ref>; run `kivo fetch <ref>`
// first".
Result<workspace::StateEntry> loadStateOrHint(const workspace::Workspace& ws, const resourceRef& ref);

// Reads kind/id from the server and stores it in STATE, WORKING (with the
// comment, when not empty, as its first line) and the index; a resource whose
// name changed on the server moves to its new WORKING path. Gives the new
// STATE entry.
Result<workspace::StateEntry> fetchAndStoreOne(api::Context ctx, const api::Client& client,
                                               const workspace::Workspace& ws, const std::string& kind,
                                               std::int64_t id, const std::string& comment);

// Puts line (with a line break when it has none) at the top of the file;
// a relative path is taken under root.
Status prependFileLine(const std::string& root, const std::string& path, const std::string& line);

// The degraded-slug warning of a name, or an empty text when the slug is fine.
std::string degradedSlugWarning(const std::string& kind, const json::Value& body, const std::string& slug,
                                std::int64_t id);

}  // namespace kivo::sync
