#pragma once
// Reading a flow's graph: the processors of its body, the table an
// InsertDatawarehouse node writes to, the inputs and executed schema of a
// node, and what a table derivation needs to know before it is sent. Also
// the STATE refresh of the tables a flow feeds.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/api.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "workspace/workspace.hpp"

namespace kivo::sync {

// One processor as listed: a non-text member gives an empty field.
struct flowProcessor {
    std::string InternalID;
    std::string Kind;
    std::string Description;  // left out of JSON when empty

    json::Record toJSON() const;
    bool operator==(const flowProcessor&) const = default;
};

// The processor list of a flow body: "nodes"."Processors", or
// "nodes"."processors" when "Processors" is not a list; nullptr when neither.
const json::Value* processorList(const json::Value& body);
// Whether the body's "nodes" is a map.
bool hasNodesMap(const json::Value& body);
// The processors (map elements only) in list order; empty when there are none.
std::vector<flowProcessor> extractFlowProcessors(const json::Value& body);
// The first processor map whose "internalId" is exactly nodeID.
const json::Value* findProcessor(const json::Value& body, std::string_view nodeID);

// An integer, or a number read as an integer (fraction dropped); nullopt
// for anything else and for numbers beyond int64.
std::optional<std::int64_t> jsonInteger(const json::Value& v);

// The "TableID" option of the processor with that internalId (processors
// whose TableID is not a number are passed over), or 0.
std::int64_t tableIDForNode(const json::Value& body, std::string_view nodeID);

// The kind and the table id of a node, read from the flow's WORKING file in
// the workspace (none: empty, 0). Any failure gives the empty result.
std::string nodeKind(const workspace::Workspace* ws, std::int64_t flowID, std::string_view nodeID);
std::int64_t nodeTableID(const workspace::Workspace* ws, std::int64_t flowID, std::string_view nodeID);

// ---- table derivation ----

// The InsertDatawarehouse node of a body (kind compared without regard to
// case): its id when there is exactly one, several = true when there are
// more, the error "flow has no InsertDatawarehouse node" when there is none.
struct InsertDWChoice {
    std::string node;
    bool several = false;
};
Result<InsertDWChoice> insertDWNode(const json::Value& body);

// The source node of a node: its first input (a map's "internalId", or a
// text), cut after the last "|"; empty when there is none.
std::string sourceNodeFor(const json::Value& body, std::string_view nodeID);

// Whether the node's "metadata"."Fields" is a non-empty list.
bool nodeHasFields(const json::Value& body, std::string_view nodeID);

// The table the flow is bound to: the node's TableID when not 0, else the
// body's "table"."id" when that is a number, else "originalTableId".
std::int64_t boundTableID(const json::Value& body, std::int64_t nodeTableID);
// Whether a table exists for the node (the same order of evidence).
bool tableExists(const json::Value& body, std::int64_t nodeTableID);

// The first failed precondition of a table derivation, or nullopt.
std::optional<std::string> validateSyncPreconditions(bool bodyPublished, bool headerPublished, bool hasFields,
                                                     bool creating, const std::string& name,
                                                     const std::string& inspectedNode, std::int64_t flowID);

// ---- refresh ----

// Re-reads from the server the STATE of every table whose STATE body has
// "originalTableId" equal to flowID, keeping each entry's link path and the
// base its WORKING file was written from (WORKING files are not rewritten).
// Fails only when the table STATE list cannot be read.
Status refreshTablesLinkedToFlow(api::Context ctx, const api::Client& client, const workspace::Workspace& ws,
                                 std::int64_t flowID);

}  // namespace kivo::sync
