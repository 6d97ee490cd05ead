// kivo credential: test a credential's connection through its agent, run an
// ad-hoc query, list the source's catalogue, and rebind the credential to
// another agent. Connection secrets that a server or driver message carries
// are masked before anything is shown.
#include <memory>

#include "api/redact.hpp"
#include "cli/client.hpp"
#include "cli/commands.hpp"
#include "cli/invocation.hpp"
#include "cli/output.hpp"
#include "cli/rowstable.hpp"
#include "commands/credential/credential.hpp"
#include "core/exit.hpp"
#include "core/goduration.hpp"
#include "core/number.hpp"
#include "core/text.hpp"
#include "dualdoc/dualdoc.hpp"
#include "kinds/kinds.hpp"
#include "sync/flowtext.hpp"
#include "sync/imperative.hpp"
#include "sync/resource.hpp"
#include "sync/working.hpp"

namespace kivo::cli {

namespace {

using namespace std::chrono_literals;

// Registers the credential subcommands and runs them. Test, query and schema share one path:
// resolve the reference, collect the secrets the workspace knows, build a client that carries
// them, POST to the credential's endpoint and read the answer's "data" member. Transfer goes
// through the sync flow instead, because it also changes what the workspace holds. Failed calls
// pass through redactError, which masks secrets and keeps the exit code. Each command prints
// either a JSON envelope or text for a person, so masking of the test message and the catalogue
// happens before that choice.
constexpr std::chrono::nanoseconds kMaxSourceTimeout = 15min;

const char* const kCredentialLongHelp =
    "Credential operations.\n"
    "\n"
    "  test      ping the source through the agent (host, port and authentication)\n"
    "  query     run an ad-hoc SQL statement against the source\n"
    "  schema    list the schemas, tables and columns visible through the credential\n"
    "  transfer  rebind the credential to another agent\n"
    "\n"
    "Connection secrets that the source's or the server's messages carry are\n"
    "shown as *** in messages, JSON output and --debug traces: the password of a\n"
    "connection URL, password/pwd/secret pairs (with = or :, quoted or not),\n"
    "JSON members holding them, and the credential's own secret values.\n"
    "\n"
    "Examples:\n"
    "  kivo credential test credential:3001\n"
    "  kivo credential schema credential:3001";

// The two words quoted here, "agente" and "timeout", are the ones runCredentialTest looks for
// before it prints its tip, and the status given is the one it returns as ExitNetwork. Change the
// text and the code together.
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

// The limits described to the user live elsewhere: the defaults in QueryOptions, the upper bound
// of the time-out in kMaxSourceTimeout.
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

// A failed server call, classified, with connection secrets masked.
Error classifyCredentialErr(const Error& err, const std::string& context, const std::vector<std::string>& known) {
    // Masking comes last, so that it also covers whatever text the classification adds, the
    // context included.
    return redactError(classifyAPIErr(err, context), known);
}

// The secrets the workspace holds of a credential: what its secret members
// hold in STATE (a server that returned them) and in its WORKING file (a
// password typed in to be pushed). A message that repeats one shows "***".
std::vector<std::string> knownSecrets(Invocation& inv, const kinds::resourceRef& ref) {
    // This is a best effort: each failure below returns what has been gathered so far, possibly
    // nothing, and the command goes on. Masking then relies on the patterns that
    // redactConnectionSecrets finds by itself.
    std::vector<std::string> out;
    auto ws = inv.workspace();
    if (!ws) return out;
    // The STATE entry also gives the path of the WORKING file, so without an entry neither source
    // can be read.
    auto entry = (*ws)->LoadState(ref.Kind, ref.ID);
    if (!entry) return out;
    out = kinds::secretValues(ref.Kind, entry->payload.body);
    // A password edited locally may differ from the one in STATE, so the values of both are kept.
    // A file that is missing or does not parse just adds nothing.
    if (auto bytes = sync::readWorkingFile((*ws)->Root, entry->linkPath); bytes) {
        if (auto doc = dualdoc::ParseBytes(*bytes); doc) {
            for (auto& v : kinds::secretValues(ref.Kind, doc->Body)) out.push_back(std::move(v));
        }
    }
    return out;
}

// The texts of a server's answer with connection secrets masked, each read
// as a message; the rest of it as it came.
json::Value redactTexts(const json::Value& v, const std::vector<std::string>& known) {
    if (v.is_string()) return api::redactConnectionSecrets(v.get<std::string>(), known);
    // Numbers, booleans and null hold no text and come back unchanged; this also ends the
    // recursion.
    if (!v.is_object() && !v.is_array()) return v;
    json::Value out = v;
    // Iterating an object visits its values, so member names are never masked. The copy keeps the
    // answer's shape: {"url": "...", "port": 5432} can change only in "url".
    for (auto& e : out) e = redactTexts(e, known);
    return out;
}

// The --timeout of a source operation; above 15 minutes is a usage error.
Result<std::chrono::nanoseconds> sourceTimeout(const std::string& text) {
    auto d = duration::parse(text);
    if (!d) {
        return fail(newExitf(ExitUsage, "invalid argument \"{}\" for \"--timeout\" flag: {}", text, d.error().text()));
    }
    // The limit itself is allowed: "15m" passes and "15m1s" is a usage error. The message prints
    // the parsed duration, not the text as typed.
    if (*d > kMaxSourceTimeout) {
        return fail(newExitf(ExitUsage, "--timeout maximum is 15m; got {}", duration::format(*d)));
    }
    return d;
}

// The fraction is dropped, not rounded: 90.5 seconds is sent as 90. The client's own time-out is
// computed from the full value instead.
std::int64_t wholeSeconds(std::chrono::nanoseconds d) {
    return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

// The client of a source operation, which masks the credential's known
// secrets in its trace; with a source time-out, it waits for it and half a
// minute more.
Result<api::Client> sourceClient(Invocation& inv, std::optional<std::chrono::nanoseconds> limit,
                                 const std::vector<std::string>& known) {
    ClientNeeds needs;
    // The default 60s makes the client wait 90 seconds, and 15m makes it wait 15 minutes 30.
    // Without the margin the client could give up just as the server reports that the source timed
    // out. With no limit, the client's usual time-out applies.
    if (limit) needs.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(*limit) + 30s;
    auto client = inv.client(needs);
    if (!client) return fail(client.error());
    // The secrets are set on a copy, so the client that the invocation handed out is not changed
    // by this command.
    api::Client c = **client;
    c.knownSecrets = known;
    return c;
}

// Returns a reference into answer, which must therefore outlive it; a temporary must not be
// passed. An answer that is no object, or has no "data", gives a shared null value, so callers
// test the type before they read members.
const json::Value& dataOf(const json::Value& answer) {
    static const json::Value none;
    const json::Value* d = answer.is_object() ? json::member(answer, "data") : nullptr;
    return d ? *d : none;
}

Status runCredentialTest(Invocation& inv) {
    auto ref = inv.ref(inv.arg(0), "credential", "test");
    if (!ref) return fail(ref.error());
    // The secrets are read before the request because the client needs them for its trace; the
    // same list then masks the error or the message.
    std::vector<std::string> known = knownSecrets(inv, *ref);
    auto client = sourceClient(inv, {}, known);
    if (!client) return fail(client.error());
    json::Value answer;
    auto r = client->Send({}, {.method = "POST",
                                  .path = fmt::format("/credential/{}/test", ref->ID),
                                  .body = api::Body(json::Value::object()),
                                  .dest = &answer});
    if (!r) return fail(classifyCredentialErr(r.error(), "test " + ref->String(), known));
    const json::Value& data = dataOf(answer);
    const json::Value* okv = data.is_object() ? json::member(data, "ok") : nullptr;
    // Only a boolean true counts as success. A missing member, a null or the string "true" is
    // reported as not reachable.
    bool ok = okv && okv->is_boolean() && okv->get<bool>();
    // Masked once, ahead of the split, so the JSON and the text output show the same message.
    std::string message =
        api::redactConnectionSecrets(data.is_object() ? json::stringMember(data, "message") : "", known);
    const Output& out = inv.out();
    if (out.json()) {
        json::Record d;
        d["ok"] = ok;
        d["message"] = message;
        out.envelope("credential test", resourceRefOf("credential", ref->ID), d);
        // The envelope has already reported "ok": false, so this error carries only the exit
        // status. A script gets one JSON document and a non-zero status.
        if (!ok) return fail(newSilentExit(ExitNetwork));
        return {};
    }
    if (!ok) {
        out.note("{} {} not reachable: {}\n", ours(glyph("✗", "[!]")), ref->String(), message);
        // The message comes in whatever case the server used, so it is lowered first: "Agente não
        // respondeu" and "Connection Timeout" both bring up the tip.
        std::string lower = sync::lowerText(message);
        if (lower.find("agente") != std::string::npos || lower.find("timeout") != std::string::npos) {
            out.note("        {} tip: try `kivo agent restart agent:<id>` and retest.\n", ours(glyph("↪", "->")));
        }
        return fail(newExitf(ExitNetwork, "credential test failed"));
    }
    // The space belongs to the message, so the line ends cleanly at "reachable." when the server
    // sent none.
    std::string said = message.empty() ? std::string() : " " + message;
    out.print("{} {} reachable.{}\n", ours(glyph("✓", "[ok]")), ref->String(), said);
    return {};
}

// Values used when a flag is not given. The time-out stays text until sourceTimeout parses it, so
// a bad duration and one above the maximum are both reported there as usage errors.
struct QueryOptions {
    std::string sql;
    int limit = 100;
    std::string timeout = "60s";
};

Status runCredentialQuery(Invocation& inv, const QueryOptions& o) {
    auto ref = inv.ref(inv.arg(0), "credential", "query");
    if (!ref) return fail(ref.error());
    // The statement and the time-out are checked before the secrets are read and the client is
    // built, so a usage mistake sends no query.
    if (o.sql.empty()) return fail(newExitf(ExitUsage, "--sql is required"));
    auto timeout = sourceTimeout(o.timeout);
    if (!timeout) return fail(timeout.error());
    // The server receives the time-out in whole seconds, so that it can end the work at the
    // source; the client's longer limit is set separately below.
    json::Value body = {{"sql", o.sql}, {"timeout", wholeSeconds(*timeout)}};
    // Zero or a negative number leaves the member out, so this command then asks for no limit of
    // its own. The default of 100 is sent like any other value.
    if (o.limit > 0) body["limit"] = o.limit;
    std::vector<std::string> known = knownSecrets(inv, *ref);
    auto client = sourceClient(inv, *timeout, known);
    if (!client) return fail(client.error());
    json::Value answer;
    auto r = client->Send({}, {.method = "POST",
                                  .path = fmt::format("/credential/{}/query", ref->ID),
                                  .body = api::Body(body),
                                  .dest = &answer});
    if (!r) return fail(classifyCredentialErr(r.error(), "query " + ref->String(), known));
    const json::Value& data = dataOf(answer);
    const json::Value* rowsPtr = data.is_object() ? json::member(data, "rows") : nullptr;
    // Missing rows become null here, and both output forms receive that null.
    json::Value rows = rowsPtr ? *rowsPtr : json::Value();
    const json::Value* totalPtr = data.is_object() ? json::member(data, "total_rows") : nullptr;
    // The count's whole part; one no int64 holds stays as given.
    json::Value total = 0;
    if (totalPtr && totalPtr->is_number()) {
        auto whole = number::wholeInt64(*totalPtr);
        // A count that arrives as 42.0 is shown as 42.
        total = whole ? json::Value(*whole) : *totalPtr;
    }
    const Output& out = inv.out();
    if (out.json()) {
        json::Record d;
        d["rows"] = json::toRecord(rows);
        d["count"] = json::toRecord(total);
        out.envelope("credential query", resourceRefOf("credential", ref->ID), d);
        return {};
    }
    // The number in the heading is the server's total, not a count of the rows below it, so the
    // two can differ, for example when --limit cuts the result.
    out.print("Rows ({}):\n", json::write(total));
    out.text(renderRowsTable(rows));
    return {};
}

// An empty schema means the whole structure the credential's user can see.
struct SchemaOptions {
    std::string schema;
    std::string timeout = "60s";
};

Status runCredentialSchema(Invocation& inv, const SchemaOptions& o) {
    auto ref = inv.ref(inv.arg(0), "credential", "schema");
    if (!ref) return fail(ref.error());
    auto timeout = sourceTimeout(o.timeout);
    if (!timeout) return fail(timeout.error());
    json::Value body = {{"timeout", wholeSeconds(*timeout)}};
    // The member is sent only when a schema was named; its absence asks for everything, which an
    // empty string might not.
    if (!o.schema.empty()) body["schema"] = o.schema;
    std::vector<std::string> known = knownSecrets(inv, *ref);
    auto client = sourceClient(inv, *timeout, known);
    if (!client) return fail(client.error());
    json::Value answer;
    auto r = client->Send({}, {.method = "POST",
                                  .path = fmt::format("/credential/{}/schema", ref->ID),
                                  .body = api::Body(body),
                                  .dest = &answer});
    if (!r) return fail(classifyCredentialErr(r.error(), "schema " + ref->String(), known));
    // A catalogue's texts may carry the source's address, password and all.
    json::Value data = redactTexts(dataOf(answer), known);
    const Output& out = inv.out();
    if (out.json()) {
        out.envelope("credential schema", resourceRefOf("credential", ref->ID), json::toRecord(data));
        return {};
    }
    // The compact JSON holds no line break; what the JSON writer leaves as it
    // is (C1 controls, bidi marks) is escaped on the way to the terminal.
    out.print("Schema for {}:\n{}\n", ref->String(), json::write(data));
    return {};
}

Status runCredentialTransfer(Invocation& inv, std::int64_t toAgent) {
    auto ref = inv.ref(inv.arg(0), "credential", "transfer");
    if (!ref) return fail(ref.error());
    // The option starts at 0, so this one test covers a missing flag as well as zero and negative
    // ids.
    if (toAgent <= 0) return fail(newExitf(ExitUsage, "--to-agent is required (positive integer)"));
    auto ws = inv.workspace();
    if (!ws) return fail(ws.error());
    // The flow receives the workspace and a client factory rather than a ready client. With
    // requireState set, the credential needs a STATE entry; for one never pulled, the transfer is
    // refused.
    auto result = sync::runFlowImperativeData({}, **ws, inv.ClientFactory(),
                                              {.kind = "credential",
                                               .id = ref->ID,
                                               .verb = "transfer",
                                               .path = fmt::format("/credential/{}/transfer", ref->ID),
                                               .body = {{"agentId", toAgent}},
                                               .requireState = true},
                                              inv.out().err());
    // The secrets are read only on failure, as a success prints none of the server's error text.
    // The error is masked but not classified again here.
    if (!result) return fail(redactError(result.error(), knownSecrets(inv, *ref)));
    inv.out().imperativeSuccess(*result);
    return {};
}

}  // namespace

// Masks an error's text and keeps its exit code, so scripts see the same status with or without a
// secret in the message.
Error redactError(const Error& err, const std::vector<std::string>& known) {
    std::string text = err.text();
    std::string masked = api::redactConnectionSecrets(text, known);
    // With nothing to mask, the original error is returned whole. Otherwise a new one is built
    // from the masked text alone, so that the unmasked text does not travel on inside it.
    if (masked == text) return err;
    return newExit(exitCodeOf(err), Error(masked));
}

void registerCredentialCommands(Command& root) {
    // Each subcommand below accepts exactly one argument, which is what lets the run functions
    // read inv.arg(0) without a check.
    Command& group = addCommand(root, {.use = "credential",
                                       .shortHelp = "Credential operations: test, query, schema, transfer",
                                       .longHelp = kCredentialLongHelp});
    addCommand(group,
               {.use = "test <credential:id>",
                .shortHelp = "Test connectivity to the source via its agent",
                .longHelp = kTestLongHelp,
                .minArgs = 1,
                .maxArgs = 1},
               [](Invocation& inv) { return runCredentialTest(inv); });

    // Shared with the callback, because parsing fills the options after this function has
    // returned; a local variable would be gone by then.
    auto q = std::make_shared<QueryOptions>();
    Command& query = addCommand(group,
                                {.use = "query <credential:id>",
                                 .shortHelp = "Run an ad-hoc SQL query against the source",
                                 .longHelp = kQueryLongHelp,
                                 .minArgs = 1,
                                 .maxArgs = 1},
                                [q](Invocation& inv) { return runCredentialQuery(inv, *q); });
    query.app->addOption("--sql", q->sql, "SQL statement to execute (required)");
    query.app->addOption("--limit", q->limit, "maximum rows returned (default 100)");
    // The option is plain text to the parser; "duration" is the type name attached to it, and the
    // value is checked only when the command runs.
    query.app->addOption("--timeout", q->timeout,
                          "max time before the query is cancelled at the source (default 60s, max 15m)")
        ->typeName("duration");

    // A separate object from the query's, so the --timeout of one subcommand never affects the
    // other.
    auto s = std::make_shared<SchemaOptions>();
    Command& schema =
        addCommand(group,
                   {.use = "schema <credential:id>",
                    .shortHelp = "List schemas / tables / columns visible through this credential",
                    .longHelp = kSchemaLongHelp,
                    .minArgs = 1,
                    .maxArgs = 1},
                   [s](Invocation& inv) { return runCredentialSchema(inv, *s); });
    schema.app->addOption("--schema", s->schema,
                           "narrow introspection to a specific source schema (e.g. public, dbo)");
    schema.app->addOption("--timeout", s->timeout,
                           "max time before the schema introspection is cancelled at the source (default 60s, max "
                           "15m)")
        ->typeName("duration");

    // Starts at 0, which is no valid agent id, so runCredentialTransfer can tell that the flag was
    // not given.
    auto agent = std::make_shared<std::int64_t>(0);
    // The only subcommand here marked writesWorkspace: the others read the workspace for secrets
    // at most, while a transfer also refreshes the local copy of the credential.
    Command& transfer =
        addCommand(group,
                   {.use = "transfer <credential:id>",
                    .shortHelp = "Rebind the credential to a different agent",
                    .longHelp = kTransferLongHelp,
                    .minArgs = 1,
                    .maxArgs = 1,
                    .writesWorkspace = true},
                   [agent](Invocation& inv) { return runCredentialTransfer(inv, *agent); });
    transfer.app->addOption("--to-agent", *agent, "destination agent id (required)");
}

}  // namespace kivo::cli
