// kivo pull: fetch, then STATE written over WORKING where WORKING holds no
// local edits; orphans dropped on request.
#include <map>
#include <set>

#include "cli/client.hpp"
#include "cli/commands.hpp"
#include "cli/errors.hpp"
#include "cli/output.hpp"
#include "cli/workspace_find.hpp"
#include "commands/fetch/report.hpp"
#include "core/fsutil.hpp"
#include "sync/fetch.hpp"
#include "sync/scan.hpp"
#include "sync/syncrecord.hpp"
#include "sync/working.hpp"

namespace kivo::cli {

using namespace sync;

namespace {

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

struct pullOptions {
    bool discardLocal = false;
    bool noFetch = false;
    int parallel = 8;
    bool dryRun = false;
    bool prune = false;
};

std::string key(const resourceRef& r) { return fmt::format("{}:{}", r.Kind, r.ID); }

// A WORKING file holds local edits when it matches neither the STATE entry
// nor the snapshot STATE held before this pull's fetch (the one the user
// edited from): a file the fetch merely left behind is not a conflict.
Result<bool> workingDiffersFromState(const std::string& root, const workspace::StateEntry& e,
                                     const std::string& priorHash) {
    auto bytes = fsutil::readFile(root + "/" + e.linkPath);
    if (!bytes) {
        if (bytes.error().is(fsutil::ErrNotExist)) return false;
        return fail(wrap(bytes.error(), fmt::format("read {}", e.linkPath)));
    }
    auto h = hashYAML(*bytes);
    if (!h) return fail(h.error());
    return *h != e.hash && *h != priorHash;
}

Status pruneOrphans(const workspace::Workspace& ws, const std::optional<std::set<std::string>>& argSet, bool dryRun,
                    const std::set<std::string>& alreadyRemoved, pullSummary& s) {
    auto orphans = findOrphans(ws);
    if (!orphans) return fail(orphans.error());
    if (orphans->empty()) return {};
    auto idx = ws.LoadIndex();
    if (!idx) return fail(wrap(idx.error(), "read index"));
    bool changed = false;
    for (const auto& o : *orphans) {
        std::string k = key(o.Ref);
        if ((argSet && !argSet->count(k)) || alreadyRemoved.count(k)) continue;
        if (dryRun) {
            s.Removed.push_back(o.Ref);
            continue;
        }
        if (auto st = removeWorkingFile(ws.Root, o.Path); !st) return st;
        idx->pathToRef.erase(o.Path);
        idx->refToPath.erase(k);
        changed = true;
        s.Removed.push_back(o.Ref);
        appendSyncLog(ws, {.operation = "pull",
                           .kind = o.Ref.Kind,
                           .id = o.Ref.ID,
                           .path = o.Path,
                           .resultStatus = "ok",
                           .message = "pruned: deleted server-side"});
    }
    if (changed) {
        if (auto st = ws.SaveIndex(*idx); !st) return st;
    }
    return {};
}

std::string printPullSummary(const pullSummary& s) {
    std::string out = fmt::format("Pulled {}, conflicts {}, removed {}.\n\n", s.Pulled.size(), s.Conflicts.size(),
                                  s.Removed.size());
    if (!s.Pulled.empty()) {
        out += "Pulled:\n";
        for (const auto& r : s.Pulled) out += fmt::format("  ~ {}\n", r.String());
        out += "\n";
    }
    if (!s.Removed.empty()) {
        out += "Removed (server deleted):\n";
        for (const auto& r : s.Removed) out += fmt::format("  - {}\n", r.String());
        out += "\n";
    }
    if (!s.Conflicts.empty()) {
        out += "Conflicts (local-modified — refusing to overwrite):\n";
        for (const auto& r : s.Conflicts) out += fmt::format("  {} {}\n", glyph("✗", "[!]"), r.String());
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

Status runPull(const std::vector<std::string>& args, const pullOptions& o) {
    auto root = findWorkspace();
    if (!root) return fail(root.error());
    workspace::Workspace ws = workspace::Open(*root);
    std::map<std::string, std::string> priorHashes;
    if (auto before = ws.ListStates()) {
        for (const auto& e : *before) priorHashes[fmt::format("{}:{}", e.kind, e.id)] = e.hash;
    }
    if (!o.noFetch) {
        auto f = fetchAndReport(ws, args, o.parallel, false);
        if (!f) {
            if (exitCodeOf(f.error()) != ExitNetwork) return f;
            std::fputs("Continuing pull with partially-refreshed STATE.\n", stderr);
        }
    }
    std::vector<resourceRef> targets;
    if (!args.empty()) {
        for (const auto& a : args) {
            auto r = parseResourceArg(a);
            if (!r) return fail(newExit(ExitUsage, r.error()));
            targets.push_back(*r);
        }
    } else {
        auto states = ws.ListStates();
        if (!states) return fail(wrap(states.error(), "read state"));
        for (const auto& e : *states) targets.push_back({e.kind, e.id});
    }

    pullSummary s;
    std::set<std::string> removed;
    for (const auto& t : targets) {
        auto entry = ws.LoadState(t.Kind, t.ID);
        if (!entry) {
            if (!entry.error().is(workspace::ErrStateNotFound)) return fail(entry.error());
            if (!o.dryRun) {
                if (auto idx = ws.LoadIndex()) {
                    auto it = idx->refToPath.find(key(t));
                    if (it != idx->refToPath.end()) {
                        std::string path = it->second;
                        if (auto st = removeWorkingFile(ws.Root, path); !st) return st;
                        idx->pathToRef.erase(path);
                        idx->refToPath.erase(it);
                        (void)ws.SaveIndex(*idx);
                    }
                }
            }
            s.Removed.push_back(t);
            removed.insert(key(t));
            continue;
        }
        if (!o.discardLocal) {
            auto prior = priorHashes.find(key(t));
            auto differs = workingDiffersFromState(ws.Root, *entry, prior == priorHashes.end() ? "" : prior->second);
            if (!differs) return fail(differs.error());
            if (*differs) {
                s.Conflicts.push_back(t);
                continue;
            }
        }
        if (!o.dryRun) {
            if (auto p = projectStateEntryToYaml(ws.Root, *entry); !p) return fail(p.error());
            appendSyncLog(ws, {.operation = "pull",
                               .kind = t.Kind,
                               .id = t.ID,
                               .path = entry->linkPath,
                               .hashAfter = entry->hash,
                               .resultStatus = "ok"});
        }
        s.Pulled.push_back(t);
    }

    std::optional<std::set<std::string>> argSet;
    if (!args.empty()) {
        argSet.emplace();
        for (const auto& t : targets) argSet->insert(key(t));
    }
    if (o.prune) {
        if (auto st = pruneOrphans(ws, argSet, o.dryRun, removed, s); !st) return st;
    } else if (auto orphans = findOrphans(ws)) {
        for (const auto& orphan : *orphans) {
            if (!argSet || argSet->count(key(orphan.Ref))) ++s.OrphanedSkipped;
        }
    }
    for (auto* l : {&s.Pulled, &s.Conflicts, &s.Removed}) sortRefs(*l);

    if (asJSON()) {
        emitJSONEnvelope("pull", std::nullopt, s.toJSON());
    } else {
        std::string out = printPullSummary(s);
        std::fwrite(out.data(), 1, out.size(), stdout);
    }
    if (!s.Conflicts.empty()) {
        return fail(newExitf(ExitConflict,
                             "{} resource(s) have local modifications. Use --discard-local to overwrite, or push first.",
                             s.Conflicts.size()));
    }
    return {};
}

}  // namespace

void registerPullCommand(Command& root) {
    auto o = std::make_shared<pullOptions>();
    Command& c = addCommand(root,
                            {.use = "pull [resource...]",
                             .shortHelp = "Refresh STATE then overwrite WORKING with the cached payload",
                             .maxArgs = -1},
                            [o](const std::vector<std::string>& args) { return runPull(args, *o); });
    c.app->add_flag("--discard-local", o->discardLocal, "overwrite WORKING even when local-modified");
    c.app->add_flag("--no-fetch", o->noFetch, "skip the implicit fetch before pulling");
    c.app->add_option("--parallel", o->parallel, "concurrent operations");
    c.app->add_flag("--dry-run", o->dryRun, "report what would be pulled without writing WORKING files");
    c.app->add_flag("--prune", o->prune, "drop WORKING files of resources deleted server-side");
}

}  // namespace kivo::cli
