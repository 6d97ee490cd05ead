/*
 * Runs a fetch and reports it, for both the fetch command and the fetch that pull does first. JSON
 * output goes into an envelope, or into the caller's record so that pull can print a single
 * document. Text output is escaped, then followed by notes and an exit status.
 */
#include "commands/fetch/report.hpp"

#include "cli/output.hpp"
#include "core/exit.hpp"
#include "core/interrupt.hpp"
#include "core/text.hpp"
#include "sync/fetch.hpp"

namespace kivo::cli {

using namespace sync;

namespace {

// The summary as the text report shows it: what the server said (its error
// messages, the ids its rows gave) escaped for the terminal.
fetchSummary shownSummary(fetchSummary s) {
    auto escape = [](resourceRef& r) { r.Kind = text::escapeControls(r.Kind); };
    for (auto* list : {&s.created, &s.updated, &s.deleted, &s.unchanged}) {
        for (auto& r : *list) escape(r);
    }
    for (auto& e : s.errors) {
        escape(e.resource);
        e.message = text::escapeControls(e.message);
    }
    return s;
}

}  // namespace

Status fetchAndReport(Invocation& inv, const std::vector<std::string>& args, int parallel, bool full,
                      json::Record* jsonInto) {
    auto ws = inv.workspace();
    if (!ws) return fail(ws.error());
    auto client = inv.client();
    if (!client) return fail(client.error());
    std::vector<resourceRef> refs;
    // All references are resolved before the fetch starts, so one bad argument fails the command
    // with nothing refreshed.
    for (const auto& a : args) {
        auto r = inv.ref(a);
        if (!r) return fail(r.error());
        refs.push_back(*r);
    }
    auto summary = fetchWorkspace(**ws, **client, refs, parallel > 0 ? parallel : kDefaultFetchWorkers, full);
    if (!summary) return fail(summary.error());
    const Output& out = inv.out();
    if (out.json()) {
        if (jsonInto) {
            *jsonInto = summary->toJSON();
        } else {
            out.envelope("fetch", std::nullopt, summary->toJSON());
        }
        if (summary->interrupted) return fail(interrupt::interruptedError());
        return {};
    }
    std::string errText;
    out.text(printFetchSummary(shownSummary(*summary), errText, useGlyphs()));
    // Flushed so that the summary is out before the notes that follow it.
    out.flush();
    out.noteText(errText);
    // Tested before the errors, so a run with both is reported as interrupted.
    if (summary->interrupted) {
        out.noteText(
            "Fetch interrupted: the resources listed above were refreshed; nothing was deleted. Run it again to "
            "finish.\n");
        return fail(interrupt::interruptedError());
    }
    // pull recognises ExitNetwork and carries on with the partly refreshed STATE; another status
    // here would make it stop.
    if (!summary->errors.empty()) {
        return fail(newExitf(ExitNetwork, "{} resource(s) failed to fetch", summary->errors.size()));
    }
    return {};
}

}  // namespace kivo::cli
