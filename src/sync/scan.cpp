// Scanning a workspace: the hash of a WORKING file, the files that differ
// from STATE, orphans and untracked files.
#include "sync/scan.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "canonical/canonical.hpp"
#include "core/fsutil.hpp"
#include "core/parallel.hpp"
#include "core/workqueue.hpp"
#include "dualdoc/dualdoc.hpp"
#include "sync/working.hpp"

namespace kivo::sync {

namespace fs = std::filesystem;

namespace {

std::string refLine(const workspace::StateEntry& e) {
    return fmt::format("{}:{}  ({})", e.kind, e.id, e.linkPath);
}

}  // namespace

// The hash covers the parsed header and body under fixed keys, not the raw bytes. Input that does
// not parse gives an error, not a hash.
Result<std::string> hashYAML(std::string_view bytes) {
    auto doc = dualdoc::ParseBytes(bytes);
    if (!doc) return fail(doc.error());
    json::Value v = json::Value::object();
    v["header"] = std::move(doc->Header);
    v["body"] = std::move(doc->Body);
    return canonical::Hash(v);
}

// The order of the comparisons matters. With e.hash = B and e.base() = A, a file hashing to B is
// Clean, one hashing to A is Incoming, and one hashing to C is Edited. When both hashes are equal,
// Incoming cannot occur. An empty pathIn stands for the entry's own linkPath.
Result<WorkingCondition> workingConditionOf(const std::string& root, const workspace::StateEntry& e,
                                            const std::string& pathIn) {
    const std::string& path = pathIn.empty() ? e.linkPath : pathIn;
    auto bytes = readWorkingFile(root, path);
    if (!bytes) {
        // Only a file that does not exist is Missing. Other read failures are returned as errors,
        // so that an unreadable file is not taken for a deleted one.
        if (bytes.error().is(fsutil::ErrNotExist)) return WorkingCondition::Missing;
        return fail(wrap(bytes.error(), fmt::format("read {}", path)));
    }
    auto h = workingHashOf(e, *bytes);
    if (!h) return fail(wrap(h.error(), fmt::format("hash {}", path)));
    if (*h == e.hash) return WorkingCondition::Clean;
    if (*h == e.base()) return WorkingCondition::Incoming;
    return WorkingCondition::Edited;
}

// Finds index entries that have no STATE entry. With present given, membership in that set decides
// and no STATE is loaded; with null, each reference is looked up. Whether the file still exists is
// left to the caller.
Result<std::vector<orphanRef>> findOrphans(const workspace::Workspace& ws, const std::set<std::string>* present) {
    auto idx = ws.LoadIndex();
    if (!idx) return fail(wrap(idx.error(), "read index"));
    std::vector<orphanRef> out;
    for (const auto& [path, ref] : idx->pathToRef) {
        if (present) {
            // Callers must build their keys in this same kind:id form, or entries with STATE would
            // be listed as orphans.
            if (present->count(fmt::format("{}:{}", ref.kind, ref.id))) continue;
        } else if (auto st = ws.LoadState(ref.kind, ref.id); st) {
            continue;
        } else if (!st.error().is(workspace::ErrStateNotFound)) {
            // Only "not found" proves an orphan; another failure ends the search.
            return fail(wrap(st.error(), fmt::format("read state {}:{}", ref.kind, ref.id)));
        }
        out.push_back({resourceRef{ref.kind, ref.id}, path});
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.Path < b.Path; });
    return out;
}

// The tracked paths must be relative to root with forward slashes, the form that is compared
// below. The result is in directory order, unsorted.
std::vector<std::string> findUntrackedYAMLs(const std::string& root, const std::set<std::string>& tracked) {
    std::set<std::string> folders;
    for (const auto& k : mirroredKinds()) folders.insert(kindFolder(k));
    std::vector<std::string> out;
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
    while (!ec && it != end) {
        const fs::directory_entry& entry = *it;
        std::string name = entry.path().filename().string();
        std::error_code tec;
        bool isDir = entry.is_directory(tec) && !entry.is_symlink(tec);
        if (isDir) {
            // Hidden folders, .kivo among them, are not descended into. This has to be set before
            // the iterator is advanced.
            if (name.starts_with(".")) it.disable_recursion_pending();
        } else if (name.ends_with(".yaml")) {
            std::string rel = entry.path().lexically_relative(root).generic_string();
            // Only the first path part is matched: for "x/sub/a.yaml" it is "x". A file directly
            // in root has no slash and is skipped.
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

// seen runs on the calling thread, in walk order, and may be empty. checked must be set; it runs
// under a lock, one call at a time, but in no fixed order and possibly while seen is running, so
// the two must not share unguarded data. Both may have been called for some entries before an
// error is returned.
Status scanWorking(const workspace::Workspace& ws, const std::function<void(const workspace::StateEntry&)>& seen,
                   const std::function<void(const workspace::StateEntry&, WorkingCondition)>& checked) {
    // STATE entries are read here one at a time and their WORKING files
    // read, hashed and compared on a few threads, a batch of entries per
    // hand-over; a handful of batches wait at most. An error ends the walk,
    // and the one reported is the first in walk order, as a walk one entry
    // at a time would report it.
    constexpr std::size_t kBatch = 32;
    std::mutex mu;
    // Keyed by sequence number, so the first element is the earliest failure in walk order.
    std::map<std::size_t, Error> fileErrors;
    constexpr std::size_t kNone = SIZE_MAX;
    std::atomic<std::size_t> firstFailed{kNone};  // the lowest sequence of a failed entry
    std::size_t seq = 0;
    std::vector<workspace::StateEntry> batch;
    parallel::WorkQueue checks(4, static_cast<std::size_t>(parallel::fileWorkers()));
    auto check = [&](std::size_t first, const std::vector<workspace::StateEntry>& entries) {
        // Entries after a known failure need no checking; those before it
        // may still fail first.
        for (std::size_t i = 0; i < entries.size() && first + i < firstFailed; ++i) {
            const workspace::StateEntry& e = entries[i];
            auto cond = workingConditionOf(ws.Root, e);
            std::lock_guard lock(mu);
            if (!cond) {
                fileErrors.emplace(first + i, cond.error());
                if (first + i < firstFailed) firstFailed = first + i;
                return;
            }
            checked(e, *cond);
        }
    };
    auto handOver = [&] {
        if (batch.empty()) return;
        // The job takes its own sequence start and entries, because seq and batch change right
        // after the hand-over. The second batch thus starts at 32.
        checks.submit([&check, first = seq, entries = std::move(batch)] { check(first, entries); });
        seq += kBatch;
        batch = {};
    };
    Status walked = ws.VisitStates({}, [&](workspace::StateEntry&& e) -> Status {
        // This text does not reach the caller: firstFailed is set only after an error was stored
        // in fileErrors, which is looked at before the walk's result.
        if (firstFailed != kNone) return fail(Error("stopped"));
        if (seen) seen(e);
        batch.push_back(std::move(e));
        if (batch.size() == kBatch) handOver();
        return {};
    }, workspace::Workspace::StateRead::Heads);
    // A workspace of one batch is checked here: a thread would cost more
    // than it saves.
    if (seq == 0) {
        check(0, batch);
    } else {
        handOver();
    }
    // The jobs refer to locals of this function and fill fileErrors, so they must all have ended
    // before it is read.
    checks.drain();
    // A WORKING file's error is told as it is, a failure to read STATE as such.
    if (!fileErrors.empty()) return fail(fileErrors.begin()->second);
    if (!walked) return fail(wrap(walked.error(), "list state"));
    return {};
}

// The callbacks fill separate containers: the first the two sets, the second the report lists.
// Both sets are complete once the scan returns, which the orphan and untracked searches rely on.
Result<statusReport> buildStatusReport(const workspace::Workspace& ws) {
    statusReport rep;
    std::set<std::string> tracked, present;
    Status scanned = scanWorking(
        ws,
        [&](const workspace::StateEntry& e) {
            tracked.insert(e.linkPath);
            present.insert(fmt::format("{}:{}", e.kind, e.id));
        },
        [&](const workspace::StateEntry& e, WorkingCondition cond) {
            switch (cond) {
                case WorkingCondition::Missing: rep.Deleted.push_back(refLine(e)); break;
                case WorkingCondition::Clean: rep.Clean.push_back(refLine(e)); break;
                case WorkingCondition::Incoming: rep.Incoming.push_back(e.linkPath); break;
                case WorkingCondition::Edited: rep.Modified.push_back(e.linkPath); break;
            }
        });
    if (!scanned) return fail(scanned.error());
    auto orphans = findOrphans(ws, &present);
    if (!orphans) return fail(orphans.error());
    std::set<std::string> orphaned;
    for (const auto& o : *orphans) {
        std::error_code ec;
        // An index entry whose file is gone as well is not reported.
        if (fs::exists(fs::path(ws.Root) / o.Path, ec)) {
            orphaned.insert(o.Path);
            rep.Orphaned.push_back(o.Path);
        }
    }
    for (auto& p : findUntrackedYAMLs(ws.Root, tracked)) {
        // An orphan has no STATE entry, so the search can return it as untracked too; it is listed
        // only as an orphan.
        if (!orphaned.count(p)) rep.Untracked.push_back(std::move(p));
    }
    // The checks finish in varying order, so sorting is what makes the report repeatable.
    for (auto* list : {&rep.Clean, &rep.Modified, &rep.Incoming, &rep.Deleted, &rep.Untracked, &rep.Orphaned}) {
        std::sort(list->begin(), list->end());
    }
    return rep;
}

std::string humanDuration(timefmt::Duration d) {
    using namespace std::chrono;
    timefmt::WideCount wide = duration_cast<duration<timefmt::WideCount>>(d).count();
    // Clamped while still wide, so that the narrowing to 64 bits cannot overflow.
    auto secs = static_cast<std::int64_t>(std::clamp<timefmt::WideCount>(wide, INT64_MIN, INT64_MAX));
    // Units are cut off, not rounded: 3599 seconds give "59m" and 86399 give "23h". Negative
    // durations end here too, so -90 gives "-90s".
    if (secs < 60) return fmt::format("{}s", secs);
    if (secs < 3600) return fmt::format("{}m", secs / 60);
    if (secs >= 86400) return fmt::format("{}d", secs / 86400);
    return fmt::format("{}h", secs / 3600);
}

}  // namespace kivo::sync
