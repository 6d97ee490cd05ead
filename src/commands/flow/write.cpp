// kivo flow clone and kivo flow publish: server-side writes through the
// imperative write path.
#include <memory>

#include "commands/flow/flow.hpp"
#include "core/exit.hpp"

namespace kivo::cli {

namespace {

// Defines two flow subcommands that ask the server to change a flow, and sends both through one
// shared path. Each register function allocates an options struct, binds the flags to its fields
// and gives the handler shared ownership of it. When the command runs, the handler resolves the
// flow reference, stops after a printed preview under --dry-run, and otherwise builds an
// ImperativeRequest. runFlowImperative then opens the workspace, sends the request and prints the
// result. Publish also sets requireState, which clone leaves at its default.
const char* const kCloneLongHelp =
    "Clone a flow under a new name.\n"
    "\n"
    "The server duplicates the flow's definition (nodes, edges, schedule\n"
    "bindings) under a fresh id; the clone's tables get new ids too. Apps that\n"
    "should read the clone's tables are re-wired with `kivo app change-table`.\n"
    "The new flow is written to WORKING and STATE at once.\n"
    "\n"
    "Examples:\n"
    "  kivo flow clone flow:48241 --name \"Vendas diárias (teste)\"\n"
    "  kivo flow clone flow:48241 --dry-run --format json";

const char* const kPublishLongHelp =
    "Publish a flow to a desk (drift-protected via If-Match).\n"
    "\n"
    "--desk is a data-desk (dw-desk) id; an application-desk id is refused by\n"
    "the server. The request carries If-Match with the STATE hash, so a flow\n"
    "changed on the server since your last fetch is refused (exit status 9):\n"
    "run `kivo fetch` and look again.\n"
    "\n"
    "REPLACE mode (default): when the flow is a clone (\"originalTableId\" is set)\n"
    "the server merges it into its target: the source flow goes inactive, the\n"
    "target flow takes the clone's nodes and load type, the target's table\n"
    "absorbs the clone table's schema, and apps pointing at the clone table are\n"
    "re-pointed to the original. Locally the clone's WORKING file and STATE\n"
    "entry are removed, while the target, its table and the affected apps are\n"
    "refreshed.\n"
    "\n"
    "NEW mode (--new): the flow is published side by side; nothing is deleted\n"
    "and nothing is re-pointed.\n"
    "\n"
    "--copy-data copies the rows of the clone table into the target table after\n"
    "the merge (default: schema only).\n"
    "\n"
    "Examples:\n"
    "  kivo flow publish flow:48299 --desk 801\n"
    "  kivo flow publish flow:48299 --desk 801 --new";

// The defaults are what the handler sees when a flag is not given. An empty name means that none
// was chosen, and it is then left out of both the preview and the request.
struct CloneOptions {
    std::string name;
    bool dryRun = false;
};

// A desk of 0 stands for "not given", so an explicit --desk 0 is refused in the same way as a
// missing flag.
struct PublishOptions {
    std::int64_t desk = 0;
    bool asNew = false;
    bool copyData = false;
    bool dryRun = false;
};

// Sends a write of the flow group through the imperative write path and
// prints its outcome.
Status runFlowImperative(Invocation& inv, const sync::ImperativeRequest& req) {
    // The workspace is asked for here and not in the two handlers, so their usage errors and dry
    // runs return before this call.
    auto ws = inv.workspace();
    if (!ws) return fail(ws.error());
    auto result = sync::runFlowImperativeData({}, **ws, inv.ClientFactory(), req, inv.out().err());
    if (!result) return fail(result.error());
    inv.out().imperativeSuccess(*result);
    return {};
}

Status runFlowClone(Invocation& inv, const CloneOptions& o) {
    auto ref = inv.ref(inv.arg(0), "flow", "clone");
    if (!ref) return fail(ref.error());
    // The preview returns before any request is built. Its details stay an empty object when no
    // name was given.
    if (o.dryRun) {
        json::Value details = json::Value::object();
        if (!o.name.empty()) details["name"] = o.name;
        inv.out().dryRun("flow clone", resourceRefOf("flow", ref->ID), details);
        return {};
    }
    json::Value body = json::Value::object();
    // The request key is nome, although the flag and the preview say name. For flow:48241 without
    // --name, the path is /flow/48241/clone and the body is an empty object.
    if (!o.name.empty()) body["nome"] = o.name;
    return runFlowImperative(inv, {.kind = "flow",
                                   .id = ref->ID,
                                   .verb = "clone",
                                   .path = fmt::format("/flow/{}/clone", ref->ID),
                                   .body = body});
}

Status runFlowPublish(Invocation& inv, const PublishOptions& o) {
    auto ref = inv.ref(inv.arg(0), "flow", "publish");
    if (!ref) return fail(ref.error());
    // Checked before the dry-run branch, so a preview needs a desk too.
    if (o.desk == 0) return fail(newExitf(ExitUsage, "--desk is required"));
    if (o.dryRun) {
        // The preview shows both switches even when they are false, while the request below leaves
        // out the false ones.
        inv.out().dryRun("flow publish", resourceRefOf("flow", ref->ID),
                         {{"desk", o.desk}, {"new", o.asNew}, {"copy_data", o.copyData}});
        return {};
    }
    // The doubled braces make an object with one key. With --desk 801 --new the body becomes
    // {"deskId": 801, "new": true}, and copy_data is absent.
    json::Value body = {{"deskId", o.desk}};
    if (o.asNew) body["new"] = true;
    if (o.copyData) body["copy_data"] = true;
    // requireState ties this write to the flow's STATE entry, whose hash the help text describes
    // as the If-Match value. Dropping it would lose the drift protection promised there.
    return runFlowImperative(inv, {.kind = "flow",
                                   .id = ref->ID,
                                   .verb = "publish",
                                   .path = fmt::format("/flow/{}/publish", ref->ID),
                                   .body = body,
                                   .requireState = true});
}

}  // namespace

void registerFlowCloneCommand(Command& flow) {
    // Shared ownership is needed because the flags write into this object after the function has
    // returned. The handler's copy of the pointer keeps it alive until the command runs.
    auto o = std::make_shared<CloneOptions>();
    Command& c = addCommand(flow,
                            {.use = "clone <flow:id>",
                             .shortHelp = "Clone a flow under a new name",
                             .longHelp = kCloneLongHelp,
                             .minArgs = 1,
                             .maxArgs = 1,
                             .writesWorkspace = true},
                            [o](Invocation& inv) { return runFlowClone(inv, *o); });
    c.app->addOption("--name", o->name, "name for the cloned flow (optional; server picks one when empty)");
    c.app->addFlag("--dry-run", o->dryRun, "print what would be cloned without calling the server");
}

void registerFlowPublishCommand(Command& flow) {
    auto o = std::make_shared<PublishOptions>();
    Command& c = addCommand(flow,
                            {.use = "publish <flow:id>",
                             .shortHelp = "Publish a flow to a desk (drift-protected via If-Match)",
                             .longHelp = kPublishLongHelp,
                             .minArgs = 1,
                             .maxArgs = 1,
                             .writesWorkspace = true},
                            [o](Invocation& inv) { return runFlowPublish(inv, *o); });
    // Bound by reference to the shared options, so the parsed number is in place when the handler
    // reads it. The flag is not marked as required here; runFlowPublish enforces that.
    c.app->addOption("--desk", o->desk, "target dw-desk id (required; use 'kivo list dw-desk' to discover)");
    c.app->addFlag("--new", o->asNew,
                    "publish as a NEW flow on the desk side-by-side; default merges clone into its target (REPLACE "
                    "mode)");
    c.app->addFlag("--copy-data", o->copyData,
                    "copy rows from clone-table into target-table after the merge (REPLACE mode only)");
    c.app->addFlag("--dry-run", o->dryRun, "print what would be published without calling the server");
}

}  // namespace kivo::cli
