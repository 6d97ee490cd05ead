// kivo pull: fetch, then STATE written over WORKING where WORKING holds no
// local edits; orphans dropped on request.
#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "cli/commands.hpp"
#include "cli/errors.hpp"
#include "cli/invocation.hpp"
#include "cli/output.hpp"
#include "cli/workspace_find.hpp"
#include "commands/fetch/report.hpp"
#include "core/fsutil.hpp"
#include "core/interrupt.hpp"
#include "core/text.hpp"
#include "sync/complete.hpp"
#include "sync/fetch.hpp"
#include "sync/persist.hpp"
#include "sync/scan.hpp"
#include "sync/syncrecord.hpp"
#include "sync/tombstone.hpp"
#include "sync/working.hpp"

namespace kivo::cli {

using namespace sync;

namespace {

// Brings WORKING files in line with STATE, one resource at a time. runPull fetches first unless
// told not to, collects the targets and sends each one either to pullOne, when STATE has an entry,
// or to dropServerDeleted, when it has none. Orphans left over are then pruned or counted, and
// finishPull saves the index, prints the report and picks the final status. These steps share one
// pullRun, which carries the index and the summary; the index is changed in memory and must be
// saved before orphans are looked up.
struct pullSummary {
    std::vector<resourceRef> Pulled;
    std::vector<resourceRef> Conflicts;
    std::vector<resourceRef> Removed;
    int OrphanedSkipped = 0;

    json::Record toJSON() const {
        json::Record o;
        o["pulled"] = refListJSON(Pulled);
        o["skipped"] = nullptr;
        o["conflicts"] = refListJSON(Conflicts);
        o["removed"] = refListJSON(Removed);
        o["orphaned_skipped"] = OrphanedSkipped;
        return o;
    }
};

struct PullOptions {
    bool discardLocal = false;
    bool noFetch = false;
    // Used only by the fetch that precedes the pull; the WORKING files themselves are handled one
    // after another.
    int parallel = sync::kDefaultFetchWorkers;
    // Stops changes to WORKING files, the index and tombstones, but not the fetch: without
    // --no-fetch a dry run still refreshes STATE.
    bool dryRun = false;
    bool prune = false;
};

// Gives "kind:id", for example "flow:48241". The same form is used to look up refToPath in the
// index, so changing it here would make those lookups miss.
std::string key(const resourceRef& r) { return fmt::format("{}:{}", r.Kind, r.ID); }

// One pull's state beside its summary: the index it keeps up to date.
struct PullRun {
    const workspace::Workspace& ws;
    const PullOptions& o;
    workspace::Index idx;
    bool indexChanged = false;
    pullSummary s;
    std::set<std::string> deletedConflicts;  // conflicts whose resource the server deleted
    std::optional<json::Record> fetched;       // the JSON summary of the fetch that ran first
};

bool fileExists(const std::string& root, const std::string& path) {
    std::error_code ec;
    // symlink_status looks at the link and not its target, so a dangling symlink still counts as
    // an existing file. Errors go to ec instead of being thrown.
    return std::filesystem::exists(std::filesystem::symlink_status(std::filesystem::path(root) / path, ec));
}

// Whether the WORKING file at path of a resource the server deleted holds
// local edits: it does unless it still equals the last snapshot (or the base
// that snapshot's file was written from) kept in the tombstone. Without a
// tombstone nothing tells, so the file counts as edited.
bool orphanEdited(const workspace::Workspace& ws, const resourceRef& ref, const std::string& path) {
    auto tomb = loadTombstone(ws, ref.Kind, ref.ID);
    if (!tomb) return true;
    auto cond = workingConditionOf(ws.Root, *tomb, path);
    // A comparison that fails is treated like an edit: when in doubt the file is kept.
    return !cond || *cond == WorkingCondition::Edited;
}

// Every WORKING path the index holds for a resource.
std::vector<std::string> indexPaths(const workspace::Index& idx, const resourceRef& ref) {
    // Scans the whole map because it is keyed by path, and several paths may name the same
    // resource.
    std::vector<std::string> paths;
    for (const auto& [path, r] : idx.pathToRef) {
        if (r.kind == ref.Kind && r.id == ref.ID) paths.push_back(path);
    }
    // The reverse map can hold a path the scan did not find. It is added only if new: with a.yaml
    // and b.yaml already found, a refToPath entry of b.yaml leaves the list at two.
    if (auto it = idx.refToPath.find(key(ref)); it != idx.refToPath.end()) {
        if (std::find(paths.begin(), paths.end(), it->second) == paths.end()) paths.push_back(it->second);
    }
    return paths;
}

// Drops the WORKING files of a resource the server deleted. A file with local
// edits is kept and reported as a conflict unless --discard-local; a resource
// is reported removed only when a file was (or, in a dry run, would be)
// removed. Index entries of files that are gone are dropped.
Status dropServerDeleted(PullRun& run, const resourceRef& ref, const std::vector<std::string>& paths,
                         const char* logMessage) {
    bool removed = false, conflict = false;
    for (const auto& path : paths) {
        if (!fileExists(run.ws.Root, path)) {
            if (!run.o.dryRun && run.idx.pathToRef.erase(path)) run.indexChanged = true;
            continue;
        }
        if (!run.o.discardLocal && orphanEdited(run.ws, ref, path)) {
            conflict = true;
            continue;
        }
        removed = true;
        if (run.o.dryRun) continue;
        if (auto st = removeWorkingFile(run.ws.Root, path); !st) return st;
        run.idx.pathToRef.erase(path);
        run.indexChanged = true;
        if (logMessage) {
            appendSyncLog(run.ws, {.operation = "pull",
                                   .kind = ref.Kind,
                                   .id = ref.ID,
                                   .path = path,
                                   .resultStatus = "ok",
                                   .message = logMessage});
        }
    }
    if (!run.o.dryRun && !conflict) {
        if (run.idx.refToPath.erase(key(ref))) run.indexChanged = true;
        (void)dropTombstone(run.ws, ref.Kind, ref.ID);
    }
    if (removed) run.s.Removed.push_back(ref);
    if (conflict) {
        run.s.Conflicts.push_back(ref);
        run.deletedConflicts.insert(key(ref));
    }
    return {};
}

Status pruneOrphans(PullRun& run, const std::optional<std::set<std::string>>& argSet,
                    const std::set<std::string>& handled) {
    auto orphans = findOrphans(run.ws);
    if (!orphans) return fail(orphans.error());
    // One resource may still have several paths in an older index.
    std::map<std::string, std::pair<resourceRef, std::vector<std::string>>> byRef;
    for (const auto& o : *orphans) {
        std::string k = key(o.Ref);
        if ((argSet && !argSet->count(k)) || handled.count(k)) continue;
        auto& entry = byRef[k];
        entry.first = o.Ref;
        entry.second.push_back(o.Path);
    }
    for (const auto& [k, refPaths] : byRef) {
        if (auto st = dropServerDeleted(run, refPaths.first, refPaths.second, "pruned: deleted server-side"); !st) {
            return st;
        }
    }
    return {};
}

// Writes an entry's payload to its WORKING file and records it in the entry;
// a file that already holds those bytes is left as it is, its time and
// inode with it.
Status writeUnlessSame(const std::string& root, workspace::StateEntry& entry) {
    auto image = encodeWorking(entry.linkPath, entry.payload.header, entry.payload.body);
    if (!image) return fail(image.error());
    auto current = readWorkingFile(root, entry.linkPath);
    if (!current || *current != image->bytes) {
        if (auto st = writeWorkingFile(root, entry.linkPath, image->bytes); !st) return st;
    }
    rememberWorking(entry, *image);
    return {};
}

// Writes STATE over one WORKING file unless it holds local edits; the entry
// then records that its file was written from it, and the index learns its path.
Status pullOne(PullRun& run, const resourceRef& t, workspace::StateEntry entry) {
    if (!run.o.discardLocal) {
        auto cond = workingConditionOf(run.ws.Root, entry);
        if (!cond) return fail(cond.error());
        if (*cond == WorkingCondition::Edited) {
            run.s.Conflicts.push_back(t);
            return {};
        }
    }
    run.s.Pulled.push_back(t);
    if (run.o.dryRun) return {};
    std::string knownDigest = entry.workingDigest;
    if (auto st = writeUnlessSame(run.ws.Root, entry); !st) return st;
    if (!entry.baseHash.empty() || entry.workingDigest != knownDigest) {
        entry.baseHash.clear();
        if (auto st = run.ws.SaveState(entry); !st) return st;
    }
    auto it = run.idx.refToPath.find(key(t));
    auto back = run.idx.pathToRef.find(entry.linkPath);
    if (it == run.idx.refToPath.end() || it->second != entry.linkPath || back == run.idx.pathToRef.end() ||
        back->second.kind != t.Kind || back->second.id != t.ID) {
        recordIndexPath(run.idx, t.Kind, t.ID, entry.linkPath);
        run.indexChanged = true;
    }
    appendSyncLog(run.ws, {.operation = "pull",
                           .kind = t.Kind,
                           .id = t.ID,
                           .path = entry.linkPath,
                           .hashAfter = entry.hash,
                           .resultStatus = "ok"});
    return {};
}

// The text report; references read from the index and STATE are escaped for
// the terminal.
std::string printPullSummary(const PullRun& run) {
    const pullSummary& s = run.s;
    auto shown = [](const resourceRef& r) { return text::escapeControls(r.String()); };
    std::string out = fmt::format("Pulled {}, conflicts {}, removed {}.\n\n", s.Pulled.size(), s.Conflicts.size(),
                                  s.Removed.size());
    if (!s.Pulled.empty()) {
        out += "Pulled:\n";
        for (const auto& r : s.Pulled) out += fmt::format("  ~ {}\n", shown(r));
        out += "\n";
    }
    if (!s.Removed.empty()) {
        out += "Removed (server deleted):\n";
        for (const auto& r : s.Removed) out += fmt::format("  - {}\n", shown(r));
        out += "\n";
    }
    if (!s.Conflicts.empty()) {
        out += "Conflicts (local-modified — refusing to overwrite):\n";
        for (const auto& r : s.Conflicts) {
            out += fmt::format("  {} {}{}\n", glyph("✗", "[!]"), shown(r),
                               run.deletedConflicts.count(key(r)) ? "  (deleted on the server; your file was kept)"
                                                                  : "");
        }
        out +=
            "\nResolve by either:\n"
            "  - kivo pull --discard-local <resource>   # accept server, lose local\n"
            "  - kivo push <resource>                   # apply local changes\n"
            "  - manual merge: edit the YAML and re-run kivo push\n";
    }
    if (s.OrphanedSkipped >= 1) {
        out += fmt::format("\nOrphaned (deleted server-side, left on disk): {}\n", s.OrphanedSkipped);
        out +=
            "These resources no longer exist server-side; their YAML is still on disk.\n"
            "Do NOT push or re-`new` them unless you mean to re-create them.\n"
            "  • kivo pull --prune   drop all of them at once\n"
            "  • kivo pull <ref>     drop one\n"
            "  • git restore / cp    keep the YAML for reference\n";
    }
    return out;
}

Status finishPull(const Output& out, PullRun& run, bool interrupted) {
    if (run.indexChanged && !run.o.dryRun) {
        if (auto st = run.ws.SaveIndex(run.idx); !st) return fail(wrap(st.error(), "save index"));
    }
    for (auto* l : {&run.s.Pulled, &run.s.Conflicts, &run.s.Removed}) sortRefs(*l);
    if (out.json()) {
        // One document: the summary of the fetch that ran first rides along.
        json::Record data = run.s.toJSON();
        if (run.fetched) data["fetch"] = *run.fetched;
        out.envelope("pull", std::nullopt, data);
    } else {
        out.text(printPullSummary(run));
    }
    if (interrupted) {
        out.flush();
        out.noteText("Pull interrupted: the resources listed above were handled; run it again to finish.\n");
        return fail(interrupt::interruptedError());
    }
    if (!run.s.Conflicts.empty()) {
        return fail(newExitf(ExitConflict,
                             "{} resource(s) have local modifications. Use --discard-local to overwrite, or push first.",
                             run.s.Conflicts.size()));
    }
    return {};
}

Status runPull(Invocation& inv, const PullOptions& o) {
    const std::vector<std::string>& args = inv.args();
    auto opened = inv.workspace();
    if (!opened) return fail(opened.error());
    const workspace::Workspace& ws = **opened;
    const Output& out = inv.out();
    interrupt::Graceful graceful;
    json::Record fetched;
    if (!o.noFetch) {
        auto f = fetchAndReport(inv, args, o.parallel, false, &fetched);
        if (!f) {
            if (exitCodeOf(f.error()) != ExitNetwork) {
                // A fetch cut short pulls nothing; its summary still comes
                // as pull's one document.
                if (out.json() && !fetched.is_null()) {
                    json::Record data = pullSummary{}.toJSON();
                    data["fetch"] = fetched;
                    out.envelope("pull", std::nullopt, data);
                }
                return f;
            }
            out.noteText("Continuing pull with partially-refreshed STATE.\n");
        }
    }
    std::vector<resourceRef> targets;
    if (!args.empty()) {
        for (const auto& a : args) {
            auto r = inv.ref(a);
            if (!r) return fail(r.error());
            targets.push_back(*r);
        }
    } else {
        // Only the references: each entry is loaded again when its turn comes.
        auto listed = ws.VisitStates({}, [&targets](workspace::StateEntry&& e) -> Status {
            targets.push_back({e.kind, e.id});
            return {};
        }, workspace::Workspace::StateRead::Heads);
        if (!listed) return fail(wrap(listed.error(), "read state"));
    }
    auto idx = ws.LoadIndex();
    if (!idx) return fail(wrap(idx.error(), "read index"));
    PullRun run{ws, o, std::move(*idx)};
    if (!o.noFetch && out.json()) run.fetched = std::move(fetched);

    std::set<std::string> handled;
    for (const auto& t : targets) {
        if (interrupt::requested()) return finishPull(out, run, true);
        if (!handled.insert(key(t)).second) continue;  // named twice
        auto entry = ws.LoadState(t.Kind, t.ID);
        if (entry) {
            if (auto st = pullOne(run, t, std::move(*entry)); !st) return st;
            continue;
        }
        if (!entry.error().is(workspace::ErrStateNotFound)) return fail(entry.error());
        // Gone from the server (or never there): its files go unless edited.
        if (auto st = dropServerDeleted(run, t, indexPaths(run.idx, t), nullptr); !st) return st;
    }
    if (interrupt::requested()) return finishPull(out, run, true);
    // Orphans are looked up in the index as this pull leaves it.
    if (run.indexChanged && !o.dryRun) {
        if (auto st = ws.SaveIndex(run.idx); !st) return fail(wrap(st.error(), "save index"));
        run.indexChanged = false;
    }

    std::optional<std::set<std::string>> argSet;
    if (!args.empty()) argSet = handled;
    if (o.prune) {
        if (auto st = pruneOrphans(run, argSet, handled); !st) return st;
    } else if (auto orphans = findOrphans(ws)) {
        for (const auto& orphan : *orphans) {
            if (!argSet || argSet->count(key(orphan.Ref))) ++run.s.OrphanedSkipped;
        }
    }
    return finishPull(out, run, false);
}

}  // namespace

void registerPullCommand(Command& root) {
    auto o = std::make_shared<PullOptions>();
    Command& c = addCommand(root,
                            {.use = "pull [resource...]",
                             .shortHelp = "Refresh STATE then overwrite WORKING with the cached payload",
                             .longHelp = "Refresh STATE then overwrite WORKING with the cached payload.\n\n"
                                         "A file with local edits is left alone (exit status 4) unless\n"
                                         "--discard-local; --dry-run only reports what would change.\n\n"
                                         "Examples:\n"
                                         "  kivo pull --dry-run\n"
                                         "  kivo pull --discard-local table:7001",
                             .maxArgs = -1},
                            [o](Invocation& inv) { return runPull(inv, *o); });
    c.spec.writesWorkspace = true;
    c.completeArgs = workspaceCompleter(sync::completeResourceRefs);
    c.app->addFlag("--discard-local", o->discardLocal, "overwrite WORKING even when local-modified");
    c.app->addFlag("--no-fetch", o->noFetch, "skip the implicit fetch before pulling");
    c.app->addOption("--parallel", o->parallel, "concurrent operations");
    c.app->addFlag("--dry-run", o->dryRun, "report what would be pulled without writing WORKING files");
    c.app->addFlag("--prune", o->prune, "drop WORKING files of resources deleted server-side");
}

}  // namespace kivo::cli
