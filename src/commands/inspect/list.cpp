// kivo list: the resources of one kind, from STATE (offline) or from the
// server's list endpoint, filtered by name and desk and paged.
#include <algorithm>
#include <memory>

#include "cli/output.hpp"
#include "cli/varlist.hpp"
#include "commands/inspect/inspect.hpp"
#include "core/exit.hpp"
#include "core/text.hpp"
#include "kinds/kinds.hpp"
#include "sync/listrows.hpp"
#include "sync/resource.hpp"
#include "sync/variables.hpp"

namespace kivo::cli {

namespace {

// Answers a request for the resources of one kind by collecting rows, filtering them and cutting
// one page out of the matches. runList normalizes the kind, picks the local cache or the server as
// the source, and prints the page as JSON or text. Variables leave that path early through
// runListVariables, which prints a masked map instead of rows. The parsed options reach runList
// through one listOptions object shared between the option parser and the command handler. An
// error from the workspace, the client or the source ends the command before anything is printed.
const char* const kListLongHelp =
    "List the resources of one kind.\n"
    "\n"
    "By default the list comes from the local STATE cache: instant and offline,\n"
    "as of your last fetch. --remote asks the server's list endpoint instead.\n"
    "\n"
    "Kinds: flow, table, app, credential, dw-desk, bi-desk, schedule, agent,\n"
    "deck, presentation, variables (plural forms are accepted: flows, tables...).\n"
    "\n"
    "--search keeps the resources whose name contains the text (letter case\n"
    "ignored); --desk keeps those published on one desk. Paging applies to the\n"
    "matches: --offset skips the first N, --limit shows at most N.\n"
    "\n"
    "Examples:\n"
    "  kivo list flows\n"
    "  kivo list tables --search vendas\n"
    "  kivo list apps --desk 802 --remote\n"
    "  kivo list tables --limit 20 --offset 40 --format json";

struct ListOptions {
    std::string search;
    std::int64_t desk = 0;
    bool remote = false;
    int limit = 0;
    int offset = 0;
};

// The listing for people; names and keys, the server's text, are escaped.
std::string printListResults(const std::string& kind, std::vector<sync::listRow> rows) {
    // The sort has to come before names is built, because the output loop pairs names[i] with
    // rows[i].
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    std::string out = fmt::format("{} ({}):\n", sync::kindFolder(kind), rows.size());
    if (rows.empty()) return out + "  (none)\n";
    std::vector<std::string> names;
    for (const auto& r : rows) names.push_back(text::escapeControls(r.nome));
    // The name column is 4 to 60 bytes wide. Names of 3 and 12 bytes give a width of 12; a name of
    // 80 bytes gives 60 and is cut to that below. Sizes are measured after escaping, since that is
    // the text printed.
    size_t width = 4;
    for (const auto& n : names) width = std::max(width, n.size());
    width = std::min<size_t>(width, 60);
    bool unpublishedKind = !kinds::info(kind).publishDesk.empty();
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto& r = rows[i];
        std::string name = names[i].size() > width ? names[i].substr(0, width) : names[i];
        std::string suffix;
        // A key takes precedence over the desk, so a row with both shows its key. The unpublished
        // mark needs a row with neither, of a kind that has a publish desk.
        if (!r.key.empty()) {
            suffix = "  key:" + text::escapeControls(r.key);
        } else if (r.deskId > 0) {
            suffix = fmt::format("  desk:{}", r.deskId);
        } else if (unpublishedKind) {
            suffix = "  unpublished";
        }
        out += fmt::format("  {:<7} {}{}\n", r.id, text::padRightBytes(name, width), suffix);
    }
    return out;
}

// On the remote path just the vars of the view are filled, because nothing but the map is printed
// here. Both sources pass through maskedVariables before printing, so a new source must join ahead
// of that call.
Status runListVariables(Invocation& inv, bool remote) {
    sync::VariablesView view;
    if (remote) {
        auto client = inv.client();
        if (!client) return fail(client.error());
        auto cfg = inv.workspaceConfig();
        auto doc = sync::readServerVariables({}, **client, cfg ? cfg->tenantId : 0);
        if (!doc) return fail(doc.error());
        view.vars = sync::variablesMapFromBody(doc->body);
    } else {
        auto ws = inv.workspace();
        if (!ws) return fail(ws.error());
        auto v = sync::variablesFromWorkspace(**ws);
        if (!v) return fail(v.error());
        view = std::move(*v);
    }
    printVariablesMap(inv.out(), sync::maskedVariables(view.vars));
    return {};
}

Status runList(Invocation& inv, const ListOptions& o) {
    const std::string& arg = inv.arg(0);
    std::string kind = sync::normalizeKind(arg);
    if (!sync::isKnownKind(kind)) {
        return fail(newExitf(ExitUsage, "unknown kind {} (valid: {})", text::quote(arg), text::join(kinds::fetchedKinds(), ", ")));
    }
    if (kind == "variables") return runListVariables(inv, o.remote);
    Result<std::vector<sync::listRow>> rows = std::vector<sync::listRow>{};
    if (o.remote) {
        auto client = inv.client();
        if (!client) return fail(client.error());
        rows = sync::listFromServer({}, **client, kind, o.search, o.desk);
    } else {
        auto ws = inv.workspace();
        if (!ws) return fail(ws.error());
        rows = sync::listFromCache(**ws, kind);
    }
    if (!rows) return fail(rows.error());
    std::vector<sync::listRow> matched = sync::applyListFilters(std::move(*rows), o.search, o.desk);
    size_t start = o.offset <= 0 ? 0 : std::min(matched.size(), static_cast<size_t>(o.offset));
    size_t end = matched.size();
    if (o.limit > 0) end = std::min(end, start + static_cast<size_t>(o.limit));
    std::vector<sync::listRow> page(matched.begin() + static_cast<std::ptrdiff_t>(start),
                                    matched.begin() + static_cast<std::ptrdiff_t>(end));
    if (inv.out().json()) {
        json::Record results = json::Record::array();
        for (const auto& r : page) results.push_back(r.toJSON());
        json::Record data;
        data["kind"] = kind;
        data["count"] = page.size();
        data["matched"] = matched.size();
        data["limit"] = o.limit;
        data["offset"] = o.offset;
        data["results"] = page.empty() ? json::Record() : results;
        inv.out().envelope("list", std::nullopt, data);
        return {};
    }
    std::string out = printListResults(kind, page);
    if ((o.limit > 0 || o.offset > 0) && page.size() < matched.size()) {
        out += fmt::format("(showing {} of {} matched; raise --limit or adjust --offset for more)\n", page.size(),
                           matched.size());
    }
    inv.out().text(out);
    return {};
}

}  // namespace

void registerListCommand(Command& root) {
    auto o = std::make_shared<ListOptions>();
    Command& c = addCommand(root,
                            {.use = "list <kind>",
                             .shortHelp = "List resources of a kind (flow, table, app, credential, dw-desk, bi-desk, "
                                          "schedule, agent, deck, presentation, variables)",
                             .longHelp = kListLongHelp,
                             .minArgs = 1,
                             .maxArgs = 1},
                            [o](Invocation& inv) { return runList(inv, *o); });
    c.app->addOption("--search", o->search, "case-insensitive substring filter on the resource name");
    c.app->addOption("--desk", o->desk, "filter by deskId (where supported)");
    c.app->addFlag("--remote", o->remote, "query the live server instead of local STATE");
    c.app->addOption("--limit", o->limit, "max rows to display (0 = no limit)");
    c.app->addOption("--offset", o->offset, "skip the first N matches before applying --limit");
    c.completeArgs = [](const std::string& partial) {
        Completion out{.mode = Completion::NoFiles};
        for (const auto& k : kinds::fetchedKinds()) {
            if (text::startsWith(k, partial)) out.candidates.push_back({k, ""});
        }
        return out;
    };
}

}  // namespace kivo::cli
