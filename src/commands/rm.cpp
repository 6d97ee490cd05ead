// kivo rm: delete one resource on the server (If-Match with the STATE hash),
// then its WORKING file, STATE entry and index entries.
#include <memory>

#include "cli/client.hpp"
#include "cli/commands.hpp"
#include "cli/errors.hpp"
#include "cli/globals.hpp"
#include "cli/output.hpp"
#include "cli/workspace_find.hpp"
#include "core/text.hpp"
#include "sync/resource.hpp"
#include "sync/syncrecord.hpp"
#include "sync/working.hpp"

namespace kivo::cli {

using namespace sync;

namespace {

struct rmOptions {
    bool force = false;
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
    const api::APIError* apiErr = api::asAPIError(err);
    if (!apiErr || (apiErr->statusCode != 409 && apiErr->statusCode != 422)) return false;
    return text::toLowerASCII(apiErr->message).find("dependent") != std::string::npos;
}

// Removes the resource's entries from the index, when it loads.
Status dropFromIndex(const workspace::Workspace& ws, const resourceRef& ref, const std::string& path) {
    auto idx = ws.LoadIndex();
    if (!idx) return {};
    std::string key = fmt::format("{}:{}", ref.Kind, ref.ID);
    idx->pathToRef.erase(path);
    idx->refToPath.erase(key);
    return ws.SaveIndex(*idx);
}

}  // namespace

Status runRm(const std::string& arg, bool force, bool cascade, bool dryRun) {
    auto ref = parseResourceArg(arg);
    if (!ref) return fail(newExit(ExitUsage, ref.error()));
    auto root = findWorkspace();
    if (!root) return fail(root.error());
    workspace::Workspace ws = workspace::Open(*root);
    auto entry = ws.LoadState(ref->Kind, ref->ID);
    if (!entry) {
        if (entry.error().is(workspace::ErrStateNotFound)) {
            return fail(newExitf(ExitNotFound, "{} not in STATE — nothing to remove", ref->String()));
        }
        return fail(entry.error());
    }
    resourceOutputRef removed{ref->Kind, ref->ID, entry->linkPath};

    if (dryRun) {
        imperativeOutput o{.command = "rm", .status = "dry-run", .exitCode = 0,
                           .resource = resourceRefOf(ref->Kind, ref->ID), .removed = {removed}};
        o.details = {{"cascade", cascade}};
        emitOutput(o);
        return {};
    }

    if (!force) {
        if (globals().noInput) {
            return fail(newExitf(ExitUsage, "--force (or --yes / -y) is required with --no-input for destructive rm"));
        }
        std::string answer =
            promptLine(fmt::format("About to DELETE {} on the server. Type 'yes' to confirm: ", ref->String()));
        if (!text::equalFoldASCII(answer, "yes")) {
            std::fputs("aborted\n", stderr);
            return {};
        }
    }

    auto client = serverAPIClient();
    if (!client) return fail(client.error());
    api::Query query;
    if (cascade) query["cascade"] = {"true"};
    auto r = client->Do({}, "DELETE", fmt::format("/{}/{}", ref->Kind, ref->ID), query, {}, entry->hash);
    if (!r) {
        if (!cascade && refusedForDependents(r.error())) {
            return fail(newExitf(ExitDependents, "{} has dependents. Pass --cascade to delete them too.",
                                 ref->String()));
        }
        return fail(classifyAPIErr(r.error(), "delete " + ref->String()));
    }

    if (auto st = removeWorkingFile(*root, entry->linkPath); !st) {
        return fail(wrap(st.error(), "delete local working file after server delete"));
    }
    if (auto st = ws.DeleteState(ref->Kind, ref->ID); !st) return st;
    if (auto st = dropFromIndex(ws, *ref, entry->linkPath); !st) return st;

    imperativeOutput o{.command = "rm", .status = "success", .exitCode = 0,
                       .resource = resourceRefOf(ref->Kind, ref->ID), .removed = {removed}};
    emitOutput(o);
    appendSyncLog(ws, {.operation = "rm",
                       .kind = ref->Kind,
                       .id = ref->ID,
                       .path = entry->linkPath,
                       .hashBefore = entry->hash,
                       .resultStatus = "ok"});
    return {};
}

void registerRmCommand(Command& root) {
    auto o = std::make_shared<rmOptions>();
    Command& c = addCommand(
        root,
        {.use = "rm <flow|table|app|credential|schedule|dw-desk|bi-desk|agent|deck|presentation>:<id>",
         .shortHelp = "Delete a resource on the server and locally",
         .longHelp = kRmLongHelp,
         .minArgs = 1,
         .maxArgs = 1},
        [o](const std::vector<std::string>& args) {
            return runRm(args[0], o->force || o->yes, o->cascade, o->dryRun);
        });
    c.app->add_flag("--force", o->force, "skip confirmation prompt (required with --no-input)");
    c.app->add_flag("-y,--yes", o->yes, "alias for --force");
    c.app->add_flag("--cascade", o->cascade,
                    "cascade-delete dependents on the server (otherwise exit 13 if any dependents exist)");
    c.app->add_flag("--dry-run", o->dryRun,
                    "print what would be deleted without calling the server or touching local state");
}

}  // namespace kivo::cli
