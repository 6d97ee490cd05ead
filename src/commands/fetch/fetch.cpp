// kivo fetch: STATE refreshed from the server in parallel; WORKING untouched.
#include <memory>

#include "cli/commands.hpp"
#include "cli/invocation.hpp"
#include "cli/workspace_find.hpp"
#include "commands/fetch/report.hpp"
#include "sync/complete.hpp"
#include "sync/fetch.hpp"

namespace kivo::cli {

// The handler passes the arguments and options straight to fetchAndReport, which does the
// resolving, fetching and printing. An empty argument list means the whole tenant.
void registerFetchCommand(Command& root) {
    struct Opts {
        int parallel = sync::kDefaultFetchWorkers;
        bool full = false;
    };
    // Shared with the handler because the options are filled in during parsing, after this
    // function has returned.
    auto o = std::make_shared<Opts>();
    Command& c = addCommand(
        root,
        {.use = "fetch [resource...]",
         .shortHelp = "Refresh STATE from the server (does not modify WORKING)",
         .longHelp = "Refresh STATE from the server (does not modify WORKING).\n\n"
                     "WORKING files are never touched. Without arguments the whole tenant is\n"
                     "re-fetched; with <kind>:<id> arguments only those resources. Afterwards,\n"
                     "`kivo status` shows which files now differ from STATE and `kivo diff <ref>`\n"
                     "shows how.\n\n"
                     "Examples:\n"
                     "  kivo fetch\n"
                     "  kivo fetch flow:48241 table:7001 --full",
         .maxArgs = -1},
        [o](Invocation& inv) { return fetchAndReport(inv, inv.args(), o->parallel, o->full); });
    // Set because a fetch rewrites STATE, even though WORKING stays as it is; diff, which only
    // reads, leaves it unset.
    c.spec.writesWorkspace = true;
    c.completeArgs = workspaceCompleter(sync::completeResourceRefs);
    // Not range-checked here: fetchAndReport replaces zero or a negative number with the default,
    // so --parallel 0 runs with kDefaultFetchWorkers.
    c.app->addOption("--parallel", o->parallel, "concurrent GETs");
    c.app->addFlag("--full", o->full, "re-fetch even resources whose hash matches STATE");
}

}  // namespace kivo::cli
