// kivo new: create a resource on the server, read it back, store it in
// STATE, write its WORKING file (opening with a comment that says what to do
// next) and record it in the index and the sync log.
#include "commands/new/new.hpp"

#include <functional>
#include <memory>

#include "canonical/canonical.hpp"
#include "cli/commands.hpp"
#include "cli/errors.hpp"
#include "cli/invocation.hpp"
#include "cli/output.hpp"
#include "core/fsutil.hpp"
#include "core/text.hpp"
#include "sync/imperative.hpp"
#include "sync/persist.hpp"
#include "sync/resource.hpp"
#include "sync/serverdoc.hpp"
#include "sync/store.hpp"
#include "sync/syncrecord.hpp"
#include "sync/working.hpp"

namespace kivo::cli {

using namespace sync;

// Creates resources on the server and brings them into the workspace. registerNewCommand binds
// each subcommand's options to shared storage; when the command runs, addNewSubcommand builds a
// CreateRequest from them and hands it to runCreate. That sends the POST, takes the new id from
// the answer, and uses it to fetch and store the resource, since the server's copy is what the
// workspace keeps. Only then are other affected resources refreshed, the result printed and the
// sync log extended. An error in the request, the POST or the read-back ends the run before the
// output and the log entry.
Status runCreate(Invocation& inv, api::Context ctx, const CreateRequest& req) {
    // Workspace and client are both obtained before the POST, so a run outside a workspace or
    // without a usable client fails with nothing created on the server.
    auto opened = inv.workspace();
    if (!opened) return fail(opened.error());
    const workspace::Workspace& ws = **opened;
    auto client = inv.client();
    if (!client) return fail(client.error());

    // The notConfirmed callback below holds this string by reference, so it has to outlive the
    // sendWrite call.
    std::string what = "create " + req.kind;
    auto answer = sendWrite(ctx, **client,
                            {.request = {.method = "POST", .path = req.path, .body = api::Body(req.body)},
                             .what = what,
                             .notConfirmed = [&what](int) { return errorf("{}: server returned no mutation envelope", what); }});
    if (!answer) return fail(answer.error());
    const api::MutationResponse& m = **answer;
    std::int64_t id = createdID(m);
    // Zero stands for an answer with no usable id. The run must stop here because the read-back,
    // the output and the log entry all need the id.
    if (id == 0) return fail(errorf("create {}: could not determine new id from server response", req.kind));

    // Reads the resource back instead of storing the request body, which is only what was asked
    // for. The entry's path and hash feed the output and the log record below, and the request's
    // comment goes along for the WORKING file.
    auto entry = fetchAndStoreOne(ctx, **client, ws, req.kind, id, req.comment);
    if (!entry) return fail(entry.error());

    // The server may report other resources changed by the same create; their local copies are
    // refreshed too.
    for (const auto& a : m.affected) {
        // The new resource may be in the list as well, and it has already been fetched above with
        // its comment.
        if (a.kind == req.kind && a.id == id) continue;
        // A kind this program does not know is passed over without a message, so an answer naming
        // one does not spoil the create.
        if (!isKnownKind(a.kind)) continue;
        // By now the create has succeeded, so a failed refresh is only a warning: the loop goes on
        // to the next resource and the command still reports success.
        if (auto st = fetchAndStoreOne(ctx, **client, ws, a.kind, a.id, ""); !st) {
            inv.out().note("warning: could not refresh {}:{} after create: {}\n", a.kind, a.id, st.error().text());
        }
    }

    // One reference serves both as the command's resource and as the single entry of its created
    // list.
    resourceOutputRef created{req.kind, id, entry->linkPath};
    imperativeOutput o{.command = "new " + req.kind, .status = "success", .exitCode = 0, .resource = created};
    o.created = {created};
    inv.out().imperative(o);
    // Written last, so an "ok" record stands for a resource that was created and stored. There was
    // no earlier state, so no hash before is given, and kivo log shows just the first 8 characters
    // of this one.
    appendSyncLog(ws, {.operation = "new",
                       .kind = req.kind,
                       .id = id,
                       .path = entry->linkPath,
                       .hashAfter = entry->hash,
                       .resultStatus = "ok"});
    return {};
}

namespace {

// The list of kinds is kept by hand here and in the parent's usage line: a subcommand added in
// registerNewCommand has to be added to both.
const char* const kNewLongHelp =
    "Create a new resource on the server (eager: server-first → STATE → WORKING).\n"
    "\n"
    "Each subcommand sends a minimal POST /<kind>, reads the created resource back,\n"
    "stores it in STATE and writes its WORKING file. The file opens with a comment\n"
    "that says what to do next (usually: read the field reference printed by\n"
    "`kivo scaffold <kind>`, edit the file, then `kivo push`).\n"
    "\n"
    "  flow          a flow with no nodes (--load-type Total | Incremental | Temporal)\n"
    "  table         a warehouse table derived from a flow's InsertDatawarehouse node\n"
    "  app           a BI application, optionally linked to tables (--table, repeatable)\n"
    "  credential    a database or API credential (--type mysql, postgres, ...)\n"
    "  schedule      a schedule (--cron, default daily at midnight)\n"
    "  dw-desk       a data desk (publish target for flows / tables)\n"
    "  bi-desk       an application desk (publish target for apps)\n"
    "  deck          a slide deck\n"
    "  presentation  a kiosk presentation (playlist)\n"
    "\n"
    "Examples:\n"
    "  kivo new flow --name daily-sales --load-type Incremental\n"
    "  kivo new table --name fato_vendas --from-flow flow:48241 --node dw_vendas\n"
    "  kivo new app --name \"Painel Comercial\" --table 7001 --table table:7003\n"
    "  kivo new credential --name erp --type postgres";

using RequestFn = std::function<Result<CreateRequest>()>;

// A subcommand whose run builds its request (checking options) and creates it.
Command& addNewSubcommand(Command& parent, CommandSpec spec, RequestFn build) {
    // Set in this one place so that every subcommand of new is marked as writing to the workspace,
    // whatever its spec says.
    spec.writesWorkspace = true;
    // The builder is copied into the run function and called only when the command runs. Calling
    // it at registration would see the default option values and not the parsed ones.
    return addCommand(parent, std::move(spec), [build](Invocation& inv) -> Status {
        auto req = build();
        // Options the builder rejects end the run here, before the workspace is opened or a
        // request is sent.
        if (!req) return fail(req.error());
        return runCreate(inv, {}, *req);
    });
}

const char* const kNameHelp = "human-readable name";

// The two desk kinds differ only in their help texts and in the kind passed to deskCreateRequest.
// Any kind other than "dw-desk" gets the application wording, so a third kind would need its own
// case.
void newNewDeskTypedCmd(Command& parent, const std::string& kind) {
    std::string what = kind == "dw-desk" ? "data desk (publish target for flows / tables)"
                                         : "application desk (publish target for apps)";
    std::string publish = kind == "dw-desk" ? "kivo flow publish <flow:id> --desk <id>"
                                            : "kivo app publish <app:id> --desk <id>";
    auto name = std::make_shared<std::string>();
    // The run function captures the kind by value: the parameter refers to a temporary string made
    // from the caller's literal, which is gone by the time the command runs.
    Command& c = addNewSubcommand(
        parent,
        {.use = kind,
         .shortHelp = fmt::format("Create a new {}", what),
         .longHelp = fmt::format("Create a new {}.\n\n"
                                 "Desks partition a tenant into shareable areas. A new desk starts empty; it is\n"
                                 "populated by publishing resources to it (`{}`).\n\n"
                                 "Examples:\n"
                                 "  kivo new {} --name \"Comercial\"\n"
                                 "  {}",
                                 what, publish, kind, publish)},
        [kind, name] { return deskCreateRequest(kind, *name); });
    c.app->addOption("--name", *name, "human-readable name (required)");
}

}  // namespace

void registerNewCommand(Command& root) {
    // The parent gets no run function of its own; the subcommands attached to it below do the
    // work.
    Command& parent = addCommand(root, {.use = "new <flow|table|app|credential|schedule|dw-desk|bi-desk|deck|presentation>",
                                        .shortHelp = "Create a new resource on the server (eager: server-first → "
                                                     "STATE → WORKING)",
                                        .longHelp = kNewLongHelp});

    struct FlowOpts {
        std::string name;
        // The value used when --load-type is not given.
        std::string loadType = "Total";
    };
    // The options write into this object and the builder reads it after parsing. The builder's
    // shared pointer keeps it alive once this function has returned, and the subcommands below
    // follow the same pattern.
    auto flow = std::make_shared<FlowOpts>();
    Command& f = addNewSubcommand(parent, {.use = "flow",
                                   .shortHelp = "Create a new flow",
                                   .longHelp = "Create a new flow with no nodes.\n\n"
                                               "Examples:\n"
                                               "  kivo new flow --name daily-sales --load-type Incremental\n"
                                               "  kivo new flow --name \"Cadastro de clientes\""},
                                  [flow] { return flowCreateRequest(flow->name, flow->loadType); });
    f.app->addOption("--name", flow->name, kNameHelp);
    // The default shown in the help is taken from the field's current value, so it follows the
    // initialiser in FlowOpts and need not be repeated in the text.
    f.app->addOption("--load-type", flow->loadType, "Total | Incremental | Temporal")->captureDefaultStr();

    struct TableOpts {
        // The node and its alias have separate fields, so neither option overwrites the other;
        // both reach tableCreateRequest as given.
        std::string name, fromFlow, node, fromNode;
    };
    auto table = std::make_shared<TableOpts>();
    Command& t = addNewSubcommand(
        parent, {.use = "table",
                 .shortHelp = "Create a new DW table — must combine --from-flow + --node (workflow C)",
                 .longHelp = "Create a new DW table derived from a flow's InsertDatawarehouse node.\n\n"
                             "Examples:\n"
                             "  kivo new table --name fato_vendas --from-flow flow:48241 --node dw_vendas"},
        [table] { return tableCreateRequest(table->name, table->fromFlow, table->node, table->fromNode); });
    t.app->addOption("--name", table->name, kNameHelp);
    // Kept as text because both a bare id and the flow:<id> form are accepted; the request builder
    // receives it unparsed.
    t.app->addOption("--from-flow", table->fromFlow, "source flow id or `flow:<id>` (workflow C)");
    t.app->addOption("--node", table->node, "InsertDatawarehouse node internalId (workflow C; preferred name)");
    t.app->addOption("--from-node", table->fromNode, "alias for --node (kept for back-compat)");

    struct AppOpts {
        std::string name;
        std::vector<std::string> tables;
    };
    auto app = std::make_shared<AppOpts>();
    Command& a = addNewSubcommand(parent, {.use = "app",
                                   .shortHelp = "Create a new BI application",
                                   .longHelp = "Create a new BI application, optionally linked to tables.\n\n"
                                               "Examples:\n"
                                               "  kivo new app --name \"Painel Comercial\" --table 7001 --table "
                                               "table:7003"},
                                  [app] { return appCreateRequest(app->name, app->tables); });
    a.app->addOption("--name", app->name, kNameHelp);
    // Each --table takes exactly one value, so a following word is not swallowed as another table.
    // "--table 7001 --table table:7003" yields two entries, still as typed.
    a.app->addOption("--table", app->tables,
                      "link a DW table at creation (table:<id> or bare id); repeatable for several tables")
        ->allowExtraArgs(false);

    struct CredOpts {
        std::string name, type;
    };
    auto cred = std::make_shared<CredOpts>();
    Command& cr = addNewSubcommand(parent, {.use = "credential",
                                    .shortHelp = "Create a new credential",
                                    .longHelp = "Create a new database or API credential.\n\n"
                                                "Examples:\n"
                                                "  kivo new credential --name erp --type postgres"},
                                   [cred] { return credentialCreateRequest(cred->name, cred->type); });
    cr.app->addOption("--name", cred->name, kNameHelp);
    // There is no default type: without the option an empty string goes to
    // credentialCreateRequest.
    cr.app->addOption("--type", cred->type, "credential type (mysql, postgres, sqlserver, ...)");

    struct SchedOpts {
        std::string name;
        // Minute 0 of hour 0 on every day, that is, daily at midnight.
        std::string cron = "0 0 * * *";
    };
    auto sched = std::make_shared<SchedOpts>();
    Command& s = addNewSubcommand(parent, {.use = "schedule",
                                   .shortHelp = "Create a new schedule",
                                   .longHelp = "Create a new schedule.\n\n"
                                               "Examples:\n"
                                               "  kivo new schedule --name \"Carga noturna\" --cron \"30 2 * * *\""},
                                  [sched] { return scheduleCreateRequest(sched->name, sched->cron); });
    s.app->addOption("--name", sched->name, kNameHelp);
    // The expression is a single argument, so its spaces need quoting in the shell: "30 2 * * *"
    // means 02:30 every day. It is handed to scheduleCreateRequest without being checked here.
    s.app->addOption("--cron", sched->cron, "cron expression (default: daily midnight)")->captureDefaultStr();

    newNewDeskTypedCmd(parent, "dw-desk");
    newNewDeskTypedCmd(parent, "bi-desk");

    // With a single option, a shared string does the job of the option structs above.
    auto deckName = std::make_shared<std::string>();
    Command& d = addNewSubcommand(parent, {.use = "deck",
                                   .shortHelp = "Create a new presentation deck",
                                   .longHelp = "Create a new slide deck.\n\n"
                                               "Examples:\n"
                                               "  kivo new deck --name \"Resultados do mês\""},
                                  [deckName] { return deckCreateRequest(*deckName); });
    // Binds to the string itself and not to the pointer, so the builder's copy of the pointer sees
    // the parsed name.
    d.app->addOption("--name", *deckName, kNameHelp);

    auto presName = std::make_shared<std::string>();
    Command& p = addNewSubcommand(parent,
                                  {.use = "presentation",
                                   .shortHelp = "Create a new presentation (kiosk playlist)",
                                   .longHelp = "Create a new kiosk presentation (playlist).\n\n"
                                               "Examples:\n"
                                               "  kivo new presentation --name \"TV da loja\""},
                                  [presName] { return presentationCreateRequest(*presName); });
    p.app->addOption("--name", *presName, kNameHelp);
}

}  // namespace kivo::cli
