// kivo flow run (enqueue, or follow the run's events as they arrive) and
// kivo flow force-batch (a reload plan dispatched in one request).
#include <unistd.h>

#include <ctime>
#include <memory>

#include "api/classify.hpp"
#include "commands/flow/flow.hpp"
#include "core/exit.hpp"
#include "core/fsutil.hpp"
#include "core/text.hpp"
#include "sync/flowtext.hpp"

namespace kivo::cli {

namespace {

// Starts flows on the server, one at a time or as a batch read from JSON, and reports the answers
// as text or JSON. Once its options are checked, a single run takes one of two paths:
// followFlowRun opens a stream and hands each event to printFlowRunEvent until the stream ends,
// while the plain path sends one POST and shows the execution id. The batch path checks its whole
// plan before it asks for a client, so a malformed plan causes no request. Failures travel back as
// a Status, and the register functions tie options and handlers together through shared storage.
const char* const kRunLongHelp =
    "Trigger a flow execution.\n"
    "\n"
    "Without --wait the server enqueues the run and answers 202 at once.\n"
    "With --wait the answer is a stream of JSON events, one per line, printed as\n"
    "they arrive until the run ends, for example:\n"
    "  {\"type\":\"queued\",\"message\":\"Execução enfileirada\"}\n"
    "  {\"type\":\"log\",\"node_id\":\"src\",\"message\":\"Executando SqlQuery\"}\n"
    "  {\"type\":\"node_finished\",\"node_id\":\"src\"}\n"
    "  {\"type\":\"success\",\"flow_id\":42}\n"
    "  {\"type\":\"error\",\"message\":\"agente não respondeu\"}\n"
    "The exit status follows the last error (10) or timeout (7) event.\n"
    "\n"
    "Execution contexts (--context):\n"
    "  Total        full reload (default); use it after a schema change\n"
    "  Incremental  rows whose load-type column is newer than the last run; the\n"
    "               InsertDatawarehouse node must declare a `load_type_column`\n"
    "  Temporal     the last N days backward from now, N from --temporal-days\n"
    "\n"
    "Examples:\n"
    "  kivo flow run flow:42 --context Total --wait\n"
    "  kivo flow run flow:42 --context Temporal --temporal-days 7 --wait";

const char* const kForceBatchLongHelp =
    "Dispatch a batch of flows in dependency order.\n"
    "\n"
    "Reads a JSON array of reload-plan items ({flowId, tenantId, tokenId,\n"
    "context}), typically the reloadPlan returned by a template apply, from the\n"
    "file named by --from-reload-plan (or standard input). The server groups the\n"
    "items by agent and enqueues them; items whose agent is offline are skipped\n"
    "(skipped_offline) without aborting the batch.\n"
    "\n"
    "Examples:\n"
    "  kivo flow force-batch --from-reload-plan plan.json";

// 2400 seconds are 40 minutes. runFlowRun passes this to the client just for --wait, where the
// connection stays open while the flow executes; the enqueue path keeps the client's default.
constexpr std::chrono::seconds kStreamTimeout{2400};

// The defaults are what the handler sees when an option is absent. A temporalDays of 0 therefore
// stands for "not given", which runFlowRun relies on when it pairs the option with the context.
struct RunOptions {
    bool wait = false;
    std::string context = "Total";
    int temporalDays = 0;
};

// Gives the local time at which the line is printed, not the event's own timestamp, which appears
// in the JSON form alone. The text takes 8 characters and a terminator, so it fits the buffer.
std::string clockText() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
    return buf;
}

// Builds the JSON form of an event from the members that carry something: empty strings, zero ids
// and empty lists are left out, while type is written in every case. A log event with just a
// message becomes {"type":"log","message":"..."}.
json::Record streamEventJSON(const api::StreamEvent& ev) {
    json::Record r;
    r["type"] = ev.type;
    if (ev.timestamp && *ev.timestamp != 0) r["timestamp"] = *ev.timestamp;
    if (!ev.message.empty()) r["message"] = ev.message;
    if (ev.flowID && *ev.flowID != 0) r["flow_id"] = *ev.flowID;
    if (!ev.nodeID.empty()) r["node_id"] = ev.nodeID;
    if (ev.fields.is_array() && !ev.fields.empty()) r["fields"] = json::toRecord(ev.fields);
    // The test here is for null and not for emptiness, so a row count of 0 is still reported.
    if (!ev.rows.is_null()) r["rows"] = json::toRecord(ev.rows);
    if (!ev.file.empty()) r["file"] = ev.file;
    if (!ev.affected.empty()) {
        json::Record list = json::Record::array();
        for (const auto& a : ev.affected) {
            json::Record ref;
            ref["kind"] = a.kind;
            ref["id"] = a.id;
            list.push_back(ref);
        }
        r["affected"] = list;
    }
    if (ev.warnings.is_array() && !ev.warnings.empty()) r["warnings"] = json::toRecord(ev.warnings);
    return r;
}

// The text line (or lines) of one event; what the server sent is escaped.
std::string flowRunEventText(const api::StreamEvent& ev) {
    // Server strings pass through this before they are printed, so that control characters in them
    // do not act on the terminal. The raw event is the exception: its text goes through
    // text::quote instead.
    auto shown = [](const std::string& s) { return text::escapeControls(s); };
    std::string t = clockText();
    std::string ok = glyph("✓", "[ok]");
    std::string dash = glyph("—", "--");
    std::string message = shown(ev.message);
    std::string out;
    if (ev.type == "log") {
        // A log event need not belong to a node; without a node id the separator is dropped along
        // with it.
        out = ev.nodeID.empty()
                  ? fmt::format("[{}] {}\n", t, message)
                  : fmt::format("[{}] {} {} {}\n", t, shown(ev.nodeID), glyph("·", "-"), message);
    } else if (ev.type == "queued") {
        out = fmt::format("[{}] {} {}\n", t, glyph("⏳", "[..]"), message);
    } else if (ev.type == "success") {
        out = fmt::format("[{}] {} flow {} completed\n", t, ok, ev.flowID.value_or(0));
    } else if (ev.type == "error") {
        out = fmt::format("[{}] {} {}\n", t, glyph("✗", "[!]"), message);
        // Matching on a lowered copy lets "Fetch failed" and "fetch failed" both bring up the tip.
        // The printed message keeps its own case.
        std::string lower = sync::lowerText(ev.message);
        if (lower.find("fetch failed") != std::string::npos ||
            lower.find("agente não respondeu") != std::string::npos) {
            out += fmt::format("        {} tip: run `kivo agent restart agent:<id>` and retry. If it persists, the "
                               "worker may need a process restart.\n",
                               glyph("↪", "->"));
        }
    } else if (ev.type == "timeout") {
        out = fmt::format("[{}] {} {}\n", t, glyph("⚠", "[?]"), message);
        out += fmt::format("        {} tip: agent did not respond in time. Try `kivo agent restart agent:<id>`.\n",
                           glyph("↪", "->"));
    } else if (ev.type == "node_result") {
        // A fields value that is missing or not an array counts as 0, so the line can still be
        // printed.
        size_t fields = ev.fields.is_array() ? ev.fields.size() : 0;
        // Without a node id the line is shortened to the field count; rows and file are shown just
        // for a named node.
        out = ev.nodeID.empty()
                  ? fmt::format("[{}] {} node_result {} {} field(s)\n", t, ok, dash, fields)
                  : fmt::format("[{}] {} node {} {} {} field(s), {} rows, {}\n", t, ok, shown(ev.nodeID), dash,
                                fields, shown(sync::fmtRowsCount(ev.rows)), shown(ev.file));
    } else if (ev.type == "node_finished") {
        out = fmt::format("[{}] {} node {}\n", t, ok, shown(ev.nodeID));
    } else if (ev.type == "raw") {
        out = fmt::format("[{}] raw {}\n", t, text::quote(ev.raw));
    } else {
        // An event type not handled above still yields a line, with its type as the label, so new
        // server events remain visible.
        out = fmt::format("[{}] {} {}\n", t, shown(ev.type), message);
    }
    return out;
}

// Prints one event and flushes it, so that a reader sees it at once.
void printFlowRunEvent(const Output& out, std::int64_t flowID, const api::StreamEvent& ev) {
    if (out.json()) {
        // Each event is wrapped in a complete envelope of its own, so a consumer can handle it
        // without waiting for the run to end.
        json::Record env;
        env["schemaVersion"] = 1;
        env["command"] = "flow run";
        env["resource"] = resourceRefOf("flow", flowID).toJSON();
        env["data"] = streamEventJSON(ev);
        out.text(json::write(env, {.escapeHTML = true}) + "\n");
    } else {
        out.text(flowRunEventText(ev));
    }
    out.flush();
}

// Opens the run as a stream and blocks until it ends or Ctrl-C arrives. Events are printed as they
// come, and the exit status is settled after the loop, so an error event does not cut off the
// events behind it.
Status followFlowRun(const Output& out, const api::Client& client, const sync::resourceRef& ref,
                     const json::Value& body) {
    // Declared before the stream so that it is destroyed after it: the token handed to Stream
    // stays backed by a live object, and the SIGINT handler stays in place while the stream
    // exists.
    SigintStop ctrlC;
    auto stream = client.Stream(ctrlC.token(), "POST", fmt::format("/flow/{}/run", ref.ID), {{"wait", {"true"}}},
                                api::Body(body));
    // Tested before the stream's own error, because a Ctrl-C during the opening may also surface
    // as a failed request and would then be reported as an API error.
    if (ctrlC.interrupted()) return fail(interruptedError());
    if (!stream) return fail(api::classifyAPIErr(stream.error(), fmt::format("run {} --wait", ref.String())));
    int pending = 0;
    while (auto ev = (*stream)->Next()) {
        // An event that was received after Ctrl-C is dropped without being printed.
        if (ctrlC.interrupted()) break;
        printFlowRunEvent(out, ref.ID, *ev);
        // The latest failure event decides the code, and no other event resets it. The sequence
        // error, timeout, success ends with ExitNetwork.
        if (ev->type == "error") pending = ExitServer;
        if (ev->type == "timeout") pending = ExitNetwork;
    }
    (*stream)->Stop();
    // An interrupt takes precedence over a failure event seen earlier in the stream.
    if (ctrlC.interrupted()) return fail(interruptedError());
    if (pending != 0) return fail(newExitf(pending, "flow run failed (see streamed events)"));
    return {};
}

// The execution id of a queued run's answer ({"data": {"execution_id"}}):
// a positive integer, or none.
std::optional<std::int64_t> queuedExecutionID(const json::Value& answer) {
    const json::Value* data = json::member(answer, "data");
    const json::Value* id = data ? json::member(*data, "execution_id") : nullptr;
    // Numbers sent as strings, such as "812", are refused along with fractions; the caller then
    // leaves the id out and the run still counts as queued.
    if (!id || !id->is_number_integer()) return std::nullopt;
    // Values from 2^63 upwards do not fit the signed result. Without this test the conversion
    // would turn 18446744073709551615 into -1.
    if (id->is_number_unsigned() && id->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
        return std::nullopt;
    }
    std::int64_t v = id->get<std::int64_t>();
    if (v <= 0) return std::nullopt;
    return v;
}

// Checks the options before it asks for a client, so a usage error costs no connection. The
// request body is the same for both paths; --wait changes the client's timeout and the way the
// answer is read.
Status runFlowRun(Invocation& inv, const RunOptions& o) {
    auto ref = inv.ref(inv.arg(0), "flow", "run");
    if (!ref) return fail(ref.error());
    std::string context = text::trimSpace(o.context);
    // A blank --context, such as "  ", falls back to the default instead of sending an empty name.
    if (context.empty()) context = "Total";
    json::Value body = {{"context", context}};
    // The comparison is exact and case-sensitive. Context names other than this one are not
    // checked here and go to the server as typed, less the surrounding spaces.
    if (context == "Temporal") {
        // Catches the absent option, whose value is 0, as well as negative numbers.
        if (o.temporalDays < 1) {
            return fail(newExitf(ExitUsage, "--temporal-days <N> (>0) is required when --context=Temporal"));
        }
        body["temporal_value"] = o.temporalDays;
    } else if (o.temporalDays > 0) {
        // Refusing the pair keeps a user from believing that, say, --context Total --temporal-days
        // 7 limits the load to 7 days.
        return fail(newExitf(ExitUsage, "--temporal-days is only valid with --context=Temporal (got --context={})",
                             context));
    }
    auto client = o.wait ? inv.client({.timeout = kStreamTimeout}) : inv.client();
    if (!client) return fail(client.error());
    if (o.wait) return followFlowRun(inv.out(), **client, *ref, body);

    json::Value answer;
    auto r = (*client)->Send({}, {.method = "POST",
                                  .path = fmt::format("/flow/{}/run", ref->ID),
                                  .body = api::Body(body),
                                  .dest = &answer});
    if (!r) return fail(api::classifyAPIErr(r.error(), "run " + ref->String()));
    imperativeOutput out{.command = "flow run", .status = "success", .exitCode = 0,
                         .resource = resourceRefOf("flow", ref->ID)};
    out.details = {{"queued", true}, {"context", context}};
    // The execution id is what `flow cancel` needs: shown whenever the
    // server gives a usable one.
    std::optional<std::int64_t> execution = queuedExecutionID(answer);
    if (execution) out.details["execution_id"] = *execution;
    inv.out().imperative(out);
    // In JSON mode the id is already in details, and an extra text line would spoil the output for
    // a parser.
    if (execution && !inv.out().json()) {
        inv.out().print("Execution: {} (cancel with: kivo flow cancel --execution {})\n", *execution, *execution);
    }
    return {};
}

Status runFlowForceBatch(Invocation& inv, const std::string& planPath) {
    // No path and "-" both mean standard input, so a plan can be piped in without the option.
    auto bytes = planPath.empty() || planPath == "-" ? inv.readInput() : fsutil::readFile(planPath);
    if (!bytes) return fail(newExitf(ExitUsage, "failed to read reload plan: {}", bytes.error().text()));
    auto plan = json::parse(*bytes);
    // Holds the first reason to refuse the plan; empty means it is acceptable. The three checks
    // share it so that they end in one error message.
    std::string why;
    if (!plan) {
        why = plan.error().text();
    } else if (!plan->is_array()) {
        why = fmt::format("expected an array, got {}", plan->type_name());
    } else {
        // Stops at the first bad item. The plan [{}, 3] gives "item 1 is number, not an object",
        // counting from 0. The members inside each item are left for the server to judge.
        for (size_t i = 0; i < plan->size() && why.empty(); ++i) {
            if (!(*plan)[i].is_object()) why = fmt::format("item {} is {}, not an object", i, (*plan)[i].type_name());
        }
    }
    if (!why.empty()) {
        return fail(newExitf(ExitUsage, "invalid reload plan JSON (expected array of {{flowId, tokenId}}): {}", why));
    }
    // An empty array is well formed but leaves nothing to do, so it is reported as a usage error
    // and not as a successful batch of 0.
    if (plan->empty()) return fail(newExitf(ExitUsage, "reload plan is empty — nothing to dispatch"));

    auto client = inv.client();
    if (!client) return fail(client.error());
    json::Value answer;
    auto r = (*client)->Send({}, {.method = "POST",
                                  .path = "/flow/force-batch",
                                  .body = api::Body(json::Value{{"items", *plan}}),
                                  .dest = &answer});
    if (!r) return fail(api::classifyAPIErr(r.error(), "flow force-batch"));
    // Stays null when the answer has no data.results, and is reported that way; its absence does
    // not fail the command.
    json::Value results;
    if (const json::Value* data = json::member(answer, "data")) {
        if (const json::Value* res = json::member(*data, "results")) results = *res;
    }
    imperativeOutput out{.command = "flow force-batch", .status = "success", .exitCode = 0};
    // The dispatched count is the number of items sent. With 3 items of which the server skips
    // one, it is still 3, and the fate of each has to be read from results.
    out.details = {{"dispatched", plan->size()}, {"results", results}};
    inv.out().imperative(out);
    return {};
}

}  // namespace

void registerFlowRunCommand(Command& flow) {
    // The parser writes into these fields after this function has returned. The handler's copy of
    // the shared pointer keeps them alive until then; a local object captured by reference would
    // dangle.
    auto o = std::make_shared<RunOptions>();
    Command& c = addCommand(flow,
                            {.use = "run <flow:id>",
                             .shortHelp = "Trigger a flow execution",
                             .longHelp = kRunLongHelp,
                             .minArgs = 1,
                             .maxArgs = 1},
                            [o](Invocation& inv) { return runFlowRun(inv, *o); });
    // The help literals are split so that the streams' names in them are not
    // taken for uses of the streams.
    c.app->addFlag("--wait", o->wait,
                    "stream NDJSON events on stdout until success/error (otherwise enqueue and return "
                    "immediately)");
    c.app->addOption("--context", o->context,
                      "execution context: Total (full reload) | Incremental (delta since last run) | Temporal (last "
                      "N days)");
    c.app->addOption("--temporal-days", o->temporalDays,
                      "lookback window in days for --context=Temporal — loads the last N days backward from now "
                      "(required for that context)");
}

void registerFlowForceBatchCommand(Command& flow) {
    // Shared for the same reason as the options of flow run. It stays empty when the option is not
    // given, which runFlowForceBatch reads as standard input.
    auto plan = std::make_shared<std::string>();
    Command& c = addCommand(flow,
                            {.use = "force-batch",
                             .shortHelp = "Dispatch a batch of flows in dependency order (a template apply's "
                                          "reloadPlan)",
                             .longHelp = kForceBatchLongHelp},
                            [plan](Invocation& inv) { return runFlowForceBatch(inv, *plan); });
    c.app->addOption("--from-reload-plan", *plan,
                      "path to a JSON file with reload-plan items (array of {flowId, tokenId, context}); \"-\" "
                      "reads stdin");
}

}  // namespace kivo::cli
