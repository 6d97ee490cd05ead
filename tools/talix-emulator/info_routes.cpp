// Tables, info and lists of the service: the rows of warehouse tables
// (truncate, preview), the info and dependents views of every kind, and list
// answers filtered by name and desk.
#include <algorithm>

#include "core/text.hpp"
#include "routes.hpp"

namespace talix {

namespace {

using kivo::text::parseInt64;

constexpr std::int64_t kPreviewCap = 500;

// A missing or non-numeric member gives 0, so callers cannot tell it from a stored 0 and treat 0
// as "not set". A fraction is cut toward zero: 2.9 becomes 2. A number written as a string also
// counts as 0.
std::int64_t intMember(const Value& obj, const char* key) {
    const Value* v = kivo::json::member(obj, key);
    if (!v || !v->is_number()) return 0;
    return v->is_number_integer() ? v->get<std::int64_t>() : static_cast<std::int64_t>(v->get<double>());
}

// Rows made from their position, for large tables.
Value generatedRows(std::int64_t n) {
    Value rows = Value::array();
    for (std::int64_t i = 1; i <= n; ++i) {
        // Row 7 gets "Loja 0" and valor 259.5; row 28 gets valor 36.5, since 28 * 37 = 1036 wraps
        // at 1000. A count of 0 or less never enters the loop and leaves the table empty.
        rows.push_back(Value{{"id", i}, {"loja", "Loja " + std::to_string(i % 7)}, {"valor", (i * 37) % 1000 + 0.5}});
    }
    return rows;
}

// Returns a copy, so callers may change it without touching the tenant. A table with no stored
// rows reads as an empty array, and the lookup adds no entry for it.
Value tableRowsOf(const Tenant& t, std::int64_t id) {
    auto it = t.tableRows.find(id);
    return it != t.tableRows.end() ? it->second : Value::array();
}

// GET /<kind>?search=&deskId=: the list, filtered by name (ASCII case
// ignored) and desk.
void filteredList(const Tenant& t, const std::string& kind, const httplib::Request& req, httplib::Response& res) {
    std::string search = kivo::text::toLowerASCII(req.get_param_value("search"));
    // A deskId that does not parse becomes 0, which turns the desk filter off just as a missing
    // one does.
    std::int64_t desk = parseInt64(req.get_param_value("deskId")).value_or(0);
    Value list = Value::array();
    for (const auto& [id, r] : t.resources.of(kind)) {
        std::string name = kivo::text::toLowerASCII(kivo::json::stringMember(r.body, "nome"));
        // The search text may stand anywhere in the name; an empty search lets every name through.
        if (!search.empty() && name.find(search) == std::string::npos) continue;
        // A resource without a deskId reads as desk 0, so it drops out as soon as a desk is asked
        // for.
        if (desk > 0 && intMember(r.body, "deskId") != desk) continue;
        list.push_back(document(r));
    }
    sendJSON(res, 200, Value{{"status", "ok"}, {"data", list}, {"partial", false}});
}

// The columns of a table body ("NAME (Type)" keys) as an app lists them.
Value appColumns(std::int64_t tableID, const Value& tableBody) {
    Value cols = Value::array();
    const Value* columns = kivo::json::member(tableBody, "columns");
    if (!columns || !columns->is_object()) return cols;
    std::int64_t n = 0;
    for (auto it = columns->begin(); it != columns->end(); ++it) {
        std::string key = it.key(), name = key, type;
        // The last " (" is the split point, so a name may hold parentheses itself: "Total (R$)
        // (Decimal)" gives the name "Total (R$)" and the type "Decimal". For "valor (Int)" p is 5
        // and the type is the 3 characters from position 7. A key without such an ending stays
        // whole and has an empty type.
        if (auto p = key.rfind(" ("); p != std::string::npos && key.back() == ')') {
            name = key.substr(0, p);
            type = key.substr(p + 2, key.size() - p - 3);
        }
        // Column ids derive from the table id: table 12 gets 12001, 12002 and so on. They stay
        // distinct between tables while a table has fewer than 1000 columns.
        Value c{{"id", tableID * 1000 + ++n}, {"column_name", name}, {"data_type", type},
                {"label", it.value().is_object() ? kivo::json::stringMember(it.value(), "label") : ""}};
        cols.push_back(std::move(c));
    }
    return cols;
}

// The app's extended body: its tables (from config.tables) with columns,
// expressions, relationships and dashboards.
void addAppFull(const Tenant& t, const Resource& app, Value& info) {
    Value tables = Value::array();
    const Value* config = kivo::json::member(app.body, "config");
    const Value* links = config ? kivo::json::member(*config, "tables") : nullptr;
    if (links && links->is_object()) {
        for (auto it = links->begin(); it != links->end(); ++it) {
            const Value& link = it.value();
            std::int64_t tid = intMember(link, "tableId");
            // The member test before link["tipo"] is needed because reading an absent key of a
            // const JSON object with [] is undefined; an absent tipo is reported as null.
            Value entry{{"tableId", tid},
                        {"tipo", kivo::json::member(link, "tipo") ? link["tipo"] : Value()},
                        {"nome_visualizacao", kivo::json::stringMember(link, "nome_visualizacao")}};
            if (const Resource* table = t.resources.find("table", tid)) {
                entry["nome"] = kivo::json::stringMember(table->body, "nome");
                entry["columns"] = appColumns(tid, table->body);
            } else {
                // A link to a table that is not there still yields an entry, with the same keys as
                // the others but an empty name and no columns.
                entry["nome"] = "";
                entry["columns"] = Value::array();
            }
            tables.push_back(std::move(entry));
        }
    }
    info["tables"] = tables;
    for (const char* key : {"expressions", "relationships", "dashboards"}) {
        const Value* v = kivo::json::member(app.body, key);
        // The three keys are set in every full answer; a missing or non-array member becomes an
        // empty array.
        info[key] = v && v->is_array() ? *v : Value::array();
    }
}

// GET /<kind>/<id>/info: what the server computes about a resource.
Value infoOf(const Tenant& t, const std::string& kind, std::int64_t id, const Resource& r, bool full) {
    // An answer seeded under "<kind>/<id>" replaces the whole result, header included, and the
    // full flag then has no effect.
    if (auto it = t.infoAnswers.find(kind + "/" + std::to_string(id)); it != t.infoAnswers.end()) return it->second;
    Value info = Value::object();
    // Only members that hold no secret are reported.
    for (const char* key : {"nome", "_state", "deskId", "version", "descricao", "tipo", "tokenId", "ativo"}) {
        // Members the resource lacks are left out here, not reported as null.
        if (const Value* v = kivo::json::member(r.body, key)) info[key] = *v;
    }
    if (kind == "flow") {
        std::string lastRun;
        std::string lastStatus = "never_run";
        std::int64_t executions = 0;
        if (auto h = t.histories.find(id); h != t.histories.end()) {
            // Generated runs exist only as a number, so they are added to the count of the entries
            // held one by one.
            executions = static_cast<std::int64_t>(h->second.entries.size()) + h->second.generatedTotal;
            if (!h->second.entries.empty()) {
                // The front entry stands for the last run, so the history must keep its newest
                // entry first.
                Value doc = logEntryDoc(id, h->second.entries.front());
                lastRun = kivo::json::stringMember(doc, "startedWhen");
                int ok = h->second.entries.front().success;
                // A success of 1 is "success", 0 is "error", and other values mean the run has not
                // ended.
                lastStatus = ok == 1 ? "success" : (ok == 0 ? "error" : "running");
            }
        }
        info["last_run_at"] = lastRun.empty() ? Value() : Value(lastRun);
        info["last_status"] = lastStatus;
        info["executions"] = executions;
        auto q = t.queuedRuns.find(id);
        info["queue_depth"] = q != t.queuedRuns.end() ? q->second : 0;
    } else if (kind == "table") {
        // Counted from the stored rows on each call, so the number drops to 0 right after
        // truncateTable.
        info["row_count"] = tableRowsOf(t, id).size();
        const Value* cols = kivo::json::member(r.body, "columns");
        info["columns_count"] = cols && cols->is_object() ? cols->size() : 0;
        info["origin_flow_id"] = intMember(r.body, "originFlowId");
    } else if (kind == "agent") {
        info["online"] = !t.offlineAgents.contains(id);
        const Value* inst = kivo::json::member(r.body, "instances");
        info["instances"] = inst && inst->is_array() ? *inst : Value::array();
    } else if (kind == "app") {
        // An app that is no clone reports null; an older backend reports
        // nothing about clones.
        if (const Value* c = kivo::json::member(r.body, "cloned_from")) {
            info["cloned_from"] = *c;
        } else if (!t.appInfoLegacy.contains(id)) {
            info["cloned_from"] = nullptr;
        }
        // For an app the deskId key is always present; null stands for an app whose body has none.
        if (!info.contains("deskId")) info["deskId"] = nullptr;
        if (full) addAppFull(t, r, info);
    } else if (kind == "credential") {
        info["last_test"] = Value();
    }
    return Value{{"header", r.header}, {"body", info}};
}

// Each item names what it points at, so a dependent of table 12 carries the reason "references
// table:12". With no dependents, items is an empty array.
Value dependentsAnswer(const Tenant& t, const std::string& kind, std::int64_t id) {
    Value items = Value::array();
    for (const auto& [dk, did] : dependentsOf(t, kind, id)) {
        items.push_back(Value{{"kind", dk}, {"id", did}, {"reason", "references " + kind + ":" + std::to_string(id)}});
    }
    return Value{{"coverage", "complete"}, {"items", items}};
}

// POST /table/<id>/truncate with If-Match: every row goes, the definition stays.
void truncateTable(Tenant& t, std::int64_t id, const Resource& table, const httplib::Request& req,
                   httplib::Response& res) {
    // When the check fails nothing is removed, and the refusal is left to checkIfMatch, which is
    // handed res for it.
    if (!checkIfMatch(req, res, t, "table", table)) return;
    // The count must be taken before the rows are replaced, or rows_deleted would be 0.
    std::size_t removed = tableRowsOf(t, id).size();
    t.tableRows[id] = Value::array();
    Value m = mutation("truncated", "table", id, Value{{"rows_deleted", removed}});
    sendJSON(res, 200, m);
}

// POST /table/<id>/preview {"limit"}: the first rows (at most 500; 50 when
// the limit is not above 0).
void previewTable(const Tenant& t, std::int64_t id, const Resource& table, const httplib::Request& req,
                  httplib::Response& res) {
    // A body that cannot be read as JSON is no error here: it counts as an empty object and gets
    // the default limit.
    Value in = jsonBody(req).value_or(Value::object());
    std::int64_t limit = in.is_object() ? intMember(in, "limit") : 0;
    // The default comes before the cap: 0 or -3 becomes 50, 20 stays 20, and 9000 is cut to 500.
    if (limit <= 0) limit = 50;
    limit = std::min(limit, kPreviewCap);
    Value all = tableRowsOf(t, id);
    Value rows = Value::array();
    for (std::size_t i = 0; i < all.size() && static_cast<std::int64_t>(i) < limit; ++i) rows.push_back(all[i]);
    // The SQL text is only reported. The rows come from the stored array, and total counts that
    // whole array, not just the rows returned.
    std::string sql = "SELECT *\nFROM \"" + kivo::json::stringMember(table.body, "nome") + "\"\nLIMIT " +
                      std::to_string(limit);
    sendJSON(res, 200,
             Value{{"status", "ok"}, {"data", Value{{"rows", rows}, {"total", all.size()}, {"sql", sql}}}});
}

}  // namespace

// Returns true once res holds the answer, errors included. False means res is untouched and the
// request is not one of these operations.
bool infoRoute(Tenant& t, const std::string& method, const std::vector<std::string>& parts,
               const httplib::Request& req, httplib::Response& res) {
    // A plain list request without search or deskId is not taken here and returns false further
    // down.
    if (parts.size() == 1 && method == "GET" && !parts[0].empty() &&
        (req.has_param("search") || req.has_param("deskId"))) {
        filteredList(t, parts[0], req, res);
        return true;
    }
    if (parts.size() != 3) return false;
    const std::string& kind = parts[0];
    const std::string& verb = parts[2];
    // The verb is settled before the id is looked at, so an unknown operation returns false
    // instead of a 404 about the resource.
    bool known = (method == "GET" && (verb == "info" || verb == "dependents")) ||
                 (method == "POST" && kind == "table" && (verb == "truncate" || verb == "preview"));
    if (!known) return false;
    auto id = parseInt64(parts[1]);
    const Resource* r = id ? t.resources.find(kind, *id) : nullptr;
    if (!r) {
        sendError(res, 404, "not_found", kind + " " + parts[1] + " not found");
        return true;
    }
    if (verb == "info") {
        // Only the exact text "true" asks for the extended body; infoOf uses it for apps alone.
        bool full = req.get_param_value("full") == "true";
        sendJSON(res, 200, Value{{"status", "ok"}, {"data", infoOf(t, kind, *id, *r, full)}});
    } else if (verb == "dependents") {
        sendJSON(res, 200, Value{{"status", "ok"}, {"data", dependentsAnswer(t, kind, *id)}});
    } else if (verb == "truncate") {
        truncateTable(t, *id, *r, req, res);
    } else {
        previewTable(t, *id, *r, req, res);
    }
    return true;
}

// Sections that are missing or not objects are skipped. An error returns at once, and what was
// seeded before it stays in the tenant.
kivo::Status seedInfoMembers(Tenant& t, const Value& seed) {
    if (auto it = seed.find("table_rows"); it != seed.end() && it->is_object()) {
        for (auto r = it->begin(); r != it->end(); ++r) {
            auto id = parseInt64(r.key());
            if (!id) return kivo::fail(kivo::errorf("table_rows key {} is not an id", r.key()));
            if (r.value().is_array()) {
                t.tableRows[*id] = r.value();
            } else if (r.value().is_object()) {
                // {"generate": 3} makes three rows by position; a value that is neither array nor
                // object is passed over.
                t.tableRows[*id] = generatedRows(intMember(r.value(), "generate"));
            }
        }
    }
    if (auto it = seed.find("info"); it != seed.end() && it->is_object()) {
        // The keys have the form "<kind>/<id>", the one infoOf looks up.
        for (auto r = it->begin(); r != it->end(); ++r) t.infoAnswers[r.key()] = r.value();
    }
    // {"generate": {"<kind>": n}}: n resources of the kind, ids from 100001
    // (200001 for the second kind, ...), named "<kind> 00001"...; every
    // fourth one is published on desk 7001. {"<kind>": {"count": n, "bytes":
    // b, "body": {...}}} also gives each a "descricao" of about b bytes of
    // text and the members of "body".
    if (auto it = seed.find("generate"); it != seed.end() && it->is_object()) {
        std::int64_t base = 100000;
        for (auto g = it->begin(); g != it->end(); ++g, base += 100000) {
            const Value& spec = g.value();
            std::int64_t n = spec.is_number_integer() ? spec.get<std::int64_t>() : intMember(spec, "count");
            std::int64_t bytes = spec.is_object() ? intMember(spec, "bytes") : 0;
            // The count limit keeps the id ranges apart: the first kind ends at 199999 at the
            // latest, and the second starts at 200001.
            if (n < 0 || n >= 100000 || bytes < 0 || bytes > 1 << 20)
                return kivo::fail(kivo::errorf("generate {}: count must be below 100000, bytes at most 1 MiB", g.key()));
            for (std::int64_t i = 1; i <= n; ++i) {
                std::int64_t id = base + i;
                Value body{{"nome", fmt::format("{} {:05}", g.key(), i)}};
                if (i % 4 == 0) body["deskId"] = 7001;
                // Merged after nome and deskId are set, so the members of "body" win over both.
                if (const Value* extra = spec.is_object() ? kivo::json::member(spec, "body") : nullptr;
                    extra && extra->is_object())
                    body.update(*extra);
                if (bytes > 0) {
                    std::string text;
                    // Whole phrases are added until the size is reached, so the text can run a
                    // little past bytes. Being set after the merge, it also replaces a descricao
                    // given in "body".
                    while (static_cast<std::int64_t>(text.size()) < bytes)
                        text += fmt::format("linha {} do recurso {} com texto de exemplo; ", text.size() / 40, id);
                    body["descricao"] = std::move(text);
                }
                t.resources.put(g.key(), id, Resource{newHeader(t, g.key(), id), std::move(body)});
            }
        }
    }
    return {};
}

}  // namespace talix
