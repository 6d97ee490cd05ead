// kivo schedule: run a schedule's flows once, pause and resume it (writes on
// the schedule's own record, protected by If-Match and followed by a refresh
// of its STATE and WORKING file), and list its trigger executions.
#include <memory>

#include "cli/client.hpp"
#include "cli/commands.hpp"
#include "cli/invocation.hpp"
#include "cli/output.hpp"
#include "core/exit.hpp"
#include "sync/execlogs.hpp"
#include "sync/imperative.hpp"
#include "sync/resource.hpp"
#include "sync/syncrecord.hpp"

namespace kivo::cli {

namespace {

// Implements the schedule commands on top of two functions. runScheduleVerb serves run, pause and
// resume: it resolves the reference, opens the workspace, sends a POST, reconciles the local copy
// if the verb changes the record, prints the result and then logs the operation. runScheduleLogs
// only reads: it sends a GET with optional filters and prints either a JSON envelope or a rendered
// list. Each step returns at the first error, so a failed write leaves no success output and no
// log entry.
const char* const kScheduleLongHelp =
    "Schedule operations.\n"
    "\n"
    "  run      one-shot execution of the schedule's flows now (ativo unchanged)\n"
    "  pause    stop the schedule's triggers (sets ativo=false)\n"
    "  resume   start the schedule's triggers again (sets ativo=true)\n"
    "  logs     recent trigger executions of the schedule\n"
    "\n"
    "Examples:\n"
    "  kivo schedule run schedule:5001\n"
    "  kivo schedule pause schedule:5001";

const char* const kRunLongHelp =
    "Trigger a schedule one-shot: its bound flow runs once, immediately.\n"
    "\n"
    "Whether the schedule is active does not change; a paused schedule can\n"
    "still be run on demand.\n"
    "\n"
    "Examples:\n"
    "  kivo schedule run schedule:5001";

const char* const kPauseLongHelp =
    "Pause a schedule (sets ativo=false).\n"
    "\n"
    "No triggers fire while the schedule is paused; the server still accepts\n"
    "pushes that change it. The request carries If-Match with the STATE hash,\n"
    "and the schedule's STATE entry and WORKING file are refreshed afterwards.\n"
    "\n"
    "Examples:\n"
    "  kivo schedule pause schedule:5001";

const char* const kResumeLongHelp =
    "Resume a schedule (sets ativo=true).\n"
    "\n"
    "Triggers fire again according to the schedule's cron expression. The\n"
    "request carries If-Match with the STATE hash, and the schedule's STATE\n"
    "entry and WORKING file are refreshed afterwards.\n"
    "\n"
    "Examples:\n"
    "  kivo schedule resume schedule:5001";

const char* const kLogsLongHelp =
    "List recent trigger executions for a schedule.\n"
    "\n"
    "Retrieves the schedule's trigger history: one entry per fire, with its\n"
    "status and the agent-side messages. Useful to verify that a schedule fired\n"
    "before it was paused, or to debug a schedule whose flows do not run.\n"
    "\n"
    "--since takes an ISO-8601 timestamp or a duration suffix (24h, 7d);\n"
    "--tail caps the number of entries, most recent first.\n"
    "\n"
    "Examples:\n"
    "  kivo schedule logs schedule:5001 --since 7d --tail 20";

// The schedule an argument names; another kind is refused with the verb.
Result<sync::resourceRef> scheduleRef(Invocation& inv, const std::string& verb) {
    // The last argument is the command's name, for example "schedule pause", so a refusal can say
    // which command was given the wrong kind.
    return inv.ref(inv.arg(0), "schedule", "schedule " + verb);
}

// The changes flag separates pause and resume from run. It decides whether the STATE hash is sent,
// whether a bare acknowledgement confirms the request and whether the local copy is reconciled.
Status runScheduleVerb(Invocation& inv, const std::string& verb, bool changes) {
    auto ref = scheduleRef(inv, verb);
    if (!ref) return fail(ref.error());
    auto ws = inv.workspace();
    if (!ws) return fail(ws.error());
    // The entry may be missing. That is not an error here: the hash below is then left empty.
    auto entry = (*ws)->LoadState("schedule", ref->ID);
    auto client = inv.client();
    if (!client) return fail(client.error());
    // Reads as (changes && entry) ? hash : empty. The entry is dereferenced only when it exists,
    // and run sends no hash because it does not alter the record the hash protects.
    std::string ifMatch = changes && entry ? entry->hash : std::string();
    // Pause and resume answer with a write answer; run with an
    // acknowledgement.
    auto answer = sync::sendWrite({}, **client,
                                  {.request = {.method = "POST",
                                               .path = fmt::format("/schedule/{}/{}", ref->ID, verb),
                                               .body = api::Body(json::Value::object()),
                                               .ifMatch = ifMatch},
                                   .what = fmt::format("schedule {} {}", verb, ref->String()),
                                   .acknowledgementConfirms = !changes});
    // Nothing local has been touched up to this point, so a refused write leaves the STATE entry
    // and WORKING file as they were.
    if (!answer) return fail(answer.error());
    imperativeOutput out{.command = "schedule " + verb,
                         .status = "success",
                         .exitCode = 0,
                         .resource = resourceRefOf("schedule", ref->ID)};
    // Reconciling needs the record from a write answer, so it is skipped for run and whenever the
    // answer holds none. What it modified goes into the output, which is why it comes before the
    // printing.
    if (changes && *answer) {
        auto touched = sync::reconcileMutation({}, **client, **ws, **answer, inv.out().err());
        out.modified = outputRefsOf(touched.modified);
    }
    inv.out().imperative(out);
    // Reached only after the server has accepted the request, hence the fixed "ok". The verb is
    // stored as the operation, so run, pause and resume stay distinguishable in the log.
    sync::appendSyncLog(**ws, {.operation = verb, .kind = "schedule", .id = ref->ID, .resultStatus = "ok"});
    return {};
}

// The defaults mean no filter: an empty since and a tail of 0 are both left out of the query.
struct LogsOptions {
    std::string since;
    int tail = 0;
};

// Works without opening the workspace, since it neither compares a hash nor records anything.
Status runScheduleLogs(Invocation& inv, const LogsOptions& o) {
    auto ref = scheduleRef(inv, "logs");
    if (!ref) return fail(ref.error());
    auto client = inv.client();
    if (!client) return fail(client.error());
    api::Query q;
    // Sent as typed; a value such as "7d" is not parsed or checked on this side.
    if (!o.since.empty()) q["since"] = {o.since};
    // A negative number is treated like 0 and sets no limit.
    if (o.tail > 0) q["tail"] = {std::to_string(o.tail)};
    json::Value answer;
    auto r = (*client)->Send(
        {}, {.method = "GET", .path = fmt::format("/schedule/{}/logs", ref->ID), .query = q, .dest = &answer});
    if (!r) return fail(classifyAPIErr(r.error(), "schedule logs " + ref->String()));
    // An answer that is not an object, or has no "data" member, is carried on as a null value and
    // not reported as an error.
    const json::Value* data = answer.is_object() ? json::member(answer, "data") : nullptr;
    json::Value d = data ? *data : json::Value();
    const Output& out = inv.out();
    // JSON output ends here, so the rendered list never follows the envelope.
    if (out.json()) {
        out.envelope("schedule logs", resourceRefOf("schedule", ref->ID), json::toRecord(d));
        return {};
    }
    sync::printExecutionLogs(out.out(), ref->String(), d, useGlyphs());
    return {};
}

// pause and resume: the same write with another verb.
void newScheduleVerbCmd(Command& group, const std::string& verb, const std::string& shortHelp,
                        const std::string& longHelp) {
    // The handler captures the verb by value: the parameter is a reference that is no longer valid
    // when the command runs. Passing true marks the verb as one that changes the record.
    addCommand(group,
               {.use = verb + " <schedule:id>",
                .shortHelp = shortHelp,
                .longHelp = longHelp,
                .minArgs = 1,
                .maxArgs = 1,
                .writesWorkspace = true},
               [verb](Invocation& inv) { return runScheduleVerb(inv, verb, true); });
}

}  // namespace

void registerScheduleCommands(Command& root) {
    Command& group = addCommand(root, {.use = "schedule",
                                       .shortHelp = "Schedule operations: run, pause, resume, logs",
                                       .longHelp = kScheduleLongHelp});
    // Marked as writing to the workspace although it leaves the schedule's record alone, because a
    // successful run still appends to the sync log. The logs command below carries no such mark.
    addCommand(group,
               {.use = "run <schedule:id>",
                .shortHelp = "Trigger a schedule one-shot",
                .longHelp = kRunLongHelp,
                .minArgs = 1,
                .maxArgs = 1,
                .writesWorkspace = true},
               [](Invocation& inv) { return runScheduleVerb(inv, "run", false); });
    newScheduleVerbCmd(group, "pause", "Pause a schedule (sets ativo=false)", kPauseLongHelp);
    newScheduleVerbCmd(group, "resume", "Resume a schedule (sets ativo=true)", kResumeLongHelp);
    // Shared by the two options that fill it and the handler that reads it. The handler's copy of
    // the pointer keeps the storage alive after registration, and the values are read when the
    // command runs, so the options can be added after the handler is built.
    auto o = std::make_shared<LogsOptions>();
    Command& logs = addCommand(group,
                               {.use = "logs <schedule:id>",
                                .shortHelp = "List recent trigger executions for a schedule",
                                .longHelp = kLogsLongHelp,
                                .minArgs = 1,
                                .maxArgs = 1},
                               [o](Invocation& inv) { return runScheduleLogs(inv, *o); });
    logs.app->addOption("--since", o->since,
                         "filter to entries newer than this (ISO-8601 timestamp or duration suffix like 24h, 7d)");
    logs.app->addOption("--tail", o->tail, "limit to the last N entries (0 = no limit)");
}

}  // namespace kivo::cli
