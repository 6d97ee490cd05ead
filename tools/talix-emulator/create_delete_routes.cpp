// Creating and deleting a tenant's resources.
//
// Creation: POST /<kind> with {"header", "body"} for the document kinds,
// POST /app with {"app_data", "tables"}, and POST /table/create-from-flow,
// which derives a warehouse table from a flow's InsertDatawarehouse node (or
// syncs the table that node already writes to). Names are normalised the way
// the web application stores them: surrounding blanks dropped, inner runs of
// blanks collapsed to one.
//
// Deletion: DELETE /<kind>/<id>, guarded by If-Match. A resource that other
// resources refer to is refused with 409 and the list of its dependents,
// unless the query holds cascade=true, in which case the dependents (and
// theirs, transitively) go with it.
#include <algorithm>
#include <set>

#include "core/text.hpp"
#include "routes.hpp"

namespace talix {

namespace {

using kivo::text::parseInt64;

// Members of a body that refer to another resource, by the kind they name.
const std::map<std::string, std::string>& referenceKeys() {
    // A member counts as a reference by its exact key, at any depth. The "TableID" that
    // createTableFromFlow writes on a flow node differs in case from "tableId", so it does not
    // make the flow a dependent of its table; the table's originFlowId does make the table a
    // dependent of the flow.
    static const std::map<std::string, std::string> keys = {
        {"originFlowId", "flow"}, {"flow_etl_id", "flow"}, {"tableId", "table"},
        {"CredentialID", "credential"}, {"appId", "app"}, {"deckId", "deck"},
    };
    return keys;
}

// Walks the whole body and gathers (kind, id) pairs; the set drops repeats. An id given as text is
// not counted, since the value must be a JSON integer.
void collectReferences(const Value& v, std::set<std::pair<std::string, std::int64_t>>& out) {
    if (v.is_object()) {
        for (auto it = v.begin(); it != v.end(); ++it) {
            auto k = referenceKeys().find(it.key());
            if (k != referenceKeys().end() && it.value().is_number_integer()) {
                out.emplace(k->second, it.value().get<std::int64_t>());
            }
            collectReferences(it.value(), out);
        }
    } else if (v.is_array()) {
        for (const auto& e : v) collectReferences(e, out);
    }
}

using Key = std::pair<std::string, std::int64_t>;

// The resources whose bodies refer to kind:id (itself excluded).
std::vector<Key> directDependents(const Tenant& t, const Key& target) {
    // Nothing is indexed: each call walks the body of every stored resource, and allDependents
    // makes one such call per resource it reaches. Headers are not searched.
    std::vector<Key> out;
    for (const auto& [kind, byID] : t.resources.all()) {
        for (const auto& [id, r] : byID) {
            // A resource that names itself must not block its own deletion.
            if (kind == target.first && id == target.second) continue;
            std::set<Key> refs;
            collectReferences(r.body, refs);
            if (refs.contains(target)) out.emplace_back(kind, id);
        }
    }
    return out;
}

// Every resource that depends on target, directly or through others.
std::vector<Key> allDependents(const Tenant& t, const Key& target) {
    // Starting with the target in the set keeps it out of the result and, with the insert test
    // below, ends the walk when resources refer to each other in a circle.
    std::set<Key> seen{target};
    std::vector<Key> order, queue{target};
    while (!queue.empty()) {
        Key cur = queue.back();
        queue.pop_back();
        // If table:5 names flow:3 and app:9 names table:5, then flow:3 first yields table:5, and
        // looking up table:5 yields app:9.
        for (const auto& d : directDependents(t, cur)) {
            if (seen.insert(d).second) {
                order.push_back(d);
                queue.push_back(d);
            }
        }
    }
    // Sorting by kind and then id makes the result independent of the order of the walk.
    std::sort(order.begin(), order.end());
    return order;
}

std::string keyText(const Key& k) { return k.first + ":" + std::to_string(k.second); }

// The checks run in a fixed order: existence (404), the If-Match guard, then dependents (409).
// Nothing is erased until they have passed.
void deleteResource(Tenant& t, const std::string& kind, std::int64_t id, const httplib::Request& req,
                    httplib::Response& res) {
    const Resource* current = t.resources.find(kind, id);
    if (!current) return sendError(res, 404, "not_found", kind + " " + std::to_string(id) + " not found");
    // A false result ends the request here with no further reply, so checkIfMatch has to have
    // filled in the response.
    if (!checkIfMatch(req, res, t, kind, *current)) return;
    Key target{kind, id};
    // The full list is gathered before anything is erased: removing a resource in the middle of a
    // chain would hide those that depend on it.
    auto dependents = allDependents(t, target);
    // The value must be exactly "true"; others, such as "1", leave the refusal in place.
    bool cascade = req.get_param_value("cascade") == "true";
    if (!dependents.empty() && !cascade) {
        Value list = Value::array();
        std::vector<std::string> names;
        // The refusal names direct dependents, while a cascade removes the transitive ones too.
        // For flow:3 named by table:5, itself named by app:9, the message lists table:5, but a
        // cascade also removes app:9.
        for (const auto& d : directDependents(t, target)) {
            list.push_back(ref(d.first, d.second));
            names.push_back(keyText(d));
        }
        return sendJSON(res, 409,
                        Value{{"code", "has_dependents"},
                              {"message", kind + " " + std::to_string(id) + " has dependent resources: " +
                                              kivo::text::join(names, ", ")},
                              {"detail", Value{{"dependents", list}}}});
    }
    Value m = mutation("deleted", kind, id, Value());
    t.resources.erase(kind, id);
    // The target comes first in the removed list, followed by the dependents in sorted order.
    m["removed"].push_back(ref(kind, id));
    for (const auto& d : dependents) {
        t.resources.erase(d.first, d.second);
        m["removed"].push_back(ref(d.first, d.second));
    }
    sendJSON(res, 200, m);
}

}  // namespace

// Gives other routes the one-level lookup; resources that depend through another one are not
// included.
std::vector<std::pair<std::string, std::int64_t>> dependentsOf(const Tenant& t, const std::string& kind,
                                                               std::int64_t id) {
    return directDependents(t, {kind, id});
}

// The name as the service stores it.
std::string normalizeName(const std::string& name) {
    // A run of blanks is remembered and written as one space just before the next visible
    // character: "  Vendas \t 2024 " becomes "Vendas 2024". A name of blanks alone becomes empty,
    // which the create routes refuse.
    std::string out;
    bool blank = false;
    for (char ch : kivo::text::trimSpace(name)) {
        bool isBlank = ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r';
        if (isBlank) {
            blank = true;
            continue;
        }
        if (blank && !out.empty()) out += ' ';
        blank = false;
        out += ch;
    }
    return out;
}

// Ids are shared across kinds: with flow 7 and table 12 the next id is 13, and an empty tenant
// starts at 1. The id is not reserved, so the new resource must be stored before this is called
// again.
std::int64_t nextID(const Tenant& t) {
    std::int64_t top = 0;
    for (const auto& [kind, byID] : t.resources.all()) {
        // Relies on the ids of a kind being in ascending order, so the last entry holds the
        // highest.
        if (!byID.empty()) top = std::max(top, byID.rbegin()->first);
    }
    return top + 1;
}

Value newHeader(const Tenant& t, const std::string& kind, std::int64_t id) {
    return Value{{"kind", kind}, {"kivo", "v2"}, {"id", id}, {"tenantId", t.id}};
}

namespace {

void setDefault(Value& body, const char* key, Value v) {
    // A member that is present keeps its value, even when that value is null.
    if (!body.contains(key)) body[key] = std::move(v);
}

// Checks a document body and fills what the service adds; an empty text, or
// the reason it is refused.
std::string prepareBody(const std::string& kind, Value& body) {
    // Edits the body as it checks it, so a refused body may already be changed; createDocument
    // therefore passes a copy.
    std::string nome = normalizeName(kivo::json::stringMember(body, "nome"));
    if (nome.empty()) return "nome is required";
    body["nome"] = nome;
    if (kind == "flow") {
        // The default is set before the check, so an omitted load_type passes as Total while an
        // unknown one is refused.
        setDefault(body, "load_type", "Total");
        std::string lt = kivo::json::stringMember(body, "load_type");
        if (lt != "Total" && lt != "Incremental" && lt != "Temporal") return "invalid load_type " + lt;
        setDefault(body, "nodes", Value{{"Connections", Value::array()}, {"Processors", Value::array()}});
        setDefault(body, "_state", "draft");
        setDefault(body, "version", 1);
    } else if (kind == "credential") {
        if (kivo::json::stringMember(body, "type").empty()) return "type is required";
        setDefault(body, "config", Value::object());
    } else if (kind == "schedule") {
        setDefault(body, "cron", "0 0 * * *");
        setDefault(body, "ativo", false);
        setDefault(body, "flows", Value::array());
    } else if (kind == "dw-desk" || kind == "bi-desk") {
        setDefault(body, "type", kind == "dw-desk" ? "dw" : "bi");
    } else if (kind == "deck") {
        setDefault(body, "slides", Value::array());
        setDefault(body, "version", 1);
    } else if (kind == "presentation") {
        setDefault(body, "items", Value::array());
    }
    return {};
}

// Malformed requests get 400, and a well-formed body whose content is refused gets 422. An id is
// taken after the checks have passed.
void createDocument(Tenant& t, const std::string& kind, const httplib::Request& req, httplib::Response& res) {
    auto in = jsonBody(req);
    if (!in || !in->is_object() || !in->contains("body") || !(*in)["body"].is_object()) {
        return sendError(res, 400, "invalid_body", "expected {\"header\", \"body\"}");
    }
    // The header is optional and serves as a cross-check of the kind; its other members are not
    // used, as newHeader builds the stored one.
    if (in->contains("header")) {
        const Value& h = (*in)["header"];
        if (!h.is_object()) return sendError(res, 400, "invalid_body", "header must be an object");
        std::string hk = kivo::json::stringMember(h, "kind");
        if (!hk.empty() && hk != kind) return sendError(res, 400, "kind_mismatch", "header kind " + hk + " on /" + kind);
    }
    Value body = (*in)["body"];
    if (std::string why = prepareBody(kind, body); !why.empty()) return sendError(res, 422, "invalid_body", why);
    std::int64_t id = nextID(t);
    Resource r{newHeader(t, kind, id), std::move(body)};
    // The reply is built before the resource is moved into the store, since r must not be read
    // after the move.
    Value data = document(r);
    t.resources.put(kind, id, std::move(r));
    sendJSON(res, 201, mutation("created", kind, id, std::move(data)));
}

// Unlike the document kinds, an app takes its body from "app_data" and its table links from a
// separate list, which is checked against the tenant's tables before anything is stored.
void createApp(Tenant& t, const httplib::Request& req, httplib::Response& res) {
    auto in = jsonBody(req);
    if (!in || !in->is_object() || !in->contains("app_data") || !(*in)["app_data"].is_object()) {
        return sendError(res, 400, "invalid_body", "expected {\"app_data\", \"tables\"}");
    }
    Value body = (*in)["app_data"];
    std::string nome = normalizeName(kivo::json::stringMember(body, "nome"));
    if (nome.empty()) return sendError(res, 422, "invalid_body", "nome is required");
    body["nome"] = nome;
    Value tables = Value::object();
    if (in->contains("tables")) {
        const Value& links = (*in)["tables"];
        if (!links.is_array()) return sendError(res, 400, "invalid_body", "tables must be a list");
        const auto& known = t.resources.of("table");
        for (const auto& link : links) {
            const Value* tid = kivo::json::member(link, "tableId");
            if (!tid || !tid->is_number_integer()) return sendError(res, 400, "invalid_body", "tableId must be an integer");
            std::int64_t id = tid->get<std::int64_t>();
            auto it = known.find(id);
            // One unknown table refuses the whole request, and no app is created.
            if (it == known.end()) return sendError(res, 422, "unknown_table", "table " + std::to_string(id) + " not found");
            std::string tipo = kivo::json::stringMember(link, "tipo");
            // Entries are keyed by table id, so a second link to table 5 replaces the first. The
            // tableId inside is what collectReferences finds, which makes the app a dependent of
            // the table. The display name is copied from the table's current nome.
            tables[std::to_string(id)] = Value{{"tableId", id},
                                               {"tipo", tipo.empty() ? Value("dimension") : Value(tipo)},
                                               {"nome_visualizacao", kivo::json::stringMember(it->second.body, "nome")}};
        }
    }
    setDefault(body, "config", Value::object());
    // Replaces a "tables" member sent inside config, so the stored links are the ones checked
    // above; relationships and dashboards from the request are kept.
    body["config"]["tables"] = tables;
    setDefault(body["config"], "relationships", Value::array());
    setDefault(body, "dashboards", Value::array());
    std::int64_t id = nextID(t);
    Resource r{newHeader(t, "app", id), std::move(body)};
    Value data = document(r);
    t.resources.put("app", id, std::move(r));
    sendJSON(res, 201, mutation("created", "app", id, std::move(data)));
}

}  // namespace

// Looks under both spellings of the list, the capitalised one first, and returns the first match.
// The pointer leads into flowBody, so edits through it change the flow, and it goes stale if the
// list is resized.
Value* findProcessor(Value& flowBody, const std::string& internalID) {
    if (!flowBody.contains("nodes") || !flowBody["nodes"].is_object()) return nullptr;
    Value& nodes = flowBody["nodes"];
    for (const char* key : {"Processors", "processors"}) {
        if (!nodes.contains(key) || !nodes[key].is_array()) continue;
        for (auto& p : nodes[key]) {
            if (kivo::json::stringMember(p, "internalId") == internalID) return &p;
        }
    }
    return nullptr;
}

namespace {

// POST /table/create-from-flow: {"flowId", "nodeInternalId", "targetNodeId"?,
// "nome" or "name"}. The target node is "targetNodeId" when given (its source
// is then "nodeInternalId"), else "nodeInternalId"; it must be an
// InsertDatawarehouse node. The columns come from the executed schema
// ("metadata"."Fields") of the source node, else of the target. A node that
// already writes to an existing table re-derives (and, with a name, renames)
// that table, reporting the columns added and removed; otherwise a new table
// is made and the node bound to it.
std::vector<std::string> fieldNames(const Value* proc) {
    // A missing node, metadata or field list gives an empty result, which callers take as "no
    // schema known". Entries with no name under either spelling are dropped.
    std::vector<std::string> names;
    const Value* meta = proc ? kivo::json::member(*proc, "metadata") : nullptr;
    const Value* fields = meta ? kivo::json::member(*meta, "Fields") : nullptr;
    if (!fields || !fields->is_array()) return names;
    for (const auto& f : *fields) {
        std::string n = kivo::json::stringMember(f, "Name");
        if (n.empty()) n = kivo::json::stringMember(f, "name");
        if (!n.empty()) names.push_back(n);
    }
    return names;
}

// A node without a recorded execution time reports the current time instead.
std::string executedWhen(const Value* proc) {
    const Value* meta = proc ? kivo::json::member(*proc, "metadata") : nullptr;
    std::string when = meta ? kivo::json::stringMember(*meta, "executed_when") : "";
    return when.empty() ? nowText() : when;
}

// Resolves the flow and its node, picks the schema, then either updates the table the node is
// bound to or creates one and binds it. The refusals come before the first change to the flow or
// table contents, so a refused request leaves both bodies as they were.
void createTableFromFlow(Tenant& t, const httplib::Request& req, httplib::Response& res) {
    auto in = jsonBody(req);
    if (!in || !in->is_object()) return sendError(res, 400, "invalid_body", "expected a JSON object");
    const Value* fid = kivo::json::member(*in, "flowId");
    if (!fid || !fid->is_number_integer()) return sendError(res, 400, "invalid_body", "flowId must be an integer");
    std::int64_t flowID = fid->get<std::int64_t>();
    std::string node = kivo::json::stringMember(*in, "targetNodeId");
    std::string source;
    if (node.empty()) {
        node = kivo::json::stringMember(*in, "nodeInternalId");
    } else {
        source = kivo::json::stringMember(*in, "nodeInternalId");
    }
    std::string name = kivo::json::stringMember(*in, "nome");
    if (name.empty()) name = kivo::json::stringMember(*in, "name");
    name = normalizeName(name);

    if (!t.resources.contains("flow", flowID)) {
        return sendError(res, 404, "not_found", "flow " + std::to_string(flowID) + " not found");
    }
    // proc and schemaNode below point into this body, so its processor list must not be replaced
    // or resized while they are in use.
    auto flow = t.resources.edit("flow", flowID);
    Value* proc = findProcessor(flow->body, node);
    if (!proc) return sendError(res, 422, "unknown_node", "node " + node + " not found in flow " + std::to_string(flowID));
    if (kivo::json::stringMember(*proc, "kind") != "InsertDatawarehouse") {
        return sendError(res, 422, "not_a_table_node", "node " + node + " is not an InsertDatawarehouse node");
    }
    const Value* schemaNode = source.empty() ? nullptr : findProcessor(flow->body, source);
    // A source that is not found or has no named fields is not an error; the target node's own
    // schema is used instead.
    if (!schemaNode || fieldNames(schemaNode).empty()) schemaNode = proc;
    std::vector<std::string> fields = fieldNames(schemaNode);
    std::string when = executedWhen(schemaNode);

    // Zero stands for "not bound", so a missing options object, a missing TableID and a
    // non-integer one are treated alike.
    std::int64_t bound = 0;
    if (proc->contains("options") && (*proc)["options"].is_object()) {
        const Value* tid = kivo::json::member((*proc)["options"], "TableID");
        if (tid && tid->is_number_integer()) bound = tid->get<std::int64_t>();
    }
    // If the bound table no longer exists, the request continues as a creation and the node is
    // bound to the new table.
    if (bound > 0 && t.resources.contains("table", bound)) {
        auto edit = t.resources.edit("table", bound);
        Resource& table = *edit;
        // An omitted name leaves the table's name alone; a given one counts as a change when it
        // differs from the stored name after normalisation.
        bool renamed = !name.empty() && kivo::json::stringMember(table.body, "nome") != name;
        if (renamed) table.body["nome"] = name;
        Value added = Value::array(), removed = Value::array();
        // With no schema known the columns are left untouched; going on would report them as
        // removed and empty the table.
        if (!fields.empty()) {
            Value old = table.body.contains("columns") && table.body["columns"].is_object() ? table.body["columns"]
                                                                                              : Value::object();
            // The set is rebuilt from the schema. With old columns a and b and fields b and c, b
            // is kept, c is added and a is removed.
            Value columns = Value::object();
            for (const auto& f : fields) {
                if (old.contains(f)) {
                    // A surviving column keeps its old entry, so an edited label or mask is not
                    // reset by a sync.
                    columns[f] = old[f];
                } else {
                    columns[f] = Value{{"label", f}, {"mask", nullptr}};
                    added.push_back(f);
                }
            }
            for (auto it = old.begin(); it != old.end(); ++it) {
                if (!columns.contains(it.key())) removed.push_back(it.key());
            }
            table.body["columns"] = columns;
        }
        // A rename alone also counts as a sync, even with both column lists empty; the flag
        // decides between the "updated" and "unchanged" results.
        bool synced = renamed || !added.empty() || !removed.empty();
        Value data = document(table);
        data["executed_when"] = when;
        data["change"] = Value{{"created", false}, {"synced", synced}, {"unchanged", !synced},
                               {"added", added},   {"removed", removed}, {"changed", Value::array()}};
        return sendJSON(res, 200, mutation(synced ? "updated" : "unchanged", "table", bound, std::move(data)));
    }
    // This check comes after the bound case because a re-sync can do without a name.
    if (name.empty()) return sendError(res, 422, "name_required", "a name is required to create a table");
    std::int64_t id = nextID(t);
    Value columns = Value::object();
    for (const auto& f : fields) columns[f] = Value{{"label", f}, {"mask", nullptr}};
    // originFlowId is what makes this table a dependent of the flow, so deleting the flow is then
    // refused or cascades to the table.
    Value body{{"nome", name},         {"table_type", "table"},        {"key_type", "duplicate"},
               {"key_columns", Value::array()}, {"originFlowId", flowID}, {"originalTableId", flowID},
               {"columns", columns}};
    Resource table{newHeader(t, "table", id), std::move(body)};
    // The options must be an object before TableID can be set on them. With the binding in place,
    // a repeated request for this node takes the sync branch instead of making a second table.
    if (!proc->contains("options") || !(*proc)["options"].is_object()) (*proc)["options"] = Value::object();
    (*proc)["options"]["TableID"] = id;
    // Taken before the table is moved into the store; the execution time and change report are
    // added to this reply copy and are not stored.
    Value data = document(table);
    t.resources.put("table", id, std::move(table));
    Value added = Value::array();
    for (const auto& f : fields) added.push_back(f);
    data["executed_when"] = when;
    data["change"] = Value{{"created", true}, {"synced", false}, {"unchanged", false},
                           {"added", added},  {"removed", Value::array()}, {"changed", Value::array()}};
    Value m = mutation("created", "table", id, std::move(data));
    // The flow is listed because binding its node changed it as well.
    m["affected"].push_back(ref("flow", flowID));
    sendJSON(res, 201, m);
}

// The kinds that createDocument handles; app and table are left out because they have their own
// creation paths.
bool isDocumentKind(const std::string& kind) {
    static const std::set<std::string> kinds = {"flow", "credential", "schedule", "dw-desk",
                                                "bi-desk", "deck", "presentation"};
    return kinds.contains(kind);
}

}  // namespace

// True means a response has been written, errors included; false leaves res untouched so that the
// caller can go on to other routes.
bool createDeleteRoute(Tenant& t, const std::string& method, const std::vector<std::string>& parts,
                       const httplib::Request& req, httplib::Response& res) {
    if (method == "POST" && parts.size() == 2 && parts[0] == "table" && parts[1] == "create-from-flow") {
        createTableFromFlow(t, req, res);
        return true;
    }
    if (method == "POST" && parts.size() == 1) {
        const std::string& kind = parts[0];
        if (isDocumentKind(kind)) {
            createDocument(t, kind, req, res);
            return true;
        }
        if (kind == "app") {
            createApp(t, req, res);
            return true;
        }
        if (kind == "table") {
            // Answers here rather than returning false, so the client learns which route makes
            // tables.
            sendError(res, 405, "method_not_allowed", "tables are derived from flows: POST /table/create-from-flow");
            return true;
        }
        return false;
    }
    if (method == "DELETE" && parts.size() == 2) {
        auto id = parseInt64(parts[1]);
        // An id that is not a number is treated as another route. The kind is not checked here: an
        // unknown one with a numeric id ends in the 404 of deleteResource.
        if (!id) return false;
        deleteResource(t, parts[0], *id, req, res);
        return true;
    }
    return false;
}

}  // namespace talix
