#pragma once
// Creating resources server-first: the creation request of each kind (with
// its option checks and the first-line comment of its WORKING file), the
// shared create step, and the read-back that stores one resource in STATE,
// WORKING and the index (also used by commands that reconcile server changes).
#include <cstdint>
#include <string>
#include <vector>

#include "api/api.hpp"
#include "cli/invocation.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "workspace/workspace.hpp"

namespace kivo::cli {

// What one `new <kind>` sends and writes.
struct CreateRequest {
    std::string kind;
    std::string path;     // request path, e.g. "/flow"
    json::Value body;     // request body
    std::string comment;  // first line of the WORKING file
};

// The option checks and requests of each subcommand; a failed check is exit
// status 2 and nothing is sent.
Result<CreateRequest> flowCreateRequest(const std::string& name, const std::string& loadType);
Result<CreateRequest> tableCreateRequest(const std::string& name, const std::string& fromFlow,
                                         const std::string& node, const std::string& fromNode);
Result<CreateRequest> appCreateRequest(const std::string& name, const std::vector<std::string>& tables);
Result<CreateRequest> credentialCreateRequest(const std::string& name, const std::string& type);
Result<CreateRequest> scheduleCreateRequest(const std::string& name, const std::string& cron);
Result<CreateRequest> deskCreateRequest(const std::string& kind, const std::string& name);
Result<CreateRequest> deckCreateRequest(const std::string& name);
Result<CreateRequest> presentationCreateRequest(const std::string& name);

// Sends the creation request, reads the new resource back into the run's
// workspace with its first-line comment, refreshes the other resources the
// server reports as affected, prints the result and records it in the sync log.
Status runCreate(Invocation& inv, api::Context ctx, const CreateRequest& req);

}  // namespace kivo::cli
