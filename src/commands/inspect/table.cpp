// kivo table: truncate a warehouse table (confirmed, If-Match protected),
// preview its rows, and explain why tables are not cloned on their own.
#include <memory>

#include "api/classify.hpp"
#include "cli/output.hpp"
#include "cli/rowstable.hpp"
#include "commands/inspect/inspect.hpp"
#include "core/exit.hpp"
#include "core/text.hpp"
#include "sync/imperative.hpp"
#include "sync/resource.hpp"
#include "sync/syncrecord.hpp"

namespace kivo::cli {

namespace {

const char* const kTableLongHelp =
    "Operations on data-warehouse tables.\n"
    "\n"
    "  truncate   drop every row of a table; its schema is preserved (destructive)\n"
    "  preview    read a few rows of a table\n"
    "\n"
    "Cosmetic fields of a table (labels, masks, defaultBehavior,\n"
    "human_description and calculated expressions) are edited in the table's\n"
    "YAML file and sent with `kivo push`. This works on published tables too;\n"
    "the column identity \"NAME (Type)\" is read-only there.\n"
    "\n"
    "The schema (column names, types, order and keys) comes from the\n"
    "InsertDW node of the flow that feeds the table. To change it, clone the\n"
    "flow (`kivo flow clone`), edit its InsertDW node and publish the clone.\n"
    "\n"
    "Examples:\n"
    "  kivo table preview table:7001\n"
    "  kivo table truncate table:7002 --force";

const char* const kTruncateLongHelp =
    "Remove all rows from a DW table. The schema is preserved.\n"
    "\n"
    "Every row is dropped; the table's definition (columns, mask, label) stays.\n"
    "The write carries If-Match with the table's STATE hash, so a table changed\n"
    "on the server since your last fetch is refused. STATE is refreshed\n"
    "afterwards, so row-count metadata reflects the truncation.\n"
    "\n"
    "The command always asks for confirmation. --force (or --yes / -y) skips the\n"
    "question and is required whenever no answer can be given: with --no-input,\n"
    "with --format json, or when standard input is not an attended terminal.\n"
    "--dry-run reports what would be truncated without calling the server.\n"
    "\n"
    "Examples:\n"
    "  kivo table truncate table:9120\n"
    "  kivo table truncate table:9120 --force --format json";

const char* const kPreviewLongHelp =
    "Preview rows from a DW table.\n"
    "\n"
    "Reads up to --limit rows (default 50; the server caps the number) and prints\n"
    "them as a table, after the SQL the server ran when it reports one.\n"
    "\n"
    "Examples:\n"
    "  kivo table preview table:9120\n"
    "  kivo table preview table:9120 --limit 10 --format json";

const char* const kCloneLongHelp =
    "Tables are not cloned on their own: a table's schema belongs to the flow\n"
    "that feeds it.\n"
    "\n"
    "  - to change the SCHEMA: clone the flow (`kivo flow clone flow:<id>`), edit\n"
    "    its InsertDW node, run the node and publish the flow\n"
    "    (`kivo flow publish flow:<id>`); publishing clones the linked table too\n"
    "  - to change COSMETICS (label, mask, expressions): edit the table YAML and\n"
    "    `kivo push table:<id>` (works on published tables)\n"
    "  - a table with no flow (static or xlsx) is managed in the web application\n"
    "\n"
    "Examples:\n"
    "  kivo table clone table:7001   # says how to change the table through its flow\n"
    "  kivo flow clone flow:48241";

const char* const kCloneMessage =
    "`kivo table clone` is not supported — a table's schema is owned by its flow.\n"
    "  • change SCHEMA: `kivo flow clone flow:<id>` → edit InsertDW → `kivo flow publish flow:<id>` (clones the "
    "linked table too)\n"
    "  • change COSMETICS (label/mask/expressions): edit the table YAML and `kivo push table:<id>` (works on "
    "published tables)\n"
    "  • table with no flow (static/xlsx): manage it via the web app — out of scope for the kivo CLI";

struct TruncateOptions {
    bool force = false;
    bool yes = false;
    bool dryRun = false;
};

// Copies kind, id and path of each reference into the type the command output uses, keeping the
// order. An empty input gives an empty list.
std::vector<resourceOutputRef> toOutputRefs(const std::vector<sync::TouchedRef>& refs) {
    std::vector<resourceOutputRef> out;
    for (const auto& r : refs) out.push_back({r.kind, r.id, r.path});
    return out;
}

// Each step may end the command, and the order matters: nothing is sent until the reference is
// resolved, the user has agreed and a STATE hash is at hand. Callers pass force as the combined
// value of --force and --yes.
Status runTableTruncate(Invocation& inv, bool force, bool dryRun) {
    auto ref = inv.ref(inv.arg(0), "table", "truncate");
    if (!ref) return fail(ref.error());
    // The dry run returns ahead of the confirmation, the STATE lookup and the write. It therefore
    // works without --force in a script, and it does not tell whether a STATE entry for the table
    // exists.
    if (dryRun) {
        inv.out().dryRun("table truncate", resourceRefOf("table", ref->ID), json::Value::object());
        return {};
    }
    if (!force) {
        // A session that cannot answer is refused with a usage error instead of being taken as
        // consent. This test must stay before confirm, which needs someone to reply.
        if (inv.cannotPrompt()) {
            return fail(newExitf(ExitUsage,
                                 "--force (or --yes / -y) is required in non-interactive mode for destructive "
                                 "table truncate"));
        }
        auto yes = inv.confirm(fmt::format("About to TRUNCATE {} on the server. Type 'yes' to confirm: ", ref->String()));
        if (!yes) return fail(yes.error());
        // Declining is a normal outcome: the command notes it and returns success, so a script
        // cannot tell a refusal from a truncation by the exit code alone.
        if (!*yes) {
            inv.out().noteText("aborted\n");
            return {};
        }
    }
    auto ws = inv.workspace();
    if (!ws) return fail(ws.error());
    // The entry supplies the hash for If-Match, so a table without STATE cannot be truncated, even
    // with --force. The not-found case gets its own message because a fetch cures it; other load
    // errors are passed on unchanged.
    auto entry = (*ws)->LoadState("table", ref->ID);
    if (!entry) {
        if (entry.error().is(workspace::ErrStateNotFound)) {
            return fail(newExitf(ExitNoWorkspace, "no STATE for {}; run `kivo fetch` first", ref->String()));
        }
        return fail(entry.error());
    }
    auto client = inv.client();
    if (!client) return fail(client.error());
    // ifMatch carries the hash from the last recorded STATE, making the POST conditional: if the
    // table has changed on the server since then, the precondition does not hold and the rows
    // stay. Taking a newly read hash here instead would defeat that check.
    auto answer = sync::sendWrite({}, **client,
                                  {.request = {.method = "POST",
                                               .path = fmt::format("/table/{}/truncate", ref->ID),
                                               .body = api::Body(json::Value::object()),
                                               .ifMatch = entry->hash},
                                   .what = "truncate " + ref->String()});
    if (!answer) return fail(answer.error());
    imperativeOutput out{.command = "table truncate",
                         .status = "success",
                         .exitCode = 0,
                         .resource = resourceRefOf("table", ref->ID)};
    // The write can succeed without a value in the answer. There is then nothing to reconcile, and
    // the output reports success with no modified resources.
    if (answer->has_value()) {
        auto touched = sync::reconcileMutation({}, **client, **ws, **answer, inv.out().err());
        out.modified = toOutputRefs(touched.modified);
    }
    inv.out().imperative(out);
    // This point is reached only after a successful write, so the fixed status ok holds. Dry runs,
    // declined prompts and failed writes have all returned earlier and leave no entry from this
    // function.
    sync::appendSyncLog(**ws, {.operation = "truncate", .kind = "table", .id = ref->ID, .resultStatus = "ok"});
    return {};
}

Status runTablePreview(Invocation& inv, int limit) {
    auto ref = inv.ref(inv.arg(0), "table", "preview");
    if (!ref) return fail(ref.error());
    auto client = inv.client();
    if (!client) return fail(client.error());
    json::Value answer;
    auto r = (*client)->Send({}, {.method = "POST",
                                  .path = fmt::format("/table/{}/preview", ref->ID),
                                  .body = api::Body(json::Value{{"limit", limit}}),
                                  .dest = &answer});
    if (!r) {
        if (const api::APIError* e = api::asAPIError(r.error()); e && e->statusCode == 404) {
            return fail(newExitf(ExitNotFound, "table preview not supported by this server (no /table/:id/preview route)"));
        }
        return fail(api::classifyAPIErr(r.error(), "preview " + ref->String()));
    }
    const json::Value* data = json::member(answer, "data");
    const json::Value* rowsP = data ? json::member(*data, "rows") : nullptr;
    static const json::Value kNoRows;
    const json::Value& rows = rowsP ? *rowsP : kNoRows;  // the answer's, not a copy
    json::Value total = data && json::member(*data, "total") ? (*data)["total"] : json::Value(0);
    std::string sql = data ? json::stringMember(*data, "sql") : "";
    if (inv.out().json()) {
        json::Record out;
        out["rows"] = json::toRecord(rows);
        out["count"] = json::toRecord(total);
        out["sql"] = sql;
        inv.out().envelope("table preview", resourceRefOf("table", ref->ID), out);
        return {};
    }
    // The SQL, the column names and the cells are the server's text.
    const Output& out = inv.out();
    if (!sql.empty()) out.text("SQL:\n" + indentLines(escapedCode(sql), "  ") + "\n\n");
    out.text(fmt::format("Rows ({}):\n", total.is_number() ? json::write(total) : "0"));
    writeRowsTable(rows.is_array() ? rows : json::Value::array(), [&out](std::string_view line) { out.text(line); });
    return {};
}

}  // namespace

void registerTableCommands(Command& root) {
    Command& table = addCommand(root, {.use = "table",
                                       .shortHelp = "Table operations: truncate, preview",
                                       .longHelp = kTableLongHelp});

    auto t = std::make_shared<TruncateOptions>();
    Command& truncate = addCommand(
        table,
        {.use = "truncate <table:id>",
         .shortHelp = "Remove all rows from the DW table (schema preserved)",
         .longHelp = kTruncateLongHelp,
         .minArgs = 1,
         .maxArgs = 1,
         .writesWorkspace = true},
        [t](Invocation& inv) { return runTableTruncate(inv, t->force || t->yes, t->dryRun); });
    truncate.app->addFlag("--force", t->force, "skip confirmation prompt (required with --no-input)");
    truncate.app->addFlag("-y,--yes", t->yes, "alias for --force");
    truncate.app->addFlag("--dry-run", t->dryRun, "print what would be truncated without calling the server");

    auto limit = std::make_shared<int>(50);
    Command& preview = addCommand(table,
                                  {.use = "preview <table:id>",
                                   .shortHelp = "Preview rows from the DW table",
                                   .longHelp = kPreviewLongHelp,
                                   .minArgs = 1,
                                   .maxArgs = 1},
                                  [limit](Invocation& inv) { return runTablePreview(inv, *limit); });
    preview.app->addOption("--limit", *limit, "max rows to return (default 50, capped server-side)");

    addCommand(table,
               {.use = "clone <table:id>",
                .shortHelp = "(not supported) — clone the FLOW that owns the table instead",
                .longHelp = kCloneLongHelp,
                .maxArgs = -1},
               [](Invocation&) -> Status { return fail(newOwnExit(ExitUsage, kCloneMessage)); });
}

}  // namespace kivo::cli
