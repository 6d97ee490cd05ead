// kivo app export and kivo app export-widget: a dashboard or one widget
// rendered by the server and saved as a file.
#include <chrono>
#include <memory>

#include "cli/client.hpp"
#include "commands/app/app.hpp"
#include "core/exit.hpp"
#include "core/goduration.hpp"

namespace kivo::cli {

namespace {

// Asks the server to render a dashboard or a single widget and saves the answer as a file. Both
// handlers resolve the app reference, check their options and build a JSON body before they create
// a client, so bad usage never reaches the network. The dashboard path hands over to
// runRenderedExport, which also reports the result; the widget path calls receiveExport and builds
// its own report. The option structs are shared by the parser bindings and the handlers, as the
// registration function returns before either is used.
constexpr std::chrono::minutes kMaxRenderTimeout{15};
// Added to the client's own timeout so that a render using its whole budget can still deliver its
// answer. With the default 60s the client waits 90s, at the 15m maximum 15m30s.
constexpr std::chrono::seconds kRenderSlack{30};

// The defaults and the 15m maximum quoted here are set in ExportOptions and kMaxRenderTimeout;
// change them together.
const char* const kExportLongHelp =
    "Export a dashboard as PNG/PDF/SVG.\n"
    "\n"
    "The server renders the dashboard through a headless renderer and answers\n"
    "the file, which is saved to --output or to the file name the server\n"
    "suggests, in the current folder.\n"
    "\n"
    "  --image-format  png | pdf | svg (default png)\n"
    "  --landscape     true by default; --landscape=false for portrait\n"
    "  --timeout       how long the command waits for the render and the budget\n"
    "                  sent to the server, which may ignore it (default 60s,\n"
    "                  maximum 15m)\n"
    "\n"
    "Examples:\n"
    "  kivo app export app:18421\n"
    "  kivo app export app:18421 --dashboard 9202 --image-format pdf --output estoque.pdf";

const char* const kExportWidgetLongHelp =
    "Export a single widget as PNG.\n"
    "\n"
    "Both --dashboard and --widget are required; find them with\n"
    "`kivo info app:<id> --full`. PNG is the only format supported.\n"
    "\n"
    "Examples:\n"
    "  kivo app export-widget app:18421 --dashboard 9201 --widget 2";

struct ExportOptions {
    // Zero means not given; runAppExport then omits dashboard_id.
    std::int64_t dashboard = 0;
    std::string format = "png";
    std::string output;
    bool dark = false;
    bool landscape = true;
    // Kept as text so that runAppExport parses it and words the usage error itself.
    std::string timeout = "60s";
};

// Zero in dashboard or widget marks a required option as missing.
struct ExportWidgetOptions {
    std::int64_t dashboard = 0;
    std::int64_t widget = 0;
    std::string format = "png";
    std::string output;
    bool dark = false;
};

// Uses one duration twice: as the budget in the request body and, with kRenderSlack added, as the
// client's timeout.
Status runAppExport(Invocation& inv, const ExportOptions& o) {
    auto ref = inv.ref(inv.arg(0), "app", "export");
    if (!ref) return fail(ref.error());
    auto timeout = duration::parse(o.timeout);
    if (!timeout) {
        return fail(newExitf(ExitUsage, "invalid argument \"{}\" for \"--timeout\" flag: {}", o.timeout,
                             timeout.error().text()));
    }
    // Exactly 15m passes and 15m1s is refused.
    if (*timeout > kMaxRenderTimeout) {
        return fail(newExitf(ExitUsage, "--timeout maximum is 15m; got {}", duration::format(*timeout)));
    }
    // The cast to seconds cuts off fractions, so 1500ms is sent as 1, while the client timeout
    // below keeps milliseconds.
    json::Value body = {{"format", o.format},
                        {"dark_theme", o.dark},
                        {"landscape", o.landscape},
                        {"timeout", std::chrono::duration_cast<std::chrono::seconds>(*timeout).count()}};
    if (o.dashboard > 0) body["dashboard_id"] = o.dashboard;
    // Unlike the widget export, this needs a client with its own timeout, because the user may
    // allow a render of many minutes.
    auto client =
        inv.client({.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(*timeout) + kRenderSlack});
    if (!client) return fail(client.error());
    return runRenderedExport(inv.out(), **client, *ref, fmt::format("/app/{}/export", ref->ID), body, o.output,
                             "app export");
}

// Saves one widget and reports it as a created resource.
Status runAppExportWidget(Invocation& inv, const ExportWidgetOptions& o) {
    auto ref = inv.ref(inv.arg(0), "app", "export-widget");
    if (!ref) return fail(ref.error());
    // Zero is the untouched default, so this catches a missing option as well as an explicit 0.
    if (o.dashboard == 0 || o.widget == 0) return fail(newExitf(ExitUsage, "--dashboard and --widget are required"));
    json::Value body = {
        {"dashboard_id", o.dashboard}, {"widget_id", o.widget}, {"format", o.format}, {"dark_theme", o.dark}};
    auto client = inv.client();
    if (!client) return fail(client.error());
    // The file is already saved when this succeeds; got carries its path, its size and the rest of
    // the answer.
    auto got = receiveExport(**client, fmt::format("/app/{}/export-widget", ref->ID), body, o.output,
                             {.decodeContext = "decode base64", .requestContext = "export-widget " + ref->String()});
    if (!got) return fail(got.error());
    // The id and the format in the report come from the answer, not from the options, so they
    // describe what was rendered.
    std::int64_t widgetID = numberOrZero(json::member(got->data, "widget_id"));
    // The same entry serves as the resource and as the one created item.
    resourceOutputRef saved{"widget", widgetID, got->path};
    inv.out().imperative({.command = "app export-widget",
                          .status = "success",
                          .resource = saved,
                          .created = {saved},
                          .details = {{"app_id", ref->ID},
                                      {"dashboard_id", o.dashboard},
                                      {"widget_id", widgetID},
                                      {"format", json::stringMember(got->data, "format")},
                                      {"bytes", got->bytes}}});
    return {};
}

}  // namespace

// Adds both commands to the existing app group; the handlers' shared pointers keep the bound
// options alive.
void registerAppExportCommands(Command& app) {
    auto o = std::make_shared<ExportOptions>();
    Command& c = addCommand(app,
                            {.use = "export <app:id>",
                             .shortHelp = "Export a dashboard as PNG/PDF/SVG",
                             .longHelp = kExportLongHelp,
                             .minArgs = 1,
                             .maxArgs = 1},
                            [o](Invocation& inv) { return runAppExport(inv, *o); });
    c.app->addOption("--dashboard", o->dashboard, "dashboard id (default: app's primary dashboard)");
    c.app->addOption("--image-format", o->format, "rendered output format: png | pdf | svg (default png)");
    c.app->addOption("--output", o->output, "output path (default: ./<filename-suggested-by-server>)");
    c.app->addFlag("--dark-theme", o->dark, "render with dark theme");
    // A flag that is on by default, so it can be turned off only with an explicit =false.
    c.app->addFlag("--landscape", o->landscape,
                    "landscape orientation (default true; pass --landscape=false for portrait)");
    c.app->addOption("--timeout", o->timeout,
                      "max time to wait for the render, sent to the server too (default 60s, max 15m)");

    auto w = std::make_shared<ExportWidgetOptions>();
    Command& cw = addCommand(app,
                             {.use = "export-widget <app:id>",
                              .shortHelp = "Export a single widget as PNG",
                              .longHelp = kExportWidgetLongHelp,
                              .minArgs = 1,
                              .maxArgs = 1},
                             [w](Invocation& inv) { return runAppExportWidget(inv, *w); });
    cw.app->addOption("--dashboard", w->dashboard, "dashboard id (required; see 'kivo info app:<id> --full')");
    cw.app->addOption("--widget", w->widget, "widget id (required; see 'kivo info app:<id> --full')");
    cw.app->addOption("--image-format", w->format, "rendered output format: png (only PNG supported today)");
    cw.app->addOption("--output", w->output, "output path (default: ./<filename-suggested-by-server>)");
    cw.app->addFlag("--dark-theme", w->dark, "render with dark theme");
}

}  // namespace kivo::cli
