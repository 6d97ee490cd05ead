// kivo app widgets and kivo app open: read-only requests about an app.
#include <algorithm>
#include <memory>

#include "cli/client.hpp"
#include "commands/app/app.hpp"
#include "core/text.hpp"

namespace kivo::cli {

namespace {

// Answers two questions about an app without changing it: which widgets it has, and at which URL
// it opens. The widget command fetches the list and prints it as an envelope or as an aligned
// table. The open command only resolves the reference and names the endpoint; the request and the
// browser handling are left to runOpenURL, which other kinds of resource can use as well.
const char* const kWidgetsLongHelp =
    "List an app's widgets with their ids and guids.\n"
    "\n"
    "The app body in WORKING never shows widget guids, and a deck's\n"
    "talix-widget element needs the pair {appId, widgetGuid}: this command is\n"
    "where to find it.\n"
    "\n"
    "Examples:\n"
    "  kivo app widgets app:18421";

const char* const kOpenLongHelp =
    "Open the app in the browser (or print the URL).\n"
    "\n"
    "The URL is the app's canonical URL on the tenant's web domain for\n"
    "dashboards; sign in there through the browser's own login. --no-browser\n"
    "only prints the URL.\n"
    "\n"
    "Examples:\n"
    "  kivo app open app:18421 --no-browser";

// The table of an app's widgets.
void printAppWidgetsTable(const Output& out, const json::Value& widgets) {
    // The caller passes a null value when the answer has no widgets member, so that case ends here
    // together with an empty list.
    if (!widgets.is_array() || widgets.empty()) {
        out.text("(no widgets)\n");
        return;
    }
    struct Row {
        std::string id, guid, name, type, dashboard;
    };
    std::vector<Row> rows;
    // The widths start at the lengths of the headings ID, GUID, NOME and TYPE, so no column gets
    // narrower than its title. DASHBOARD has no width because the last column is not padded.
    size_t wID = 2, wGuid = 4, wName = 4, wType = 4;
    for (const auto& w : widgets) {
        // Escaping has to come before measuring: an escaped control character takes more room than
        // the raw one, and the columns would drift.
        Row r{std::to_string(numberOrZero(json::member(w, "id"))), text::escapeControls(json::stringMember(w, "guid")),
              text::escapeControls(json::stringMember(w, "nome")), text::escapeControls(json::stringMember(w, "type")),
              text::escapeControls(json::stringMember(w, "dashboard_nome"))};
        std::int64_t dashID = numberOrZero(json::member(w, "dashboard_id"));
        // A dashboard without a name is shown by its id, such as #9202; with neither, the cell
        // stays empty.
        if (r.dashboard.empty() && dashID > 0) r.dashboard = fmt::format("#{}", dashID);
        // Measured in terminal columns rather than bytes, so that names with accents or wide
        // characters still line up.
        wID = std::max(wID, text::displayWidth(r.id));
        wGuid = std::max(wGuid, text::displayWidth(r.guid));
        wName = std::max(wName, text::displayWidth(r.name));
        wType = std::max(wType, text::displayWidth(r.type));
        rows.push_back(std::move(r));
    }
    // Captures the widths by reference and is called only after the loop has seen every row, so
    // the heading and the rows share the final widths.
    auto line = [&](const std::string& a, const std::string& b, const std::string& c, const std::string& d,
                    const std::string& e) {
        // The cells are escaped already (the widths are those of what is shown).
        out.print("  {}  {}  {}  {}  {}\n", ours(text::padRightWidth(a, wID)), ours(text::padRightWidth(b, wGuid)),
                  ours(text::padRightWidth(c, wName)), ours(text::padRightWidth(d, wType)), ours(e));
    };
    line("ID", "GUID", "NOME", "TYPE", "DASHBOARD");
    for (const auto& r : rows) line(r.id, r.guid, r.name, r.type, r.dashboard);
}

Status runAppWidgets(Invocation& inv) {
    auto ref = inv.ref(inv.arg(0), "app", "widgets");
    if (!ref) return fail(ref.error());
    auto client = inv.client();
    if (!client) return fail(client.error());
    json::Value answer;
    auto sent =
        (*client)->Send({}, {.method = "GET", .path = fmt::format("/app/{}/widgets", ref->ID), .dest = &answer});
    if (!sent) return fail(classifyAPIErr(sent.error(), "widgets " + ref->String()));
    const json::Value* data = json::member(answer, "data");
    if (inv.out().json()) {
        // The envelope passes on the whole data member, while the table below uses only its
        // widgets. Without data there is no record at all.
        inv.out().envelope("app widgets", resourceRefOf("app", ref->ID),
                           data ? std::optional<json::Record>(json::toRecord(*data)) : std::nullopt);
        return {};
    }
    const json::Value* widgets = data ? json::member(*data, "widgets") : nullptr;
    printAppWidgetsTable(inv.out(), widgets ? *widgets : json::Value());
    return {};
}

}  // namespace

void registerAppWidgetsCommand(Command& app) {
    addCommand(app,
               {.use = "widgets <app:id>",
                .shortHelp = "List an app's widgets — discover {appId, widgetGuid} pairs for deck authoring",
                .longHelp = kWidgetsLongHelp,
                .minArgs = 1,
                .maxArgs = 1},
               [](Invocation& inv) { return runAppWidgets(inv); });
}

void registerAppOpenCommand(Command& app) {
    // Lives on the heap because the flag is written during parsing, after this function has
    // returned; the handler's copy of the pointer keeps it alive.
    auto noBrowser = std::make_shared<bool>(false);
    Command& c = addCommand(app,
                            {.use = "open <app:id>",
                             .shortHelp = "Open the app in the browser (or print the URL)",
                             .longHelp = kOpenLongHelp,
                             .minArgs = 1,
                             .maxArgs = 1},
                            [noBrowser](Invocation& inv) -> Status {
                                auto ref = inv.ref(inv.arg(0), "app", "open");
                                if (!ref) return fail(ref.error());
                                // The path selects the server's endpoint for this kind of
                                // resource, and "app open" is the command name shown in the JSON
                                // envelope.
                                return runOpenURL(inv, *ref, fmt::format("/app/{}/open", ref->ID), "app open",
                                                  *noBrowser);
                            });
    // Binds the flag to the very bool the handler reads, so it has to be given the shared one and
    // not a local copy.
    addNoBrowserFlag(c, *noBrowser);
}

}  // namespace kivo::cli
