// kivo flow nodes (a flow's processors, from STATE), kivo flow status (the
// live runtime view) and kivo flow cancel (stop a running execution).
#include <algorithm>
#include <memory>

#include "api/classify.hpp"
#include "cli/kvtable.hpp"
#include "commands/flow/flow.hpp"
#include "core/exit.hpp"
#include "core/text.hpp"
#include "sync/imperative.hpp"
#include "sync/flowgraph.hpp"
#include "sync/store.hpp"

namespace kivo::cli {

namespace {

// Answers three questions about a flow with one handler each, bound to its command at the end. The
// node list is read from the workspace alone and never opens a client, while status and cancel
// each send a single request. Handlers return the first failure before printing a result, then
// choose between a JSON envelope and text where both exist. Text that came from stored or server
// data is escaped on the text path only, so JSON keeps the values as they were.
const char* const kNodesLongHelp =
    "List the nodes of a flow: internalId, kind and description.\n"
    "\n"
    "Reads body.nodes.Processors from the flow's STATE entry, offline. This is\n"
    "the way to find the internalId that run-node, preview-node, export-node and\n"
    "sync-table take with --node. A stale STATE is refreshed with\n"
    "`kivo fetch flow:<id>`.\n"
    "\n"
    "Examples:\n"
    "  kivo flow nodes flow:48241 --type InsertDatawarehouse";

const char* const kStatusLongHelp =
    "Show the runtime status of a flow: whether it is executing, its last result\n"
    "and its queue depth, as the server sees it now. `kivo info` shows the\n"
    "declarative metadata instead.\n"
    "\n"
    "Examples:\n"
    "  kivo flow status flow:48241";

const char* const kCancelLongHelp =
    "Cancel a running flow execution.\n"
    "\n"
    "The run stops cleanly at its next checkpoint; warehouse writes already in\n"
    "flight are not rolled back. The command always asks for confirmation unless\n"
    "--force or --no-input is set.\n"
    "\n"
    "--execution is the runtime id of the execution (printed by\n"
    "`kivo flow run --wait`, visible in `kivo flow logs`), not the flow id.\n"
    "\n"
    "Examples:\n"
    "  kivo flow cancel --execution 912345 --force";

// The three-column table of processors.
std::string printFlowNodesTable(const std::string& ref, const std::vector<sync::flowProcessor>& procs,
                                const std::string& filter) {
    // The count is that of the list passed in, so after filtering it gives the matches and not the
    // size of the flow.
    std::string out = fmt::format("{} — {} node(s)", ref, procs.size());
    if (!filter.empty()) out += fmt::format(" matching --type={}", filter);
    out += ":\n";
    // With nothing to list, the heading is the whole output and no column titles follow.
    if (procs.empty()) return out;
    std::vector<std::string> headers = {"internalId", "kind", "description"};
    std::vector<size_t> widths;
    // Starting from the heading lengths keeps a title from overrunning its column: an id of 9
    // characters leaves the first column at 10, the length of internalId.
    for (const auto& h : headers) widths.push_back(h.size());
    for (const auto& p : procs) {
        widths[0] = std::max(widths[0], p.InternalID.size());
        widths[1] = std::max(widths[1], p.Kind.size());
        widths[2] = std::max(widths[2], p.Description.size());
    }
    // Indexes widths by cell position without a check, so a row may have at most as many cells as
    // there are headings.
    auto row = [&](const std::vector<std::string>& cells) {
        std::string line;
        for (size_t i = 0; i < cells.size(); ++i) line += "  " + text::padRight(cells[i], widths[i]);
        return line + "\n";
    };
    out += row(headers);
    std::vector<std::string> rules;
    for (size_t w : widths) rules.push_back(std::string(w, '-'));
    // Uses the same two-blank lead and gap as row, which keeps the dashes under their titles.
    // Widths 10, 4 and 11 put the columns at offsets 2, 14 and 20 in both.
    out += "  " + text::join(rules, "  ") + "\n";
    for (const auto& p : procs) out += row({p.InternalID, p.Kind, p.Description});
    return out;
}

Status runFlowNodes(Invocation& inv, const std::string& filter) {
    auto ref = inv.ref(inv.arg(0), "flow", "nodes");
    if (!ref) return fail(ref.error());
    auto ws = inv.workspace();
    if (!ws) return fail(ws.error());
    auto entry = sync::loadStateOrHint(**ws, *ref);
    if (!entry) return fail(entry.error());
    // A reference into entry, which therefore has to live until the last use of body in the JSON
    // branch.
    const json::Value& body = entry->payload.body;
    std::vector<sync::flowProcessor> procs;
    for (auto& p : sync::extractFlowProcessors(body)) {
        // An empty filter keeps every processor. Otherwise the whole kind must match, ignoring
        // ASCII case: insertdatawarehouse finds InsertDatawarehouse, but Insert alone does not.
        if (filter.empty() || text::equalFoldASCII(p.Kind, filter)) procs.push_back(std::move(p));
    }
    const Output& out = inv.out();
    if (out.json()) {
        json::Record list = json::Record::array();
        for (const auto& p : procs) list.push_back(p.toJSON());
        json::Record data;
        // Keeps two cases apart for a reader of the JSON: a body with a nodes map gives a list,
        // empty if the filter matched nothing, while a body without one gives a default Record.
        data["nodes"] = sync::hasNodesMap(body) ? list : json::Record();
        out.envelope("flow nodes", resourceRefOf("flow", ref->ID), data);
        return {};
    }
    // The cells are escaped before the columns are measured.
    for (auto& p : procs) {
        // Overwriting the list in place is possible because the JSON branch has already returned
        // with the values as stored.
        p.InternalID = text::escapeControls(p.InternalID);
        p.Kind = text::escapeControls(p.Kind);
        p.Description = text::escapeControls(p.Description);
    }
    // The filter was compared in its raw form above and is escaped only here, where it is echoed
    // in the heading.
    out.text(printFlowNodesTable(ref->String(), procs, text::escapeControls(filter)));
    return {};
}

Status runFlowStatus(Invocation& inv) {
    auto ref = inv.ref(inv.arg(0), "flow", "status");
    if (!ref) return fail(ref.error());
    auto client = inv.client();
    if (!client) return fail(client.error());
    json::Value answer;
    // The empty first argument is a default stop token, which can never be triggered. No
    // SigintStop lives in this handler, so Ctrl-C keeps its usual effect on the process.
    auto r = (*client)->Send({}, {.method = "GET", .path = fmt::format("/flow/{}/status", ref->ID), .dest = &answer});
    if (!r) return fail(api::classifyAPIErr(r.error(), "status " + ref->String()));
    const json::Value* dataPtr = json::member(answer, "data");
    // An answer without a data member becomes a default value, so both output forms still have
    // something to write.
    json::Value data = dataPtr ? *dataPtr : json::Value();
    const Output& out = inv.out();
    if (out.json()) {
        out.envelope("flow status", resourceRefOf("flow", ref->ID), json::toRecord(data));
        return {};
    }
    out.print("{} status:\n", ref->String());
    // Only an object has keys to lay out as a table. Any other value, such as a list, is written
    // as JSON instead.
    if (data.is_object()) {
        out.text(renderKVTable("", escapedTexts(data)));
    } else {
        out.print("{}\n", json::write(data));
    }
    return {};
}

// An execution left at 0 means the option was not given. The handler rejects it together with
// negative ids, so omitting --execution and passing 0 end in the same usage error.
struct CancelOptions {
    std::int64_t execution = 0;
    bool force = false;
};

Status runFlowCancel(Invocation& inv, const CancelOptions& o) {
    if (o.execution <= 0) return fail(newExitf(ExitUsage, "--execution is required (positive integer)"));
    // Either --force or the global no-input setting skips the question. The client is opened only
    // afterwards, so a cancel that is not confirmed sends nothing.
    if (!o.force && !inv.globals().noInput) {
        auto go = inv.confirm(fmt::format("About to CANCEL execution {}. Type 'yes' to confirm: ", o.execution),
                              "--force");
        if (!go) return fail(go.error());
        // confirm has two ways to say no: an error, returned above, and a plain refusal, which
        // ends the command with a note and a success status.
        if (!*go) {
            inv.out().noteText("aborted\n");
            return {};
        }
    }
    auto client = inv.client();
    if (!client) return fail(client.error());
    // Cancel answers with an acknowledgement, not a write answer.
    auto r = sync::sendWrite({}, **client,
                             {.request = {.method = "POST",
                                          .path = "/flow/cancel",
                                          .body = api::Body(json::Value{{"execution_id", o.execution}})},
                              .what = fmt::format("cancel execution {}", o.execution),
                              .acknowledgementConfirms = true});
    if (!r) return fail(r.error());
    // The result repeats the id that was asked for. Of the server's answer, only success or
    // failure is used.
    imperativeOutput out{.command = "flow cancel", .status = "success", .exitCode = 0};
    out.details = {{"execution_id", o.execution}};
    inv.out().imperative(out);
    return {};
}

}  // namespace

void registerFlowNodesCommand(Command& flow) {
    // The option parser fills this string after this function has returned, and the handler reads
    // it later. The pointer captured by the handler keeps it alive for both.
    auto filter = std::make_shared<std::string>();
    Command& c = addCommand(flow,
                            {.use = "nodes <flow:id>",
                             .shortHelp = "List nodes of a flow (internalId + kind + description) for run-node lookup",
                             .longHelp = kNodesLongHelp,
                             .minArgs = 1,
                             .maxArgs = 1},
                            [filter](Invocation& inv) { return runFlowNodes(inv, *filter); });
    c.app->addOption("--type", *filter,
                      "filter to a single node kind (e.g. InsertDatawarehouse, PythonProcessor, ExtractPostgreSQL)");
}

void registerFlowStatusCommand(Command& flow) {
    addCommand(flow,
               {.use = "status <flow:id>",
                .shortHelp = "Show runtime status for a flow (running / idle / queued)",
                .longHelp = kStatusLongHelp,
                .minArgs = 1,
                .maxArgs = 1},
               [](Invocation& inv) { return runFlowStatus(inv); });
}

void registerFlowCancelCommand(Command& flow) {
    // Shared for the same reason as the filter of the nodes command: the options and the handler
    // refer to one object that outlives this call.
    auto o = std::make_shared<CancelOptions>();
    Command& c = addCommand(flow,
                            {.use = "cancel",
                             .shortHelp = "Cancel a running flow execution",
                             .longHelp = kCancelLongHelp,
                             .maxArgs = -1},
                            [o](Invocation& inv) { return runFlowCancel(inv, *o); });
    c.app->addOption("--execution", o->execution,
                      "execution id (required; from `kivo flow run --wait` or `kivo flow logs`)");
    c.app->addFlag("--force", o->force, "skip confirmation prompt");
}

}  // namespace kivo::cli
