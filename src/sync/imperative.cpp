/*
 * Sends one write to the server, then brings STATE, the WORKING files and the index in line with
 * what its answer names. runFlowImperativeData checks STATE first, sends through sendWrite,
 * decodes the answer's data and only then calls reconcileMutation, so an error up to there returns
 * before any local bookkeeping. The lists of touched resources that come back drive the sync log
 * and go to the caller in the result.
 */
#include "sync/imperative.hpp"

#include <algorithm>

#include "api/classify.hpp"
#include "core/exit.hpp"
#include "core/text.hpp"
#include "sync/resource.hpp"
#include "sync/scan.hpp"
#include "sync/store.hpp"
#include "sync/syncrecord.hpp"
#include "sync/tombstone.hpp"
#include "sync/working.hpp"

namespace kivo::sync {

// An answer for flow:42 whose affected list is flow:42, schedule:7 gives flow:42, schedule:7. A
// repeated key would be fetched twice, and the second round would find the STATE entry the first
// one stored.
std::vector<std::string> mutationRefs(const api::MutationResponse& m) {
    std::vector<std::string> refs;
    auto add = [&](const api::ResourceRef& r) {
        std::string key = fmt::format("{}:{}", r.kind, r.id);
        if (std::find(refs.begin(), refs.end(), key) == refs.end()) refs.push_back(std::move(key));
    };
    add(m.resource);
    for (const auto& r : m.affected) add(r);
    return refs;
}

ReconcileResult reconcileMutation(api::Context ctx, const api::Client& client, const workspace::Workspace& ws,
                                  const api::MutationResponse& m, std::FILE* warn) {
    ReconcileResult out;
    for (const auto& key : mutationRefs(m)) {
        auto colon = key.find(':');
        std::string kind = key.substr(0, colon);
        auto id = text::parseInt64(key.substr(colon + 1));
        // Only kinds the workspace mirrors, and ids that can name a resource.
        if (!isKnownKind(kind) || !id || *id <= 0) continue;
        // Asked before the fetch, which stores the entry: afterwards a new resource would look
        // modified instead of created.
        bool existed = ws.LoadState(kind, *id).has_value();
        auto entry = fetchAndStoreOne(ctx, client, ws, kind, *id, "");
        if (!entry) {
            if (warn) std::fprintf(warn, "warning: could not refresh %s after mutation: %s\n", key.c_str(),
                                   entry.error().text().c_str());
            continue;
        }
        (existed ? out.modified : out.created).push_back({kind, *id, entry->linkPath});
    }
    // Removed resources lose their WORKING file, STATE entry and index
    // entries (a kind the workspace does not mirror names nothing local). A
    // file with local edits is kept: its last STATE stays as the tombstone
    // of the resource and the index keeps its path, so that it is an orphan
    // (status reports it, pull keeps it until --discard-local).
    auto idx = ws.LoadIndex();
    // idx was loaded after the refreshes because they write index entries too; an older copy,
    // saved below, would drop those again.
    for (const auto& r : m.removed) {
        if (!isKnownKind(r.kind) || r.id <= 0) continue;
        std::string key = fmt::format("{}:{}", r.kind, r.id);
        auto entry = ws.LoadState(r.kind, r.id);
        std::string path = entry ? entry->linkPath : "";
        if (entry && !path.empty()) {
            auto cond = workingConditionOf(ws.Root, *entry);
            // A condition that cannot be determined counts as edited, so in doubt the file stays.
            if (!cond || *cond == WorkingCondition::Edited) {
                // Without its tombstone the entry stays, and the next fetch
                // finds the resource gone.
                if (saveTombstone(ws, *entry)) (void)ws.DeleteState(r.kind, r.id);
                std::string note = fmt::format(
                    "{} holds local edits and was kept; the server removed {} (`kivo pull --prune --discard-local` "
                    "deletes the file)",
                    path, key);
                if (warn) std::fprintf(warn, "warning: %s\n", note.c_str());
                out.warnings.push_back(std::move(note));
                // Still listed as removed, since the server did remove it; the continue skips the
                // file and index deletions below.
                out.removed.push_back({r.kind, r.id, path});
                continue;
            }
        }
        (void)removeWorkingFile(ws.Root, path);
        (void)ws.DeleteState(r.kind, r.id);
        if (idx) {
            // The path in the index can differ from the one in STATE, so both reverse entries go:
            // the one the index names and the one the STATE entry names.
            if (auto it = idx->refToPath.find(key); it != idx->refToPath.end()) {
                idx->pathToRef.erase(it->second);
                idx->refToPath.erase(it);
            }
            if (!path.empty()) idx->pathToRef.erase(path);
        }
        out.removed.push_back({r.kind, r.id, path});
    }
    if (idx && !m.removed.empty()) (void)ws.SaveIndex(*idx);
    return out;
}

// The subject is the resource the command was given, not the one touched: cloning flow 42 into
// flow 43 logs "created by flow clone flow:42" under id 43.
std::string imperativeLogMessage(const std::string& change, const ImperativeRequest& req) {
    std::string subject = resourceRef{req.kind, req.id}.String();
    return fmt::format("{} by {} {} {}", change, req.kind, req.verb, subject);
}

Result<std::optional<api::MutationResponse>> sendWrite(api::Context ctx, const api::Client& client, WriteCall call) {
    int status = 0;
    int* callerStatus = call.request.httpStatus;
    // The status is needed here to judge the answer, so it goes to a local first; the caller's own
    // pointer is served after the exchange, failed or not.
    call.request.httpStatus = &status;
    json::Value body;
    // Only an acknowledgement needs the decoded JSON. A destination the caller set is kept and
    // read instead of body; without either, decoded is null, which the test of
    // acknowledgementConfirms below keeps from being dereferenced.
    if (call.acknowledgementConfirms && !call.request.dest) call.request.dest = &body;
    const json::Value* decoded = call.request.dest;
    auto answer = client.Send(std::move(ctx), call.request);
    if (callerStatus) *callerStatus = status;
    bool success = status >= 200 && status < 300;
    if (!answer && !success) return fail(api::classifyAPIErr(answer.error(), call.what));
    // A 2xx answer that failed is one whose body did not decode: an empty
    // 204 where that confirms, else no write answer.
    if (call.emptyConfirms && status == 204) {
        return answer ? std::move(*answer) : std::optional<api::MutationResponse>();
    }
    if (answer && *answer) return std::move(*answer);
    // A write answer has been ruled out by now. With HTTP 200, {"status": "ok"} confirms, while
    // null or a list is no object and falls through to the failure.
    if (answer && call.acknowledgementConfirms && decoded->is_object() && json::member(*decoded, "status")) {
        return std::optional<api::MutationResponse>();
    }
    if (call.notConfirmed) return fail(call.notConfirmed(status));
    return fail(newExitf(ExitNetwork,
                         "{}: the server's answer (HTTP {}) is not a write answer, so the change is not confirmed; "
                         "nothing was changed locally",
                         call.what, status));
}

Result<ImperativeResult> runFlowImperativeData(api::Context ctx, const workspace::Workspace& ws,
                                               const ClientFactory& newClient, const ImperativeRequest& req,
                                               std::FILE* warn) {
    std::string refText = fmt::format("{}:{}", req.kind, req.id);
    auto entry = ws.LoadState(req.kind, req.id);
    if (req.requireState && !entry) {
        // Only an entry that does not exist gets the advice to fetch; another load error is passed
        // on as it is.
        if (!entry.error().is(workspace::ErrStateNotFound)) return fail(entry.error());
        return fail(newExitf(ExitNoWorkspace, "no STATE for {}; run `kivo fetch` first", refText));
    }
    auto client = newClient();
    if (!client) return fail(client.error());

    std::string what = fmt::format("{} {}", req.verb, refText);
    auto answer = sendWrite(ctx, **client,
                            {.request = {.method = req.method,
                                         .path = req.path,
                                         .body = api::Body(req.body),
                                         .ifMatch = req.requireState && entry ? entry->hash : std::string()},
                             .what = what,
                             .notConfirmed = [&what](int) {
                                 return errorf("{}: server returned no mutation envelope", what);
                             }});
    if (!answer) return fail(answer.error());

    ImperativeResult result;
    // Neither emptyConfirms nor acknowledgementConfirms is set above, so a successful answer
    // always holds an envelope and the second dereference has a value.
    result.envelope = std::move(**answer);
    if (req.decodeData && !result.envelope.data.is_null()) {
        auto details = req.decodeData(result.envelope.data);
        if (!details) {
            return fail(wrap(details.error(), fmt::format("{} {}: decode response data", req.verb, refText)));
        }
        result.details = std::move(*details);
    }

    result.touched = reconcileMutation(ctx, **client, ws, result.envelope, warn);
    std::string operation = req.kind + "_" + req.verb;
    // A resource that could not be refreshed is in none of the three lists and so gets no log
    // entry.
    auto log = [&](const std::vector<TouchedRef>& refs, const char* change) {
        for (const auto& r : refs) {
            appendSyncLog(ws, {.operation = operation,
                               .kind = r.kind,
                               .id = r.id,
                               .path = r.path,
                               .resultStatus = "ok",
                               .message = imperativeLogMessage(change, req)});
        }
    };
    log(result.touched.modified, "modified");
    log(result.touched.created, "created");
    log(result.touched.removed, "removed");

    result.command = req.kind + " " + req.verb;
    result.resource = {result.envelope.resource.kind, result.envelope.resource.id, ""};
    return result;
}

}  // namespace kivo::sync
