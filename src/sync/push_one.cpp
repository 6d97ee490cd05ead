// The push of one resource: WORKING checked and linted, the server read to
// detect drift, the write guarded by If-Match, the server's copy read back
// into STATE and WORKING, and the field diff of what the server kept.
#include "canonical/canonical.hpp"
#include "core/exit.hpp"
#include "core/fsutil.hpp"
#include "dualdoc/dualdoc.hpp"
#include "sync/persist.hpp"
#include "sync/push.hpp"
#include "sync/syncrecord.hpp"
#include "sync/working.hpp"

namespace kivo::sync {

namespace {

// The three-step sequence shared by the reads of a push: GET, decode, hash.
struct ServerCopy {
    DomainDoc doc;
    std::string hash;
};

enum class ReadFailure { None, Request, Decode };

Result<ServerCopy> readServer(api::Context ctx, const api::Client& client, const std::string& kind, std::int64_t id,
                              ReadFailure& failedAt) {
    failedAt = ReadFailure::Request;
    json::Value answer;
    auto r = client.Send(ctx, {.method = "GET", .path = kinds::detailPath(kind, id), .dest = &answer});
    if (!r) return fail(r.error());
    failedAt = ReadFailure::Decode;
    const json::Value* data = json::member(answer, "data");
    auto doc = decodeDomain(data ? *data : json::Value());
    if (!doc) return fail(doc.error());
    auto hash = canonical::Hash(json::Value{{"header", doc->header}, {"body", doc->body}});
    if (!hash) return fail(hash.error());
    failedAt = ReadFailure::None;
    return ServerCopy{std::move(*doc), std::move(*hash)};
}

// The exit code of a failed read: the HTTP mapping for an API answer,
// 7 for a transport failure, 1 for an answer that does not decode.
int readExitCode(const Error& err, ReadFailure at) {
    if (at == ReadFailure::Decode) return 1;
    if (const api::APIError* e = api::asAPIError(err)) return exitFromHTTP(e->statusCode);
    return 7;
}

pushResult failed(pushResult r, int code, std::string message) {
    r.Status = PushStatus::Error;
    r.ExitCode = code;
    r.Message = std::move(message);
    return r;
}

std::string short8(const std::string& h) { return h.substr(0, 8); }

std::string driftMessage(const std::string& ref, const std::string& serverHash, const std::string& stateHash,
                         const json::Value& stateBody, const json::Value& serverBody) {
    std::string keys = summarizeDriftKeys(stateBody, serverBody);
    std::string changed = keys.empty() ? "" : fmt::format(" Server changed: {}.", keys);
    return fmt::format(
        "drift: the server's {} changed since your last sync (server hash {}, your STATE {}).{}\n"
        "  inspect:     kivo diff {} --include-remote   # three-way WORKING/STATE/SERVER (shows the server's "
        "changes)\n"
        "  take server: kivo pull --discard-local {}    # discards your local edits, keeps the server's\n"
        "  keep yours:  kivo push {} --force-ours        # overwrites the server with your local edits",
        ref, short8(serverHash), short8(stateHash), changed, ref, ref, ref);
}

std::string notAWriteAnswer(int httpStatus) {
    return fmt::format(
        "the server's answer to the write (HTTP {}) is not a write answer, so the save is not confirmed; STATE and "
        "WORKING are unchanged. Re-run `kivo push` once the server answers normally (an edit that was in fact "
        "saved is then recognised).",
        httpStatus);
}

std::string recreateMessage(const std::string& serverMessage, const std::string& ref) {
    return fmt::format(
        "{}\n"
        "  Destructive: changing key_type/key_columns/partition_column DROPs+CREATEs the\n"
        "  physical Doris table — rows are lost and the flow must reload them.\n"
        "  proceed:  kivo push {} --force-recreate\n"
        "  reload:   kivo flow run-node flow:<id> --node <InsertDW>   (or `kivo flow run` if published)",
        serverMessage, ref);
}

// The end of a push whose write the server saved: the field diff of what was
// sent against the server's copy, then STATE (and the base) and WORKING
// replaced by that copy. A write that saved none of the edited fields is no
// success and changes nothing local (a re-run recognises the server's copy
// and says the same). onDisk: the WORKING bytes the push read.
pushResult adoptSaved(pushResult res, const workspace::Workspace& ws, const std::string& root,
                      const workspace::StateEntry& state, std::string_view onDisk, const json::Value& sent,
                      const ServerCopy& after, const std::optional<api::MutationResponse>& answer, std::string note) {
    const std::string& kind = state.kind;
    json::Value final_{{"header", after.doc.header}, {"body", after.doc.body}};
    json::Value before{{"header", state.payload.header}, {"body", state.payload.body}};
    fielddiff::Result diff = fielddiff::Compute(sent, final_, before, pushExcludedPaths(kind));
    applyServerWarnings(answer, diff);

    if (auto paths = noEditSaved(diff)) {
        std::string msg = fmt::format(
            "the server saved none of your edits: it kept its own value for {} (read-only or server-owned). Your "
            "file is unchanged; revert those fields, or take the server's copy with `kivo pull --discard-local {}`.",
            *paths, res.Resource.String());
        res.FieldDiff = std::move(diff);
        return failed(std::move(res), ExitNetwork, std::move(msg));
    }
    workspace::StateEntry next =
        newStateEntry(kind, state.id, after.hash, after.doc.header, after.doc.body, state.linkPath);
    next.baseHash = after.hash;
    auto image = encodeWorking(state.linkPath, after.doc.header, after.doc.body, after.hash);
    if (!image) return failed(res, ExitGeneral, image.error().text());
    rememberWorking(next, *image);
    // WORKING first, then STATE: a run stopped between the two leaves STATE
    // at the copy the edits were made against and WORKING at the server's
    // copy, which a re-run recognises as saved. The other order would leave
    // the edited file beside a STATE that already holds them, and a re-run
    // would send the file again as if it were a new edit.
    // A file that already holds the server's copy byte for byte (the
    // server kept every edit and added nothing) is left as it is.
    if (image->bytes != onDisk) {
        if (auto st = writeWorkingFile(root, state.linkPath, image->bytes); !st) {
            return failed(res, ExitGeneral, st.error().text());
        }
    }
    if (auto st = ws.SaveState(next); !st) return failed(res, ExitGeneral, st.error().text());

    res.HashAfter = after.hash;
    res.ExitCode = 0;
    res.Status = diff.HasIgnored() ? PushStatus::Warning : PushStatus::Success;
    res.Message = std::move(note);
    res.FieldDiff = std::move(diff);
    appendSyncLog(ws, {.operation = "push",
                       .kind = kind,
                       .id = state.id,
                       .path = state.linkPath,
                       .hashBefore = res.HashBefore,
                       .hashAfter = after.hash,
                       .resultStatus = std::string(pushStatusText(res.Status)),
                       .message = res.Message,
                       .ignoredFields = static_cast<int>(res.FieldDiff->ignored.size())});
    return res;
}

}  // namespace

int exitFromHTTP(int status) {
    if (status == 401 || status == 403) return 6;
    if (status == 404) return 5;
    if (status == 409) return 4;
    if (status == 412) return 14;
    if (status == 428) return 12;
    if (status >= 500) return 10;
    if (status >= 400) return 9;
    return 7;
}

Result<DomainDoc> decodeDomain(const json::Value& data) {
    auto bad = [](const std::string& why) { return fail(Error("decode domain payload: " + why)); };
    if (!data.is_object()) return bad(fmt::format("expected an object, got {}", data.type_name()));
    DomainDoc d;
    for (auto [key, dest] : {std::pair{"header", &d.header}, std::pair{"body", &d.body}}) {
        const json::Value* m = json::member(data, key);
        if (!m || m->is_null()) continue;
        if (!m->is_object()) return bad(fmt::format("{} is {}, not an object", key, m->type_name()));
        *dest = *m;
    }
    return d;
}

json::Value buildPushBody(const std::string& kind, const json::Value& header, const json::Value& body) {
    if (kind != "app") return json::Value{{"header", header}, {"body", body}};
    json::Value out = json::Value::object();
    const json::Value* appData = json::member(body, "app_data");
    out["app_data"] = appData ? *appData : body;
    for (const char* key : {"dashboards", "tables", "relationships", "expressions", "dynamic_dimensions"}) {
        const json::Value* v = json::member(body, key);
        if (!v) continue;
        out[key] = std::string(key) == "dashboards" ? normalizeDashboardHeaders(*v, header) : *v;
    }
    return out;
}

void applyServerWarnings(const std::optional<api::MutationResponse>& resp, fielddiff::Result& diff) {
    if (!resp) return;
    for (const auto& w : resp->warnings) {
        if (w.field.empty() || w.reason.empty()) continue;
        for (auto& e : diff.ignored) {
            if (e.path == w.field) e.reason = w.reason;
        }
    }
}

std::vector<std::string> pushExcludedPaths(const std::string& kind) {
    std::vector<std::string> paths = {"header.kivo", "header.tenantId", "body.dashboards[].header"};
    // Secrets are never sent back: the server cannot show what it kept.
    for (auto& p : kinds::secretPaths(kind)) paths.push_back(std::move(p));
    return paths;
}

bool refreshStateFromServer(api::Context ctx, const api::Client& client, const workspace::Workspace& ws,
                            const std::string& kind, std::int64_t id, const std::string& linkPath,
                            const std::string& expectedHash) {
    ReadFailure at{};
    auto server = readServer(ctx, client, kind, id, at);
    // A copy other than the one checked for drift holds another writer's
    // change: taking it as the base would let the next push overwrite it.
    if (!server || server->hash != expectedHash) return false;
    workspace::StateEntry e =
        newStateEntry(kind, id, server->hash, server->doc.header, server->doc.body, linkPath);
    e.baseHash = server->hash;
    return ws.SaveState(e).has_value();
}

pushResult pushOne(api::Context ctx, const api::Client& client, const workspace::Workspace& ws,
                   const std::string& root, const std::string& kind, std::int64_t id, const runPushOpts& opts) {
    if (kind == "variables") return pushVariablesOne(ctx, client, ws, root, opts);
    resourceRef ref{kind, id};
    std::string refText = ref.String();
    pushResult res{.Resource = ref};

    // STATE and WORKING.
    auto state = ws.LoadState(kind, id);
    if (!state) {
        if (state.error().is(workspace::ErrStateNotFound)) {
            return failed(res, ExitNoWorkspace, fmt::format("no STATE entry for {}; run `kivo fetch` first", refText));
        }
        return failed(res, ExitGeneral, state.error().text());
    }
    // The edits were made against the base: the server copy the WORKING file
    // was last written from. Drift and If-Match are judged against it.
    const std::string base = state->base();
    res.Path = state->linkPath;
    res.HashBefore = base;
    auto bytes = readWorkingFile(root, state->linkPath);
    if (!bytes) {
        return failed(res, ExitNoWorkspace,
                      fmt::format("WORKING file missing: {}. Either restore it or run `kivo pull --discard-local`.",
                                  state->linkPath));
    }
    auto parsed = dualdoc::ParseBytes(*bytes);
    if (!parsed) return failed(res, ExitLint, fmt::format("parse YAML: {}: {}", state->linkPath, parsed.error().text()));
    json::Value header = normalizeMaps(parsed->Header);
    json::Value body = normalizeMaps(parsed->Body);

    // Lint gate: errors stop the push, warnings do not.
    if (!opts.noLint) {
        if (auto issues = lintGate(kind, header, body, state->linkPath)) {
            return failed(res, ExitLint, "lint failed:\n" + *issues);
        }
    }
    if (opts.dryRun) {
        res.Status = PushStatus::DryRun;
        res.Message = "would push (dry-run)";
        return res;
    }

    // No local edits: nothing to write; say whether STATE is stale.
    json::Value sent{{"header", header}, {"body", body}};
    json::Value before{{"header", state->payload.header}, {"body", state->payload.body}};
    auto workingHash = canonical::Hash(sent);
    if (workingHash && *workingHash == base) {
        ReadFailure at{};
        if (auto server = readServer(ctx, client, kind, id, at)) {
            syncRecord rec{.operation = "push", .kind = kind, .id = id, .path = state->linkPath,
                           .hashBefore = base, .resultStatus = "skipped"};
            res.Status = PushStatus::Skipped;
            if (server->hash == base) {
                res.Message = "no local changes; server in sync";
                rec.hashAfter = base;
                rec.message = res.Message;
            } else {
                res.Message = fmt::format(
                    "no local changes; server has a newer version (state {}, server {}) — run `kivo fetch {}` to "
                    "refresh STATE",
                    short8(base), short8(server->hash), refText);
                rec.hashAfter = server->hash;
                rec.message = "stale STATE; server moved without local edits";
            }
            appendSyncLog(ws, rec);
            return res;
        }
    }

    // Pre-save read.
    ReadFailure at{};
    auto server = readServer(ctx, client, kind, id, at);
    if (!server) {
        if (at == ReadFailure::Decode) return failed(res, ExitGeneral, server.error().text());
        return failed(res, readExitCode(server.error(), at), "pre-save GET failed: " + server.error().text());
    }

    // Published resources are changed through a clone, except an app's in-place fields.
    const kinds::PublishedEdits published = kinds::info(kind).publishedEdits;
    if (published != kinds::PublishedEdits::Direct && isPublishedDomain(server->doc.body)) {
        std::string desk = deskIDOf(server->doc.body);
        if (published != kinds::PublishedEdits::InPlaceFields) {
            return failed(res, ExitRejected,
                          fmt::format("{} is published (deskId={}) and cannot be edited directly. Run `kivo {} clone "
                                      "{}`, edit the clone, then `kivo {} publish <clone-id>`.",
                                      refText, desk, kind, refText, kind));
        }
        auto c = classifyPublishedAppPush(body, server->doc.body, state->payload.body);
        if (!c.needClone.empty() && c.cloneFieldEdited) {
            return failed(res, ExitRejected, publishedAppGateMessage(kind, id, desk, c.needClone, c.inPlace));
        }
    }

    // Drift: the server is no longer the base. A server that already holds
    // the WORKING document got it from an earlier push of these very edits
    // (interrupted before STATE was updated): that push is done.
    if (server->hash != base && !opts.forceOurs) {
        json::Value serverDoc{{"header", server->doc.header}, {"body", server->doc.body}};
        if ((workingHash && *workingHash == server->hash) || serverHoldsWorking(kind, sent, serverDoc, before)) {
            return adoptSaved(res, ws, root, *state, *bytes, sent, *server, std::nullopt,
                              "already saved on the server by an earlier push; STATE and WORKING now match it");
        }
        return failed(res, ExitDrift, driftMessage(refText, server->hash, base, state->payload.body, server->doc.body));
    }

    // The guarded write.
    api::Query query;
    if (opts.forceRecreate && kinds::info(kind).recreateOnPush) query["recreate"] = {"true"};
    int httpStatus = 0;
    auto written = client.Send(ctx, {.method = "PUT",
                                        .path = kinds::detailPath(kind, id),
                                        .query = query,
                                        .body = buildPushBody(kind, header, body),
                                        .ifMatch = opts.forceOurs ? "*" : base,
                                        .httpStatus = &httpStatus});
    if (!written) {
        const api::APIError* apiErr = api::asAPIError(written.error());
        if (!apiErr) return failed(res, ExitNetwork, "network error: " + written.error().text());
        int code = exitFromHTTP(apiErr->statusCode);
        if (apiErr->code == "TABLE_RECREATE_REQUIRED") return failed(res, code, recreateMessage(apiErr->message, refText));
        std::string msg = "server rejected push: " + apiErr->text();
        if (apiErr->statusCode == 412) {
            // Another writer saved between our read and our write. STATE keeps
            // the version the edits were made against, so that the next push
            // reports that drift instead of overwriting the other writer.
            msg += " — another writer changed the server copy; re-run `kivo push` to see what changed.";
        } else if (refreshStateFromServer(ctx, client, ws, kind, id, state->linkPath, server->hash)) {
            msg +=
                " — local STATE re-synced to the server; fix the cause and re-run `kivo push` (no --force-ours "
                "needed).";
        }
        return failed(res, code, msg);
    }
    // A success status alone is no save: a proxy or login page answers 200 too.
    if (!*written) return failed(res, ExitNetwork, notAWriteAnswer(httpStatus));

    // Post-save read, then STATE and WORKING replaced by the server's copy.
    auto after = readServer(ctx, client, kind, id, at);
    if (!after) {
        if (at == ReadFailure::Decode) return failed(res, ExitGeneral, after.error().text());
        return failed(res, readExitCode(after.error(), at),
                      "post-save GET failed (server may have applied changes): " + after.error().text());
    }
    return adoptSaved(res, ws, root, *state, *bytes, sent, *after, *written, "");
}

}  // namespace kivo::sync
