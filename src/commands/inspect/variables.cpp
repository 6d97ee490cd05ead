// kivo variables: the tenant's variables, listed and read from the workspace
// or the server, and changed on the server one key at a time.
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>

#include "api/classify.hpp"
#include "canonical/canonical.hpp"
#include "cli/output.hpp"
#include "cli/varlist.hpp"
#include "commands/inspect/inspect.hpp"
#include "core/exit.hpp"
#include "core/text.hpp"
#include "sync/imperative.hpp"
#include "sync/persist.hpp"
#include "sync/variables.hpp"

namespace kivo::cli {

namespace {

// Implements reading and changing of tenant variables, and registers the subcommands for both. The
// two reading commands go through readVariables, which picks the workspace or the server and hands
// back one view; the listing masks that view, while the single lookup prints the value unmasked.
// The two changing commands only parse their input and supply a callback that edits the JSON body;
// changeVariables runs the callback between the read and the guarded PUT, then refreshes the
// workspace. Nothing is sent when the callback fails, so a callback can refuse a change by
// returning an error.
const char* const kVariablesLongHelp =
    "Tenant variables are key/value pairs that the service hands to flow nodes at\n"
    "run time: a node refers to one as {VAR_NAME} and the value is substituted\n"
    "when the node runs. They hold shared secrets and per-environment settings.\n"
    "\n"
    "  list    list all variables (secret values masked)\n"
    "  get     read one variable by key\n"
    "  set     create or update a variable on the server\n"
    "  unset   remove a variable from the server\n"
    "\n"
    "`kivo list variables` lists them too. The workspace keeps them in\n"
    "variables/tenant.yaml, which can also be edited and pushed.\n"
    "\n"
    "Examples:\n"
    "  kivo variables list\n"
    "  kivo variables set ERP_SCHEMA=public";

const char* const kListLongHelp =
    "List all tenant variables.\n"
    "\n"
    "Reads the local workspace by default (variables/tenant.yaml, local edits\n"
    "included; run `kivo fetch variables` to refresh it) and the live server\n"
    "with --remote.\n"
    "\n"
    "The value of a variable marked secret is shown as *** (text and JSON):\n"
    "a listing is not a request for secrets. `kivo variables get <key>` prints\n"
    "it.\n"
    "\n"
    "Examples:\n"
    "  kivo variables list\n"
    "  kivo variables list --remote --format json";

const char* const kGetLongHelp =
    "Read one variable by key and print its value.\n"
    "\n"
    "Reads the local workspace by default and the live server with --remote.\n"
    "The value is printed as it is, also for a variable marked secret (unlike\n"
    "`kivo variables list`, which masks it).\n"
    "\n"
    "Examples:\n"
    "  kivo variables get ERP_SCHEMA\n"
    "  kivo variables get CRM_API_TOKEN --remote";

const char* const kSetLongHelp =
    "Create or update a tenant variable.\n"
    "\n"
    "The server rewrites the whole variable map on every write (replace\n"
    "semantics); the command reads the current map first and changes only the\n"
    "given key, so the other keys are kept. A variable marked secret stays\n"
    "secret; a new key is created as not secret. variables/tenant.yaml is\n"
    "refreshed afterwards.\n"
    "\n"
    "Multi-line values come on standard input with --from-stdin (trailing line\n"
    "feeds are dropped).\n"
    "\n"
    "Examples:\n"
    "  kivo variables set API_HOST=api.example.com\n"
    "  kivo variables set EMPTY=\n"
    "  kivo variables set CERT_PEM --from-stdin < cert.pem";

const char* const kUnsetLongHelp =
    "Remove a tenant variable from the server. variables/tenant.yaml is\n"
    "refreshed afterwards.\n"
    "\n"
    "Examples:\n"
    "  kivo variables unset ERP_SCHEMA";

// The variables a view reads: the server's document with --remote, else the
// workspace's WORKING file.
Result<sync::VariablesView> readVariables(Invocation& inv, bool remote) {
    // The local path returns before a client is requested, so a plain list or get needs a
    // workspace but no server connection.
    if (!remote) {
        auto ws = inv.workspace();
        if (!ws) return fail(ws.error());
        return sync::variablesFromWorkspace(**ws);
    }
    auto client = inv.client();
    if (!client) return fail(client.error());
    auto cfg = inv.workspaceConfig();
    // A workspace configuration that cannot be loaded is no error here: the tenant falls back to 0
    // and the request still goes out, so --remote does not depend on a readable configuration.
    std::int64_t tenant = cfg ? cfg->tenantId : 0;
    auto doc = sync::readServerVariables({}, **client, tenant);
    if (!doc) return fail(doc.error());
    // Both halves of the view come from the same body, so the map and the list of secret values
    // describe one state of the server.
    return sync::VariablesView{sync::variablesMapFromBody(doc->body), sync::secretValues(doc->body)};
}

Status runVariablesList(Invocation& inv, bool remote) {
    auto view = readVariables(inv, remote);
    if (!view) return fail(view.error());
    // Masking happens here and not in readVariables, because get shares that function and has to
    // see the real value.
    printVariablesMap(inv.out(), sync::maskedVariables(view->vars));
    return {};
}

// Looks the key up by exact match in the whole map, from either source. In text mode one line feed
// is added after the value; set --from-stdin drops trailing line feeds, so a file that ends in
// exactly one comes back the same after a set and a get.
Status runVariablesGet(Invocation& inv, bool remote) {
    const std::string& key = inv.arg(0);
    auto view = readVariables(inv, remote);
    if (!view) return fail(view.error());
    auto it = view->vars.find(key);
    // An unknown key ends with the not-found status. A variable whose value is empty is still
    // found, and prints an empty line in text mode.
    if (it == view->vars.end()) return fail(newExitf(ExitNotFound, "variable {} not set", text::quote(key)));
    if (inv.out().json()) {
        json::Record data;
        data["key"] = key;
        data["value"] = it->second.value;
        inv.out().envelope("variables get", std::nullopt, data);
        return {};
    }
    // The value asked for, as it is: a certificate or a script goes to a file
    // unchanged.
    inv.out().bytes(it->second.value + "\n");
    return {};
}

// One change of the server's variables: read, change, write guarded by the
// version read (a concurrent writer is refused, not overwritten), refresh.
Status changeVariables(Invocation& inv, const std::string& command, const std::string& key,
                       const std::function<Status(json::Value& body)>& change) {
    // The workspace is resolved before any request, since the refresh at the end writes to it:
    // without one the command stops while the server is still untouched.
    auto ws = inv.workspace();
    if (!ws) return fail(ws.error());
    auto cfg = (*ws)->LoadConfig();
    std::int64_t tenant = cfg ? cfg->tenantId : 0;
    auto client = inv.client();
    if (!client) return fail(client.error());
    auto doc = sync::readServerVariables({}, **client, tenant);
    if (!doc) return fail(doc.error());
    // The version must be hashed before change runs, because change edits doc->body in place. A
    // hash taken afterwards would describe the new content, and the If-Match guard would no longer
    // stand for what was read.
    auto version = canonical::Hash(json::Value{{"header", doc->header}, {"body", doc->body}});
    if (!version) return fail(version.error());
    // Secret values are collected both before and after the change. After a secret goes from "old"
    // to "new", an error text could quote either one, so both have to be in the list used for
    // masking.
    std::vector<std::string> secrets = sync::secretValues(doc->body);
    // The callback's error returns ahead of the PUT; this is how unset on a missing key ends
    // without a write.
    if (auto st = change(doc->body); !st) return fail(st.error());
    for (auto& s : sync::secretValues(doc->body)) secrets.push_back(std::move(s));

    // The PUT carries the full body, not only the changed key, since the server replaces the whole
    // map. A header that is not an object is left out of the request, though it still took part in
    // the version hash.
    json::Value write = json::Value::object();
    write["body"] = doc->body;
    if (doc->header.is_object()) write["header"] = doc->header;
    auto put = sync::sendWrite(
        {}, **client,
        {.request = {.method = "PUT", .path = "/variables", .body = api::Body(write), .ifMatch = *version},
         .what = "variables update"});
    // Errors of the write and of the refresh pass through the masking, as they can repeat content
    // that was sent or received.
    if (!put) return fail(sync::maskSecretsIn(put.error(), secrets));

    // Runs only after the PUT has succeeded. If the refresh fails, the command reports that
    // failure although the server has already accepted the change.
    auto stored = sync::fetchAndPersistVariables({}, **client, **ws, tenant, sync::EditedWorking::Keep);
    if (!stored) return fail(sync::maskSecretsIn(stored.error(), secrets));

    imperativeOutput out{.command = command, .status = "success", .exitCode = 0};
    // Only the key is reported; the value stays out of the output because it may be secret.
    out.details = {{"key", key}};
    inv.out().imperative(out);
    return {};
}

struct SetOptions {
    bool fromStdin = false;
};

// Gets key and value from one of two forms, a single key with the value on standard input or a
// single key=value argument, and leaves the write to changeVariables. Usage errors in the
// arguments return before any request is made.
Status runVariablesSet(Invocation& inv, bool fromStdin) {
    const auto& args = inv.args();
    std::string key, value;
    if (fromStdin) {
        if (args.size() != 1) {
            return fail(newExitf(ExitUsage, "with --from-stdin, pass the key as the only positional arg"));
        }
        key = args[0];
        auto input = inv.readInput();
        if (!input) return fail(input.error());
        // Every trailing line feed is removed, not just one: "abc\n\n" becomes "abc". Line feeds
        // inside the value stay, and a carriage return at the end stops the loop and is kept.
        value = std::move(*input);
        while (!value.empty() && value.back() == '\n') value.pop_back();
    } else {
        if (args.size() != 1) {
            return fail(newExitf(ExitUsage, "exactly one <key>=<value> argument is required (or --from-stdin)"));
        }
        // Splits at the first equals sign, so later ones belong to the value: "A=b=c" gives key
        // "A" and value "b=c". "EMPTY=" gives an empty value, which is allowed.
        size_t eq = args[0].find('=');
        if (eq == std::string::npos) return fail(newExitf(ExitUsage, "expected <key>=<value>; got {}", text::quote(args[0])));
        key = args[0].substr(0, eq);
        value = args[0].substr(eq + 1);
    }
    // Covers both forms: "=x" yields an empty key here, and a key of blanks given with
    // --from-stdin is refused as well.
    if (text::isBlank(key)) return fail(newExitf(ExitUsage, "key cannot be empty"));
    return changeVariables(inv, "variables set", key, [&](json::Value& body) -> Status {
        sync::setVariableItem(body, key, value);
        return {};
    });
}

Status runVariablesUnset(Invocation& inv) {
    const std::string& key = inv.arg(0);
    return changeVariables(inv, "variables unset", key, [&](json::Value& body) -> Status {
        // A count of zero means that the key was not in the map just read from the server, so the
        // command fails with the not-found status instead of sending an unchanged map.
        if (sync::removeVariableItems(body, key) == 0) {
            return fail(newExitf(ExitNotFound, "variable {} not set", text::quote(key)));
        }
        return {};
    });
}

}  // namespace

void registerVariablesCommand(Command& root) {
    Command& vars = addCommand(root, {.use = "variables",
                                      .shortHelp = "Tenant variable operations: list, get, set, unset",
                                      .longHelp = kVariablesLongHelp});

    // The flag is bound to this bool by reference and parsed after this function has returned. The
    // handler's copy of the shared pointer keeps the bool alive until then; a local variable would
    // dangle.
    auto listRemote = std::make_shared<bool>(false);
    Command& list = addCommand(vars,
                               {.use = "list", .shortHelp = "List all tenant variables", .longHelp = kListLongHelp,
                                .maxArgs = -1},
                               [listRemote](Invocation& inv) { return runVariablesList(inv, *listRemote); });
    list.app->addFlag("--remote", *listRemote, "query the live server instead of local STATE");

    auto getRemote = std::make_shared<bool>(false);
    Command& get = addCommand(vars,
                              {.use = "get <key>", .shortHelp = "Read one variable by key", .longHelp = kGetLongHelp,
                               .minArgs = 1, .maxArgs = 1},
                              [getRemote](Invocation& inv) { return runVariablesGet(inv, *getRemote); });
    get.app->addFlag("--remote", *getRemote, "query the live server instead of local STATE");

    auto setOpts = std::make_shared<SetOptions>();
    // The argument count is checked again in runVariablesSet, where the message can differ between
    // the key=value form and --from-stdin.
    Command& set = addCommand(vars,
                              {.use = "set <key>=<value>",
                               .shortHelp = "Create or update a tenant variable",
                               .longHelp = kSetLongHelp,
                               .maxArgs = 1,
                               .writesWorkspace = true},
                              [setOpts](Invocation& inv) { return runVariablesSet(inv, setOpts->fromStdin); });
    set.app->addFlag("--from-stdin", setOpts->fromStdin, "read the value from stdin (useful for multi-line content)");

    addCommand(vars,
               {.use = "unset <key>",
                .shortHelp = "Remove a tenant variable",
                .longHelp = kUnsetLongHelp,
                .minArgs = 1,
                .maxArgs = 1,
                .writesWorkspace = true},
               [](Invocation& inv) { return runVariablesUnset(inv); });
}

}  // namespace kivo::cli
