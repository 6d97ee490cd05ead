// kivo app query and kivo app dashboard-preview: ad-hoc BI engine queries
// and the per-widget data of a dashboard, without an image render.
#include <chrono>
#include <memory>

#include "cli/client.hpp"
#include "cli/kvtable.hpp"
#include "cli/rowstable.hpp"
#include "commands/app/app.hpp"
#include "core/exit.hpp"
#include "core/text.hpp"

namespace kivo::cli {

namespace {

// Builds JSON request bodies from command-line options, posts them for one app, and shows the
// answer as a JSON envelope or as text. Both handlers take the same path: resolve the reference,
// build the body, send it, pick out the data member and branch on the output mode. List options
// are collected raw, one string per occurrence, and are split and parsed only when the body is
// built. In the text output, ours() wraps pieces that were made or escaped here, while other
// server text is passed to print as it came.
constexpr std::chrono::seconds kPreviewTimeout{60};
// Limits the text output only; the JSON envelope carries all the rows that were received.
constexpr size_t kPreviewRowsShown = 5;

const char* const kQueryLongHelp =
    "Run a BI engine query against an app's columns.\n"
    "\n"
    "  --fields    <col_id>:<AGG>, comma-separated or repeated (required)\n"
    "  --filter    <col_id>:<op>:<value> with a BI engine operator\n"
    "              (eq, neq, gt, lt, like, in, ...), repeatable\n"
    "  --order-by  <col_id>[:ASC|DESC], ASC by default, repeatable\n"
    "\n"
    "Aggregations:\n"
    "  SUM    numeric sum\n"
    "  COUNT  row count\n"
    "  AVG    arithmetic mean\n"
    "  MIN    minimum\n"
    "  MAX    maximum\n"
    "  AGP    group-by / dimension (no aggregation; one row per distinct value)\n"
    "\n"
    "Examples:\n"
    "  kivo app query app:18421 --fields 891212:SUM --limit 5\n"
    "  kivo app query app:18421 --fields 891212:AGP,891213:SUM --order-by 891213:DESC\n"
    "  kivo app query app:18421 --fields 891212:SUM --filter 891213:eq:2025 --sql-only";

const char* const kPreviewLongHelp =
    "Run each widget's query and return data + visual JSON (no PNG render).\n"
    "\n"
    "The server builds the data and the visual configuration of every widget of\n"
    "a dashboard without a headless render. About 92% of widget types are\n"
    "previewable (Kpi, Barline, Pie, Gauge, Table, Matrix, Calendar, Forecast,\n"
    "ListBox, Punchcard, Map); Svelte and Diagram widgets come back with a hint\n"
    "to use `kivo app export`. The app's first dashboard is previewed unless\n"
    "--dashboard names another.\n"
    "\n"
    "Examples:\n"
    "  kivo app dashboard-preview app:18421\n"
    "  kivo app dashboard-preview app:18421 --dashboard 9202 --widget 4 --debug-sql";

struct QueryOptions {
    // Raw occurrences, not single items: `--fields 891212:AGP,891213:SUM` is one entry here and
    // becomes two after splitListValues.
    std::vector<std::string> fields, filters, orderBy;
    // The help text of --limit repeats this default, so the two have to change together.
    int limit = 500;
    bool sqlOnly = false;
};

struct PreviewOptions {
    // Zero means not chosen, for the widget below as well; such an id is kept out of the request.
    std::int64_t dashboard = 0;
    std::int64_t widget = 0;
    std::vector<std::string> filters;
    int limit = 500;
    bool sqlOnly = false;
    bool debugSQL = false;
};

// A list option: repeatable, one value per occurrence.
void addListOption(Command& c, const std::string& name, std::vector<std::string>& into, const std::string& help) {
    // Without allowExtraArgs(false) a list option would also swallow the words after its value, so
    // `--fields 891212:SUM app:18421` would lose the app reference. takeAll keeps the values of
    // all occurrences instead of settling on one.
    c.app->addOption(name, into, help)->allowExtraArgs(false)->takeAll();
}

Status runAppQuery(Invocation& inv, const QueryOptions& o) {
    auto ref = inv.ref(inv.arg(0), "app", "query");
    if (!ref) return fail(ref.error());
    auto fields = splitListValues(o.fields);
    // Tested after the split, because an empty occurrence such as `--fields ""` yields no item and
    // has to be refused too.
    if (fields.empty()) return fail(newExitf(ExitUsage, "--fields is required (e.g. --fields 12345:SUM)"));
    // All five members are sent on every call, with empty arrays where no filter or ordering was
    // given.
    json::Value body = {{"fields", fields},
                        {"filters", parseQueryFilters(splitListValues(o.filters))},
                        {"orderBy", parseOrderBy(splitListValues(o.orderBy))},
                        {"limit", o.limit},
                        {"sql_only", o.sqlOnly}};
    auto client = inv.client();
    if (!client) return fail(client.error());
    json::Value answer;
    auto sent = (*client)->Send(
        {}, {.method = "POST", .path = fmt::format("/app/{}/query", ref->ID), .body = api::Body(body), .dest = &answer});
    if (!sent) return fail(classifyAPIErr(sent.error(), "query " + ref->String()));
    const json::Value* dataP = json::member(answer, "data");
    // Stands in when data is missing or no object, so the lookups below give empty text, no rows
    // and a count of 0. It has to be a named constant of the same type as *dataP: then the
    // conditional yields a reference, whereas a temporary would force a copy.
    static const json::Value kNoData = json::Value::object();
    const json::Value& data = dataP && dataP->is_object() ? *dataP : kNoData;  // the answer's, not a copy
    std::string sql = json::stringMember(data, "sql");
    // Points into answer, which therefore has to stay alive and unchanged until the output is
    // done.
    const json::Value* rows = json::member(data, "rows");
    // The server's own figure, not the length of rows, so the heading can differ from the number
    // of lines printed.
    std::int64_t count = numberOrZero(json::member(data, "count"));
    const Output& out = inv.out();
    // The envelope has all three members whether or not the server sent them, and absent rows look
    // the same as empty ones.
    if (out.json()) {
        json::Record record{{"sql", sql},
                            {"rows", rows && !rows->empty() ? json::toRecord(*rows) : json::Record()},
                            {"count", count}};
        out.envelope("app query", resourceRefOf("app", ref->ID), record);
        return {};
    }
    // The SQL is escaped first and indented afterwards; ours() then marks it as finished so that
    // print takes it as it is.
    if (!sql.empty()) out.print("SQL:\n{}\n\n", ours(indentLines(escapedCode(sql), "  ")));
    // Decided by the user's flag, not by the answer: with --sql-only even the heading with the
    // count is left out.
    if (!o.sqlOnly) {
        out.print("Rows ({}):\n", count);
        writeRowsTable(rows ? *rows : json::Value(), [&out](std::string_view line) { out.text(line); });
    }
    return {};
}

// The compact key-value notation of a row: map[k1:v1 k2:v2], keys sorted.
std::string rowText(const json::Value& row) {
    // A row that is no object is shown as a plain scalar, without the map[...] around it. The loop
    // below does no sorting; the order is the one in which the object iterates. A row
    // {"b":2,"a":null} becomes map[a:<nil> b:2].
    if (!row.is_object()) return fmtScalar(row);
    std::string out = "map[";
    bool first = true;
    for (const auto& [k, v] : row.items()) {
        if (!first) out += ' ';
        first = false;
        out += k + ":" + (v.is_null() ? std::string("<nil>") : fmtScalar(v));
    }
    return out + "]";
}

// Checks the shape of the whole answer before the first line is printed, so the output is either
// the full listing or the raw JSON, never a listing that breaks off halfway.
void printDashboardPreview(const Output& out, const json::Value& data) {
    const json::Value* widgets = json::member(data, "widgets");
    // Absent or null widgets still count as readable and leave just the heading; any other type
    // that is no array sends the answer to the raw output.
    bool decodable = data.is_object() && (!widgets || widgets->is_array() || widgets->is_null());
    if (decodable && widgets && widgets->is_array()) {
        // One entry that is no object is enough to reject the list, since the loop below looks up
        // members in each of them.
        for (const auto& w : *widgets) decodable = decodable && w.is_object();
    }
    if (!decodable) {
        out.print("{}\n", json::write(data));
        return;
    }
    out.print("dashboard {} ({}) — {} widget(s)\n\n", numberOrZero(json::member(data, "dashboard_id")),
              ours(text::quote(json::stringMember(data, "dashboard_nome"))),
              numberOrZero(json::member(data, "widget_count")));
    // Needed because absent and null widgets pass the shape check above.
    if (!widgets || !widgets->is_array()) return;
    for (const auto& w : *widgets) {
        std::string status = json::stringMember(w, "status");
        // Only two states have a mark of their own; every other status, a missing one included,
        // gets the check mark.
        std::string g = status == "error" ? glyph("✗", "[!]") : status == "skipped" ? glyph("⏭", "[skip]") : glyph("✓", "[ok]");
        std::string title = json::stringMember(w, "title");
        if (title.empty()) title = json::stringMember(w, "nome");
        out.print("  {} {} #{:<6} {}\n", ours(g), json::stringMember(w, "type"),
                  numberOrZero(json::member(w, "widget_id")), title);
        if (auto ds = json::stringMember(w, "dataSource"); !ds.empty()) {
            out.print("      dataSource: {}\n", ds);
        }
        if (auto reason = json::stringMember(w, "reason"); !reason.empty()) {
            out.print("      {}\n", reason);
        }
        // Trimming makes SQL of blanks only count as none, and lets the first line start right
        // after the label.
        if (auto sql = text::trimSpace(json::stringMember(w, "sql")); !sql.empty()) {
            // Every line under the first one's start, as people copy it.
            const std::string_view label = "      SQL: ";
            // Every line is indented by the label's 11 characters, then the same 11 are cut from
            // the front so that the label takes their place on the first line. This works in bytes
            // because the label is plain ASCII.
            std::string shown = indentLines(escapedCode(sql), std::string(label.size(), ' '));
            out.print("{}{}\n", ours(label), ours(std::string_view(shown).substr(label.size())));
        }
        const json::Value* rows = json::member(w, "rows");
        if (rows && rows->is_array() && !rows->empty()) {
            // row_count comes from the server, while the remainder below is worked out from the
            // rows received. With 12 rows in the answer, 5 are printed, followed by "... (7
            // more)".
            out.print("      rows ({}):\n", numberOrZero(json::member(w, "row_count")));
            for (size_t i = 0; i < rows->size() && i < kPreviewRowsShown; ++i) {
                out.print("        {}\n", rowText((*rows)[i]));
            }
            if (rows->size() > kPreviewRowsShown) out.print("        ... ({} more)\n", rows->size() - kPreviewRowsShown);
        }
        out.text("\n");
    }
}

Status runAppDashboardPreview(Invocation& inv, const PreviewOptions& o) {
    auto ref = inv.ref(inv.arg(0), "app", "dashboard-preview");
    if (!ref) return fail(ref.error());
    // A single request covers the queries of all the widgets asked for, so the client is made with
    // a time limit of its own.
    auto client = inv.client({.timeout = kPreviewTimeout});
    if (!client) return fail(client.error());
    json::Value body = {{"limit", o.limit}, {"sql_only", o.sqlOnly}};
    // Ids of zero or less are left out, which leaves the choice of dashboard to the server and,
    // for the widget, means no restriction.
    if (o.dashboard > 0) body["dashboard_id"] = o.dashboard;
    if (o.widget > 0) body["widget_id"] = o.widget;
    // Sent only when the option was used, and under the name "filter", where the query request
    // always has a "filters" member.
    if (!o.filters.empty()) body["filter"] = parseQueryFilters(splitListValues(o.filters));
    if (o.debugSQL) body["debug"] = true;
    json::Value answer;
    auto sent = (*client)->Send({}, {.method = "POST",
                                     .path = fmt::format("/app/{}/dashboard-preview", ref->ID),
                                     .body = api::Body(body),
                                     .dest = &answer});
    if (!sent) return fail(classifyAPIErr(sent.error(), "dashboard-preview " + ref->String()));
    const json::Value* dataP = json::member(answer, "data");
    // Stays null when the answer has no data. The JSON envelope then gets no record, and the text
    // output falls back to printing the raw value.
    json::Value data = dataP ? *dataP : json::Value();
    if (inv.out().json()) {
        inv.out().envelope("app dashboard-preview", resourceRefOf("app", ref->ID),
                           data.is_null() ? std::nullopt : std::optional<json::Record>(json::toRecord(data)));
        return {};
    }
    printDashboardPreview(inv.out(), data);
    return {};
}

}  // namespace

void registerAppQueryCommand(Command& app) {
    // Shared with the handler because parsing writes into these fields after this function has
    // returned.
    auto o = std::make_shared<QueryOptions>();
    // Leaves writesWorkspace unset, unlike publish: the handler asks the server and prints, and
    // touches no workspace file.
    Command& c = addCommand(app,
                            {.use = "query <app:id>",
                             .shortHelp = "Run a BI engine query against an app",
                             .longHelp = kQueryLongHelp,
                             .minArgs = 1,
                             .maxArgs = 1},
                            [o](Invocation& inv) { return runAppQuery(inv, *o); });
    addListOption(c, "--fields", o->fields,
                  "column fields as <col_id>:<AGG> (required); AGG ∈ SUM | COUNT | AVG | MIN | MAX | AGP. Example: "
                  "--fields 891212:SUM,891213:AGP");
    addListOption(c, "--filter", o->filters,
                  "filter expression <col_id>:<op>:<value>, repeatable (op ∈ eq, neq, gt, lt, like, in, ...)");
    addListOption(c, "--order-by", o->orderBy, "ordering <col_id>[:ASC|DESC] (default ASC), repeatable");
    // No range is checked on this side; the number goes into the body as typed.
    c.app->addOption("--limit", o->limit, "maximum rows (default 500, capped server-side at 5000)");
    c.app->addFlag("--sql-only", o->sqlOnly, "return only the generated SQL, do not execute against the BI engine");
}

void registerAppDashboardPreviewCommand(Command& app) {
    auto o = std::make_shared<PreviewOptions>();
    // The handler owns a share of the options, so the fields bound below outlive this function.
    Command& c = addCommand(app,
                            {.use = "dashboard-preview <app:id>",
                             .shortHelp = "Run each widget's query and return data + visual JSON (no PNG render)",
                             .longHelp = kPreviewLongHelp,
                             .minArgs = 1,
                             .maxArgs = 1},
                            [o](Invocation& inv) { return runAppDashboardPreview(inv, *o); });
    c.app->addOption("--dashboard", o->dashboard, "dashboard id (default: first dashboard on the app)");
    c.app->addOption("--widget", o->widget, "limit preview to a single widget by id (see 'kivo info app:<id> --full')");
    addListOption(c, "--filter", o->filters,
                  "extra filter <col_id>:<op>:<value>, applied on top of every widget's own filters (repeatable)");
    c.app->addOption("--limit", o->limit, "max rows per widget (default 500, capped server-side at 5000)");
    c.app->addFlag("--sql-only", o->sqlOnly, "return only the generated SQL per widget (skips Doris execution)");
    c.app->addFlag("--debug-sql", o->debugSQL, "include the SQL alongside rows in the per-widget output");
}

}  // namespace kivo::cli
