// The push of the tenant's variables document: the same contract as the push
// of one resource against the tenant-wide endpoint, with drift checked before
// the test for local edits and no re-sync after a rejected write.
#include "canonical/canonical.hpp"
#include "core/exit.hpp"
#include "core/fsutil.hpp"
#include "dualdoc/dualdoc.hpp"
#include "sync/persist.hpp"
#include "sync/push.hpp"
#include "sync/serverdoc.hpp"
#include "sync/syncrecord.hpp"
#include "sync/working.hpp"

namespace kivo::sync {

namespace {

// Pushes the single variables document, id 1, through a fixed sequence: load STATE and WORKING,
// lint, read the server, check for drift, write, read back. Two paths end in storeSaved: a
// confirmed write, and a server found to hold these edits already. Each failure before storeSaved
// returns with STATE and WORKING untouched. The result is filled in along the way, so an early
// failure still carries the path and hash known by then.
pushResult failedVars(pushResult r, int code, std::string message) {
    r.Status = PushStatus::Error;
    r.ExitCode = code;
    r.Message = std::move(message);
    return r;
}

// The end of a saved push: the field diff, then STATE, the index and WORKING
// replaced by the server's copy. A write that saved none of the edited
// fields is no success, and changes nothing local.
pushResult storeSaved(pushResult res, const workspace::Workspace& ws, const workspace::Payload& previous,
                      const json::Value& sent, const VariablesDoc& after, std::string note) {
    json::Value final_{{"header", after.header}, {"body", after.body}};
    json::Value before{{"header", previous.header}, {"body", previous.body}};
    fielddiff::Result diff = fielddiff::Compute(sent, final_, before, {"header.kivo", "header.tenantId"});
    if (auto paths = noEditSaved(diff)) {
        std::string msg = fmt::format(
            "the server saved none of your edits: it kept its own value for {}. Your file is unchanged; revert "
            "those fields, or take the server's copy with `kivo pull --discard-local variables`.",
            *paths);
        res.FieldDiff = std::move(diff);
        return failedVars(std::move(res), ExitNetwork, std::move(msg));
    }

    // A damaged index is left alone: the STATE entry and the WORKING file are
    // still replaced, and the next fetch rebuilds the index entry.
    auto idx = ws.LoadIndex();
    workspace::Index scratch;
    workspace::Index& target = idx ? *idx : scratch;
    auto stored = persistVariablesDoc(ws, target, after.header, after.body, false);
    if (!stored) return failedVars(res, ExitGeneral, stored.error().text());
    if (idx) (void)ws.SaveIndex(*idx);

    res.HashAfter = stored->hash;
    res.Path = stored->linkPath;
    res.ExitCode = 0;
    res.Status = diff.HasIgnored() ? PushStatus::Warning : PushStatus::Success;
    res.Message = std::move(note);
    res.FieldDiff = std::move(diff);
    appendSyncLog(ws, {.operation = "push",
                       .kind = "variables",
                       .id = 1,
                       .path = stored->linkPath,
                       .hashBefore = res.HashBefore,
                       .hashAfter = stored->hash,
                       .resultStatus = std::string(pushStatusText(res.Status)),
                       .message = res.Message});
    return res;
}

}  // namespace

pushResult pushVariablesOne(api::Context ctx, const api::Client& client, const workspace::Workspace& ws,
                            const std::string& root, const runPushOpts& opts) {
    pushResult res{.Resource = {"variables", 1}};
    auto state = ws.LoadState("variables", 1);
    if (!state) {
        if (state.error().is(workspace::ErrStateNotFound)) {
            return failedVars(res, ExitNoWorkspace, "no STATE entry for variables; run `kivo fetch variables` first");
        }
        return failedVars(res, ExitGeneral, state.error().text());
    }
    res.Path = state->linkPath;
    res.HashBefore = state->hash;
    auto bytes = readWorkingFile(root, state->linkPath);
    if (!bytes) {
        return failedVars(
            res, 12,
            fmt::format("WORKING file missing: {}. Either restore it or run `kivo pull --discard-local variables`.",
                        state->linkPath));
    }
    auto parsed = dualdoc::ParseBytes(*bytes);
    if (!parsed) return failedVars(res, ExitLint, fmt::format("parse YAML: {}: {}", state->linkPath, parsed.error().text()));
    json::Value header = normalizeMaps(parsed->Header);
    json::Value body = normalizeMaps(parsed->Body);
    if (!opts.noLint) {
        if (auto issues = lintGate("variables", header, body, state->linkPath)) {
            return failedVars(res, ExitLint, "lint failed:\n" + *issues);
        }
    }
    if (opts.dryRun) {
        res.Status = PushStatus::DryRun;
        res.Message = "would push (dry-run)";
        return res;
    }
    json::Value sent{{"header", header}, {"body", body}};
    json::Value before{{"header", state->payload.header}, {"body", state->payload.body}};
    std::string workingHash = canonical::Hash(sent).value_or("");
    // Drift and If-Match are judged against the copy WORKING was written from.
    const std::string base = state->base();
    res.HashBefore = base;

    auto cfg = ws.LoadConfig();
    if (!cfg) return failedVars(res, ExitNoWorkspace, cfg.error().text());
    auto server = fetchVariablesDoc(ctx, client, cfg->tenantId);
    if (!server) return failedVars(res, ExitNetwork, "pre-save GET failed: " + server.error().text());
    auto serverHash = canonical::Hash(json::Value{{"header", server->header}, {"body", server->body}});
    if (!serverHash) return failedVars(res, ExitGeneral, serverHash.error().text());

    if (*serverHash != base && !opts.forceOurs) {
        // An earlier push of these edits that was interrupted before STATE
        // was updated (or before it cleared the base) left the server
        // holding WORKING: that push is done.
        json::Value serverDoc{{"header", server->header}, {"body", server->body}};
        if (workingHash == *serverHash || serverHoldsWorking("variables", sent, serverDoc, before)) {
            return storeSaved(res, ws, state->payload, sent, *server,
                              "already saved on the server by an earlier push; STATE and WORKING now match it");
        }
        return failedVars(res, ExitDrift,
                          fmt::format("server hash {}; STATE hash {}. Run `kivo diff variables --include-remote` to "
                                      "inspect, then pull or push --force-ours.",
                                      serverHash->substr(0, 8), base.substr(0, 8)));
    }
    if (workingHash == base) {
        res.Status = PushStatus::Skipped;
        res.Message = "no local changes; server in sync";
        return res;
    }

    int httpStatus = 0;
    auto written = client.Send(ctx, {.method = "PUT",
                                        .path = kinds::detailPath("variables", 1),
                                        .body = sent,
                                        .ifMatch = opts.forceOurs ? "*" : base,
                                        .httpStatus = &httpStatus});
    if (!written) {
        if (const api::APIError* e = api::asAPIError(written.error())) {
            return failedVars(res, exitFromHTTP(e->statusCode), "server rejected push: " + e->text());
        }
        return failedVars(res, ExitNetwork, "network error: " + written.error().text());
    }
    if (!*written) {
        return failedVars(res, ExitNetwork,
                          fmt::format("the server's answer to the write (HTTP {}) is not a write answer, so the save "
                                      "is not confirmed; STATE and WORKING are unchanged. Re-run `kivo push` once the "
                                      "server answers normally.",
                                      httpStatus));
    }

    auto after = fetchVariablesDoc(ctx, client, cfg->tenantId);
    if (!after) {
        return failedVars(res, ExitNetwork, "post-save GET failed (server may have applied changes): " + after.error().text());
    }
    return storeSaved(res, ws, state->payload, sent, *after, "");
}

}  // namespace kivo::sync
