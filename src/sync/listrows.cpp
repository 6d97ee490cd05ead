/*
 * Builds listing rows from two sources, the server's list answer and the STATE entries of a kind,
 * and narrows them by name and desk. Both sources read the body through the same helper, so a row
 * has the same form wherever it came from. The server gets the filters as query parameters, while
 * reading from STATE takes none, and the separate filter function works on rows already in memory.
 */
#include "sync/listrows.hpp"

#include "core/exit.hpp"
#include "core/number.hpp"
#include "core/text.hpp"
#include "sync/serverdoc.hpp"

namespace kivo::sync {

namespace {

// A JSON number truncated toward zero; 0 for anything else and for numbers
// beyond int64.
std::int64_t truncatedNumber(const json::Value* v) { return v ? number::wholeInt64(*v).value_or(0) : 0; }

// Fills only what the body holds in the expected type: a nome or key that is not a string leaves
// the field empty, and a deskId that is not a number becomes 0.
void readBody(listRow& row, const json::Value& body) {
    if (const json::Value* n = json::member(body, "nome"); n && n->is_string()) row.nome = n->get<std::string>();
    row.deskId = truncatedNumber(json::member(body, "deskId"));
    if (const json::Value* k = json::member(body, "key"); k && k->is_string()) row.key = k->get<std::string>();
}

}  // namespace

// The id is written even when 0; the other members are left out when empty or 0, so a missing desk
// and desk 0 look the same in the output.
json::Record listRow::toJSON() const {
    json::Record r;
    r["id"] = id;
    if (!nome.empty()) r["nome"] = nome;
    if (!key.empty()) r["extra"] = json::Record{{"key", key}};
    if (deskId != 0) r["deskId"] = deskId;
    return r;
}

listRow decodeListRow(const json::Value& row) {
    listRow out;
    if (!row.is_object()) return out;
    if (const json::Value* h = json::member(row, "header"); h && h->is_object()) {
        // An id of 0 or below leaves out.id at 0, so a header id of -3 and a missing one give the
        // same row.
        std::int64_t id = truncatedNumber(json::member(*h, "id"));
        if (id > 0) out.id = id;
    }
    if (const json::Value* b = json::member(row, "body"); b && b->is_object()) readBody(out, *b);
    return out;
}

Result<std::vector<listRow>> listFromServer(api::Context ctx, const api::Client& client, const std::string& kind,
                                            const std::string& search, std::int64_t desk) {
    api::Query query;
    if (!search.empty()) query["search"] = {search};
    if (desk > 0) query["deskId"] = {std::to_string(desk)};
    auto list = listKind(std::move(ctx), client, kind, query);
    if (!list) {
        if (const api::APIError* e = api::asAPIError(list.error()); e && e->statusCode == 404) {
            return fail(newExitf(ExitNotFound, "kind {} has no list endpoint", text::quote(kind)));
        }
        return fail(list.error());
    }
    std::vector<listRow> rows;
    rows.reserve(list->size());
    // Only the decoded rows are gathered here; the raw JSON of a batch is not kept.
    auto read = list->forEachBatch(kListBatch, [&rows](std::vector<json::Value>& batch) {
        for (const auto& row : batch) rows.push_back(decodeListRow(row));
        return true;
    });
    if (!read) return fail(newExit(ExitNetwork, wrap(read.error(), "list " + kind)));
    return rows;
}

Result<std::vector<listRow>> listFromCache(const workspace::Workspace& ws, const std::string& kind) {
    std::vector<listRow> rows;
    auto listed = ws.VisitStates(kind, [&rows](workspace::StateEntry&& e) -> Status {
        listRow row;
        // The id comes from the entry itself, not from its payload, so an entry whose body is not
        // an object still gives a row, with the id alone.
        row.id = e.id;
        if (e.payload.body.is_object()) readBody(row, e.payload.body);
        rows.push_back(std::move(row));
        return {};
    });
    if (!listed) return fail(listed.error());
    return rows;
}

std::vector<listRow> applyListFilters(std::vector<listRow> rows, const std::string& search, std::int64_t desk) {
    if (search.empty() && desk < 1) return rows;
    std::string needle = text::foldCase(search);
    std::vector<listRow> kept;
    for (auto& r : rows) {
        // An empty search lets every name pass. With search "inv" and desk 3, a row "Invoice" of
        // desk 3 is kept and the same name at desk 0 is dropped.
        bool nameOK = needle.empty() || text::foldCase(r.nome).find(needle) != std::string::npos;
        bool deskOK = desk < 1 || r.deskId == desk;
        if (nameOK && deskOK) kept.push_back(std::move(r));
    }
    return kept;
}

}  // namespace kivo::sync
