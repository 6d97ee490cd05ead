// kivo app clone and kivo app change-table: server-side writes of an app
// through the imperative write path (change-table also has a dry run that
// only asks the server what would happen).
#include <memory>

#include "cli/client.hpp"
#include "commands/app/app.hpp"
#include "core/exit.hpp"

namespace kivo::cli {

namespace {

// Adds the clone and change-table commands and carries out what they ask of the server. The
// register functions bind the options to a shared object, which the parser fills and the command's
// callback reads once the command runs. Both runners resolve the app reference first, then build a
// path and a JSON body and hand them to sendImperative. The dry run of change-table takes another
// way: it posts through the client itself, then turns the answer into a JSON envelope or a text
// plan. Errors travel back to the caller as a failed Status.
const char* const kCloneLongHelp =
    "Clone an app under a new name.\n"
    "\n"
    "The server duplicates the app's dashboards, widgets, expressions and fact\n"
    "configuration under a new id; the tables it reads are shared, not cloned.\n"
    "A published app is read-only for structural edits: clone it, edit the\n"
    "clone, then `kivo app publish` the clone to merge it back. The new app is\n"
    "written to WORKING and STATE at once.\n"
    "\n"
    "Examples:\n"
    "  kivo app clone app:18421\n"
    "  kivo app clone app:18421 --name \"Painel Comercial (rascunho)\"";

// The code below compares no columns itself. It passes dry_run or force on in the request body and
// shows the lists the server answers with.
const char* const kChangeTableLongHelp =
    "Swap a table reference inside an app to a compatible one.\n"
    "\n"
    "Every column reference of the app (widgets, filters, facts) to a column of\n"
    "--from-table is re-pointed to the column of the same NAME in --to-table.\n"
    "Used columns that the target table lacks would dangle: the command refuses\n"
    "by default and lists them. --dry-run asks the server for that list and\n"
    "applies nothing; --force applies anyway (widgets using dangling columns\n"
    "lose their data). The write carries If-Match with the STATE hash.\n"
    "\n"
    "Examples:\n"
    "  kivo app change-table app:18421 --from-table 7001 --to-table 7101 --dry-run\n"
    "  kivo app change-table app:18421 --from-table 7001 --to-table 7101";

// Zero stands for "not given", which works because runAppChangeTable refuses every id below 1.
// When both flags are set dryRun wins: its branch returns before force is read.
struct ChangeTableOptions {
    std::int64_t fromTable = 0;
    std::int64_t toTable = 0;
    bool dryRun = false;
    bool force = false;
};

Status runAppClone(Invocation& inv, const std::string& name) {
    auto ref = inv.ref(inv.arg(0), "app", "clone");
    if (!ref) return fail(ref.error());
    json::Value body = json::Value::object();
    // An empty name is left out of the body instead of being sent as "", which leaves the choice
    // of name to the server.
    if (!name.empty()) body["nome"] = name;
    auto r = sendImperative(inv, {.kind = "app",
                                  .id = ref->ID,
                                  .verb = "clone",
                                  .path = fmt::format("/app/{}/clone", ref->ID),
                                  .body = body});
    if (!r) return fail(r.error());
    return {};
}

// Prints the text form of a dry run that runAppChangeTable has already decoded. It sends nothing
// and decides nothing, so the plan must be complete when it arrives.
void printChangeTablePlan(const Output& out, const sync::resourceRef& ref, const ChangeTableOptions& o,
                          std::int64_t rewire, const json::Value& dangle) {
    out.print("change-table {} --from-table {} --to-table {} (dry-run)\n", ref.String(), o.fromTable, o.toTable);
    out.print("  would rewire {} column reference(s) by name\n", rewire);
    if (!dangle.is_array() || dangle.empty()) {
        out.text("  would dangle:  none — safe to apply\n");
        return;
    }
    out.print("  would dangle {} used column(s) absent in the target (widgets using them would break):\n",
              dangle.size());
    for (const auto& d : dangle) {
        std::string name = json::stringMember(d, "column_name");
        std::string label = json::stringMember(d, "label");
        // The label is added only when it tells more than the name: column "vl_total" with label
        // "Total" prints "vl_total (Total)", while an empty label or one equal to the name prints
        // "vl_total" alone.
        std::string shown = !label.empty() && label != name ? fmt::format("{} ({})", name, label) : name;
        out.print("    - {}\n", shown);
    }
    out.text("  → use a target sharing these names, or apply with --force\n");
}

Status runAppChangeTable(Invocation& inv, const ChangeTableOptions& o) {
    auto ref = inv.ref(inv.arg(0), "app", "change-table");
    if (!ref) return fail(ref.error());
    // An omitted option still holds its default 0, so this one test catches both missing and
    // negative ids before any request is made.
    if (o.fromTable <= 0 || o.toTable <= 0) {
        return fail(newExitf(ExitUsage, "--from-table and --to-table are required (positive integers)"));
    }
    // Each inner pair starts with a string, so the list becomes an object: 7001 and 7101 give
    // {"from_table_id":7001,"to_table_id":7101}.
    json::Value body = {{"from_table_id", o.fromTable}, {"to_table_id", o.toTable}};
    std::string path = fmt::format("/app/{}/change-table", ref->ID);
    if (o.dryRun) {
        // The preview and the real write share one path, and this member is what tells them apart.
        // It must be in the body before Send.
        body["dry_run"] = true;
        // A dry run only asks the server: nothing is written, here or there.
        auto client = inv.client();
        if (!client) return fail(client.error());
        json::Value answer;
        auto sent = (*client)->Send({}, {.method = "POST", .path = path, .body = api::Body(body), .dest = &answer});
        if (!sent) return fail(classifyAPIErr(sent.error(), "change-table " + ref->String()));
        // The result sits under "data". An answer without such an object is replaced by an empty
        // one, so that the lookups below have an object to search.
        const json::Value* data = json::member(answer, "data");
        json::Value plan = data && data->is_object() ? *data : json::Value::object();
        std::int64_t rewire = numberOrZero(json::member(plan, "would_rewire"));
        const json::Value* dangleP = json::member(plan, "would_dangle");
        // From here on dangle is an array, which lets the JSON loop and the text printer walk it
        // without further checks.
        json::Value dangle = dangleP && dangleP->is_array() ? *dangleP : json::Value::array();
        if (inv.out().json()) {
            json::Record items = json::Record::array();
            for (const auto& d : dangle) items.push_back(json::toRecord(d));
            // In the JSON output an empty list of dangling columns is written as null, not as [];
            // runTenantsList does the same with an empty list of tenants.
            inv.out().envelope("app change-table", resourceRefOf("app", ref->ID),
                               json::Record{{"would_rewire", rewire},
                                            {"would_dangle", dangle.empty() ? json::Record() : items}});
            return {};
        }
        printChangeTablePlan(inv.out(), *ref, o, rewire, dangle);
        return {};
    }
    // Reached only without --dry-run. The member is absent, not false, when the flag was not
    // given.
    if (o.force) body["force"] = true;
    // Unlike the clone, this write sets requireState, in line with the help text, which promises
    // an If-Match header with the STATE hash.
    auto r = sendImperative(
        inv, {.kind = "app", .id = ref->ID, .verb = "change-table", .path = path, .body = body, .requireState = true});
    if (!r) return fail(r.error());
    return {};
}

}  // namespace

// The parser fills the name after this function has returned, so it cannot be a local variable.
// The callback holds a copy of the shared pointer, which keeps the string alive. Exactly one
// argument is demanded, so runAppClone can read arg(0) without a check.
void registerAppCloneCommand(Command& app) {
    auto name = std::make_shared<std::string>();
    Command& c = addCommand(app,
                            {.use = "clone <app:id>",
                             .shortHelp = "Clone an app under a new name",
                             .longHelp = kCloneLongHelp,
                             .minArgs = 1,
                             .maxArgs = 1,
                             .writesWorkspace = true},
                            [name](Invocation& inv) { return runAppClone(inv, *name); });
    c.app->addOption("--name", *name, "name for the cloned app (optional; server picks one when empty)");
}

void registerAppChangeTableCommand(Command& app) {
    auto o = std::make_shared<ChangeTableOptions>();
    Command& c = addCommand(app,
                            {.use = "change-table <app:id>",
                             .shortHelp = "Swap a table reference inside an app to a compatible one",
                             .longHelp = kChangeTableLongHelp,
                             .minArgs = 1,
                             .maxArgs = 1,
                             .writesWorkspace = true},
                            [o](Invocation& inv) { return runAppChangeTable(inv, *o); });
    // The parser is not told that the two table ids are required; runAppChangeTable checks them,
    // so that zero and negative values get the same usage error as missing ones.
    c.app->addOption("--from-table", o->fromTable, "current table id the app references (required, positive integer)");
    c.app->addOption("--to-table", o->toTable,
                      "new table id to point at (required; must share column names with --from-table)");
    c.app->addFlag("--dry-run", o->dryRun, "preview which columns rewire vs dangle (asks the server; applies nothing)");
    c.app->addFlag("--force", o->force,
                    "apply even if some used columns are missing in the target (those widgets lose their data)");
}

}  // namespace kivo::cli
