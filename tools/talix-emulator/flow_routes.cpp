// Flow operations of the service: clone, publish (with the REPLACE merge of a
// clone into its target), force-batch, cancel, the runtime status, and the
// routing of the history and node routes.
#include <algorithm>

#include "core/text.hpp"
#include "core/timefmt.hpp"
#include "routes.hpp"

namespace talix {

// Answers requests on flows by changing or reading the tenant's resources, run histories and queue
// counts. The router at the end picks the handler and checks that the flow exists, which is why
// the handlers use the looked-up flow without a null test. Cloning stores the source id in
// cloned_from, and publishing reads it to decide whether to merge back into that source. Forced
// runs add history entries and raise the queue count, cancelling closes and lowers them, and the
// status is worked out from both.
bool nameTaken(Tenant& t, const std::string& kind, const std::string& name) {
    for (std::int64_t id : t.resources.named(kind, kivo::text::trimSpace(name))) {
        // The lookup uses the trimmed name, but a hit needs the stored name to equal the name
        // exactly as passed, so callers should normalize it first, as cloneFlow does for a name
        // from the request.
        if (kivo::json::stringMember(t.resources.find(kind, id)->body, "nome") == name) return true;
    }
    return false;
}

std::string nowText() { return kivo::timefmt::formatSeconds(kivo::timefmt::now(), 0); }

// Gives the table ids in processor order, repeats included. The order matters because publishing
// pairs a clone's tables with its target's by position. A missing or malformed part gives fewer
// ids, not an error; ids that are not positive integers are skipped. The demo flow 48241 gives
// just 7001.
std::vector<std::int64_t> flowTableIDs(const Value& flowBody) {
    std::vector<std::int64_t> ids;
    if (!flowBody.contains("nodes") || !flowBody["nodes"].is_object()) return ids;
    const Value& nodes = flowBody["nodes"];
    for (const char* key : {"Processors", "processors"}) {
        if (!nodes.contains(key) || !nodes[key].is_array()) continue;
        for (const auto& p : nodes[key]) {
            if (kivo::json::stringMember(p, "kind") != "InsertDatawarehouse") continue;
            const Value* opts = kivo::json::member(p, "options");
            const Value* tid = opts ? kivo::json::member(*opts, "TableID") : nullptr;
            if (tid && tid->is_number_integer() && tid->get<std::int64_t>() > 0) ids.push_back(tid->get<std::int64_t>());
        }
        // The first spelling of the key that holds a list wins, even an empty one, so a body with
        // both spellings is not read twice.
        break;
    }
    return ids;
}

namespace {

using kivo::text::parseInt64;

// Zero stands for absent as well as for a wrong type, so the text "61" also gives 0. Callers rely
// on this and treat 0 as not set.
std::int64_t intMember(const Value& obj, const char* key) {
    const Value* v = kivo::json::member(obj, key);
    return v && v->is_number_integer() ? v->get<std::int64_t>() : 0;
}

// Only a JSON true counts; 1 or the text "true" reads as false.
bool boolMember(const Value& obj, const char* key) {
    const Value* v = kivo::json::member(obj, key);
    return v && v->is_boolean() && v->get<bool>();
}

// Points every InsertDatawarehouse processor of a body at the table ids given, in order.
void setFlowTableIDs(Value& body, const std::vector<std::pair<std::int64_t, std::int64_t>>& oldToNew) {
    if (!body.contains("nodes") || !body["nodes"].is_object()) return;
    for (const char* key : {"Processors", "processors"}) {
        Value& nodes = body["nodes"];
        if (!nodes.contains(key) || !nodes[key].is_array()) continue;
        for (auto& p : nodes[key]) {
            if (!p.is_object() || !p.contains("options") || !p["options"].is_object()) continue;
            const Value* tid = kivo::json::member(p["options"], "TableID");
            if (!tid || !tid->is_number_integer()) continue;
            for (const auto& [from, to] : oldToNew) {
                if (tid->get<std::int64_t>() == from) {
                    p["options"]["TableID"] = to;
                    // Stopping at the first match keeps a new id from being mapped again, since
                    // tid now reads the value just written. With 7001 to 7002 and 7002 to 7003 in
                    // the list, 7001 would otherwise end as 7003. Ids not in the list stay as they
                    // are.
                    break;
                }
            }
        }
        break;
    }
}

// POST /flow/<id>/clone {"nome"}: a new flow with new tables.
void cloneFlow(Tenant& t, std::int64_t id, const httplib::Request& req, httplib::Response& res) {
    const Resource& src = *t.resources.find("flow", id);
    // A missing or unreadable body counts as an empty object, so a clone can be requested without
    // one and gets the default name.
    Value in = jsonBody(req).value_or(Value::object());
    std::string name = normalizeName(in.is_object() ? kivo::json::stringMember(in, "nome") : "");
    if (name.empty()) name = kivo::json::stringMember(src.body, "nome") + " (cópia)";
    // Checked before an id is taken or anything is stored, so a refused clone leaves the tenant
    // unchanged. With the default name, a second clone of "Vendas diárias" is refused while the
    // first "Vendas diárias (cópia)" exists.
    if (nameTaken(t, "flow", name)) return sendError(res, 409, "NAME_CONFLICT", "a flow named " + name + " exists");

    std::int64_t cloneID = nextID(t);
    Value body = src.body;
    body["nome"] = name;
    // The desk and the publication marks describe the source, not the new draft, so they are
    // dropped from the copy.
    for (const char* k : {"deskId", "publicado_em", "publicado_por", "version"}) body.erase(k);
    body["_state"] = "draft";
    body["version"] = 1;
    // publishFlow reads this to find the flow the clone is merged into.
    body["cloned_from"] = id;
    body["criado_em"] = nowText();
    t.resources.put("flow", cloneID, Resource{newHeader(t, "flow", cloneID), std::move(body)});
    auto clone = t.resources.edit("flow", cloneID);

    Value m = mutation("created", "flow", cloneID, Value());
    std::vector<std::pair<std::int64_t, std::int64_t>> remap;
    for (std::int64_t tid : flowTableIDs(src.body)) {
        const Resource* table = t.resources.find("table", tid);
        // A table that no longer exists is not copied, and the clone keeps its old id because no
        // pair is added to remap.
        if (!table) continue;
        std::int64_t newTid = nextID(t);
        Value tb = table->body;
        // The clone's id makes the name distinct: fato_vendas cloned for flow 50010 becomes
        // fato_vendas_clone_50010.
        tb["nome"] = kivo::json::stringMember(tb, "nome") + "_clone_" + std::to_string(cloneID);
        for (const char* k : {"deskId", "_state"}) tb.erase(k);
        tb["originFlowId"] = cloneID;
        tb["originalTableId"] = cloneID;
        t.resources.put("table", newTid, Resource{newHeader(t, "table", newTid), std::move(tb)});
        remap.emplace_back(tid, newTid);
        // Set once and then left alone, so later tables in the loop do not replace it.
        if (!clone->body.contains("originalTableId")) clone->body["originalTableId"] = tid;
        m["affected"].push_back(ref("table", newTid));
    }
    // Must follow the loop, when all pairs are known, and come before document, so that the answer
    // shows the new table ids.
    setFlowTableIDs(clone->body, remap);
    m["data"] = document(*clone);
    sendJSON(res, 201, m);
}

// Apps reading table `from` read table `to` instead; gives the apps changed.
std::vector<std::int64_t> repointApps(Tenant& t, std::int64_t from, std::int64_t to) {
    std::string key = std::to_string(from);
    std::vector<std::int64_t> changed;
    for (const auto& [appID, app] : t.resources.of("app")) {
        const Value* config = kivo::json::member(app.body, "config");
        const Value* tables = config ? kivo::json::member(*config, "tables") : nullptr;
        // The ids are gathered first and the apps edited in a second loop, so the collection is
        // not changed while it is being walked.
        if (tables && tables->is_object() && tables->contains(key)) changed.push_back(appID);
    }
    for (std::int64_t appID : changed) {
        auto app = t.resources.edit("app", appID);
        Value& tables = app->body["config"]["tables"];
        // Copied, not referenced, because the entry is erased before it is stored again. The id is
        // both the key and a field, so both must change: moving 7010 to 7001 turns key "7010" into
        // "7001" and sets tableId to 7001. An entry already under the new key is overwritten.
        Value link = tables[key];
        link["tableId"] = to;
        tables.erase(key);
        tables[std::to_string(to)] = link;
    }
    return changed;
}

// POST /flow/<id>/publish {"deskId", "new", "copy_data"} with If-Match.
void publishFlow(Tenant& t, std::int64_t id, std::int64_t userID, const httplib::Request& req,
                 httplib::Response& res) {
    // Runs before any change, so a request with a failed precondition leaves everything as it was.
    if (!checkIfMatch(req, res, t, "flow", *t.resources.find("flow", id))) return;
    Value in = jsonBody(req).value_or(Value::object());
    std::int64_t desk = in.is_object() ? intMember(in, "deskId") : 0;
    if (desk <= 0) return sendError(res, 422, "desk_required", "deskId is required");
    // The desk must be of kind dw-desk. In the demo tenant 801 is accepted, 802 is refused as
    // not_a_dw_desk, and an id of neither kind gives unknown_desk.
    if (!t.resources.contains("dw-desk", desk)) {
        if (t.resources.contains("bi-desk", desk)) {
            return sendError(res, 422, "not_a_dw_desk", "desk " + std::to_string(desk) + " is not a data desk");
        }
        return sendError(res, 422, "unknown_desk", "desk " + std::to_string(desk) + " not found");
    }
    // From here on the body is known to be an object, since anything else gave desk 0 and was
    // refused above.
    bool asNew = boolMember(in, "new");
    bool copyData = boolMember(in, "copy_data");
    std::int64_t target = intMember(t.resources.find("flow", id)->body, "cloned_from");
    // Shared by both ways of publishing. The version goes up by one from that body's own value, so
    // a target at version 7 becomes 8 whatever the clone's version; a missing version becomes 1.
    auto publishOne = [&](Value& body) {
        body["deskId"] = desk;
        body["_state"] = "published";
        body["version"] = intMember(body, "version") + 1;
        body["publicado_em"] = nowText();
        body["publicado_por"] = userID;
    };

    // Merging needs a target that still exists and is another flow. A clone whose source was
    // deleted, or a request with new set, is published in place further down.
    if (target > 0 && target != id && t.resources.contains("flow", target) && !asNew) {
        // REPLACE: the clone is merged into its target and goes away.
        Resource clone = *t.resources.find("flow", id);
        auto targetEdit = t.resources.edit("flow", target);
        Resource& tgt = *targetEdit;
        // Both lists must be read before the target's nodes are overwritten, or the target's own
        // table ids would be lost.
        std::vector<std::int64_t> cloneTables = flowTableIDs(clone.body);
        std::vector<std::int64_t> targetTables = flowTableIDs(tgt.body);
        std::vector<std::pair<std::int64_t, std::int64_t>> remap;
        Value m = mutation("published", "flow", target, Value());
        m["affected"].push_back(ref("flow", target));
        std::set<std::int64_t> apps;
        // Pairs by position up to the shorter list. With clone tables 7010 and 7011 and target
        // table 7001, 7010 is merged into 7001, while 7011 is kept and the merged flow writes to
        // it.
        for (size_t i = 0; i < cloneTables.size() && i < targetTables.size(); ++i) {
            std::int64_t ct = cloneTables[i], tt = targetTables[i];
            remap.emplace_back(ct, tt);
            if (t.resources.contains("table", ct) && t.resources.contains("table", tt)) {
                {
                    // This inner block ends the reference and the edit before the clone's table is
                    // erased; from would refer to a removed entry afterwards.
                    const Resource& from = *t.resources.find("table", ct);
                    auto into = t.resources.edit("table", tt);
                    if (from.body.contains("columns")) into->body["columns"] = from.body["columns"];
                    // Only a note of where the rows came from; no rows are moved here.
                    if (copyData) into->body["rows_copied_from"] = ct;
                }
                t.resources.erase("table", ct);
                m["removed"].push_back(ref("table", ct));
            }
            m["affected"].push_back(ref("table", tt));
            // Runs even when a table of the pair is missing, so apps still move to the target's
            // id. The set lists an app once even if several of its tables were moved.
            for (std::int64_t app : repointApps(t, ct, tt)) apps.insert(app);
        }
        for (std::int64_t app : apps) m["affected"].push_back(ref("app", app));
        if (clone.body.contains("nodes")) tgt.body["nodes"] = clone.body["nodes"];
        if (clone.body.contains("load_type")) tgt.body["load_type"] = clone.body["load_type"];
        // The nodes just copied still name the clone's tables, so the ids are mapped back after
        // the copy, for example 7010 to 7001. The target's name and id are kept.
        setFlowTableIDs(tgt.body, remap);
        publishOne(tgt.body);
        t.resources.erase("flow", id);
        // Put at the front so the removed flow comes before its tables, which were added during
        // the loop.
        m["removed"].insert(m["removed"].begin(), ref("flow", id));
        m["data"] = Value{{"mode", "replace"}, {"merged_from", id}, {"copy_data", copyData}};
        return sendJSON(res, 200, m);
    }

    auto flow = t.resources.edit("flow", id);
    publishOne(flow->body);
    // The mode follows the new flag alone, so an ordinary flow published in place also reports
    // replace.
    Value m = mutation("published", "flow", id, Value{{"mode", asNew ? "new" : "replace"}});
    m["affected"].push_back(ref("flow", id));
    for (std::int64_t tid : flowTableIDs(flow->body)) {
        if (!t.resources.contains("table", tid)) continue;
        // The flow's tables move to the same desk; tables that no longer exist are passed over.
        t.resources.edit("table", tid)->body["deskId"] = desk;
        m["affected"].push_back(ref("table", tid));
    }
    sendJSON(res, 200, m);
}

// POST /flow/force-batch {"items": [{flowId, tokenId, context}]}.
void forceBatch(Tenant& t, const httplib::Request& req, httplib::Response& res) {
    auto in = jsonBody(req);
    const Value* items = in ? kivo::json::member(*in, "items") : nullptr;
    // Only a bad list fails the whole request. Below, each item gets its own result, so an unknown
    // flow or offline agent does not stop the rest.
    if (!items || !items->is_array()) return sendError(res, 400, "invalid_body", "items must be a list");
    Value results = Value::array();
    for (const auto& item : *items) {
        std::int64_t flowID = item.is_object() ? intMember(item, "flowId") : 0;
        Value r{{"flowId", flowID}};
        const Resource* flow = t.resources.find("flow", flowID);
        if (!flow) {
            r["status"] = "not_found";
            results.push_back(r);
            continue;
        }
        std::int64_t agent = intMember(item, "tokenId");
        // An item without an agent uses the flow's own; for demo flow 48241 that is 61.
        if (agent == 0) agent = intMember(flow->body, "tokenId");
        r["tokenId"] = agent;
        // An offline agent gets no execution and no queue count, only this result.
        if (t.offlineAgents.contains(agent)) {
            r["status"] = "skipped_offline";
        } else {
            std::string context = kivo::json::stringMember(item, "context");
            // The -1 marks a run without a result yet; cancelling and the status both test for it.
            // An empty context counts as Total.
            LogEntry& e = addExecution(t, flowID, context.empty() ? "Total" : context, -1, "Execução enfileirada");
            ++t.queuedRuns[flowID];
            r["status"] = "queued";
            r["executionId"] = e.executionId;
        }
        results.push_back(r);
    }
    sendJSON(res, 200, Value{{"status", "ok"}, {"data", Value{{"results", results}}}});
}

// POST /flow/cancel {"execution_id"}: a running execution stops.
void cancelExecution(Tenant& t, const httplib::Request& req, httplib::Response& res) {
    auto in = jsonBody(req);
    std::int64_t exec = in ? intMember(*in, "execution_id") : 0;
    if (exec <= 0) return sendError(res, 400, "invalid_body", "execution_id must be a positive integer");
    // The request names no flow, so the histories of all flows are searched for the execution.
    for (auto& [flowID, history] : t.histories) {
        for (auto& e : history.entries) {
            if (e.executionId != exec) continue;
            if (e.success != -1) {
                return sendError(res, 409, "not_running", "execution " + std::to_string(exec) + " is not running");
            }
            // The log document is built from the entry first, then its result fields are replaced
            // and it is stored back, so the other details of the run are kept.
            Value doc = logEntryDoc(flowID, e);
            doc["success"] = false;
            doc["status"] = "cancelled";
            doc["finishedWhen"] = nowText();
            doc["message"] = "Cancelada pelo usuário";
            e.doc = doc;
            // Leaving -1 ends the run: a second cancel now gets 409 and the status no longer
            // counts it as executing.
            e.success = 0;
            // The test keeps the count from going below zero for a run that forceBatch did not
            // count.
            if (t.queuedRuns[flowID] > 0) --t.queuedRuns[flowID];
            return sendJSON(res, 200,
                            Value{{"status", "ok"}, {"data", Value{{"execution_id", exec}, {"cancelled", true}}}});
        }
    }
    sendError(res, 404, "not_found", "execution " + std::to_string(exec) + " not found");
}

// GET /flow/<id>/status: the seeded answer, or one made from the runs.
void flowStatus(Tenant& t, std::int64_t id, httplib::Response& res) {
    // A stored status is returned as it is; node runs, history and queue are then not looked at.
    if (auto it = t.flowStatus.find(id); it != t.flowStatus.end()) {
        return sendJSON(res, 200, Value{{"status", "ok"}, {"data", it->second}});
    }
    bool executing = false;
    // The slash keeps flow 12 from matching the keys of flow 123.
    std::string prefix = std::to_string(id) + "/";
    for (const auto& [key, run] : t.nodeRuns) {
        if (key.rfind(prefix, 0) != 0) continue;
        const auto& states = run.script.states;
        // The poll count picks the state and stays on the last one: with 3 states and 5 polls,
        // index 2 is used. The list must hold at least one state, because size() - 1 would wrap
        // around on an empty one.
        std::string state = states[std::min(run.polls, states.size() - 1)];
        if (state != "finished" && state != "error") executing = true;
    }
    Value last = nullptr;
    if (auto h = t.histories.find(id); h != t.histories.end()) {
        for (const auto& e : h->second.entries) {
            // Open runs only set the flag. The first finished entry in list order becomes
            // last_result and ends the search; with none it stays null.
            if (e.success == -1) {
                executing = true;
                continue;
            }
            Value doc = logEntryDoc(id, e);
            last = Value{{"executionId", e.executionId},
                         {"success", e.success == 1},
                         {"finishedWhen", kivo::json::stringMember(doc, "finishedWhen")},
                         {"message", kivo::json::stringMember(doc, "message")}};
            break;
        }
    }
    int queued = t.queuedRuns[id];
    // Executing outranks queued: one open run with two queued gives running with queue_depth 2.
    std::string state = executing ? "running" : (queued > 0 ? "queued" : "idle");
    sendJSON(res, 200,
             Value{{"status", "ok"},
                   {"data", Value{{"flow_id", id},
                                  {"state", state},
                                  {"executing", executing},
                                  {"queue_depth", queued},
                                  {"last_result", last}}}});
}

}  // namespace

// True means the request was answered here, even with an error; false leaves it to the caller. The
// parts are the path segments, so /flow/48241/clone arrives as flow, 48241, clone.
bool flowRoute(Tenant& t, const std::string& method, const std::vector<std::string>& parts,
               const httplib::Request& req, httplib::Response& res, std::int64_t userID) {
    if (parts.empty() || parts[0] != "flow") return false;
    if (parts.size() == 2 && method == "POST" && parts[1] == "force-batch") {
        forceBatch(t, req, res);
        return true;
    }
    if (parts.size() == 2 && method == "POST" && parts[1] == "cancel") {
        cancelExecution(t, req, res);
        return true;
    }
    // Node paths are longer than three parts, so they must be passed on before the length test
    // below. The flow id is not checked at this point.
    if (parts.size() >= 4 && parts[2] == "node") return nodeRoute(t, method, parts, req, res);
    if (parts.size() != 3) return false;
    const std::string& verb = parts[2];
    bool known = (method == "POST" && (verb == "clone" || verb == "publish")) ||
                 (method == "GET" && (verb == "status" || verb == "logs"));
    // Decided before the id is looked at, so an unknown verb or wrong method gives false and not a
    // 404 about the flow.
    if (!known) return false;
    auto id = parseInt64(parts[1]);
    // Text that is not a number and an unknown id both end in 404. The handlers below depend on
    // this test when they look the flow up again.
    if (!id || !t.resources.contains("flow", *id)) {
        sendError(res, 404, "not_found", "flow " + parts[1] + " not found");
        return true;
    }
    if (verb == "clone") cloneFlow(t, *id, req, res);
    if (verb == "publish") publishFlow(t, *id, userID, req, res);
    if (verb == "status") flowStatus(t, *id, res);
    if (verb == "logs") flowLogsRoute(t, *id, req, res);
    return true;
}

}  // namespace talix
