// kivo status: how WORKING stands against STATE, without the server.
#include "sync/scan.hpp"

#include <algorithm>
#include <filesystem>

#include "canonical/canonical.hpp"
#include "cli/commands.hpp"
#include "cli/errors.hpp"
#include "cli/invocation.hpp"
#include "cli/output.hpp"
#include "core/fsutil.hpp"
#include "core/text.hpp"
#include "dualdoc/dualdoc.hpp"
#include "sync/incomplete.hpp"
#include "sync/working.hpp"

namespace kivo::cli {

using namespace sync;

namespace fs = std::filesystem;

namespace {

// An empty list gives an empty string rather than a bare title, so a category with nothing in it
// leaves no trace in the report. The blank line added at the end separates one section from the
// next, which lets callers append the results directly.
std::string printList(const std::string& title, const std::vector<std::string>& items) {
    if (items.empty()) return {};
    std::string out = title + ":\n";
    // Paths are named after what the server calls a resource: escaped.
    for (const auto& i : items) out += "  " + text::escapeControls(i) + "\n";
    out += "\n";
    return out;
}

// Builds the whole text report as one string for runStatus to print. The header and the incomplete
// notice come before any choice of mode, so they appear in each one. A summary returns before the
// filter is looked at: with both options given, all six counts are printed and no paths.
std::string renderStatus(const workspace::Config& cfg, const statusReport& r, bool incomplete, bool summary,
                         const std::string& filter) {
    const std::string dash = glyph("—", "-");
    const std::string bullet = glyph("•", "*");
    std::string out = fmt::format("On workspace: tenant {}\n", cfg.tenantId);
    // A configuration without a creation time simply loses this line. The date is shown in the
    // offset stored with it, while the age is worked out from the instant alone, so the offset
    // doesn't affect it.
    if (cfg.createdAt.set) {
        out += fmt::format("Initialized:  {} ({} ago)\n",
                           timefmt::formatSeconds(cfg.createdAt.instant, cfg.createdAt.offsetSeconds),
                           humanDuration(timefmt::now() - cfg.createdAt.instant));
    }
    out += "\n";
    if (incomplete) {
        out += fmt::format("Incomplete: `kivo init` did not finish here; run `kivo init {} --recover` to complete "
                           "the workspace.\n\n",
                           cfg.tenantId);
    }
    if (summary) {
        out += fmt::format(
            "Clean:     {}\nModified:  {}\nDeleted:   {}\nUntracked: {}\nOrphaned:  {}\nIncoming:  {}\n",
            r.Clean.size(), r.Modified.size(), r.Deleted.size(), r.Untracked.size(), r.Orphaned.size(),
            r.Incoming.size());
        return out;
    }
    const std::string incomingTitle = fmt::format("Changed on the server {} run `kivo pull`", dash);
    // The rows point into the report's own vectors instead of copying them, so the table is valid
    // only as long as r is. The name is what the filter is compared with; the title is what the
    // user reads.
    struct Category { const char* name; const std::vector<std::string>* list; std::string title; };
    const Category categories[] = {
        {"clean", &r.Clean, "Clean"},
        {"modified", &r.Modified, "Modified locally"},
        {"incoming", &r.Incoming, incomingTitle},
        {"deleted", &r.Deleted, "Deleted locally"},
        {"untracked", &r.Untracked, "Untracked"},
        {"orphaned", &r.Orphaned, "Orphaned (deleted server-side)"},
    };
    // The comparison is exact and case-sensitive. An empty filter or a name outside the table
    // finds no row and leads to the full listing below, so "modified" selects one section while
    // "Modified" shows them all.
    auto chosen = std::find_if(std::begin(categories), std::end(categories),
                               [&](const Category& c) { return filter == c.name; });
    if (chosen != std::end(categories)) {
        out += printList(chosen->title, *chosen->list);
    } else {
        // The full listing puts the count into each title, which the filtered form above doesn't.
        // Clean resources are left out here: their paths appear only under the "clean" filter.
        out += printList(fmt::format("Modified locally ({})", r.Modified.size()), r.Modified);
        out += printList(fmt::format("{} ({})", incomingTitle, r.Incoming.size()), r.Incoming);
        out += printList(fmt::format("Deleted locally ({})", r.Deleted.size()), r.Deleted);
        out += printList(fmt::format("Untracked ({})", r.Untracked.size()), r.Untracked);
        out += printList(fmt::format("Orphaned {} deleted server-side ({})", dash, r.Orphaned.size()), r.Orphaned);
        // Five empty lists make the workspace clean, whatever the size of the clean list. With 12
        // unchanged resources and nothing else, the five calls above add nothing and this prints
        // "(12 resources tracked)".
        if (r.Modified.empty() && r.Incoming.empty() && r.Deleted.empty() && r.Untracked.empty() &&
            r.Orphaned.empty()) {
            out += fmt::format("Workspace is clean.\n({} resources tracked)\n", r.Clean.size());
        }
    }
    // This hint and the next depend on the whole report, not on the section chosen by the filter:
    // with one modified file, a "clean" filter still ends with the push hint. Untracked files
    // alone don't bring it up.
    if (!r.Modified.empty() || !r.Deleted.empty()) out += "\nRun `kivo push` to apply changes.\n";
    if (!r.Orphaned.empty()) {
        out += fmt::format(
            "\nThese resources no longer exist server-side; their YAML is still on disk.\n"
            "Do NOT push or re-`new` them unless you mean to re-create them.\n"
            "  {0} kivo pull --prune   {1} drop all of them at once\n"
            "  {0} kivo pull <ref>     {1} drop one\n"
            "  {0} git restore / cp    {1} keep the YAML for reference\n",
            bullet, dash);
    }
    return out;
}

// An empty list becomes JSON null, not an empty array, so a program reading the envelope has to
// accept both null and an array for each category.
json::Value stringList(const std::vector<std::string>& items) {
    if (items.empty()) return nullptr;
    return json::Value(items);
}

// Traces of a workspace made before desks were split into two kinds.
std::string warnLegacyDesksFolder(const std::string& root, const workspace::Workspace& ws) {
    // The error_code overload keeps a failed lookup from throwing; such a failure counts as no
    // folder.
    std::error_code ec;
    bool folder = fs::is_directory(fs::path(root) / "desks", ec);
    // A failure to list the entries is treated as having none. The warning is only advice and must
    // not turn a status that already succeeded into an error.
    auto desks = ws.ListStates("desk");
    bool entries = desks && !desks->empty();
    if (!folder && !entries) return {};
    std::string out = "\nWARN: legacy desk artifacts detected.\n";
    if (folder) out += "  - `desks/` folder present at workspace root.\n";
    if (entries) out += "  - STATE entries for the deprecated `desk` kind.\n";
    out +=
        "This workspace was initialized by a pre-split CLI. The current CLI uses\n"
        "`dw-desks/` (data desks) and `bi-desks/` (application desks) as separate\n"
        "kinds. Run `kivo fetch` to re-populate the new folders; the legacy\n"
        "`desks/` files can be deleted once the migration is complete.\n";
    return out;
}

// Workspace, configuration and report are obtained in that order, and the first failure returns
// before anything is printed. Both output forms then draw on the same report. The summary and
// filter options shape only the text form: JSON carries all six lists whatever they say.
Status runStatus(Invocation& inv, bool summary, const std::string& filter) {
    auto wsOr = inv.workspace();
    if (!wsOr) return fail(wsOr.error());
    const workspace::Workspace& ws = **wsOr;
    auto cfg = ws.LoadConfig();
    // Only this failure is given the exit code for a missing workspace; errors from the other two
    // steps are passed on as they came.
    if (!cfg) return fail(newExit(ExitNoWorkspace, cfg.error()));
    const Output& out = inv.out();
    auto report = buildStatusReport(ws);
    if (!report) return fail(report.error());
    // The JSON branch returns from here, so the legacy desk warning below belongs to text output
    // only.
    if (out.json()) {
        json::Value data = json::Value::object();
        data["tenantId"] = cfg->tenantId;
        data["initializedAt"] = timefmt::formatNano(cfg->createdAt);
        data["clean"] = stringList(report->Clean);
        data["modified"] = stringList(report->Modified);
        data["deleted"] = stringList(report->Deleted);
        data["untracked"] = stringList(report->Untracked);
        data["orphaned"] = stringList(report->Orphaned);
        data["incoming"] = stringList(report->Incoming);
        data["incomplete"] = isIncomplete(ws);
        out.envelope("status", std::nullopt, json::toRecord(data));
        return {};
    }
    out.text(renderStatus(*cfg, *report, isIncomplete(ws), summary, filter));
    // The report is flushed before the note is written, so that the warning follows it even when
    // the two go to different streams. Without legacy traces the note is an empty string.
    out.flush();
    out.noteText(warnLegacyDesksFolder(ws.Root, ws));
    return {};
}

}  // namespace

void registerStatusCommand(Command& root) {
    struct Opts {
        bool summary = false;
        std::string filter;
    };
    // The options live on the heap because parsing and the handler run after this function has
    // returned. The handler's captured pointer keeps them alive; a local variable would leave the
    // bindings below dangling.
    auto opts = std::make_shared<Opts>();
    Command& c = addCommand(root,
                            {.use = "status",
                             .shortHelp = "Show local-modified, deleted, and untracked resources",
                             .longHelp = "Show local-modified, deleted, and untracked resources.\n\n"
                                         "status compares WORKING (your YAML files) with the local cache of what\n"
                                         "the server last returned (.kivo/state); it does not contact the server.\n"
                                         "To see server-side changes, run `kivo fetch` first and then `kivo status`\n"
                                         "again: files you did not edit whose resource changed on the server are\n"
                                         "listed apart, under \"Changed on the server\"; `kivo pull` updates them.\n\n"
                                         "Examples:\n"
                                         "  kivo status\n"
                                         "  kivo status --filter modified --format json"},
                            [opts](Invocation& inv) { return runStatus(inv, opts->summary, opts->filter); });
    c.app->addFlag("--summary", opts->summary, "only print counts");
    c.app->addOption("--filter", opts->filter, "filter category: modified, incoming, deleted, untracked, orphaned, clean");
}

}  // namespace kivo::cli
