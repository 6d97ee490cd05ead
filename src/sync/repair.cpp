/*
 * Rebuilds the index and mends or sets aside refused STATE entries, but only after a first check
 * finds either refused as corrupt. STATE is walked first, then the stored index is filtered, then
 * the paths of the surviving entries and tombstones are recorded in it, and the index is saved
 * last. One Quarantine and one list of report lines run through these steps, so the files kept by
 * one run share a folder. An error ends the repair where it stands; changes already made to STATE
 * files stay.
 */
#include "sync/repair.hpp"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <optional>
#include <set>

#include <unistd.h>

#include "core/fsutil.hpp"
#include "core/text.hpp"
#include "sync/persist.hpp"
#include "sync/resource.hpp"
#include "sync/tombstone.hpp"
#include "workspace/files.hpp"

namespace kivo::sync {

namespace fs = std::filesystem;

namespace {

// Only this error starts a repair. Failures of another kind leave needsRepair false, so nothing is
// moved because of them.
bool corrupt(const Error& e) { return e.is(workspace::ErrWorkspaceCorrupt); }

// Whether the index or a STATE entry is refused as damaged.
bool needsRepair(const workspace::Workspace& ws) {
    if (auto idx = ws.LoadIndex(); !idx && corrupt(idx.error())) return true;
    // The visitor accepts whatever it is given, so a failed walk means that reading STATE itself
    // failed.
    auto walked = ws.VisitStates({}, [](workspace::StateEntry&&) -> Status { return {}; },
                                 workspace::Workspace::StateRead::Heads);
    return !walked && corrupt(walked.error());
}

// .kivo/quarantine/<UTC time>-<process>, where the files the repair changes
// are kept as they were.
class Quarantine {
public:
    // The folder name is fixed here, once per run, while nothing is created on disk until keep is
    // called. The process id keeps two runs within the same second apart.
    explicit Quarantine(const workspace::Workspace& ws) {
        std::time_t now = std::time(nullptr);
        std::tm tm{};
        gmtime_r(&now, &tm);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
        rel_ = fmt::format(".kivo/quarantine/{}-{}", stamp, ::getpid());
        dir_ = fs::path(ws.Root) / rel_;
    }
    // Keeps a copy of file (a path under .kivo) there; gives where, relative to the root.
    Result<std::string> keep(const fs::path& file, const std::string& relInMeta, bool move) {
        // The path below .kivo is kept, so entries with the same id but of different kinds do not
        // overwrite each other. Creating the parent folders also creates the quarantine folder
        // that the ignore file needs.
        fs::path to = dir_ / relInMeta;
        std::error_code ec;
        fs::create_directories(to.parent_path(), ec);
        if (ec) return fail(wrap(fsutil::fsError(ec), "mkdir " + to.parent_path().string()));
        // STATE entries hold secret values: the folder is never committed.
        fs::path ignore = dir_.parent_path() / ".gitignore";
        // The ignore file lies one level above this run's folder and so covers the other runs too.
        // It is written before the file arrives, and an existing one is left as it is.
        if (!fs::exists(ignore, ec)) {
            if (auto st = fsutil::writeFile(ignore, "*\n"); !st) return fail(st.error());
        }
        // A move is for files that cannot be used at all and must be gone from their old place. A
        // copy is for files that are rewritten afterwards.
        if (move) {
            fs::rename(file, to, ec);
        } else {
            fs::copy_file(file, to, fs::copy_options::overwrite_existing, ec);
        }
        if (ec) return fail(wrap(fsutil::fsError(ec), fmt::format("keep {} in {}", relInMeta, rel_)));
        return rel_ + "/" + relInMeta;
    }

private:
    std::string rel_;
    fs::path dir_;
};

// What the index rebuild needs from a STATE entry or tombstone; path may be empty, and such an
// entry adds nothing to the index.
struct Known {
    std::string kind;
    std::int64_t id = 0;
    std::string path;
};

// The entry a STATE file holds, when it parses and names its own place.
std::optional<workspace::StateEntry> readEntry(const fs::path& file, const std::string& kind, std::int64_t id,
                                               std::string& why) {
    auto data = fsutil::readFile(file);
    if (!data) {
        why = data.error().text();
        return std::nullopt;
    }
    auto v = json::parse(*data);
    if (!v) {
        why = v.error().text();
        return std::nullopt;
    }
    auto e = workspace::StateEntry::fromJSON(std::move(*v));
    if (!e) {
        why = e.error().text();
        return std::nullopt;
    }
    // The walk goes by the kind and id in the file's place, so the content must agree: a 7.json
    // that holds id 8 is refused even though it parses.
    if (e->kind != kind || e->id != id) {
        why = fmt::format("it holds {}:{}", e->kind, e->id);
        return std::nullopt;
    }
    return std::move(*e);
}

// The two lists stay apart because a tombstone may supply an index path only where no live entry
// exists.
struct Walk {
    std::vector<Known> states;
    std::vector<Known> tombstones;
};

// Every STATE entry and tombstone; repairs or moves aside the refused ones.
Result<Walk> walkState(const workspace::Workspace& ws, Quarantine& q, std::vector<std::string>& lines) {
    Walk w;
    std::error_code ec;
    fs::directory_iterator kinds(ws.StateDir(), ec);
    if (ec) return w;  // no STATE yet
    for (; !ec && kinds != fs::directory_iterator(); kinds.increment(ec)) {
        // Each level has its own error code, so a folder that cannot be read does not end the walk
        // over the other kinds.
        std::error_code tec;
        // symlink_status does not follow links, so a linked folder is not entered and, below, a
        // linked file is not changed.
        if (kinds->symlink_status(tec).type() != fs::file_type::directory) continue;
        std::string kind = kinds->path().filename().string();
        if (!workspace::files::checkKind(kind)) continue;
        fs::directory_iterator files(kinds->path(), tec);
        for (; !tec && files != fs::directory_iterator(); files.increment(tec)) {
            std::error_code fec;
            if (files->symlink_status(fec).type() != fs::file_type::regular) continue;
            std::string name = files->path().filename().string();
            bool tomb = text::endsWith(name, ".deleted");
            if (!tomb && !text::endsWith(name, ".json")) continue;
            // The id is the name up to its last dot: "7.json" and "7.deleted" both give 7. Names
            // without a positive number there are left alone.
            auto id = text::parseInt64(name.substr(0, name.rfind('.')));
            if (!id || *id <= 0) continue;
            std::string ref = fmt::format("{}:{}", kind, *id);
            std::string rel = fmt::format("state/{}/{}", kind, name);
            std::string why;
            auto e = readEntry(files->path(), kind, *id, why);
            if (!e) {
                if (tomb) continue;  // an unreadable tombstone only loses its orphan
                auto kept = q.keep(files->path(), rel, true);
                if (!kept) return fail(kept.error());
                lines.push_back(fmt::format("moved STATE of {} to {} ({}); it is fetched again", ref, *kept, why));
                continue;
            }
            if (!e->linkPath.empty()) {
                if (auto s = workspace::files::checkWorkingPath(e->linkPath); !s) {
                    std::string bad = e->linkPath;
                    // The copy must be made before the entry is saved again, since saving replaces
                    // the only record of the old path. If the copy fails, the entry stays
                    // unchanged.
                    auto kept = q.keep(files->path(), rel, false);
                    if (!kept) return fail(kept.error());
                    e->linkPath =
                        workingPath(kind, deriveSlug(kind, e->payload.body, e->payload.header), e->id);
                    // A tombstone has to be saved as a tombstone; stored as STATE, the deleted
                    // resource would count as present again.
                    auto saved = tomb ? saveTombstone(ws, *e) : ws.SaveState(*e);
                    if (!saved) return fail(saved.error());
                    lines.push_back(fmt::format("STATE of {} named the WORKING path {} ({}): now {} (the old "
                                                "entry is in {})",
                                                ref, text::quote(bad), s.error().text(), e->linkPath, *kept));
                }
            }
            (tomb ? w.tombstones : w.states).push_back({kind, *id, e->linkPath});
        }
    }
    return w;
}

// The index as stored, its refused entries dropped; an index that does not
// parse is moved aside and starts empty.
Result<workspace::Index> keptIndex(const workspace::Workspace& ws, Quarantine& q, std::vector<std::string>& lines) {
    workspace::Index idx;
    idx.schemaVersion = workspace::kSchemaVersion;
    auto data = fsutil::readFile(ws.IndexPath());
    // An index that is absent or cannot be read is no error here: the result starts empty and is
    // filled from STATE.
    if (!data) return idx;
    auto v = json::parse(*data);
    Result<workspace::Index> stored = v ? workspace::Index::fromJSON(*v) : Result<workspace::Index>(fail(v.error()));
    if (!stored) {
        auto kept = q.keep(ws.IndexPath(), "index.json", true);
        if (!kept) return fail(kept.error());
        lines.push_back(fmt::format("index.json does not parse ({}): moved to {} and rebuilt from STATE",
                                    stored.error().text(), *kept));
        return idx;
    }
    // Both maps are filtered, each on its own, because a refused path may stand in only one of
    // them.
    std::vector<std::string> dropped;
    for (const auto& [path, ref] : stored->pathToRef) {
        if (auto s = workspace::files::checkWorkingPath(path); !s) {
            dropped.push_back(fmt::format("{}:{} -> {} ({})", ref.kind, ref.id, text::quote(path), s.error().text()));
            continue;
        }
        idx.pathToRef[path] = ref;
    }
    for (const auto& [ref, path] : stored->refToPath) {
        if (path.empty()) continue;
        if (auto s = workspace::files::checkWorkingPath(path); !s) {
            std::string line = fmt::format("{} -> {} ({})", ref, text::quote(path), s.error().text());
            // A bad path listed in both maps under the same reference gives the same text twice,
            // and is reported once.
            if (std::find(dropped.begin(), dropped.end(), line) == dropped.end()) dropped.push_back(line);
            continue;
        }
        idx.refToPath[ref] = path;
    }
    if (!dropped.empty()) {
        // A copy is enough here, as repairMetadata later saves the filtered index.
        auto kept = q.keep(ws.IndexPath(), "index.json", false);
        if (!kept) return fail(kept.error());
        for (const auto& d : dropped) lines.push_back(fmt::format("dropped the index entry {}", d));
        lines.push_back(fmt::format("the old index.json is in {}", *kept));
    }
    return idx;
}

}  // namespace

// An empty list means that nothing was refused. A finished repair returns at least the closing
// line with the entry count.
Result<std::vector<std::string>> repairMetadata(const workspace::Workspace& ws) {
    std::vector<std::string> lines;
    if (!needsRepair(ws)) return lines;
    Quarantine q(ws);
    auto walk = walkState(ws, q, lines);
    if (!walk) return fail(wrap(walk.error(), "repair STATE"));
    auto idx = keptIndex(ws, q, lines);
    if (!idx) return fail(wrap(idx.error(), "repair index"));
    std::set<std::string> present;
    for (const auto& e : walk->states) {
        // Entered even when the path is empty, so that a leftover tombstone of a live resource is
        // not used below.
        present.insert(fmt::format("{}:{}", e.kind, e.id));
        if (!e.path.empty()) recordIndexPath(*idx, e.kind, e.id, e.path);
    }
    // A resource the server deleted keeps its file in the index while the
    // file is there, so that it stays an orphan.
    for (const auto& t : walk->tombstones) {
        std::string key = fmt::format("{}:{}", t.kind, t.id);
        std::error_code ec;
        // A path already in the index wins over the one in the tombstone.
        if (present.count(key) || t.path.empty() || idx->refToPath.count(key)) continue;
        // The link itself is tested, not its target, so a dangling link still counts as a file
        // that is there.
        if (fs::exists(fs::symlink_status(fs::path(ws.Root) / t.path, ec))) recordIndexPath(*idx, t.kind, t.id, t.path);
    }
    if (auto st = ws.SaveIndex(*idx); !st) return fail(wrap(st.error(), "save repaired index"));
    lines.push_back(fmt::format("index.json rebuilt: {} entries", idx->refToPath.size()));
    return lines;
}

}  // namespace kivo::sync
