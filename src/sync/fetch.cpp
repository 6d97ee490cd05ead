// The fetch engine: STATE brought up to date with the server, a few requests
// at a time; WORKING untouched.
#include "sync/fetch.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>

#include "api/api.hpp"
#include "api/classify.hpp"
#include "canonical/canonical.hpp"
#include "core/exit.hpp"
#include "core/interrupt.hpp"
#include "core/progress.hpp"
#include "core/parallel.hpp"
#include "core/workqueue.hpp"
#include "sync/listahead.hpp"
#include "sync/persist.hpp"
#include "sync/serverdoc.hpp"
#include "sync/syncrecord.hpp"
#include "sync/tombstone.hpp"

namespace kivo::sync {

using api::classifyAPIErr;

json::Record refJSON(const resourceRef& r) {
    json::Record o;
    o["Kind"] = r.Kind;
    o["ID"] = r.ID;
    return o;
}

json::Record refListJSON(const std::vector<resourceRef>& refs) {
    if (refs.empty()) return nullptr;
    json::Record a = json::Record::array();
    for (const auto& r : refs) a.push_back(refJSON(r));
    return a;
}

void sortRefs(std::vector<resourceRef>& refs) {
    std::sort(refs.begin(), refs.end(), [](const resourceRef& a, const resourceRef& b) {
        return a.Kind != b.Kind ? a.Kind < b.Kind : a.ID < b.ID;
    });
}

json::Record fetchSummary::toJSON() const {
    json::Record o;
    o["created"] = refListJSON(created);
    o["updated"] = refListJSON(updated);
    o["deleted"] = refListJSON(deleted);
    o["unchanged"] = refListJSON(unchanged);
    if (!errors.empty()) {
        json::Record e = json::Record::array();
        for (const auto& x : errors) {
            json::Record item;
            item["resource"] = refJSON(x.resource);
            item["message"] = x.message;
            e.push_back(item);
        }
        o["errors"] = e;
    }
    return o;
}

namespace {

enum FetchOutcome { Unchanged = 0, Updated = 1, Created = 2, Deleted = 3 };

using RefKey = std::pair<std::string, std::int64_t>;

// A SHA-256 in lower-case hexadecimal, held as its 32 bytes.
using Digest = std::array<std::uint8_t, 32>;

bool digestOf(std::string_view hex, Digest& out) {
    if (hex.size() != out.size() * 2) return false;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    for (size_t i = 0; i < out.size(); ++i) {
        int hi = nibble(hex[2 * i]), lo = nibble(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return true;
}

std::string hexOf(const Digest& d) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(d.size() * 2, '0');
    for (size_t i = 0; i < d.size(); ++i) {
        out[2 * i] = kDigits[d[i] >> 4];
        out[2 * i + 1] = kDigits[d[i] & 0xf];
    }
    return out;
}

// What a fetch of the whole tenant keeps of one STATE entry while it runs:
// its hash, its path and what its WORKING file was written from and as, the
// hashes as bytes rather than text, so that a large tenant takes a fraction
// of the memory. An entry whose hashes are not all SHA-256 text keeps them
// as they are.
class KnownEntry {
public:
    explicit KnownEntry(workspace::StateEntry&& e) : linkPath_(std::move(e.linkPath)) {
        std::array<const std::string*, 4> texts{&e.hash, &e.baseHash, &e.workingDigest, &e.workingHash};
        for (size_t i = 0; i < texts.size(); ++i) {
            if (texts[i]->empty()) continue;
            if (!digestOf(*texts[i], digests_[i])) {
                odd_ = std::make_unique<std::array<std::string, 4>>(
                    std::array<std::string, 4>{e.hash, e.baseHash, e.workingDigest, e.workingHash});
                return;
            }
            present_ |= static_cast<std::uint8_t>(1u << i);
        }
    }

    bool hasHash(const std::string& hash) const {
        if (odd_) return (*odd_)[0] == hash;
        if (!(present_ & 1u)) return hash.empty();
        Digest d;
        return digestOf(hash, d) && d == digests_[0];
    }
    const std::string& linkPath() const { return linkPath_; }

    // The entry without its documents: enough to store its successor.
    workspace::StateEntry head(const std::string& kind, std::int64_t id) const {
        workspace::StateEntry e;
        e.kind = kind;
        e.id = id;
        e.linkPath = linkPath_;
        std::array<std::string*, 4> texts{&e.hash, &e.baseHash, &e.workingDigest, &e.workingHash};
        for (size_t i = 0; i < texts.size(); ++i) {
            if (odd_) {
                *texts[i] = (*odd_)[i];
            } else if (present_ & (1u << i)) {
                *texts[i] = hexOf(digests_[i]);
            }
        }
        return e;
    }

    bool seen = false;  // listed by the server in this fetch

private:
    std::array<Digest, 4> digests_{};  // hash, base, working digest, working hash
    std::uint8_t present_ = 0;         // which of them the entry has
    std::string linkPath_;
    std::unique_ptr<std::array<std::string, 4>> odd_;
};

using KnownEntries = std::map<RefKey, KnownEntry>;

// The WORKING path to record: a resource keeps the path of the STATE (or the
// tombstone) it had, else the one the index still holds for it, so that a
// renamed or re-created resource keeps its file; a new one gets its slug. A
// singleton has one file.
std::string chooseLinkPath(const workspace::StateEntry* prior, const std::string& indexPath, const std::string& kind,
                           std::int64_t id, const json::Value& body, const json::Value& header) {
    if (const kinds::KindInfo& k = kinds::info(kind); k.singleton()) return std::string(k.singletonPath);
    if (prior && !prior->linkPath.empty()) return prior->linkPath;
    if (!indexPath.empty()) return indexPath;
    return workingPath(kind, deriveSlug(kind, body, header), id);
}

// Whether the index already records path for ref, and ref alone for path,
// with its two maps in step: recording it again would change nothing, and
// the index of a large tenant is not taken apart and built again.
bool indexHolds(const workspace::Index& idx, const resourceRef& ref, const std::string& path) {
    if (idx.pathToRef.size() != idx.refToPath.size()) return false;
    auto p = idx.pathToRef.find(path);
    if (p == idx.pathToRef.end() || p->second.kind != ref.Kind || p->second.id != ref.ID) return false;
    auto r = idx.refToPath.find(fmt::format("{}:{}", ref.Kind, ref.ID));
    return r != idx.refToPath.end() && r->second == path;
}

// The id of a list row, read from its header alone, so that a row whose body
// does not decode still counts as listed.
Result<std::int64_t> rowID(const json::Value& row) {
    if (!row.is_object()) return fail(errorf("expected an object, got {}", row.type_name()));
    const json::Value* header = json::member(row, "header");
    if (!header || !header->is_object()) return 0;
    return payloadID(*header);
}

struct RowResult {
    FetchOutcome outcome = Unchanged;
    std::string path;  // recorded in the index when not empty
};

// A row's result, known now or once its STATE write has run.
struct RowStep {
    Result<RowResult> now = RowResult{};
    std::function<Result<RowResult>()> write;  // when set, `now` is not used
};

// One fetch with one lock over the summary and the index.
class Fetcher {
public:
    // indexChanged is set once the fetch records something new in idx.
    Fetcher(const workspace::Workspace& ws, const api::Client& client, workspace::Index& idx, bool& indexChanged,
            int workers, bool full)
        : ws_(ws), client_(client), idx_(idx), indexChanged_(indexChanged), workers_(workers), full_(full),
          writes_(static_cast<size_t>(std::max(1, workers)) * 2, static_cast<size_t>(std::max(1, workers))) {}

    fetchSummary summary;

    // True once Ctrl-C asked to stop: no new work starts.
    bool stopping() {
        if (!interrupt::requested()) return false;
        std::lock_guard lock(mu_);
        summary.interrupted = true;
        return true;
    }

    void record(const resourceRef& ref, const Result<RowResult>& r) {
        progress::advance();
        std::lock_guard lock(mu_);
        if (!r) {
            summary.errors.push_back({ref, r.error().text()});
            return;
        }
        if (!r->path.empty() && !indexHolds(idx_, ref, r->path)) {
            recordIndexPath(idx_, ref.Kind, ref.ID, r->path);
            indexChanged_ = true;
        }
        listFor(r->outcome).push_back(ref);
    }

    // Records a row's result; a STATE write still to run goes to the writer
    // and is recorded once it has run, so that the worker's next request
    // does not wait for the disk.
    void finish(const resourceRef& ref, RowStep step) {
        if (!step.write) return record(ref, step.now);
        writes_.submit([this, ref, write = std::move(step.write)] { record(ref, write()); });
    }

    // Fetches each resource by its own request. `known`, when given, holds
    // what STATE had (as fetchAllKinds reads it), so that no entry is read
    // twice; else each entry is read here.
    void fetchByRef(const std::vector<resourceRef>& refs, const KnownEntries* known = nullptr) {
        progress::addTotal(refs.size());
        parallel::forEach(refs.size(), workers_, [&](size_t i) {
            if (stopping()) return;
            finish(refs[i], fetchOneRef(refs[i], known));
        });
        writes_.drain();
    }

    RowStep fetchOneRef(const resourceRef& ref, const KnownEntries* known) {
        if (ref.Kind == "variables") return {fetchVariablesForState(), {}};
        const KnownEntry* existing = nullptr;
        std::optional<KnownEntry> loaded;
        if (known) {
            if (auto it = known->find({ref.Kind, ref.ID}); it != known->end()) existing = &it->second;
        } else if (auto e = ws_.LoadState(ref.Kind, ref.ID)) {
            existing = &loaded.emplace(std::move(*e));
        }
        auto doc = fetchDetail({}, client_, ref.Kind, ref.ID);
        if (!doc) {
            const api::APIError* apiErr = api::asAPIError(doc.error());
            if (apiErr && apiErr->statusCode == 404) {
                if (!existing) return {RowResult{Unchanged, ""}, {}};
                // The tombstone keeps the whole last snapshot.
                auto whole = ws_.LoadState(ref.Kind, ref.ID);
                if (!whole) return {fail(whole.error()), {}};
                if (auto st = removeState(*whole); !st) return {fail(st.error()), {}};
                return {RowResult{Deleted, ""}, {}};
            }
            return {fail(classifyAPIErr(doc.error(), "get " + ref.String())), {}};
        }
        return store(ref.Kind, ref.ID, doc->Header, doc->Body, existing);
    }

    // Stores one list answer's rows, marking the known entry of every row
    // whose id was read as seen; unidentified is set when a row's id could
    // not be read.
    void persistEnvelope(const std::string& kind, std::span<const json::Value> rows, KnownEntries& existing,
                         bool& unidentified) {
        progress::addTotal(rows.size());
        parallel::forEach(rows.size(), workers_, [&](size_t i) {
            if (stopping()) return;
            const json::Value& row = rows[i];
            auto id = rowID(row);
            {
                std::lock_guard lock(mu_);
                if (id && *id != 0) {
                    markSeen(existing, kind, *id);
                } else {
                    unidentified = true;
                }
            }
            resourceRef ref{kind, id ? *id : 0};
            if (!id) return record(ref, fail(wrap(id.error(), fmt::format("decode {}", kind))));
            finish(ref, persistRow(kind, row, *id, existing));
        });
        writes_.drain();
    }

    Result<RowResult> fetchVariablesForState() {
        auto cfg = ws_.LoadConfig();
        if (!cfg) return fail(cfg.error());
        auto existing = ws_.LoadState("variables", 1);
        auto v = fetchVariablesDoc({}, client_, cfg->tenantId);
        if (!v) return fail(v.error());
        auto hash = canonical::Hash(json::Value{{"header", v->header}, {"body", v->body}});
        if (!hash) return fail(hash.error());
        if (!full_ && existing && existing->hash == *hash) return RowResult{Unchanged, kVariablesPath};
        workspace::Index scratch;
        auto e = persistVariablesDoc(ws_, scratch, v->header, v->body, true);
        if (!e) return fail(e.error());
        return RowResult{existing ? Updated : Created, kVariablesPath};
    }

    void addError(const resourceRef& ref, std::string message) {
        std::lock_guard lock(mu_);
        summary.errors.push_back({ref, std::move(message)});
    }

    // A resource the server no longer has: its STATE entry goes, its last
    // snapshot stays as a tombstone (the index and WORKING stay as they are).
    Status removeState(const workspace::StateEntry& e) {
        if (auto st = saveTombstone(ws_, e); !st) return st;
        return ws_.DeleteState(e.kind, e.id);
    }

    // Under the lock.
    static void markSeen(KnownEntries& existing, const std::string& kind, std::int64_t id) {
        if (auto it = existing.find({kind, id}); it != existing.end()) it->second.seen = true;
    }

    void markListed(KnownEntries& existing, const std::string& kind, std::int64_t id) {
        std::lock_guard lock(mu_);
        markSeen(existing, kind, id);
    }

private:
    std::vector<resourceRef>& listFor(FetchOutcome o) {
        switch (o) {
            case Updated: return summary.updated;
            case Created: return summary.created;
            case Deleted: return summary.deleted;
            default: return summary.unchanged;
        }
    }

    RowStep persistRow(const std::string& kind, const json::Value& row, std::int64_t id,
                       const KnownEntries& existing) {
        auto doc = decodeResourceDoc(row);
        if (!doc) return {fail(wrap(doc.error(), fmt::format("decode {}", kind))), {}};
        if (id == 0) return {fail(errorf("missing id in {} payload", kind)), {}};
        auto it = existing.find({kind, id});
        return store(kind, id, doc->Header, doc->Body, it == existing.end() ? nullptr : &it->second);
    }

    std::string indexPath(const std::string& kind, std::int64_t id) {
        std::lock_guard lock(mu_);
        auto it = idx_.refToPath.find(fmt::format("{}:{}", kind, id));
        return it == idx_.refToPath.end() ? "" : it->second;
    }

    // Hashes a fetched resource; unless it is unchanged, gives the write of
    // its new STATE entry.
    RowStep store(const std::string& kind, std::int64_t id, const json::Value& header, const json::Value& body,
                  const KnownEntry* existing) {
        auto hash = canonical::Hash(json::Value{{"header", header}, {"body", body}});
        if (!hash) return {fail(wrap(hash.error(), fmt::format("canonical hash {}/{}", kind, id))), {}};
        if (!full_ && existing && existing->hasHash(*hash)) return {RowResult{Unchanged, existing->linkPath()}, {}};
        // A resource that comes back after a deletion takes over its tombstone.
        std::optional<workspace::StateEntry> before;
        if (existing) {
            before = existing->head(kind, id);
        } else {
            before = loadTombstone(ws_, kind, id);
        }
        const workspace::StateEntry* prior = before ? &*before : nullptr;
        workspace::StateEntry e = newStateEntry(kind, id, *hash, header, body,
                                                chooseLinkPath(prior, indexPath(kind, id), kind, id, body, header));
        // STATE changes under WORKING: the file keeps the base it was written from.
        keepWorkingOf(e, prior);
        FetchOutcome outcome = existing ? Updated : Created;
        bool tombstoned = !existing && before.has_value();
        return {RowResult{}, [this, e = std::move(e), outcome, tombstoned]() -> Result<RowResult> {
                    if (auto st = ws_.SaveState(e); !st) return fail(st.error());
                    if (tombstoned) (void)dropTombstone(ws_, e.kind, e.id);
                    return RowResult{outcome, e.linkPath};
                }};
    }

    const workspace::Workspace& ws_;
    const api::Client& client_;
    workspace::Index& idx_;
    bool& indexChanged_;
    int workers_;
    bool full_;
    std::mutex mu_;
    parallel::WorkQueue writes_;  // last: drained before the rest goes
};

void sortFetchSummary(fetchSummary& s) {
    for (auto* l : {&s.created, &s.updated, &s.deleted, &s.unchanged}) sortRefs(*l);
}

Result<fetchSummary> fetchAllKinds(const workspace::Workspace& ws, const api::Client& client, workspace::Index& idx,
                                   bool& indexChanged, int workers, bool full) {
    // What STATE holds, without the documents: a store needs only the hash,
    // the path and the base; a removal loads the whole entry.
    KnownEntries existing;
    auto keep = [&existing](workspace::StateEntry&& e) -> Status {
        RefKey key{e.kind, e.id};
        existing.emplace(std::move(key), KnownEntry(std::move(e)));
        return {};
    };
    for (const auto& kind : syncKinds()) {
        if (auto st = ws.VisitStates(kind, keep, workspace::Workspace::StateRead::Heads); !st) return fail(wrap(st.error(), "list state " + kind));
    }
    if (auto v = ws.LoadState("variables", 1)) (void)keep(std::move(*v));

    Fetcher f(ws, client, idx, indexChanged, workers, full);
    // Kinds with a row whose id could not be read: what the server still has
    // is not known, so nothing of them counts as deleted.
    std::set<std::string> unidentifiedKinds;
    ListAhead lists(client, syncKinds());
    for (size_t k = 0; k < lists.kinds().size(); ++k) {
        if (f.stopping()) break;
        const std::string& kind = lists.kinds()[k];
        auto list = lists.take(k);
        if (!list) return fail(list.error());
        bool unidentified = false;
        Status read;
        if (list->partial || kinds::info(kind).alwaysDetailed) {
            std::vector<resourceRef> refs;
            read = list->forEachBatch(kListBatch, [&](std::vector<json::Value>& rows) {
                for (const auto& row : rows) {
                    auto id = rowID(row);
                    if (!id) {
                        unidentified = true;
                        f.addError({kind, 0}, fmt::format("decode {} list row: {}", kind, id.error().text()));
                        continue;
                    }
                    if (*id == 0) {
                        unidentified = true;
                        f.addError({kind, 0}, fmt::format("decode {} list row: missing or zero id", kind));
                        continue;
                    }
                    refs.push_back({kind, *id});
                    f.markListed(existing, kind, *id);
                }
                return true;
            });
            if (read) f.fetchByRef(refs, &existing);
        } else {
            read = list->forEachBatch(kListBatch, [&](std::vector<json::Value>& rows) {
                f.persistEnvelope(kind, rows, existing, unidentified);
                return !f.stopping();
            });
        }
        if (!read) return fail(newExit(ExitNetwork, wrap(read.error(), "list " + kind)));
        if (unidentified) unidentifiedKinds.insert(kind);
    }
    if (f.stopping()) {
        sortFetchSummary(f.summary);
        return std::move(f.summary);
    }
    resourceRef vars{"variables", 1};
    progress::addTotal(1);
    f.record(vars, f.fetchVariablesForState());
    for (const auto& [key, e] : existing) {
        const auto& [kind, id] = key;
        if (e.seen || kind == "variables" || unidentifiedKinds.count(kind)) continue;
        progress::addTotal(1);
        auto whole = ws.LoadState(kind, id);
        Status st = whole ? f.removeState(*whole) : Status(fail(whole.error()));
        f.record({kind, id}, st ? Result<RowResult>(RowResult{Deleted, ""}) : Result<RowResult>(fail(st.error())));
    }
    sortFetchSummary(f.summary);
    return std::move(f.summary);
}

}  // namespace

std::string printFetchSummary(const fetchSummary& s, std::string& errText, bool glyphs) {
    size_t total = s.created.size() + s.updated.size() + s.deleted.size() + s.unchanged.size();
    std::string out = fmt::format("Fetched {} resource(s).\n\n", total);
    out += fmt::format("  Created:   {}\n  Updated:   {}\n  Deleted:   {}\n  Unchanged: {}\n", s.created.size(),
                       s.updated.size(), s.deleted.size(), s.unchanged.size());
    auto block = [&](const char* title, const char* mark, const std::vector<resourceRef>& refs) {
        if (refs.empty()) return;
        out += fmt::format("\n{}:\n", title);
        for (const auto& r : refs) out += fmt::format("  {} {}\n", mark, r.String());
    };
    block("Created", "+", s.created);
    block("Updated", "~", s.updated);
    block("Deleted", "-", s.deleted);
    if (!s.deleted.empty()) {
        out +=
            "        WORKING files for these are orphaned. Choose one:\n"
            "          • kivo pull --prune — drop every orphan at once\n"
            "          • kivo pull <ref>   — drop one and accept the deletion\n"
            "          • kivo new <kind>   — re-create the resource server-side from the YAML\n"
            "          • cp / git restore  — preserve the YAML for reference and ignore\n";
    }
    if (!s.errors.empty()) {
        errText = "\nErrors:\n";
        for (const auto& e : s.errors) {
            errText += fmt::format("  {} {}: {}\n", (glyphs ? "✗" : "[!]"), e.resource.String(), e.message);
        }
    }
    out += "\nRun `kivo status` to see local-modified vs new STATE.\n";
    return out;
}

Result<fetchSummary> fetchWorkspace(const workspace::Workspace& ws, const api::Client& client,
                                    const std::vector<resourceRef>& refs, int workers, bool full) {
    interrupt::Graceful graceful;
    progress::Task task("fetch");
    auto idx = ws.LoadIndex();
    if (!idx) return fail(idx.error());
    // An index the fetch leaves as it found it is not written again (a large
    // tenant's index is taken whole once more to be written); an empty one,
    // perhaps not on disk yet, always is.
    bool indexChanged = idx->pathToRef.empty() && idx->refToPath.empty();
    Result<fetchSummary> summary = fetchSummary{};
    if (!refs.empty()) {
        Fetcher f(ws, client, *idx, indexChanged, workers, full);
        f.fetchByRef(refs);
        sortFetchSummary(f.summary);
        summary = std::move(f.summary);
    } else {
        summary = fetchAllKinds(ws, client, *idx, indexChanged, workers, full);
    }
    // The index records what was stored, also when a list request failed
    // part-way, so that it never falls behind STATE.
    Status saved = indexChanged ? ws.SaveIndex(*idx) : Status();
    if (!summary) return fail(summary.error());
    if (!saved) return fail(wrap(saved.error(), "save index"));

    appendSyncLog(ws, {.operation = "fetch",
                       .resultStatus = summary->interrupted ? "interrupted" : "ok",
                       .message = fmt::format("created={} updated={} deleted={} unchanged={}", summary->created.size(),
                                              summary->updated.size(), summary->deleted.size(),
                                              summary->unchanged.size())});
    return summary;
}

}  // namespace kivo::sync
