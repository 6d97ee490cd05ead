/*
 * Reads flow bodies as JSON and answers questions about their processors, and refreshes the STATE
 * of tables that came from a flow. The graph readers share one walk over the processor list, which
 * a visitor stops by returning true, so a missing or malformed list acts like an empty one.
 * Lookups by flow id first load the WORKING file through the index and then use the same readers
 * on its body. The refresh works the other way round: it starts from stored table entries, asks
 * the server for each linked one, and writes STATE first and the index last.
 */
#include "sync/flowgraph.hpp"

#include <cmath>

#include "canonical/canonical.hpp"
#include "core/fsutil.hpp"
#include "core/number.hpp"
#include "core/text.hpp"
#include "dualdoc/dualdoc.hpp"
#include "sync/persist.hpp"
#include "sync/serverdoc.hpp"

namespace kivo::sync {

namespace {

// A missing or non-text member gives the same empty string as an empty text, so callers cannot
// tell these cases apart.
std::string textOf(const json::Value& map, const char* key) {
    const json::Value* v = json::member(map, key);
    return v && v->is_string() ? v->get<std::string>() : std::string();
}

// Calls f for each processor map in list order until it returns true.
template <class F>
void eachProcessor(const json::Value& body, F f) {
    const json::Value* list = processorList(body);
    if (!list) return;
    for (const auto& p : *list) {
        // Elements that are not maps are skipped here, so visitors can read members without
        // checking the type.
        if (p.is_object() && f(p)) return;
    }
}

// The body of the flow's WORKING file, read through the index.
std::optional<json::Value> workingFlowBody(const workspace::Workspace* ws, std::int64_t flowID) {
    if (!ws) return std::nullopt;
    auto idx = ws->LoadIndex();
    if (!idx) return std::nullopt;
    // Index keys have the form kind:id, so flow 42 is looked up as "flow:42"; the path found is
    // relative to the workspace root.
    auto it = idx->refToPath.find(fmt::format("flow:{}", flowID));
    if (it == idx->refToPath.end()) return std::nullopt;
    auto bytes = fsutil::readFile(ws->Root + "/" + it->second);
    if (!bytes) return std::nullopt;
    auto doc = dualdoc::ParseBytes(*bytes);
    if (!doc) return std::nullopt;
    // The body is returned by value because the parsed document ends with this function.
    return doc->Body;
}

}  // namespace

json::Record flowProcessor::toJSON() const {
    json::Record r;
    r["internalId"] = InternalID;
    r["kind"] = Kind;
    if (!Description.empty()) r["description"] = Description;
    return r;
}

bool hasNodesMap(const json::Value& body) {
    const json::Value* nodes = json::member(body, "nodes");
    return nodes && nodes->is_object();
}

const json::Value* processorList(const json::Value& body) {
    if (!hasNodesMap(body)) return nullptr;
    const json::Value& nodes = *json::member(body, "nodes");
    // Only the type decides: an empty "Processors" list still wins over a filled "processors".
    if (const json::Value* p = json::member(nodes, "Processors"); p && p->is_array()) return p;
    if (const json::Value* p = json::member(nodes, "processors"); p && p->is_array()) return p;
    return nullptr;
}

std::vector<flowProcessor> extractFlowProcessors(const json::Value& body) {
    std::vector<flowProcessor> out;
    eachProcessor(body, [&](const json::Value& p) {
        out.push_back({textOf(p, "internalId"), textOf(p, "kind"), textOf(p, "description")});
        // Returning false keeps the walk going, so the whole list is collected.
        return false;
    });
    return out;
}

// The result points into body, so it is valid only while body lives and is not changed. With
// duplicate ids the first in list order wins.
const json::Value* findProcessor(const json::Value& body, std::string_view nodeID) {
    const json::Value* found = nullptr;
    eachProcessor(body, [&](const json::Value& p) {
        if (textOf(p, "internalId") != nodeID) return false;
        found = &p;
        return true;
    });
    return found;
}

std::optional<std::int64_t> jsonInteger(const json::Value& v) { return number::wholeInt64(v); }

std::int64_t tableIDForNode(const json::Value& body, std::string_view nodeID) {
    std::int64_t id = 0;
    eachProcessor(body, [&](const json::Value& p) {
        if (textOf(p, "internalId") != nodeID) return false;
        const json::Value* options = json::member(p, "options");
        // A matching processor without an options map ends the search, unlike one whose TableID is
        // missing or not a number. With two processors "a", the second having TableID 7, the
        // answer is 0 if the first has no options and 7 if its TableID is "x".
        if (!options || !options->is_object()) return true;  // 0
        const json::Value* tid = json::member(*options, "TableID");
        auto n = tid ? jsonInteger(*tid) : std::nullopt;
        if (!n) return false;  // passed over: a later processor may answer
        id = *n;
        return true;
    });
    return id;
}

std::string nodeKind(const workspace::Workspace* ws, std::int64_t flowID, std::string_view nodeID) {
    auto body = workingFlowBody(ws, flowID);
    if (!body) return {};
    for (const auto& p : extractFlowProcessors(*body)) {
        if (p.InternalID == nodeID) return p.Kind;
    }
    return {};
}

std::int64_t nodeTableID(const workspace::Workspace* ws, std::int64_t flowID, std::string_view nodeID) {
    auto body = workingFlowBody(ws, flowID);
    return body ? tableIDForNode(*body, nodeID) : 0;
}

Result<InsertDWChoice> insertDWNode(const json::Value& body) {
    InsertDWChoice choice;
    int count = 0;
    eachProcessor(body, [&](const json::Value& p) {
        if (!text::equalFoldASCII(textOf(p, "kind"), "InsertDatawarehouse")) return false;
        // Only the first id is kept, but counting goes on to the end of the list so that a second
        // match is noticed.
        if (++count == 1) choice.node = textOf(p, "internalId");
        return false;
    });
    if (count == 0) return fail(Error("flow has no InsertDatawarehouse node"));
    // The node is left empty when there are several, so the caller has to choose instead of
    // getting the first one.
    if (count > 1) return InsertDWChoice{"", true};
    return choice;
}

std::string sourceNodeFor(const json::Value& body, std::string_view nodeID) {
    const json::Value* p = findProcessor(body, nodeID);
    if (!p) return {};
    const json::Value* inputs = json::member(*p, "inputs");
    if (!inputs || !inputs->is_array() || inputs->empty()) return {};
    const json::Value& first = (*inputs)[0];
    std::string id;
    if (first.is_object()) {
        id = textOf(first, "internalId");
    } else if (first.is_string()) {
        id = first.get<std::string>();
    }
    // An input "a|b|c" gives "c", an id without a bar is kept whole, and "a|" gives an empty id.
    if (auto bar = id.rfind('|'); bar != std::string::npos) id = id.substr(bar + 1);
    return id;
}

bool nodeHasFields(const json::Value& body, std::string_view nodeID) {
    const json::Value* p = findProcessor(body, nodeID);
    if (!p) return false;
    const json::Value* meta = json::member(*p, "metadata");
    if (!meta || !meta->is_object()) return false;
    const json::Value* fields = json::member(*meta, "Fields");
    return fields && fields->is_array() && !fields->empty();
}

// The first source holding a number decides, even when that number is 0: with nodeTableID 0,
// "table"."id" 0 and "originalTableId" 12 the result is 0, and tableExists then says false.
std::int64_t boundTableID(const json::Value& body, std::int64_t nodeTableID) {
    if (nodeTableID != 0) return nodeTableID;
    if (const json::Value* table = json::member(body, "table"); table && table->is_object()) {
        if (const json::Value* id = json::member(*table, "id")) {
            if (auto n = jsonInteger(*id)) return *n;
        }
    }
    if (const json::Value* orig = json::member(body, "originalTableId")) {
        if (auto n = jsonInteger(*orig)) return *n;
    }
    return 0;
}

bool tableExists(const json::Value& body, std::int64_t nodeTableID) { return boundTableID(body, nodeTableID) != 0; }

std::optional<std::string> validateSyncPreconditions(bool bodyPublished, bool headerPublished, bool hasFields,
                                                     bool creating, const std::string& name,
                                                     const std::string& inspectedNode, std::int64_t flowID) {
    // The order of the checks decides which message is shown: a published flow is reported before
    // missing fields, and those before a missing name.
    if (bodyPublished || headerPublished) return std::string("flow publicado — clone antes (kivo flow clone …)");
    if (!hasFields) {
        std::string node = inspectedNode.empty() ? std::string("<source>") : inspectedNode;
        // The argument carries its own leading space, so leaving it out leaves no gap. Flow 42 and
        // node n1 give `kivo flow run-node flow:42 --node n1`.
        std::string flowArg = flowID > 0 ? fmt::format(" flow:{}", flowID) : std::string();
        return fmt::format("o nó {} ainda não foi executado — rode `kivo flow run-node{} --node {}` e tente de novo",
                           node, flowArg, node);
    }
    // The name matters only when a table is being created; an existing one passes with an empty
    // name.
    if (creating && name.empty()) return std::string("--name é obrigatório ao criar a tabela");
    return std::nullopt;
}

Status refreshTablesLinkedToFlow(api::Context ctx, const api::Client& client, const workspace::Workspace& ws,
                                 std::int64_t flowID) {
    auto tables = ws.ListStates("table");
    if (!tables) return fail(tables.error());
    // A failed index load does not stop the refresh: the STATE entries are still written, and only
    // the index steps are skipped.
    auto idx = ws.LoadIndex();
    for (const auto& old : *tables) {
        // The link is judged by the stored body, before the server is asked, so a table linked on
        // the server since then is not picked up here.
        const json::Value* orig = json::member(old.payload.body, "originalTableId");
        auto linked = orig ? jsonInteger(*orig) : std::nullopt;
        if (!linked || *linked != flowID) continue;
        auto doc = fetchDetail(ctx, client, "table", old.id);
        // A table that cannot be fetched or hashed keeps its old STATE, and the loop goes on with
        // the next one.
        if (!doc) continue;
        // The hash covers header and body together, so a change in either gives the entry a new
        // hash.
        json::Value whole = {{"header", doc->Header}, {"body", doc->Body}};
        auto hash = canonical::Hash(whole);
        if (!hash) continue;
        workspace::StateEntry e = newStateEntry("table", old.id, *hash, doc->Header, doc->Body, old.linkPath);
        // The WORKING file stays as it was: it was written from the old base.
        keepWorkingOf(e, &old);
        (void)ws.SaveState(e);
        // Both directions of the index are set together so that path and reference keep agreeing;
        // an entry without a link path has nothing to map.
        if (idx && !old.linkPath.empty()) {
            idx->pathToRef[old.linkPath] = {"table", old.id};
            idx->refToPath[fmt::format("table:{}", old.id)] = old.linkPath;
        }
    }
    // The index is saved once, after the loop, with the mappings of all refreshed tables.
    if (idx) (void)ws.SaveIndex(*idx);
    return {};
}

}  // namespace kivo::sync
