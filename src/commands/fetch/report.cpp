#include "commands/fetch/report.hpp"

#include <cstdio>

#include "cli/client.hpp"
#include "cli/output.hpp"
#include "core/interrupt.hpp"
#include "sync/fetch.hpp"

namespace kivo::cli {

using namespace sync;

Status fetchAndReport(const workspace::Workspace& ws, const std::vector<std::string>& args, int parallel, bool full) {
    auto cfg = ws.LoadConfig();
    if (!cfg) return fail(newExit(ExitNoWorkspace, cfg.error()));
    auto client = workspaceClient(*cfg);
    if (!client) return fail(client.error());
    std::vector<resourceRef> refs;
    for (const auto& a : args) {
        auto r = parseResourceArg(a);
        if (!r) return fail(newExit(ExitUsage, r.error()));
        refs.push_back(*r);
    }
    auto summary = fetchWorkspace(ws, *client, refs, parallel > 0 ? parallel : kDefaultFetchWorkers, full);
    if (!summary) return fail(summary.error());
    if (asJSON()) {
        emitJSONEnvelope("fetch", std::nullopt, summary->toJSON());
        if (summary->interrupted) return fail(interrupt::interruptedError());
        return {};
    }
    std::string errText;
    std::string out = printFetchSummary(*summary, errText, useGlyphs());
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    std::fwrite(errText.data(), 1, errText.size(), stderr);
    if (summary->interrupted) {
        std::fputs("Fetch interrupted: the resources listed above were refreshed; nothing was deleted. Run it again "
                   "to finish.\n",
                   stderr);
        return fail(interrupt::interruptedError());
    }
    if (!summary->errors.empty()) {
        return fail(newExitf(ExitNetwork, "{} resource(s) failed to fetch", summary->errors.size()));
    }
    return {};
}

}  // namespace kivo::cli
