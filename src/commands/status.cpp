// kivo status: how WORKING stands against STATE, without the server.
#include "sync/scan.hpp"

#include <algorithm>
#include <filesystem>

#include "canonical/canonical.hpp"
#include "cli/commands.hpp"
#include "cli/errors.hpp"
#include "cli/output.hpp"
#include "cli/workspace_find.hpp"
#include "core/fsutil.hpp"
#include "dualdoc/dualdoc.hpp"
#include "sync/working.hpp"

namespace kivo::cli {

using namespace sync;

namespace fs = std::filesystem;

namespace {

std::string printList(const std::string& title, const std::vector<std::string>& items) {
    if (items.empty()) return {};
    std::string out = title + ":\n";
    for (const auto& i : items) out += "  " + i + "\n";
    out += "\n";
    return out;
}

std::string renderStatus(const workspace::Config& cfg, const statusReport& r, bool summary,
                         const std::string& filter) {
    std::string out = fmt::format("On workspace: tenant {}\n", cfg.tenantId);
    if (cfg.createdAt.set) {
        out += fmt::format("Initialized:  {} ({} ago)\n",
                           timefmt::formatSeconds(cfg.createdAt.instant, cfg.createdAt.offsetSeconds),
                           humanDuration(timefmt::now() - cfg.createdAt.instant));
    }
    out += "\n";
    if (summary) {
        out += fmt::format("Clean:     {}\nModified:  {}\nDeleted:   {}\nUntracked: {}\nOrphaned:  {}\n",
                           r.Clean.size(), r.Modified.size(), r.Deleted.size(), r.Untracked.size(),
                           r.Orphaned.size());
        return out;
    }
    struct Category { const char* name; const std::vector<std::string>* list; const char* title; };
    const Category categories[] = {
        {"clean", &r.Clean, "Clean"},
        {"modified", &r.Modified, "Modified locally"},
        {"deleted", &r.Deleted, "Deleted locally"},
        {"untracked", &r.Untracked, "Untracked"},
        {"orphaned", &r.Orphaned, "Orphaned (deleted server-side)"},
    };
    auto chosen = std::find_if(std::begin(categories), std::end(categories),
                               [&](const Category& c) { return filter == c.name; });
    if (chosen != std::end(categories)) {
        out += printList(chosen->title, *chosen->list);
    } else {
        out += printList(fmt::format("Modified locally ({})", r.Modified.size()), r.Modified);
        out += printList(fmt::format("Deleted locally ({})", r.Deleted.size()), r.Deleted);
        out += printList(fmt::format("Untracked ({})", r.Untracked.size()), r.Untracked);
        out += printList(fmt::format("Orphaned — deleted server-side ({})", r.Orphaned.size()), r.Orphaned);
        if (r.Modified.empty() && r.Deleted.empty() && r.Untracked.empty() && r.Orphaned.empty()) {
            out += fmt::format("Workspace is clean.\n({} resources tracked)\n", r.Clean.size());
        }
    }
    if (!r.Modified.empty() || !r.Deleted.empty()) out += "\nRun `kivo push` to apply changes.\n";
    if (!r.Orphaned.empty()) {
        out +=
            "\nThese resources no longer exist server-side; their YAML is still on disk.\n"
            "Do NOT push or re-`new` them unless you mean to re-create them.\n"
            "  • kivo pull --prune   — drop all of them at once\n"
            "  • kivo pull <ref>     — drop one\n"
            "  • git restore / cp    — keep the YAML for reference\n";
    }
    return out;
}

json::Value stringList(const std::vector<std::string>& items) {
    if (items.empty()) return nullptr;
    return json::Value(items);
}

// Traces of a workspace made before desks were split into two kinds.
std::string warnLegacyDesksFolder(const std::string& root, const workspace::Workspace& ws) {
    std::error_code ec;
    bool folder = fs::is_directory(fs::path(root) / "desks", ec);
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

Status runStatus(bool summary, const std::string& filter) {
    auto root = findWorkspace();
    if (!root) return fail(root.error());
    workspace::Workspace ws = workspace::Open(*root);
    auto cfg = ws.LoadConfig();
    if (!cfg) return fail(newExit(ExitNoWorkspace, cfg.error()));
    auto report = buildStatusReport(ws);
    if (!report) return fail(report.error());
    if (asJSON()) {
        json::Value data = json::Value::object();
        data["tenantId"] = cfg->tenantId;
        data["initializedAt"] = timefmt::formatNano(cfg->createdAt);
        data["clean"] = stringList(report->Clean);
        data["modified"] = stringList(report->Modified);
        data["deleted"] = stringList(report->Deleted);
        data["untracked"] = stringList(report->Untracked);
        data["orphaned"] = stringList(report->Orphaned);
        emitJSONEnvelope("status", std::nullopt, json::toRecord(data));
        return {};
    }
    std::string out = renderStatus(*cfg, *report, summary, filter);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    std::string warn = warnLegacyDesksFolder(*root, ws);
    std::fwrite(warn.data(), 1, warn.size(), stderr);
    return {};
}

}  // namespace

void registerStatusCommand(Command& root) {
    struct Opts {
        bool summary = false;
        std::string filter;
    };
    auto opts = std::make_shared<Opts>();
    Command& c = addCommand(root,
                            {.use = "status",
                             .shortHelp = "Show local-modified, deleted, and untracked resources",
                             .longHelp = "Show local-modified, deleted, and untracked resources.\n\n"
                                         "status compares WORKING (your YAML files) with the local cache of what\n"
                                         "the server last returned (.kivo/state); it does not contact the server.\n"
                                         "To see server-side changes, run `kivo fetch` first and then `kivo status`\n"
                                         "again."},
                            [opts](const std::vector<std::string>&) { return runStatus(opts->summary, opts->filter); });
    c.app->add_flag("--summary", opts->summary, "only print counts");
    c.app->add_option("--filter", opts->filter, "filter category: modified, deleted, untracked, orphaned, clean");
}

}  // namespace kivo::cli
