// kivo status: how WORKING stands against STATE, without the server.
#include "cli/status.hpp"

#include <algorithm>
#include <filesystem>

#include "canonical/canonical.hpp"
#include "cli/commands.hpp"
#include "cli/errors.hpp"
#include "cli/output.hpp"
#include "cli/working.hpp"
#include "cli/workspace_find.hpp"
#include "core/fsutil.hpp"
#include "dualdoc/dualdoc.hpp"

namespace kivo::cli {

namespace fs = std::filesystem;

namespace {

// Names a state entry as kind:id plus its path. Clean and Deleted hold these lines while Modified,
// Untracked and Orphaned hold bare paths, so entries of the two forms can't be compared directly.
std::string refLine(const workspace::StateEntry& e) {
    return fmt::format("{}:{}  ({})", e.kind, e.id, e.linkPath);
}

}  // namespace

// Hashes the parsed document, not its bytes: two texts that parse to the same header and body get
// the same hash. The result is compared with the hash kept in a state entry, so the header/body
// wrapping and the normalizing must stay in step with how that hash was made, or unedited files
// would count as modified.
Result<std::string> hashYAML(std::string_view bytes) {
    auto doc = dualdoc::ParseBytes(bytes);
    if (!doc) return fail(doc.error());
    json::Value v = json::Value::object();
    v["header"] = normalizeMaps(doc->Header);
    v["body"] = normalizeMaps(doc->Body);
    return canonical::Hash(v);
}

// An orphan is a path the index still maps to a resource whose state entry is gone. Only
// ErrStateNotFound counts as gone; another load error ends the search, so an unreadable entry
// isn't mistaken for a deletion.
Result<std::vector<orphanRef>> findOrphans(const workspace::Workspace& ws) {
    auto idx = ws.LoadIndex();
    if (!idx) return fail(wrap(idx.error(), "read index"));
    std::vector<orphanRef> out;
    for (const auto& [path, ref] : idx->pathToRef) {
        auto st = ws.LoadState(ref.kind, ref.id);
        if (st) continue;
        if (!st.error().is(workspace::ErrStateNotFound)) {
            return fail(wrap(st.error(), fmt::format("read state {}:{}", ref.kind, ref.id)));
        }
        out.push_back({resourceRef{ref.kind, ref.id}, path});
    }
    // Ordered by path, so the result doesn't depend on the iteration order of the index.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.Path < b.Path; });
    return out;
}

std::vector<std::string> findUntrackedYAMLs(const std::string& root, const std::set<std::string>& tracked) {
    // Only files below the top-level folders of the mirrored kinds can be untracked resources;
    // YAML elsewhere in the workspace isn't reported.
    std::set<std::string> folders;
    for (const auto& k : mirroredKinds()) folders.insert(kindFolder(k));
    std::vector<std::string> out;
    std::error_code ec;
    // If the walk can't be opened, ec is set, the loop is skipped and the result is an empty list,
    // not an error.
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
    while (!ec && it != end) {
        const fs::directory_entry& entry = *it;
        std::string name = entry.path().filename().string();
        std::error_code tec;
        bool isDir = entry.is_directory(tec) && !entry.is_symlink(tec);
        if (isDir) {
            // Keeps the walk out of .kivo, .git and other dot directories.
            if (name.starts_with(".")) it.disable_recursion_pending();
        } else if (name.ends_with(".yaml")) {
            // Tracked paths are matched in this form: relative to the root, with forward slashes.
            // For dw-desks/sales/a.yaml the first slash is at 8, so the folder tested is dw-desks;
            // a file directly in the root has no slash and is left out.
            std::string rel = entry.path().lexically_relative(root).generic_string();
            auto slash = rel.find('/');
            if (!rel.empty() && slash != std::string::npos && folders.count(rel.substr(0, slash)) &&
                !tracked.count(rel)) {
                out.push_back(rel);
            }
        }
        it.increment(ec);
        if (ec) ec.clear();  // an unreadable entry is passed over
    }
    return out;
}

// Works in three passes whose order matters: state entries become Clean, Modified or Deleted and
// fill the tracked set, then the index yields the orphans, and last the disk scan reports files
// that neither set claims. A tracked file that exists but can't be read or hashed fails the whole
// report.
Result<statusReport> buildStatusReport(const workspace::Workspace& ws) {
    statusReport rep;
    auto states = ws.ListStates();
    if (!states) return fail(wrap(states.error(), "list state"));
    std::set<std::string> tracked;
    for (const auto& e : *states) {
        tracked.insert(e.linkPath);
        auto bytes = fsutil::readFile(fs::path(ws.Root) / e.linkPath);
        if (!bytes) {
            // Only a missing file means a local deletion; other read errors, such as denied
            // access, must not pass for one.
            if (bytes.error().is(fsutil::ErrNotExist)) {
                rep.Deleted.push_back(refLine(e));
                continue;
            }
            return fail(wrap(bytes.error(), fmt::format("read {}", e.linkPath)));
        }
        auto h = hashYAML(*bytes);
        if (!h) return fail(wrap(h.error(), fmt::format("hash {}", e.linkPath)));
        if (*h == e.hash) {
            rep.Clean.push_back(refLine(e));
        } else {
            rep.Modified.push_back(e.linkPath);
        }
    }
    auto orphans = findOrphans(ws);
    if (!orphans) return fail(orphans.error());
    std::set<std::string> orphaned;
    for (const auto& o : *orphans) {
        std::error_code ec;
        // An orphan whose file is gone too is dropped, as nothing is left on disk to act on.
        if (fs::exists(fs::path(ws.Root) / o.Path, ec)) {
            orphaned.insert(o.Path);
            rep.Orphaned.push_back(o.Path);
        }
    }
    for (auto& p : findUntrackedYAMLs(ws.Root, tracked)) {
        // An orphan has no state entry of its own, so the scan can return its file as untracked;
        // this check keeps it out of the second list.
        if (!orphaned.count(p)) rep.Untracked.push_back(std::move(p));
    }
    // The order is that of the text, not of the numbers: within one kind, id 10 comes before id 2
    // in Clean and Deleted.
    for (auto* list : {&rep.Clean, &rep.Modified, &rep.Deleted, &rep.Untracked, &rep.Orphaned}) {
        std::sort(list->begin(), list->end());
    }
    return rep;
}

// Shows a single unit, cut towards zero: 59 s is 59s, 90 s is 1m, 23 h 59 min is 23h and 49 h is
// 2d. A negative span, as after the clock was set back, takes the first branch and prints negative
// seconds.
std::string humanDuration(std::chrono::nanoseconds d) {
    using namespace std::chrono;
    if (d < seconds(60)) return fmt::format("{}s", duration_cast<seconds>(d).count());
    if (d < hours(1)) return fmt::format("{}m", duration_cast<minutes>(d).count());
    auto h = duration_cast<hours>(d).count();
    if (d >= hours(24)) return fmt::format("{}d", h / 24);
    return fmt::format("{}h", h);
}

namespace {

// An empty list prints nothing, not even its title.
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
    // Counts win over a filter and return before the hints at the end.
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
    // An empty filter, or one that names no category, ends at std::end and gives the overview of
    // all changes below.
    auto chosen = std::find_if(std::begin(categories), std::end(categories),
                               [&](const Category& c) { return filter == c.name; });
    if (chosen != std::end(categories)) {
        out += printList(chosen->title, *chosen->list);
    } else {
        out += printList(fmt::format("Modified locally ({})", r.Modified.size()), r.Modified);
        out += printList(fmt::format("Deleted locally ({})", r.Deleted.size()), r.Deleted);
        out += printList(fmt::format("Untracked ({})", r.Untracked.size()), r.Untracked);
        out += printList(fmt::format("Orphaned — deleted server-side ({})", r.Orphaned.size()), r.Orphaned);
        // Clean resources appear here only as a count, and only when nothing else is listed; the
        // clean filter prints them by name.
        if (r.Modified.empty() && r.Deleted.empty() && r.Untracked.empty() && r.Orphaned.empty()) {
            out += fmt::format("Workspace is clean.\n({} resources tracked)\n", r.Clean.size());
        }
    }
    // The hints go by the report, not by the filter: even when only clean resources are listed, a
    // modified file still brings the push line.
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

// An empty list becomes JSON null, not [], so readers of the envelope must accept both.
json::Value stringList(const std::vector<std::string>& items) {
    if (items.empty()) return nullptr;
    return json::Value(items);
}

// Traces of a workspace made before desks were split into two kinds.
std::string warnLegacyDesksFolder(const std::string& root, const workspace::Workspace& ws) {
    std::error_code ec;
    bool folder = fs::is_directory(fs::path(root) / "desks", ec);
    // A failed listing counts as no entries: this check can add a warning but doesn't make the
    // command fail.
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

// Builds the full report before it prints, so a failure on the way leaves no partial listing on
// stdout.
Status runStatus(bool summary, const std::string& filter) {
    auto root = findWorkspace();
    if (!root) return fail(root.error());
    workspace::Workspace ws = workspace::Open(*root);
    auto cfg = ws.LoadConfig();
    // A config that can't be loaded exits with the no-workspace code, keeping the original error
    // as the cause.
    if (!cfg) return fail(newExit(ExitNoWorkspace, cfg.error()));
    auto report = buildStatusReport(ws);
    if (!report) return fail(report.error());
    // JSON carries all five lists in full: summary and filter have no effect on it, and the legacy
    // desk warning isn't written.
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
    // Flushed before the warning goes to stderr; buffered output could otherwise appear after it
    // on a shared terminal.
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
    // Shared because the parser fills these fields after this function has returned; the copy
    // captured by the run closure keeps them alive.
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
