// kivo flow run-node, preview-node and export-node: one node of a flow run
// on its agent, synchronously, or (run-node --wait) enqueued and polled until
// it reaches a terminal state.
#include <cmath>
#include <memory>

#include "api/classify.hpp"
#include "commands/flow/flow.hpp"
#include "core/clock.hpp"
#include "core/exit.hpp"
#include "core/text.hpp"
#include "sync/flowgraph.hpp"
#include "sync/flowtext.hpp"
#include "sync/imperative.hpp"
#include "sync/store.hpp"

namespace kivo::cli {

namespace {

// Runs one node of a flow through a handler that three commands share, differing in name, action
// and help text. The handler checks the node id, opens the workspace and a client, and then either
// sends one request that stays open until the node is done or, for run-node with --wait, passes
// control to a polling loop. After a success, both ways may refresh workspace entries before they
// render JSON or text. A failed refresh does not change the command's status, because the node has
// already run by then.
constexpr std::chrono::seconds kNodeTimeout{2100};
constexpr std::chrono::seconds kPollInterval{3};
// Applies until a poll first reports the state running. From then on kRunLimit takes over, counted
// from the same starting moment and not from the first sight of running.
constexpr std::chrono::seconds kStartLimit{90};
constexpr std::chrono::seconds kRunLimit{2400};

// wait is bound to an option for run-node only, so it stays false for the other two commands.
struct NodeOptions {
    std::string node;
    bool wait = false;
};

// name is what the user types and what messages and the envelope show. action is the last part of
// the request path and decides whether the answer is handled as a write.
struct NodeCommand {
    std::string name;    // "run-node"
    std::string action;  // "run"
};

const char* const kRunNodeLongHelp =
    "Execute a single node of a flow on its agent and persist its side effects\n"
    "(an InsertDatawarehouse node writes rows; schema updates are saved).\n"
    "\n"
    "--node is the node's internalId: find it with `kivo flow nodes flow:<id>`,\n"
    "`kivo info flow:<id>` or in the scaffold YAML.\n"
    "\n"
    "Without --wait the command waits synchronously for the node to finish.\n"
    "With --wait the run is enqueued and the node's status is polled every 3\n"
    "seconds until it finishes, which survives long runs and ingress time-outs.\n"
    "\n"
    "Examples:\n"
    "  kivo flow run-node flow:48241 --node dw_vendas --wait";

const char* const kPreviewNodeLongHelp =
    "Preview a node's output rows without writing.\n"
    "\n"
    "The node runs up to its output buffer and the server returns its rows and\n"
    "schema; nothing is persisted. --node is the node's internalId (see\n"
    "`kivo info flow:<id>` or the scaffold YAML). Rows and schema appear in the\n"
    "JSON output (--format json).\n"
    "\n"
    "Examples:\n"
    "  kivo flow preview-node flow:48241 --node calc_margem --format json";

const char* const kExportNodeLongHelp =
    "Export a node's output as a downloadable artifact.\n"
    "\n"
    "Like preview-node, the node runs up to its output buffer without\n"
    "persisting anything, but the server produces a downloadable file; its\n"
    "encoding (csv or parquet) is chosen by the server from the node type.\n"
    "--node is the node's internalId (see `kivo info flow:<id>` or the scaffold\n"
    "YAML).\n"
    "\n"
    "Examples:\n"
    "  kivo flow export-node flow:48241 --node calc_margem";

std::string nodeRefText(const sync::resourceRef& ref, const std::string& node) {
    return fmt::format("{}/{}", ref.String(), node);
}

// A duration in hour-minute-second notation without leading zero units
// (1m31s, 40m0s, 2h0m5s).
std::string hmsText(std::int64_t secs) {
    // For 91 seconds h is 0, m is 1 and s is 31, which gives 1m31s. Once a larger unit is present,
    // the smaller ones are written even when zero.
    std::int64_t h = secs / 3600, m = (secs % 3600) / 60, s = secs % 60;
    if (h > 0) return fmt::format("{}h{}m{}s", h, m, s);
    if (m > 0) return fmt::format("{}m{}s", m, s);
    return fmt::format("{}s", s);
}

// Rounds to the nearest multiple of unitSeconds, which must not be zero. With a unit of 60, 2403
// seconds is 40.05 units, rounds to 40 and gives 2400; with a unit of 1, 90.6 becomes 91.
std::int64_t roundTo(clock::Duration d, std::int64_t unitSeconds) {
    double secs = std::chrono::duration<double>(d).count();
    return static_cast<std::int64_t>(std::llround(secs / static_cast<double>(unitSeconds))) * unitSeconds;
}

std::vector<std::string> runNodeResultHint(size_t fields, const std::string& rows, const std::string& kind,
                                           std::int64_t tableID) {
    // This case has to come before the next one, which tests the same fields and rows for any kind
    // and would otherwise catch the sink too. A tableID below 1 means no table is known, so the
    // advice shows a placeholder.
    if (fields == 0 && rows == "?" && text::equalFoldASCII(kind, "InsertDatawarehouse")) {
        return {"InsertDatawarehouse is a sink — it returns no schema or row count, so a",
                "successful load and a no-op look identical here. If the upstream node ran",
                "with data and this run reported no error, the rows were loaded.",
                fmt::format("Verify the loaded rows: kivo table preview {}",
                            tableID >= 1 ? fmt::format("table:{}", tableID) : std::string("table:<id>"))};
    }
    if (fields == 0 && rows == "?") {
        return {fmt::format("{} reported no schema and no row count, which is unusual outside",
                            kind.empty() ? std::string("this node") : kind),
                "InsertDatawarehouse: most node kinds return one or the other. This is not",
                "necessarily a failure, but the CLI has no signal here to confirm success.",
                "Check the run log above for errors, or `kivo flow preview-node` to see",
                "what the node actually produced."};
    }
    // Here rows is a real count of zero, unlike the question mark above. Any other combination
    // gives no hint, so an ordinary result prints no extra lines.
    if (fields == 0 && rows == "0") {
        return {"0 fields + 0 rows: the node produced no schema and no data. For an",
                "Extract/Transform this usually means the SQL matched nothing — verify",
                "the source with `kivo credential query`."};
    }
    return {};
}

// Bookkeeping of a node run's answer: the resources it names are refreshed.
void reconcileNodeAnswer(const Output& out, const api::Client& client, const workspace::Workspace& ws,
                         const std::optional<api::MutationResponse>& m, std::stop_token ctx = {}) {
    // Does nothing without a write answer or when it names no resources. The result is dropped,
    // since a failed refresh cannot undo a run that the server has accepted.
    if (m && !m->affected.empty()) (void)sync::reconcileMutation(ctx, client, ws, *m, out.err());
}

Status pollFlowNodeRun(Invocation& inv, const api::Client& client, const workspace::Workspace& ws,
                       const sync::resourceRef& ref, const std::string& node, const std::string& segment) {
    const Output& out = inv.out();
    // Created before the first request and kept until return, so Ctrl-C stops the enqueue, the
    // polling and the refreshes through one token. It ends only the waiting: no cancel request is
    // sent for a run already enqueued.
    SigintStop ctrlC;
    std::stop_token ctx = ctrlC.token();
    // segment is the form of the node id meant for a path, while node stays as typed for messages.
    std::string path = fmt::format("/flow/{}/node/{}/run", ref.ID, segment);
    std::string subject = nodeRefText(ref, node);
    // The server may confirm the enqueue without a write answer (an empty
    // 204); any other answer must be one.
    auto enq = sync::sendWrite(ctx, client,
                               {.request = {.method = "POST",
                                            .path = path,
                                            .query = {{"enqueue", {"true"}}},
                                            .body = api::Body(json::Value::object())},
                                .what = fmt::format("run-node {} (enqueue)", subject),
                                .emptyConfirms = true});
    // Has to come before the error test, or a request ended by Ctrl-C would be reported as a
    // failed enqueue.
    if (ctrlC.interrupted()) return fail(interruptedError());
    if (!enq) return fail(enq.error());
    reconcileNodeAnswer(out, client, ws, *enq, ctx);
    bool text = !out.json();
    if (text) {
        out.print("{} node {} enfileirado — aguardando execução...\n", ours(glyph("⏳", "...")), node);
        out.flush();
    }

    clock::Clock& clk = clock::process();
    auto start = clk.now();
    std::string last;
    bool sawRunning = false;
    // Declared outside the loop because the finished answer is read for fields, rows and variables
    // after it.
    json::Value status;
    for (;;) {
        json::Value answer;
        auto r = client.Send(ctx, {.method = "GET",
                                   .path = fmt::format("/flow/{}/node/{}/status", ref.ID, segment),
                                   .dest = &answer});
        if (ctrlC.interrupted()) return fail(interruptedError());
        // A failed poll is not fatal: the loop skips it, keeps the last known state and tries
        // again. If polls keep failing, one of the two time limits below ends the wait.
        if (r) {
            const json::Value* data = json::member(answer, "data");
            status = data && data->is_object() ? *data : json::Value::object();
            std::string state = json::stringMember(status, "state");
            if (state == "error") {
                return fail(newExitf(ExitServer, "run-node {} falhou: {}", subject,
                                     text::trimSpace(json::stringMember(status, "error"))));
            }
            // Accepted even if running was never seen, as a short node can start and finish
            // between two polls.
            if (state == "finished") break;
            if (state == "running") sawRunning = true;
            // Prints on a change of state only, so a long run does not repeat its line at each
            // poll. Any state but running is shown as starting, since error and finished have
            // already left the loop.
            if (text && state != last) {
                out.print("{} node {}: {}...\n", ours(glyph("⏳", "...")), node,
                          ours(state == "running" ? "executando" : "iniciando"));
                out.flush();
            }
            last = state;
        }
        auto elapsed = clk.now() - start;
        // Gives up waiting without touching the run, which is why the message says the node may
        // still be working. The time is rounded to whole minutes, so 2403 seconds reads 40m0s.
        if (sawRunning && elapsed > kRunLimit) {
            return fail(newExitf(ExitServer,
                                 "run-node {}: sem estado terminal após {} (último estado: {}). O nó pode ainda "
                                 "estar rodando no agente; consulte `kivo flow logs flow:{}`.",
                                 subject, hmsText(roundTo(elapsed, 60)), text::quote(last), ref.ID));
        }
        // Tells a run that never started from one that is merely long. At exactly 90 seconds the
        // loop goes on; at 91 it ends and reports 1m31s.
        if (!sawRunning && elapsed > kStartLimit) {
            return fail(newExitf(ExitServer,
                                 "run-node {}: o servidor não registrou nenhuma execução para este nó em {}. O "
                                 "disparo para o agente provavelmente falhou. Verifique se o agente está online "
                                 "(`kivo info agent`) e consulte `kivo flow logs flow:{}`.",
                                 subject, hmsText(roundTo(elapsed, 1)), ref.ID));
        }
        // A false result means the token was stopped during the pause, so Ctrl-C does not have to
        // wait for the next poll.
        if (!clk.sleepFor(kPollInterval, ctx)) return fail(interruptedError());
    }

    (void)sync::refreshTablesLinkedToFlow(ctx, client, ws, ref.ID);
    (void)sync::fetchAndStoreOne(ctx, client, ws, "flow", ref.ID, "");
    const json::Value* fields = json::member(status, "fields");
    // A missing or non-array fields member counts as zero fields, the value the result hints test
    // for.
    size_t fieldCount = fields && fields->is_array() ? fields->size() : 0;
    const json::Value* rowsPtr = json::member(status, "rows");
    json::Value rows = rowsPtr ? *rowsPtr : json::Value();
    const json::Value* varsPtr = json::member(status, "variables");
    json::Value vars = varsPtr ? *varsPtr : json::Value();
    if (!text) {
        out.envelope("flow run-node", resourceRefOf("flow", ref.ID),
                     json::toRecord(json::Value{{"node", node},
                                                {"state", "finished"},
                                                {"fields", fieldCount},
                                                {"rows", rows},
                                                {"variables", vars}}));
        return {};
    }
    std::string rowsText = sync::fmtRowsCount(rows);
    out.print("Schema ({} field(s), {} row(s)) persisted on flow:{}/{}.\n", fieldCount, rowsText, ref.ID, node);
    if (vars.is_array() && !vars.empty()) {
        out.print("Variables persisted: {}\n", sync::formatVariableEntries(vars));
    }
    // The node's kind and table id are looked up through the workspace, so this comes after the
    // flow has been fetched and stored again above.
    for (const auto& line : runNodeResultHint(fieldCount, rowsText, sync::nodeKind(&ws, ref.ID, node),
                                              sync::nodeTableID(&ws, ref.ID, node))) {
        out.print("        {} {}\n", ours(glyph("↪", "->")), line);
    }
    return {};
}

// Usage errors are found before the workspace is opened and before anything is sent. The polling
// variant branches off once everything it needs is ready, and the rest handles the one-request
// form.
Status runFlowNode(Invocation& inv, const NodeCommand& cmd, const NodeOptions& o) {
    auto ref = inv.ref(inv.arg(0), "flow", cmd.name);
    if (!ref) return fail(ref.error());
    if (o.node.empty()) {
        return fail(newExitf(ExitUsage, "--node is required (the InsertDatawarehouse / processor internalId)"));
    }
    // The id becomes part of a URL path, so one that pathSegment does not accept is reported as a
    // usage error. o.node itself is left as typed for output.
    auto segment = api::pathSegment(o.node);
    if (!segment) return fail(newExitf(ExitUsage, "--node {}", segment.error().text()));
    // run-node writes the workspace, so this takes its lock.
    auto ws = inv.workspace();
    if (!ws) return fail(ws.error());
    // The synchronous request stays open while the node works, so the client gets 2100 seconds, or
    // 35 minutes. The polling loop uses this same client.
    auto client = inv.client({.timeout = kNodeTimeout});
    if (!client) return fail(client.error());
    if (cmd.name == "run-node" && o.wait) return pollFlowNodeRun(inv, **client, **ws, *ref, o.node, *segment);

    // Must outlive the request, which holds its address and fills it, and is read again for the
    // JSON output.
    json::Value answer;
    api::Request request{.method = "POST",
                         .path = fmt::format("/flow/{}/node/{}/{}", ref->ID, *segment, cmd.action),
                         .body = api::Body(json::Value::object()),
                         .dest = &answer};
    std::string what = fmt::format("{} {}", cmd.action, nodeRefText(*ref, o.node));
    Result<std::optional<api::MutationResponse>> r;
    if (cmd.action == "run") {
        // A run persists its side effects. Its write answer, an empty 204 or
        // an acknowledgement confirms it; any other answer (a login page,
        // an empty 200, null) changes nothing here.
        r = sync::sendWrite({}, **client,
                            {.request = request, .what = what, .emptyConfirms = true, .acknowledgementConfirms = true});
    } else {
        // A preview or an export writes nothing: its answer carries a write
        // answer or not, and a 2xx without one (an empty 204, a body that is
        // not JSON) is the answer without one.
        int status = 0;
        // Lets the code below tell a reply without a write answer from a real failure. It starts
        // at 0, outside the 2xx range, so a request that got no reply is still an error.
        request.httpStatus = &status;
        r = (*client)->Send({}, request);
        // A 204 ends up here as success with an empty optional, while a 500 goes to the next
        // branch and becomes a classified error.
        if (!r && status >= 200 && status < 300) {
            r = std::optional<api::MutationResponse>();
        } else if (!r) {
            r = fail(api::classifyAPIErr(r.error(), what));
        }
    }
    if (!r) return fail(r.error());
    const std::optional<api::MutationResponse>& m = *r;
    const Output& out = inv.out();
    reconcileNodeAnswer(out, **client, **ws, m);
    // Fallback for a run whose answer names no affected resources: the tables linked to the flow
    // are refreshed instead. Preview and export skip it because they write nothing.
    if (cmd.action == "run" && (!m || m->affected.empty())) {
        (void)sync::refreshTablesLinkedToFlow({}, **client, **ws, ref->ID);
    }

    if (out.json()) {
        // The body is passed on only when a write answer was recognised in it. Otherwise data is a
        // default value, whatever the server sent.
        json::Value data = {{"node", o.node}, {"data", m ? answer : json::Value()}};
        out.envelope("flow " + cmd.name, resourceRefOf("flow", ref->ID), json::toRecord(data));
        return {};
    }
    std::string ok = glyph("✓", "[ok]");
    std::string dash = glyph("—", "--");
    // An answer that names a resource is shown with the server's own status. Without one the line
    // ends in the action word, such as preview.
    if (m && !m->resource.kind.empty()) {
        out.print("{} flow {} {} {}\n", ours(ok), nodeRefText(*ref, o.node), ours(dash), m->status);
        if (!m->affected.empty()) out.print("  affected: {}\n", sync::formatAffected(m->affected));
    } else {
        out.print("{} flow {} {} {}\n", ours(ok), nodeRefText(*ref, o.node), ours(dash), cmd.action);
    }
    if (m) {
        const json::Value* vars = json::member(m->data, "variables_persisted");
        if (vars && vars->is_array() && !vars->empty()) {
            out.print("  variables persisted: {}\n", sync::formatVariableEntries(*vars));
        }
    }
    return {};
}

Command& newFlowNodeCmd(Command& flow, const std::string& name, const std::string& action,
                        const std::string& shortHelp, const std::string& longHelp) {
    auto o = std::make_shared<NodeOptions>();
    // A copy, captured by value in the handler, because name and action are references that may be
    // gone by the time the command runs.
    NodeCommand cmd{name, action};
    Command& c = addCommand(flow,
                            {.use = name + " <flow:id>",
                             .shortHelp = shortHelp,
                             .longHelp = longHelp,
                             .minArgs = 1,
                             .maxArgs = 1,
                             // Each refreshes what the server's answer names.
                             .writesWorkspace = true},
                            [o, cmd](Invocation& inv) { return runFlowNode(inv, cmd, *o); });
    c.app->addOption("--node", o->node,
                      "node internalId — required (find it via 'kivo info flow:<id>' or the scaffold YAML)");
    // Compares the command name, as the handler does before it starts polling, so the two tests
    // have to change together.
    if (name == "run-node") {
        c.app->addFlag("--wait", o->wait,
                        "enqueue and poll until the node finishes (survives long runs / ingress timeouts); "
                        "otherwise wait synchronously");
    }
    return c;
}

}  // namespace

void registerFlowNodeCommands(Command& flow) {
    // Both literals carry meaning beyond this call: "run-node" enables --wait, and "run" selects
    // the write handling and the fallback refresh in the shared handler.
    newFlowNodeCmd(flow, "run-node", "run", "Execute a single node (write side-effects)", kRunNodeLongHelp);
    newFlowNodeCmd(flow, "preview-node", "preview", "Preview a node's output rows without writing",
                   kPreviewNodeLongHelp);
    newFlowNodeCmd(flow, "export-node", "export", "Export a node's output as a downloadable artifact",
                   kExportNodeLongHelp);
}

}  // namespace kivo::cli
