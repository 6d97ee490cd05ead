// kivo rm: delete one resource on the server (If-Match with the STATE hash),
// then its WORKING file, STATE entry and index entries.
#include <algorithm>
#include <memory>

#include "cli/client.hpp"
#include "cli/commands.hpp"
#include "cli/errors.hpp"
#include "cli/invocation.hpp"
#include "cli/output.hpp"
#include "cli/workspace_find.hpp"
#include "core/text.hpp"
#include "sync/complete.hpp"
#include "sync/imperative.hpp"
#include "sync/resource.hpp"
#include "sync/syncrecord.hpp"
#include "sync/working.hpp"

namespace kivo::cli {

using namespace sync;

namespace {

// Deletes one resource on the server first and then locally. runRm reads the STATE entry, whose
// hash guards the DELETE and whose link path locates the WORKING file, and stops before any change
// on a dry run or a declined prompt. Once the server has confirmed, the WORKING file, the STATE
// entry and the index entries go, in that order. forgetDependents then adds the dependents the
// server also removed to the same two lists that hold the target: one is printed as the result,
// the other goes to the sync log.
struct RmOptions {
    bool force = false;
    // Joined with force by a logical or when the command runs, so runRm sees a single flag.
    bool yes = false;
    bool cascade = false;
    bool dryRun = false;
};

const char* const kRmLongHelp =
    "Delete a resource on the server and locally.\n"
    "\n"
    "The server is asked first: DELETE /<kind>/<id> with If-Match set to the\n"
    "STATE hash, so a resource changed on the server since your last fetch is\n"
    "refused (run `kivo fetch` and look again). Then the WORKING file, the STATE\n"
    "entry and the index entries go. There is no staged deletion: rm acts at once.\n"
    "\n"
    "A resource that other resources depend on is refused with exit status 13;\n"
    "--cascade deletes the dependents on the server too.\n"
    "\n"
    "rm asks for confirmation (type 'yes'); --force (or --yes / -y) skips the\n"
    "question and is required with --no-input.\n"
    "\n"
    "Removing an agent severs it from the tenant and abandons its running\n"
    "executions. The local deletion can only be undone from version control.\n"
    "\n"
    "Examples:\n"
    "  kivo rm flow:48241 --dry-run\n"
    "  kivo rm flows/daily-sales--48241.yaml\n"
    "  kivo rm table:7001 --cascade --force";

// Whether a delete refusal names dependents (a 409 or 422 whose message
// says so, in any letter case).
bool refusedForDependents(const Error& err) {
    // Errors that did not come from an API answer, such as a failed connection, give null here and
    // so never count as a refusal.
    const api::APIError* apiErr = api::asAPIError(err);
    if (!apiErr || (apiErr->statusCode != 409 && apiErr->statusCode != 422)) return false;
    // Relies on the wording of the server's message: "Has DEPENDENTS" matches after lowercasing,
    // while a 409 without the word, such as one about a conflicting edit, is passed on as it is.
    return text::toLowerASCII(apiErr->message).find("dependent") != std::string::npos;
}

// Removes the resource's entries from the index, when it loads.
Status dropFromIndex(const workspace::Workspace& ws, const resourceRef& ref, const std::string& path) {
    // An index that does not load is no error here, so it cannot make rm fail after the server has
    // already deleted the resource.
    auto idx = ws.LoadIndex();
    if (!idx) return {};
    // Must have the same kind:id form as the index keys, for example "flow:48241". Both directions
    // are erased, so neither map still points at the removed resource.
    std::string key = fmt::format("{}:{}", ref.Kind, ref.ID);
    idx->pathToRef.erase(path);
    idx->refToPath.erase(key);
    return ws.SaveIndex(*idx);
}

// The dependents a cascade removed on the server: listed with their WORKING
// paths, and their STATE entries dropped so that their files show as
// orphaned (kept, edits and all, until `kivo pull --prune`).
void forgetDependents(const workspace::Workspace& ws, const resourceRef& target,
                      const std::vector<api::ResourceRef>& serverRemoved, std::vector<resourceOutputRef>& removedRefs,
                      std::vector<syncRecord>& records) {
    for (const auto& d : serverRemoved) {
        // Entries without a kind cannot be matched to a local resource. The target itself is
        // skipped because runRm has already removed and recorded it.
        if (d.kind.empty() || (d.kind == target.Kind && d.id == target.ID)) continue;
        resourceOutputRef out{d.kind, d.id, {}};
        // A dependent the server names twice is listed once; removedRefs also holds the target and
        // the dependents handled so far.
        if (std::any_of(removedRefs.begin(), removedRefs.end(),
                        [&](const auto& x) { return x.kind == d.kind && x.id == d.id; })) {
            continue;
        }
        // A dependent whose STATE entry does not load is still listed as removed, but with an
        // empty path and without a log record.
        auto st = ws.LoadState(d.kind, d.id);
        if (st) {
            out.path = st->linkPath;
            if (!ws.DeleteState(d.kind, d.id)) continue;  // still tracked: the next fetch sees it gone
            // The entry was loaded before its deletion, so its path and hash are still at hand for
            // the record.
            records.push_back({.operation = "rm",
                               .kind = d.kind,
                               .id = d.id,
                               .path = st->linkPath,
                               .hashBefore = st->hash,
                               .resultStatus = "ok",
                               .message = fmt::format("removed on the server with {}", target.String())});
        }
        removedRefs.push_back(std::move(out));
    }
}

}  // namespace

Status runRm(Invocation& inv, const std::string& arg, bool force, bool cascade, bool dryRun) {
    auto ref = inv.ref(arg);
    if (!ref) return fail(ref.error());
    auto wsOr = inv.workspace();
    if (!wsOr) return fail(wsOr.error());
    const workspace::Workspace& ws = **wsOr;
    auto entry = ws.LoadState(ref->Kind, ref->ID);
    if (!entry) {
        // A resource that is not tracked is refused without asking the server, as there is no hash
        // to send with If-Match. Other load errors are passed on unchanged, so that a damaged
        // entry is not reported as a missing one.
        if (entry.error().is(workspace::ErrStateNotFound)) {
            return fail(newExitf(ExitNotFound, "{} not in STATE — nothing to remove", ref->String()));
        }
        return fail(entry.error());
    }
    // Built before anything is deleted; the dry run and the final result both show it.
    resourceOutputRef removed{ref->Kind, ref->ID, entry->linkPath};
    const Output& out = inv.out();

    // Returns before the prompt and before a client is made, so a dry run needs neither --force
    // nor a server. The cascade flag is only echoed; dependents are not listed.
    if (dryRun) {
        imperativeOutput o{.command = "rm", .status = "dry-run", .exitCode = 0,
                           .resource = resourceRefOf(ref->Kind, ref->ID), .removed = {removed}};
        o.details = {{"cascade", cascade}};
        out.imperative(o);
        return {};
    }

    if (!force) {
        // Without a prompt there is no consent, so this is a usage error rather than an assumed
        // yes.
        if (inv.globals().noInput) {
            return fail(newExitf(ExitUsage, "--force (or --yes / -y) is required with --no-input for destructive rm"));
        }
        auto yes = inv.confirm(fmt::format("About to DELETE {} on the server. Type 'yes' to confirm: ", ref->String()));
        if (!yes) return fail(yes.error());
        // Declining is not a failure: the command ends with success and nothing has changed.
        if (!*yes) {
            out.noteText("aborted\n");
            return {};
        }
    }

    auto client = inv.client();
    if (!client) return fail(client.error());
    api::Query query;
    // The parameter is left out unless asked for, so by default the server decides whether
    // dependents block the deletion.
    if (cascade) query["cascade"] = {"true"};
    // Only a write answer, or an empty 204, confirms the deletion: a proxy or
    // login page answers 200 too, and the local copy must then stay.
    auto r = sync::sendWrite({}, **client,
                             {.request = {.method = "DELETE",
                                          .path = fmt::format("/{}/{}", ref->Kind, ref->ID),
                                          .query = query,
                                          .ifMatch = entry->hash},
                              .what = "delete " + ref->String(),
                              .emptyConfirms = true,
                              .notConfirmed = [&ref](int status) {
                                  // This error ends up in the failure branch below, so the local
                                  // removal is never reached after an unconfirmed answer.
                                  return newExitf(ExitNetwork,
                                                  "delete {}: the server's answer (HTTP {}) is not a delete answer, so "
                                                  "the deletion is not confirmed; nothing was removed locally",
                                                  ref->String(), status);
                              }});
    if (!r) {
        // The hint to pass --cascade makes sense only when it was not given. With it, the server's
        // own refusal is returned instead.
        if (!cascade && refusedForDependents(r.error())) {
            return fail(newExitf(ExitDependents, "{} has dependents. Pass --cascade to delete them too.",
                                 ref->String()));
        }
        return fail(r.error());
    }

    // The file goes before the STATE entry. If its removal fails, the resource is already gone on
    // the server but still tracked here, and the wrapped message says at which step it stopped.
    if (auto st = removeWorkingFile(ws.Root, entry->linkPath); !st) {
        return fail(wrap(st.error(), "delete local working file after server delete"));
    }
    if (auto st = ws.DeleteState(ref->Kind, ref->ID); !st) return st;
    // The link path comes from the entry loaded at the start, since the stored one has just been
    // deleted.
    if (auto st = dropFromIndex(ws, *ref, entry->linkPath); !st) return st;

    std::vector<resourceOutputRef> removedRefs = {removed};
    std::vector<syncRecord> records = {{.operation = "rm",
                                        .kind = ref->Kind,
                                        .id = ref->ID,
                                        .path = entry->linkPath,
                                        .hashBefore = entry->hash,
                                        .resultStatus = "ok"}};
    // An empty 204 also confirms a deletion, so there may be no answer to read; then only the
    // target is listed and logged.
    if (*r) forgetDependents(ws, *ref, (*r)->removed, removedRefs, records);

    imperativeOutput o{.command = "rm", .status = "success", .exitCode = 0,
                       .resource = resourceRefOf(ref->Kind, ref->ID), .removed = removedRefs};
    // The first record is the target's, so a second one means that at least one tracked dependent
    // lost its STATE entry. Untracked dependents leave no orphaned file to warn about.
    if (records.size() > 1) {
        o.warnings.push_back(json::Value{
            {"message", "the WORKING files of the removed dependents are kept (as orphans); `kivo pull --prune` "
                        "drops them"}});
    }
    out.imperative(o);
    // Written last, target first: a cascade that dropped two tracked dependents logs three
    // records.
    for (const auto& rec : records) appendSyncLog(ws, rec);
    return {};
}

void registerRmCommand(Command& root) {
    auto o = std::make_shared<RmOptions>();
    Command& c = addCommand(
        root,
        {.use = "rm <flow|table|app|credential|schedule|dw-desk|bi-desk|agent|deck|presentation>:<id>",
         .shortHelp = "Delete a resource on the server and locally",
         .longHelp = kRmLongHelp,
         .minArgs = 1,
         .maxArgs = 1},
        [o](Invocation& inv) -> Status {
            // Either spelling skips the question. arg(0) exists because the command requires
            // exactly one argument.
            return runRm(inv, inv.arg(0), o->force || o->yes, o->cascade, o->dryRun);
        });
    c.spec.writesWorkspace = true;
    c.completeArgs = workspaceCompleter(sync::completeResourceRefs);
    c.app->addFlag("--force", o->force, "skip confirmation prompt (required with --no-input)");
    c.app->addFlag("-y,--yes", o->yes, "alias for --force");
    c.app->addFlag("--cascade", o->cascade,
                    "cascade-delete dependents on the server (otherwise exit 13 if any dependents exist)");
    c.app->addFlag("--dry-run", o->dryRun,
                    "print what would be deleted without calling the server or touching local state");
}

}  // namespace kivo::cli
