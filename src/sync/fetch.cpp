// The fetch engine: STATE brought up to date with the server, a few requests
// at a time; WORKING untouched.
#include "sync/fetch.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "api/api.hpp"
#include "api/classify.hpp"
#include "canonical/canonical.hpp"
#include "core/exit.hpp"
#include "core/parallel.hpp"
#include "sync/persist.hpp"
#include "sync/serverdoc.hpp"
#include "sync/syncrecord.hpp"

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

enum fetchOutcome { Unchanged = 0, Updated = 1, Created = 2, Deleted = 3 };

std::string refKey(const std::string& kind, std::int64_t id) { return fmt::format("{}:{}", kind, id); }

std::string chooseLinkPath(const workspace::StateEntry* existing, const std::string& kind, std::int64_t id,
                           const json::Value& body, const json::Value& header) {
    if (kind == "variables") return kVariablesPath;
    if (existing && !existing->linkPath.empty()) return existing->linkPath;
    return workingPath(kind, deriveSlug(kind, body, header), id);
}

void applyFetchIndexResult(workspace::Index& idx, const std::string& kind, std::int64_t id, const std::string& path) {
    if (path.empty()) return;
    idx.pathToRef[path] = {kind, id};
    idx.refToPath[refKey(kind, id)] = path;
}

// The id in a list row's header, or 0.
std::int64_t rowID(const json::Value& row) {
    const json::Value* header = json::member(row, "header");
    return header && header->is_object() ? payloadID(*header) : 0;
}

struct rowResult {
    fetchOutcome outcome = Unchanged;
    std::string path;
};

// One batch of work with its own lock over the summary and the index.
class fetcher {
public:
    fetcher(const workspace::Workspace& ws, const api::Client& client, workspace::Index& idx, int workers, bool full)
        : ws_(ws), client_(client), idx_(idx), workers_(workers), full_(full) {}

    fetchSummary summary;

    void record(const resourceRef& ref, const Result<rowResult>& r) {
        std::lock_guard lock(mu_);
        if (!r) {
            summary.errors.push_back({ref, r.error().text()});
            return;
        }
        applyFetchIndexResult(idx_, ref.Kind, ref.ID, r->path);
        listFor(r->outcome).push_back(ref);
    }

    void fetchByRef(const std::vector<resourceRef>& refs) {
        parallel::forEach(refs.size(), workers_, [&](size_t i) { record(refs[i], fetchOneRef(refs[i])); });
    }

    Result<rowResult> fetchOneRef(const resourceRef& ref) {
        if (ref.Kind == "variables") return fetchVariablesForState();
        auto existing = ws_.LoadState(ref.Kind, ref.ID);
        auto doc = fetchDetail({}, client_, ref.Kind, ref.ID);
        if (!doc) {
            const api::APIError* apiErr = api::asAPIError(doc.error());
            if (apiErr && apiErr->statusCode == 404) {
                if (!existing) return rowResult{Unchanged, ""};
                if (auto st = ws_.DeleteState(ref.Kind, ref.ID); !st) return fail(st.error());
                return rowResult{Deleted, ""};
            }
            return fail(classifyAPIErr(doc.error(), "get " + ref.String()));
        }
        return store(ref.Kind, ref.ID, doc->Header, doc->Body, existing ? &*existing : nullptr);
    }

    // Stores one list answer's rows; gives the keys of every row whose id was read.
    std::set<std::string> persistEnvelope(const std::string& kind, const json::Value& rows,
                                          const std::map<std::string, workspace::StateEntry>& existing) {
        std::set<std::string> seen;
        std::vector<const json::Value*> list;
        if (rows.is_array()) {
            for (const auto& r : rows) list.push_back(&r);
        }
        parallel::forEach(list.size(), workers_, [&](size_t i) {
            resourceRef ref{kind, 0};
            auto r = persistRow(kind, *list[i], existing, ref.ID);
            std::lock_guard lock(mu_);
            if (ref.ID != 0) seen.insert(refKey(kind, ref.ID));
            if (!r) {
                summary.errors.push_back({ref, r.error().text()});
                return;
            }
            applyFetchIndexResult(idx_, kind, ref.ID, r->path);
            listFor(r->outcome).push_back(ref);
        });
        return seen;
    }

    Result<rowResult> fetchVariablesForState() {
        auto cfg = ws_.LoadConfig();
        if (!cfg) return fail(cfg.error());
        auto existing = ws_.LoadState("variables", 1);
        auto v = fetchVariablesDoc({}, client_, cfg->tenantId);
        if (!v) return fail(v.error());
        auto hash = canonical::Hash(json::Value{{"header", v->header}, {"body", v->body}});
        if (!hash) return fail(hash.error());
        if (!full_ && existing && existing->hash == *hash) return rowResult{Unchanged, kVariablesPath};
        workspace::Index scratch;
        auto e = persistVariablesDoc(ws_, scratch, v->header, v->body, true);
        if (!e) return fail(e.error());
        return rowResult{existing ? Updated : Created, kVariablesPath};
    }

    void addError(const resourceRef& ref, std::string message) {
        std::lock_guard lock(mu_);
        summary.errors.push_back({ref, std::move(message)});
    }

private:
    std::vector<resourceRef>& listFor(fetchOutcome o) {
        switch (o) {
            case Updated: return summary.updated;
            case Created: return summary.created;
            case Deleted: return summary.deleted;
            default: return summary.unchanged;
        }
    }

    Result<rowResult> persistRow(const std::string& kind, const json::Value& row,
                                 const std::map<std::string, workspace::StateEntry>& existing, std::int64_t& id) {
        auto doc = decodeResourceDoc(row);
        if (!doc) {
            // A refused row still names its resource, which is then not taken
            // for a deletion: its STATE stays as it was.
            id = rowID(row);
            return fail(wrap(doc.error(), fmt::format("decode {}", kind)));
        }
        id = payloadID(doc->Header);
        if (id == 0) return fail(errorf("missing id in {} payload", kind));
        auto it = existing.find(refKey(kind, id));
        return store(kind, id, doc->Header, doc->Body, it == existing.end() ? nullptr : &it->second);
    }

    Result<rowResult> store(const std::string& kind, std::int64_t id, const json::Value& header,
                            const json::Value& body, const workspace::StateEntry* existing) {
        auto hash = canonical::Hash(json::Value{{"header", header}, {"body", body}});
        if (!hash) return fail(wrap(hash.error(), fmt::format("canonical hash {}/{}", kind, id)));
        if (!full_ && existing && existing->hash == *hash) return rowResult{Unchanged, ""};
        workspace::StateEntry e =
            newStateEntry(kind, id, *hash, header, body, chooseLinkPath(existing, kind, id, body, header));
        if (auto st = ws_.SaveState(e); !st) return fail(st.error());
        return rowResult{existing ? Updated : Created, e.linkPath};
    }

    const workspace::Workspace& ws_;
    const api::Client& client_;
    workspace::Index& idx_;
    int workers_;
    bool full_;
    std::mutex mu_;
};

void sortFetchSummary(fetchSummary& s) {
    for (auto* l : {&s.created, &s.updated, &s.deleted, &s.unchanged}) sortRefs(*l);
}

Result<fetchSummary> fetchAllKinds(const workspace::Workspace& ws, const api::Client& client, workspace::Index& idx,
                                   int workers, bool full) {
    std::map<std::string, workspace::StateEntry> existing;
    for (const auto& kind : syncKinds()) {
        auto states = ws.ListStates(kind);
        if (!states) return fail(wrap(states.error(), "list state " + kind));
        for (auto& e : *states) existing.emplace(refKey(e.kind, e.id), std::move(e));
    }
    if (auto v = ws.LoadState("variables", 1)) existing.emplace(refKey("variables", 1), std::move(*v));

    fetcher f(ws, client, idx, workers, full);
    std::set<std::string> seen;
    for (const auto& kind : syncKinds()) {
        json::Value answer;
        auto r = client.Do({}, "GET", "/" + kind, {}, {}, {}, &answer);
        if (!r) return fail(classifyAPIErr(r.error(), "list " + kind));
        const json::Value* rows = json::member(answer, "data");
        const json::Value* partial = json::member(answer, "partial");
        bool needDetail = (partial && partial->is_boolean() && partial->get<bool>()) || kind == "deck" ||
                          kind == "presentation";
        if (needDetail) {
            std::vector<resourceRef> refs;
            if (rows && rows->is_array()) {
                for (const auto& row : *rows) {
                    auto doc = decodeResourceDoc(row);
                    if (!doc) {
                        std::int64_t id = rowID(row);
                        if (id != 0) seen.insert(refKey(kind, id));
                        f.addError({kind, id}, fmt::format("decode {} list row: {}", kind, doc.error().text()));
                        continue;
                    }
                    std::int64_t id = payloadID(doc->Header);
                    if (id == 0) {
                        f.addError({kind, 0}, fmt::format("decode {} list row: missing or zero id", kind));
                        continue;
                    }
                    refs.push_back({kind, id});
                    seen.insert(refKey(kind, id));
                }
            }
            f.fetchByRef(refs);
        } else {
            auto keys = f.persistEnvelope(kind, rows ? *rows : json::Value::array(), existing);
            seen.insert(keys.begin(), keys.end());
        }
    }
    resourceRef vars{"variables", 1};
    auto v = f.fetchVariablesForState();
    f.record(vars, v);
    seen.insert(refKey("variables", 1));
    for (const auto& [key, e] : existing) {
        if (seen.count(key)) continue;
        auto st = ws.DeleteState(e.kind, e.id);
        f.record({e.kind, e.id}, st ? Result<rowResult>(rowResult{Deleted, ""}) : Result<rowResult>(fail(st.error())));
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
    auto idx = ws.LoadIndex();
    if (!idx) return fail(idx.error());
    Result<fetchSummary> summary = fetchSummary{};
    if (!refs.empty()) {
        fetcher f(ws, client, *idx, workers, full);
        f.fetchByRef(refs);
        sortFetchSummary(f.summary);
        summary = std::move(f.summary);
    } else {
        summary = fetchAllKinds(ws, client, *idx, workers, full);
    }
    // The index records what was stored, also when a list request failed
    // part-way, so that it never falls behind STATE.
    auto saved = ws.SaveIndex(*idx);
    if (!summary) return fail(summary.error());
    if (!saved) return fail(wrap(saved.error(), "save index"));

    appendSyncLog(ws, {.operation = "fetch",
                       .resultStatus = "ok",
                       .message = fmt::format("created={} updated={} deleted={} unchanged={}", summary->created.size(),
                                              summary->updated.size(), summary->deleted.size(),
                                              summary->unchanged.size())});
    return summary;
}

}  // namespace kivo::sync
