// kivo app: the command group of BI application operations.
#include "cli/commands.hpp"
#include "commands/app/app.hpp"

namespace kivo::cli {

namespace {

// Builds the app command group: one parent command goes under the root, and each register function
// then attaches its own subcommands to that parent.
const char* const kAppLongHelp =
    "BI app operations on the server.\n"
    "\n"
    "  query              run an ad-hoc BI engine query against an app's columns\n"
    "  export             render a dashboard as PNG, PDF or SVG and save it\n"
    "  export-widget      render one widget as PNG and save it\n"
    "  open               open the app in the browser (or print its URL)\n"
    "  dashboard-preview  compute every widget of a dashboard without a render\n"
    "  change-table       re-point an app from one table to a compatible one\n"
    "  widgets            list an app's widgets with their guids\n"
    "\n"
    "Examples:\n"
    "  kivo app widgets app:9100\n"
    "  kivo app export app:9100 --output painel.pdf --image-format pdf";

}  // namespace

void registerAppCommands(Command& root) {
    // The group is given no callback of its own, just help texts. It has to be created first,
    // because the calls below attach to the reference returned here.
    Command& app = addCommand(root, {.use = "app", .shortHelp = "BI app operations: query, export, open", .longHelp = kAppLongHelp});
    // A subcommand can be reached only through its call in this list, so a new one needs a line
    // here.
    registerAppQueryCommand(app);
    registerAppExportCommands(app);
    registerAppOpenCommand(app);
    registerAppDashboardPreviewCommand(app);
    registerAppChangeTableCommand(app);
    registerAppPublishCommand(app);
    registerAppCloneCommand(app);
    registerAppWidgetsCommand(app);
}

}  // namespace kivo::cli
