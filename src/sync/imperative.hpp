#pragma once
// The imperative write path: one direct server write (publish, clone,
// transfer, ...) followed by the local bookkeeping of what the server reports
// it touched. Created and modified resources are read back into STATE, WORKING
// and the index through fetchAndStoreOne (a WORKING file with local edits is
// kept); removed ones lose their WORKING file and STATE entry; each change is
// recorded in the sync log. Rendering the outcome is the caller's.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "api/api.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "workspace/workspace.hpp"

namespace kivo::sync {

// A resource a write touched, with its WORKING path (empty when unknown).
struct TouchedRef {
    std::string kind;
    std::int64_t id = 0;
    std::string path;
    bool operator==(const TouchedRef&) const = default;
};

struct ReconcileResult {
    std::vector<TouchedRef> created;
    std::vector<TouchedRef> modified;
    std::vector<TouchedRef> removed;
    // What the caller reports beside the lists (a removed resource whose
    // WORKING file was kept for its local edits).
    std::vector<std::string> warnings;
};

// The references a write answer names (its resource, then its affected list),
// as "kind:id", duplicates dropped, first-seen order.
std::vector<std::string> mutationRefs(const api::MutationResponse& m);

// Refreshes every resource of a known kind that the answer names (resource
// and affected) and removes the ones it lists as removed (WORKING file, STATE
// entry and index entries; a WORKING file with local edits is kept, with a
// warning, and becomes an orphan). Never fails: a resource that cannot be refreshed
// gets a warning line on warn and is left out of the lists.
ReconcileResult reconcileMutation(api::Context ctx, const api::Client& client, const workspace::Workspace& ws,
                                  const api::MutationResponse& m, std::FILE* warn = stderr);

// A server write whose answer must confirm it. Any 2xx answer that is not a
// write answer (an HTML page, an empty body, `null`) is a failure, so that a
// proxy or a login page never passes for a done write; an empty 204 confirms
// it only where the endpoint answers so.
struct WriteCall {
    api::Request request;
    std::string what;            // the failure's context: "schedule pause schedule:5001"
    bool emptyConfirms = false;  // an empty 204 answer confirms the write
    // An acknowledgement {"status": ..., "data": ...} confirms the write: for
    // the endpoints that answer so instead of with a write answer (agent
    // restart and migrate, schedule run, flow cancel).
    bool acknowledgementConfirms = false;
    // The failure when the answer (of the given HTTP status) is not a write
    // answer; empty: "<what>: the server's answer (HTTP n) is not a write
    // answer, ..." with exit status 7.
    std::function<Error(int httpStatus)> notConfirmed = {};
};

// Sends the write; gives its write answer, or nothing for a confirming 204
// or acknowledgement.
// A failed exchange is classified with the call's context.
Result<std::optional<api::MutationResponse>> sendWrite(api::Context ctx, const api::Client& client, WriteCall call);

// One imperative write.
struct ImperativeRequest {
    std::string kind;  // the kind of the resource the command was given
    std::int64_t id = 0;
    std::string verb;  // "publish", "clone", ...
    std::string method = "POST";
    std::string path;
    json::Value body = json::Value::object();
    bool requireState = false;  // the STATE entry must exist; its hash goes as If-Match
    // Decodes the answer's data into the command's output record and gives
    // the record back as JSON (its details); empty when the command has none.
    std::function<Result<json::Value>(const json::Value& data)> decodeData;
};

struct ImperativeResult {
    api::MutationResponse envelope;
    std::string command;  // "<kind> <verb>"
    TouchedRef resource;  // the answer's resource (for a clone, the new one)
    ReconcileResult touched;
    json::Value details;  // the decoded output record, or null
};

// Builds the server client once the local checks have passed.
using ClientFactory = std::function<Result<const api::Client*>()>;

// The sync-log message of one change ("modified by flow publish flow:42").
std::string imperativeLogMessage(const std::string& change, const ImperativeRequest& req);

// Sends the write and does the bookkeeping; the caller renders the result.
// Without requireState a missing STATE entry is no obstacle; with it, exit
// status 12 before any request.
Result<ImperativeResult> runFlowImperativeData(api::Context ctx, const workspace::Workspace& ws,
                                               const ClientFactory& newClient, const ImperativeRequest& req,
                                               std::FILE* warn = stderr);

}  // namespace kivo::sync
