// Single-node actions of a flow: run (synchronous, or enqueued and then
// polled through the node status), preview and export. A finished run stores
// the node's schema in its "metadata"."Fields", as the service does, and adds
// an execution to the flow's history.
#include "core/text.hpp"
#include "routes.hpp"

namespace talix {

namespace {

// The result, "12/n1" for flow 12 and node n1, indexes both nodeScripts and nodeRuns, so a script
// and the run started from it are found under the same text.
std::string key(std::int64_t flowID, const std::string& node) { return std::to_string(flowID) + "/" + node; }

bool isSink(const Value& proc) { return kivo::json::stringMember(proc, "kind") == "InsertDatawarehouse"; }

Value sampleFields() {
    return Value::array({Value{{"Name", "id"}, {"Type", "Int64"}}, Value{{"Name", "valor"}, {"Type", "Float64"}},
                         Value{{"Name", "updated_at"}, {"Type", "DateTime"}}});
}

// What a finished run reports: the script's values, else the node's own schema
// (or sample fields) and 120 rows; a sink reports neither.
Value scriptFields(const NodeScript& s, const Value& proc) {
    if (s.fields) return *s.fields;
    if (isSink(proc)) return Value::array();
    const Value* meta = kivo::json::member(proc, "metadata");
    const Value* fields = meta ? kivo::json::member(*meta, "Fields") : nullptr;
    // An empty "Fields" list counts as no schema, so such a node reports the sample fields rather
    // than nothing.
    if (fields && fields->is_array() && !fields->empty()) return *fields;
    return sampleFields();
}

Value scriptRows(const NodeScript& s, const Value& proc) {
    if (s.rows) return *s.rows;
    if (isSink(proc)) return nullptr;
    return 120;
}

// The schema a finished run leaves on the node.
void applyRun(Tenant& t, std::int64_t flowID, const std::string& node, const NodeScript& s) {
    // The processor is looked up again in the stored flow, because callers hold only a copy and a
    // change to that copy would be lost.
    auto flow = t.resources.edit("flow", flowID);
    Value* proc = findProcessor(flow->body, node);
    if (!proc) return;
    Value fields = scriptFields(s, *proc);
    if (!isSink(*proc) && fields.is_array() && !fields.empty()) {
        // Metadata that is missing or not an object is replaced by an empty object first, so the
        // assignments below have somewhere to write; other members of an existing object stay.
        if (!proc->contains("metadata") || !(*proc)["metadata"].is_object()) (*proc)["metadata"] = Value::object();
        (*proc)["metadata"]["Fields"] = fields;
        (*proc)["metadata"]["executed_when"] = nowText();
    }
    // Reached for sinks and for empty schemas too: the history records the run even when nothing
    // was written to the node.
    addExecution(t, flowID, "Total", 1, "Nó " + node + " executado");
}

// The flow itself comes first; a sink adds the table it writes to. A TableID that is missing or
// not an integer, such as the text "12", adds nothing.
Value defaultAffected(std::int64_t flowID, const Value& proc) {
    Value list = Value::array({ref("flow", flowID)});
    if (isSink(proc)) {
        const Value* opts = kivo::json::member(proc, "options");
        const Value* tid = opts ? kivo::json::member(*opts, "TableID") : nullptr;
        if (tid && tid->is_number_integer()) list.push_back(ref("table", tid->get<std::int64_t>()));
    }
    return list;
}

// Each poll moves an enqueued run one step along its scripted states, so time plays no part: only
// the number of status requests counts. A node with no enqueued run is "idle", even after a
// synchronous run, since that leaves no entry in nodeRuns.
void nodeStatus(Tenant& t, std::int64_t flowID, const std::string& node, const Value& proc, httplib::Response& res) {
    auto it = t.nodeRuns.find(key(flowID, node));
    if (it == t.nodeRuns.end()) {
        return sendJSON(res, 200, Value{{"status", "ok"}, {"data", Value{{"state", "idle"}}}});
    }
    NodeRun& run = it->second;
    const auto& states = run.script.states;
    // The index stops at the last state. With states queued, running, finished, polls 0, 1 and 2
    // read them in turn, and poll 3 and later read finished again.
    std::string state = states[std::min(run.polls, states.size() - 1)];
    ++run.polls;
    Value data{{"state", state}, {"fields", Value::array()}, {"rows", nullptr}, {"executed_when", ""},
               {"error", ""},    {"schema_persisted", false}, {"variables", Value::array()}};
    if (state == "finished") {
        data["fields"] = scriptFields(run.script, proc);
        data["rows"] = scriptRows(run.script, proc);
        data["variables"] = run.script.variables;
        data["schema_persisted"] = true;
        data["executed_when"] = nowText();
        // Later polls also see "finished", so the flag keeps the schema write and the history
        // entry to one per enqueued run.
        if (!run.applied) {
            run.applied = true;
            applyRun(t, flowID, node, run.script);
        }
    } else if (state == "error") {
        data["error"] = run.script.error.empty() ? std::string("falha no agente") : run.script.error;
    }
    sendJSON(res, 200, Value{{"status", "ok"}, {"data", data}});
}

// Preview and export return early and change nothing in the tenant; whatever falls through is a
// run. The caller has already limited action to these three.
void nodeAction(Tenant& t, std::int64_t flowID, const std::string& node, const Value& proc, const std::string& action,
                const httplib::Request& req, httplib::Response& res) {
    std::string k = key(flowID, node);
    // The contains check comes first because operator[] on a map would insert an entry for every
    // node asked about.
    NodeScript script = t.nodeScripts.contains(k) ? t.nodeScripts[k] : NodeScript{};
    if (action == "preview") {
        Value rows = Value::array({Value::array({1, 10.5, "2025-05-30T10:00:00Z"}),
                                   Value::array({2, 7.25, "2025-05-30T11:00:00Z"})});
        return sendJSON(res, 200,
                        mutation("ok", "flow", flowID,
                                 Value{{"node", node}, {"fields", scriptFields(script, proc)}, {"rows", rows}}));
    }
    if (action == "export") {
        std::string encoding = isSink(proc) ? "parquet" : "csv";
        return sendJSON(res, 200,
                        mutation("ok", "flow", flowID,
                                 Value{{"node", node},
                                       {"encoding", encoding},
                                       {"file", "https://files.talix.example/exports/" + k + "." + encoding}}));
    }
    // run
    if (req.get_param_value("enqueue") == "true") {
        // Replaces any earlier run of this node: polls go back to 0 and applied to false, so the
        // states play from the start and the finish is recorded again. The script is copied in, so
        // changing nodeScripts later does not alter a run under way.
        t.nodeRuns[k] = NodeRun{script, 0, false};
        return sendJSON(res, 202, mutation("queued", "flow", flowID, Value{{"node", node}}));
    }
    // Only a synchronous run fails on the error text alone, and it does so before applyRun,
    // leaving node and history untouched. An enqueued run shows the error only when its states
    // reach "error".
    if (!script.error.empty()) return sendError(res, 500, "node_failed", script.error);
    Value fields = scriptFields(script, proc);
    Value rows = scriptRows(script, proc);
    Value affected = script.affected ? *script.affected : defaultAffected(flowID, proc);
    applyRun(t, flowID, node, script);
    Value data{{"node", node}, {"fields", fields}, {"rows", rows}, {"executed_when", nowText()}};
    if (!script.variables.empty()) data["variables_persisted"] = script.variables;
    Value m = mutation("finished", "flow", flowID, data);
    // Set after mutation has built the answer, so the scripted or default list is the one that is
    // sent.
    m["affected"] = affected;
    sendJSON(res, 200, m);
}

}  // namespace

bool nodeRoute(Tenant& t, const std::string& method, const std::vector<std::string>& parts,
               const httplib::Request& req, httplib::Response& res) {
    // /flow/<id>/node/<node>/<action>
    if (parts.size() != 5) return false;
    const std::string& action = parts[4];
    bool known = (method == "POST" && (action == "run" || action == "preview" || action == "export")) ||
                 (method == "GET" && action == "status");
    // Nothing has been written to res up to here, so false leaves the request open for other
    // handlers. Past this line the result is true, also for the 404 answers.
    if (!known) return false;
    auto id = kivo::text::parseInt64(parts[1]);
    if (!id || !t.resources.contains("flow", *id)) {
        sendError(res, 404, "not_found", "flow " + parts[1] + " not found");
        return true;
    }
    // A copy: a finished run changes the processor it reads from.
    Value node;
    {
        // The inner block ends the use of this handle and of proc, which points into the flow's
        // body, before applyRun edits the same flow.
        auto flow = t.resources.edit("flow", *id);
        const Value* proc = findProcessor(flow->body, parts[3]);
        if (!proc) {
            sendError(res, 404, "unknown_node", "node " + parts[3] + " not found in flow " + parts[1]);
            return true;
        }
        node = *proc;
    }
    if (action == "status") {
        nodeStatus(t, *id, parts[3], node, res);
    } else {
        nodeAction(t, *id, parts[3], node, action, req, res);
    }
    return true;
}

}  // namespace talix
