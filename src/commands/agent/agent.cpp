// kivo agent: the command group of agent operations, and link, restart and
// migrate.
#include "commands/agent/agent.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "cli/client.hpp"
#include "cli/commands.hpp"
#include "cli/invocation.hpp"
#include "cli/output.hpp"
#include "core/exit.hpp"
#include "core/text.hpp"
#include "sync/imperative.hpp"
#include "sync/store.hpp"
#include "sync/syncrecord.hpp"

namespace kivo::cli {

namespace {

const char* const kAgentLongHelp =
    "Agent management & investigation.\n"
    "\n"
    "  link      link an external agent to this tenant via its join token\n"
    "  restart   force a remote agent to restart (fixes a stale connection pool)\n"
    "  migrate   move flows (and optionally credentials) to another agent at once\n"
    "  events    list the agent's problem schedule-events (missed/late/error/crashed)\n"
    "\n"
    "Examples:\n"
    "  kivo agent health agent:61\n"
    "  kivo agent events agent:61";

const char* const kLinkLongHelp =
    "Link an external agent to this tenant via its join token.\n"
    "\n"
    "The agent must already be running with the join token printed by its\n"
    "install script; the server matches the token at the agent's next\n"
    "heartbeat. The agent is then written to STATE and WORKING like any new\n"
    "resource.\n"
    "\n"
    "Examples:\n"
    "  kivo agent link --token 3f9c...e1 --name agente-filial";

const char* const kRestartLongHelp =
    "Force a remote agent to restart.\n"
    "\n"
    "The standard fix when the agent's connection pool is stale and flow runs\n"
    "or credential tests fail (\"agente não respondeu\", timeouts). The command\n"
    "waits up to about 90 s for the agent to acknowledge the restart.\n"
    "\n"
    "Examples:\n"
    "  kivo agent restart agent:61";

const char* const kMigrateLongHelp =
    "Bulk-rebind flows and credentials to another agent.\n"
    "\n"
    "Calls POST /agent/migrate to reassign the given flows (and optionally\n"
    "credentials) to the destination agent in one request. Ids are given as\n"
    "comma-separated positive integers (e.g. 48241,48242).\n"
    "\n"
    "Always asks for confirmation unless --force or --no-input is set.\n"
    "\n"
    "Examples:\n"
    "  kivo agent migrate --flows 48241,48242 --to-agent 62\n"
    "  kivo agent migrate --flows 48241 --credentials 3001 --to-agent 62 --force";

// Header text handed to fetchAndStoreOne for the newly linked agent; the other resources refreshed
// by runAgentLink do not get it.
const char* const kLinkComment =
    "# Resource created by `kivo agent link --token ...`. Edit `tokenId` on flows/credentials to assign work to "
    "this agent.\n";

struct LinkOptions {
    std::string token;
    std::string name;
};

// The creation of a linked agent, stored and reported as `new` stores and
// reports a created resource.
Status runAgentLink(Invocation& inv, const LinkOptions& o) {
    if (o.token.empty()) return fail(newExitf(ExitUsage, "--token is required"));
    auto ws = inv.workspace();
    if (!ws) return fail(ws.error());
    auto client = inv.client();
    if (!client) return fail(client.error());

    json::Value body = {{"token", o.token}};
    if (!o.name.empty()) body["nome"] = o.name;
    auto answer = sync::sendWrite({}, **client,
                                  {.request = {.method = "POST", .path = "/agent", .body = api::Body(body)},
                                   .what = "create agent",
                                   .notConfirmed = [](int) { return errorf("create agent: server returned no mutation envelope"); }});
    if (!answer) return fail(answer.error());
    const api::MutationResponse& m = **answer;
    std::int64_t id = sync::createdID(m);
    if (id == 0) return fail(errorf("create agent: could not determine new id from server response"));

    auto entry = sync::fetchAndStoreOne({}, **client, **ws, "agent", id, kLinkComment);
    if (!entry) return fail(entry.error());
    for (const auto& a : m.affected) {
        if ((a.kind == "agent" && a.id == id) || !sync::isKnownKind(a.kind)) continue;
        if (auto st = sync::fetchAndStoreOne({}, **client, **ws, a.kind, a.id, ""); !st) {
            inv.out().note("warning: could not refresh {}:{} after create: {}\n", a.kind, a.id, st.error().text());
        }
    }
    resourceOutputRef created{"agent", id, entry->linkPath};
    imperativeOutput out{.command = "new agent", .status = "success", .exitCode = 0, .resource = created};
    out.created = {created};
    inv.out().imperative(out);
    sync::appendSyncLog(**ws, {.operation = "new",
                               .kind = "agent",
                               .id = id,
                               .path = entry->linkPath,
                               .hashAfter = entry->hash,
                               .resultStatus = "ok"});
    return {};
}

// Resolves the first argument to an agent reference, posts an empty JSON object to that agent's
// restart path and reports success once the server has acknowledged it.
Status runAgentRestart(Invocation& inv) {
    auto ref = inv.ref(inv.arg(0), "agent", "restart");
    if (!ref) return fail(ref.error());
    // The wait promised in kRestartLongHelp, about 90 s, comes from this timeout; change the two
    // together.
    auto client = inv.client({.timeout = std::chrono::seconds(90)});
    if (!client) return fail(client.error());
    // Restart answers with an acknowledgement, not a write answer.
    auto sent = sync::sendWrite({}, **client,
                                {.request = {.method = "POST",
                                             .path = fmt::format("/agent/{}/restart", ref->ID),
                                             .body = api::Body(json::Value::object())},
                                 .what = "restart " + ref->String(),
                                 .acknowledgementConfirms = true});
    if (!sent) return fail(sent.error());
    imperativeOutput out{.command = "agent restart",
                         .status = "success",
                         .exitCode = 0,
                         .resource = resourceRefOf("agent", ref->ID)};
    inv.out().imperative(out);
    // The workspace is needed here only for the log. If none is found, the entry is skipped and
    // the command still succeeds, since the restart has already been acknowledged.
    if (auto ws = inv.workspace()) {
        sync::appendSyncLog(**ws, {.operation = "restart", .kind = "agent", .id = ref->ID, .resultStatus = "ok"});
    }
    return {};
}

struct MigrateOptions {
    std::string flows;
    std::string credentials;
    std::int64_t toAgent = 0;
    bool force = false;
};

// An empty list becomes JSON null rather than []. runAgentMigrate leaves empty lists out of the
// request, so the null shows up only in the details of its report.
json::Value idArray(const std::vector<std::int64_t>& ids) {
    if (ids.empty()) return nullptr;
    json::Value a = json::Value::array();
    for (auto id : ids) a.push_back(id);
    return a;
}

Status runAgentMigrate(Invocation& inv, const MigrateOptions& o) {
    if (o.toAgent <= 0) return fail(newExitf(ExitUsage, "--to-agent is required (positive integer)"));
    auto flows = parseIDList(o.flows);
    if (!flows) return fail(newExitf(ExitUsage, "--flows: {}", flows.error().text()));
    auto credentials = parseIDList(o.credentials);
    if (!credentials) return fail(newExitf(ExitUsage, "--credentials: {}", credentials.error().text()));
    if (flows->empty() && credentials->empty()) {
        return fail(newExitf(ExitUsage, "supply at least one of --flows or --credentials"));
    }
    if (!o.force && !inv.globals().noInput) {
        std::string what = fmt::format("{} flow(s)", flows->size());
        if (!credentials->empty()) what += fmt::format(", {} credential(s)", credentials->size());
        auto yes = inv.confirm(
            fmt::format("About to MIGRATE {} to agent:{}. Type 'yes' to confirm: ", what, o.toAgent), "--force");
        if (!yes) return fail(yes.error());
        if (!*yes) {
            inv.out().noteText("aborted\n");
            return {};
        }
    }
    auto client = inv.client();
    if (!client) return fail(client.error());
    json::Value body = {{"agentId", o.toAgent}};
    if (!flows->empty()) body["flows"] = idArray(*flows);
    if (!credentials->empty()) body["credentials"] = idArray(*credentials);
    auto sent = sync::sendWrite({}, **client,
                                {.request = {.method = "POST", .path = "/agent/migrate", .body = api::Body(body)},
                                 .what = "agent migrate",
                                 .acknowledgementConfirms = true});
    if (!sent) return fail(sent.error());
    imperativeOutput out{.command = "agent migrate", .status = "success", .exitCode = 0};
    out.details = {{"to_agent", o.toAgent}, {"flows", idArray(*flows)}, {"credentials", idArray(*credentials)}};
    inv.out().imperative(out);
    return {};
}

}  // namespace

// Splits at commas, skips blank parts and stops at the first bad one, so a caller gets the whole
// list or an error, not part of it. For "48241, ,48242x" the parts are "48241", a blank that is
// skipped, and "48242x", whose five leading digits are read, giving 48241 and 48242.
Result<std::vector<std::int64_t>> parseIDList(const std::string& textIn) {
    std::vector<std::int64_t> ids;
    std::string all = text::trimSpace(textIn);
    if (all.empty()) return ids;
    for (const auto& raw : text::split(all, ',')) {
        std::string part = text::trimSpace(raw);
        if (part.empty()) continue;
        // The number is read from the start of the part; what follows is ignored.
        size_t digits = 0;
        // True for either sign, '+' included; its one use is to make the digit scan start after
        // the sign.
        bool negative = part[0] == '-' || part[0] == '+';
        size_t start = negative ? 1 : 0;
        while (start + digits < part.size() && part[start + digits] >= '0' && part[start + digits] <= '9') ++digits;
        std::optional<std::int64_t> n;
        // Text without digits, such as "abc", leaves n empty. The check below turns that, zero and
        // negatives such as "-5" into the same error.
        if (digits > 0) n = text::parseInt64(part.substr(0, start + digits));
        if (!n || *n <= 0) return fail(errorf("invalid id {} (need positive integer)", text::quote(part)));
        ids.push_back(*n);
    }
    return ids;
}

void registerAgentLinkCommand(Command& agent) {
    auto o = std::make_shared<LinkOptions>();
    Command& c = addCommand(agent,
                            {.use = "link",
                             .shortHelp = "Link an external agent to this tenant via its token",
                             .longHelp = kLinkLongHelp,
                             .writesWorkspace = true},
                            [o](Invocation& inv) { return runAgentLink(inv, *o); });
    c.app->addOption("--token", o->token, "agent join token from the install script (required)");
    c.app->addOption("--name", o->name, "human-readable label for the agent (optional)");
}

// Exactly one argument is accepted, which is what lets runAgentRestart read argument 0 without
// checking that it exists.
void registerAgentRestartCommand(Command& agent) {
    addCommand(agent,
               {.use = "restart <agent:id>",
                .shortHelp = "Force a remote agent to restart",
                .longHelp = kRestartLongHelp,
                .minArgs = 1,
                .maxArgs = 1,
                .writesWorkspace = true},
               [](Invocation& inv) { return runAgentRestart(inv); });
}

void registerAgentMigrateCommand(Command& agent) {
    auto o = std::make_shared<MigrateOptions>();
    Command& c = addCommand(agent,
                            {.use = "migrate",
                             .shortHelp = "Bulk-rebind flows and credentials to another agent",
                             .longHelp = kMigrateLongHelp},
                            [o](Invocation& inv) { return runAgentMigrate(inv, *o); });
    c.app->addOption("--flows", o->flows, "comma-separated flow ids to migrate (e.g. 48241,48242)");
    c.app->addOption("--credentials", o->credentials,
                      "comma-separated credential ids to migrate alongside (optional)");
    c.app->addOption("--to-agent", o->toAgent, "destination agent id (required)");
    c.app->addFlag("--force", o->force, "skip confirmation prompt");
}

// The group gets no run function of its own; each subcommand attaches itself to the agent command
// created here, so that has to come first.
void registerAgentCommands(Command& root) {
    Command& agent = addCommand(root, {.use = "agent",
                                       .shortHelp = "Agent management & investigation: link, restart, migrate, events, "
                                                    "health",
                                       .longHelp = kAgentLongHelp});
    registerAgentLinkCommand(agent);
    registerAgentRestartCommand(agent);
    registerAgentMigrateCommand(agent);
    registerAgentEventsCommand(agent);
    registerAgentHealthCommand(agent);
}

}  // namespace kivo::cli
