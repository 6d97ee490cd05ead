// kivo credential: test a credential's connection through its agent, run an
// ad-hoc query, list the source's catalogue, and rebind the credential to
// another agent. Connection secrets that a server or driver message carries
// are masked before anything is shown.
#include <memory>

#include "api/redact.hpp"
#include "cli/client.hpp"
#include "cli/commands.hpp"
#include "cli/output.hpp"
#include "cli/rowstable.hpp"
#include "cli/workspace_find.hpp"
#include "commands/credential/credential.hpp"
#include "core/exit.hpp"
#include "core/goduration.hpp"
#include "sync/flowtext.hpp"
#include "sync/imperative.hpp"
#include "sync/resource.hpp"

namespace kivo::cli {

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::nanoseconds kMaxSourceTimeout = 15min;

const char* const kCredentialLongHelp =
    "Credential operations.\n"
    "\n"
    "  test      ping the source through the agent (host, port and authentication)\n"
    "  query     run an ad-hoc SQL statement against the source\n"
    "  schema    list the schemas, tables and columns visible through the credential\n"
    "  transfer  rebind the credential to another agent\n"
    "\n"
    "Connection secrets that the source's or the server's messages carry (the\n"
    "password of a connection URL, PWD=/password= pairs) are shown as *** in\n"
    "messages and --debug traces.";

const char* const kTestLongHelp =
    "Test connectivity to the source via its agent.\n"
    "\n"
    "The agent bound to the credential performs the driver-specific handshake\n"
    "(host, port, authentication). A failure exits with status 7 and a hint.\n"
    "An error that mentions \"agente não respondeu\" or \"timeout\" usually means\n"
    "the agent's connection pool is stale: run `kivo agent restart agent:<id>`\n"
    "and test again.\n"
    "\n"
    "Examples:\n"
    "  kivo credential test credential:3001";

const char* const kQueryLongHelp =
    "Run an ad-hoc SQL query against the source.\n"
    "\n"
    "The agent runs the statement against the source and returns the rows.\n"
    "Some users saw schema-qualified table names (public.pedidos) return no rows\n"
    "where the unqualified name returns data on the same credential: an\n"
    "unexpected empty result is worth retrying without the schema prefix.\n"
    "\n"
    "Examples:\n"
    "  kivo credential query credential:3001 --sql \"SELECT * FROM pedidos\" --limit 20\n"
    "  kivo credential query credential:3001 --sql \"SELECT count(*) FROM itens\" --timeout 5m";

const char* const kSchemaLongHelp =
    "List schemas / tables / columns visible through this credential.\n"
    "\n"
    "Without --schema the whole structure visible to the credential's user is\n"
    "returned; --schema narrows it to one source schema, which is faster for\n"
    "large catalogues.\n"
    "\n"
    "Examples:\n"
    "  kivo credential schema credential:3001\n"
    "  kivo credential schema credential:3001 --schema public --format json";

const char* const kTransferLongHelp =
    "Rebind the credential to a different agent.\n"
    "\n"
    "The new agent must reach the source from its own network: verify with\n"
    "`kivo credential test` afterwards. This is the operational equivalent of\n"
    "editing tokenId in the credential's YAML and pushing; the request carries\n"
    "If-Match with the STATE hash and the credential is refreshed locally.\n"
    "\n"
    "Examples:\n"
    "  kivo credential transfer credential:3001 --to-agent 62";

Result<sync::resourceRef> parseCredentialArg(const std::string& arg, const std::string& what) {
    auto ref = sync::parseResourceArg(arg);
    if (!ref) return fail(newExit(ExitUsage, ref.error()));
    if (ref->Kind != "credential") {
        return fail(newExitf(ExitUsage, "{} is only valid for credentials; got {}", what, ref->Kind));
    }
    return ref;
}

// A failed server call, classified, with connection secrets masked.
Error classifyCredentialErr(const Error& err, const std::string& context) {
    return redactError(classifyAPIErr(err, context));
}

// The --timeout of a source operation; above 15 minutes is a usage error.
Result<std::chrono::nanoseconds> sourceTimeout(const std::string& text) {
    auto d = duration::parse(text);
    if (!d) {
        return fail(newExitf(ExitUsage, "invalid argument \"{}\" for \"--timeout\" flag: {}", text, d.error().text()));
    }
    if (*d > kMaxSourceTimeout) {
        return fail(newExitf(ExitUsage, "--timeout maximum is 15m; got {}", duration::format(*d)));
    }
    return d;
}

std::int64_t wholeSeconds(std::chrono::nanoseconds d) {
    return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

Result<api::Client> clientFor(std::chrono::nanoseconds sourceTimeout) {
    return serverAPIClientWithTimeout(std::chrono::duration_cast<std::chrono::milliseconds>(sourceTimeout) + 30s);
}

const json::Value& dataOf(const json::Value& answer) {
    static const json::Value none;
    const json::Value* d = answer.is_object() ? json::member(answer, "data") : nullptr;
    return d ? *d : none;
}

Status runCredentialTest(const std::string& arg) {
    auto ref = parseCredentialArg(arg, "test");
    if (!ref) return fail(ref.error());
    auto client = serverAPIClient();
    if (!client) return fail(client.error());
    json::Value answer;
    auto r = client->Do({}, "POST", fmt::format("/credential/{}/test", ref->ID), {},
                        api::Body(json::Value::object()), {}, &answer);
    if (!r) return fail(classifyCredentialErr(r.error(), "test " + ref->String()));
    const json::Value& data = dataOf(answer);
    const json::Value* okv = data.is_object() ? json::member(data, "ok") : nullptr;
    bool ok = okv && okv->is_boolean() && okv->get<bool>();
    std::string message = api::redactConnectionSecrets(data.is_object() ? json::stringMember(data, "message") : "");
    if (asJSON()) {
        json::Record d;
        d["ok"] = ok;
        d["message"] = message;
        emitJSONEnvelope("credential test", resourceRefOf("credential", ref->ID), d);
        if (!ok) return fail(newSilentExit(ExitNetwork));
        return {};
    }
    if (!ok) {
        std::string line = fmt::format("{} {} not reachable: {}\n", glyph("✗", "[!]"), ref->String(), message);
        std::string lower = sync::lowerText(message);
        if (lower.find("agente") != std::string::npos || lower.find("timeout") != std::string::npos) {
            line += "        " + glyph("↪", "->") + " tip: try `kivo agent restart agent:<id>` and retest.\n";
        }
        std::fputs(line.c_str(), stderr);
        return fail(newExitf(ExitNetwork, "credential test failed"));
    }
    std::string line = fmt::format("{} {} reachable.", glyph("✓", "[ok]"), ref->String());
    if (!message.empty()) line += " " + message;
    line += "\n";
    std::fputs(line.c_str(), stdout);
    return {};
}

struct queryOptions {
    std::string sql;
    int limit = 100;
    std::string timeout = "60s";
};

Status runCredentialQuery(const std::string& arg, const queryOptions& o) {
    auto ref = parseCredentialArg(arg, "query");
    if (!ref) return fail(ref.error());
    if (o.sql.empty()) return fail(newExitf(ExitUsage, "--sql is required"));
    auto timeout = sourceTimeout(o.timeout);
    if (!timeout) return fail(timeout.error());
    json::Value body = {{"sql", o.sql}, {"timeout", wholeSeconds(*timeout)}};
    if (o.limit > 0) body["limit"] = o.limit;
    auto client = clientFor(*timeout);
    if (!client) return fail(client.error());
    json::Value answer;
    auto r = client->Do({}, "POST", fmt::format("/credential/{}/query", ref->ID), {}, api::Body(body), {}, &answer);
    if (!r) return fail(classifyCredentialErr(r.error(), "query " + ref->String()));
    const json::Value& data = dataOf(answer);
    const json::Value* rowsPtr = data.is_object() ? json::member(data, "rows") : nullptr;
    json::Value rows = rowsPtr ? *rowsPtr : json::Value();
    const json::Value* totalPtr = data.is_object() ? json::member(data, "total_rows") : nullptr;
    std::int64_t total = totalPtr && totalPtr->is_number() ? totalPtr->get<std::int64_t>() : 0;
    if (asJSON()) {
        json::Record d;
        d["rows"] = json::toRecord(rows);
        d["count"] = total;
        emitJSONEnvelope("credential query", resourceRefOf("credential", ref->ID), d);
        return {};
    }
    std::string head = fmt::format("Rows ({}):\n", total);
    std::fputs(head.c_str(), stdout);
    printRowsTable(stdout, rows);
    return {};
}

struct schemaOptions {
    std::string schema;
    std::string timeout = "60s";
};

Status runCredentialSchema(const std::string& arg, const schemaOptions& o) {
    auto ref = parseCredentialArg(arg, "schema");
    if (!ref) return fail(ref.error());
    auto timeout = sourceTimeout(o.timeout);
    if (!timeout) return fail(timeout.error());
    json::Value body = {{"timeout", wholeSeconds(*timeout)}};
    if (!o.schema.empty()) body["schema"] = o.schema;
    auto client = clientFor(*timeout);
    if (!client) return fail(client.error());
    json::Value answer;
    auto r = client->Do({}, "POST", fmt::format("/credential/{}/schema", ref->ID), {}, api::Body(body), {}, &answer);
    if (!r) return fail(classifyCredentialErr(r.error(), "schema " + ref->String()));
    const json::Value& data = dataOf(answer);
    if (asJSON()) {
        emitJSONEnvelope("credential schema", resourceRefOf("credential", ref->ID), json::toRecord(data));
        return {};
    }
    std::string out = fmt::format("Schema for {}:\n{}\n", ref->String(), json::write(data));
    std::fputs(out.c_str(), stdout);
    return {};
}


Status runCredentialTransfer(const std::string& arg, std::int64_t toAgent) {
    auto ref = parseCredentialArg(arg, "transfer");
    if (!ref) return fail(ref.error());
    if (toAgent <= 0) return fail(newExitf(ExitUsage, "--to-agent is required (positive integer)"));
    auto root = findWorkspace();
    if (!root) return fail(root.error());
    auto result = sync::runFlowImperativeData({}, workspace::Open(*root), [] { return serverAPIClient(); },
                                              {.kind = "credential",
                                               .id = ref->ID,
                                               .verb = "transfer",
                                               .path = fmt::format("/credential/{}/transfer", ref->ID),
                                               .body = {{"agentId", toAgent}},
                                               .requireState = true});
    if (!result) return fail(redactError(result.error()));
    emitImperativeSuccess(*result);
    return {};
}

}  // namespace

Error redactError(const Error& err) {
    std::string text = err.text();
    std::string masked = api::redactConnectionSecrets(text);
    if (masked == text) return err;
    return newExit(exitCodeOf(err), Error(masked));
}

void registerCredentialCommands(Command& root) {
    Command& group = addCommand(root, {.use = "credential",
                                       .shortHelp = "Credential operations: test, query, schema, transfer",
                                       .longHelp = kCredentialLongHelp});
    addCommand(group,
               {.use = "test <credential:id>",
                .shortHelp = "Test connectivity to the source via its agent",
                .longHelp = kTestLongHelp,
                .minArgs = 1,
                .maxArgs = 1},
               [](const std::vector<std::string>& args) { return runCredentialTest(args[0]); });

    auto q = std::make_shared<queryOptions>();
    Command& query = addCommand(group,
                                {.use = "query <credential:id>",
                                 .shortHelp = "Run an ad-hoc SQL query against the source",
                                 .longHelp = kQueryLongHelp,
                                 .minArgs = 1,
                                 .maxArgs = 1},
                                [q](const std::vector<std::string>& args) { return runCredentialQuery(args[0], *q); });
    query.app->add_option("--sql", q->sql, "SQL statement to execute (required)");
    query.app->add_option("--limit", q->limit, "maximum rows returned (default 100)");
    query.app->add_option("--timeout", q->timeout,
                          "max time before the query is cancelled at the source (default 60s, max 15m)")
        ->type_name("duration");

    auto s = std::make_shared<schemaOptions>();
    Command& schema =
        addCommand(group,
                   {.use = "schema <credential:id>",
                    .shortHelp = "List schemas / tables / columns visible through this credential",
                    .longHelp = kSchemaLongHelp,
                    .minArgs = 1,
                    .maxArgs = 1},
                   [s](const std::vector<std::string>& args) { return runCredentialSchema(args[0], *s); });
    schema.app->add_option("--schema", s->schema,
                           "narrow introspection to a specific source schema (e.g. public, dbo)");
    schema.app->add_option("--timeout", s->timeout,
                           "max time before the schema introspection is cancelled at the source (default 60s, max "
                           "15m)")
        ->type_name("duration");

    auto agent = std::make_shared<std::int64_t>(0);
    Command& transfer =
        addCommand(group,
                   {.use = "transfer <credential:id>",
                    .shortHelp = "Rebind the credential to a different agent",
                    .longHelp = kTransferLongHelp,
                    .minArgs = 1,
                    .maxArgs = 1,
                    .writesWorkspace = true},
                   [agent](const std::vector<std::string>& args) { return runCredentialTransfer(args[0], *agent); });
    transfer.app->add_option("--to-agent", *agent, "destination agent id (required)");
}

}  // namespace kivo::cli
