/*
 * Checks how a flow's processor nodes are read, which table the flow is bound to, and which
 * message stops a sync before it starts. Most lookups run on one shared JSON body that mixes
 * well-formed nodes with odd ones, so they must tolerate wrong types and repeated ids. The last
 * test reads the same kind of facts from a YAML file, found through a workspace index in a
 * temporary directory.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "sync/flowgraph.hpp"

using namespace kivo::sync;
using kivo::json::Value;

namespace {

// Several tests depend on the oddities here: an entry that is not a map, a numeric kind, two nodes
// sharing the id dw, inputs given both as maps and as text, and metadata that is plain text.
// Changing an entry shifts the expected counts and lookups below.
Value flowBody() {
    return *kivo::json::parse(R"({
      "nodes": {"Processors": [
        {"internalId": "src", "kind": "SqlQuery", "description": "Pedidos", "metadata": {"Fields": [{"Name": "id"}]}},
        "not a map",
        {"internalId": "calc", "kind": 7, "inputs": [{"internalId": "src"}], "metadata": {"Fields": []}},
        {"internalId": "dw", "kind": "InsertDatawarehouse", "inputs": ["ext|calc"], "options": {"TableID": "x"}},
        {"internalId": "dw", "kind": "InsertDatawarehouse", "options": {"TableID": 7001.9}},
        {"internalId": "noopt", "kind": "insertdatawarehouse"},
        {"internalId": "bare", "kind": "Formula", "inputs": [], "metadata": "x"}
      ]}})");
}

}  // namespace

TEST(FlowGraph, ExtractFlowProcessors) {
    auto procs = extractFlowProcessors(flowBody());
    // The list has seven entries; the plain string is skipped, and both dw nodes are kept.
    ASSERT_EQ(procs.size(), 6u);
    EXPECT_EQ(procs[0], (flowProcessor{"src", "SqlQuery", "Pedidos"}));
    EXPECT_EQ(procs[1], (flowProcessor{"calc", "", ""}));  // a kind that is not text
    EXPECT_EQ(kivo::json::write(procs[0].toJSON()), R"({"internalId":"src","kind":"SqlQuery","description":"Pedidos"})");
    // An empty description is left out of the JSON, while an empty kind is still written.
    EXPECT_EQ(kivo::json::write(procs[1].toJSON()), R"({"internalId":"calc","kind":""})");

    // "processors" counts only when "Processors" is not a list.
    Value lower = {{"nodes", {{"Processors", "x"}, {"processors", Value::array({Value{{"internalId", "a"}}})}}}};
    EXPECT_EQ(extractFlowProcessors(lower).size(), 1u);
    // An empty "Processors" list still counts as a list, so the lowercase one is not consulted.
    Value both = {{"nodes", {{"Processors", Value::array()}, {"processors", Value::array({Value{{"internalId", "a"}}})}}}};
    EXPECT_TRUE(extractFlowProcessors(both).empty());
    EXPECT_TRUE(extractFlowProcessors(Value{{"nodes", "x"}}).empty());
    EXPECT_FALSE(hasNodesMap(Value{{"nodes", "x"}}));
    EXPECT_TRUE(hasNodesMap(Value{{"nodes", Value::object()}}));
}

TEST(FlowGraph, TableIDForNode) {
    Value body = flowBody();
    // The fraction in 7001.9 is dropped, giving 7001. Zero stands for no table, whether the node
    // is absent or merely has no usable TableID.
    struct Case { const char* node; std::int64_t id; } cases[] = {
        {"dw", 7001},   // the first "dw" has a TableID that is not a number: passed over
        {"noopt", 0},   // no options map
        {"src", 0},     // no options
        {"missing", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(tableIDForNode(body, c.node), c.id) << c.node;
}

TEST(FlowGraph, InsertDWNodeAndSources) {
    Value body = flowBody();
    auto several = insertDWNode(body);
    ASSERT_TRUE(several);
    // Kinds match without regard to case, so noopt counts along with the two dw nodes.
    EXPECT_TRUE(several->several);

    Value one = {{"nodes", {{"Processors", Value::array({Value{{"internalId", "a"}, {"kind", "insertDATAwarehouse"}}})}}}};
    auto single = insertDWNode(one);
    ASSERT_TRUE(single);
    EXPECT_FALSE(single->several);
    EXPECT_EQ(single->node, "a");
    auto none = insertDWNode(Value{{"nodes", Value::object()}});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text(), "flow has no InsertDatawarehouse node");

    // An input may be a map, whose internalId is the source, or text such as "ext|calc", where the
    // part after the bar is the source. The second dw has no inputs, so its answer comes from the
    // first. An empty or absent list gives an empty string.
    struct Src { const char* node; const char* source; } sources[] = {
        {"calc", "src"}, {"dw", "calc"}, {"bare", ""}, {"src", ""}, {"missing", ""},
    };
    for (const auto& c : sources) EXPECT_EQ(sourceNodeFor(body, c.node), c.source) << c.node;

    // Only a non-empty Fields list counts: calc has an empty one, bare has text for metadata, and
    // dw has no metadata.
    struct Fields { const char* node; bool has; } fields[] = {
        {"src", true}, {"calc", false}, {"bare", false}, {"dw", false}, {"missing", false},
    };
    for (const auto& c : fields) EXPECT_EQ(nodeHasFields(body, c.node), c.has) << c.node;
}

TEST(FlowGraph, BoundTableAndPreconditions) {
    // A numeric table.id decides even when it is 0, so the fourth case gives 0 and not 66. An id
    // held as text is passed over, and originalTableId then supplies 66. With an empty body, the
    // node's own table is used.
    struct Case { Value body; std::int64_t nodeTable; std::int64_t bound; } cases[] = {
        {Value::object(), 0, 0},
        {Value::object(), 7001, 7001},
        {Value{{"table", {{"id", 55}}}, {"originalTableId", 66}}, 0, 55},
        {Value{{"table", {{"id", 0}}}, {"originalTableId", 66}}, 0, 0},
        {Value{{"table", {{"id", "55"}}}, {"originalTableId", 66.0}}, 0, 66},
        {Value{{"originalTableId", 0}}, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(boundTableID(c.body, c.nodeTable), c.bound) << c.body.dump();
        // A table exists exactly when the bound id is not zero, so both functions must agree on
        // each case.
        EXPECT_EQ(tableExists(c.body, c.nodeTable), c.bound != 0) << c.body.dump();
    }

    EXPECT_EQ(validateSyncPreconditions(true, false, true, false, "", "src", 9),
              "flow publicado — clone antes (kivo flow clone …)");
    // Either of the first two flags means published. This call would also fail the two later
    // checks, which shows that the published message comes first.
    EXPECT_EQ(validateSyncPreconditions(false, true, false, true, "", "src", 9),
              "flow publicado — clone antes (kivo flow clone …)");
    // The name is missing here too, but the node that has not run is reported before it.
    EXPECT_EQ(validateSyncPreconditions(false, false, false, true, "", "src", 9),
              "o nó src ainda não foi executado — rode `kivo flow run-node flow:9 --node src` e tente de novo");
    // Without a source or a flow id, the message shows a <source> placeholder and leaves out the
    // flow reference.
    EXPECT_EQ(validateSyncPreconditions(false, false, false, false, "x", "", 0),
              "o nó <source> ainda não foi executado — rode `kivo flow run-node --node <source>` e tente de novo");
    EXPECT_EQ(validateSyncPreconditions(false, false, true, true, "", "src", 9),
              "--name é obrigatório ao criar a tabela");
    // An empty name is accepted when the fourth flag is false, since no table is to be created.
    EXPECT_EQ(validateSyncPreconditions(false, false, true, false, "", "src", 9), std::nullopt);
    EXPECT_EQ(validateSyncPreconditions(false, false, true, true, "t", "src", 9), std::nullopt);
}

TEST(FlowGraph, NodeKindFromWorking) {
    namespace fs = std::filesystem;
    // The process id keeps test processes running at the same time out of each other's directory.
    fs::path root = fs::temp_directory_path() / ("kivo-flowgraph-" + std::to_string(::getpid()));
    fs::create_directories(root / ".kivo");
    fs::create_directories(root / "flows");
    // The file holds two YAML documents, a header and then the nodes. The stream is a temporary,
    // so it is flushed and closed at the end of this statement, before anything reads the file.
    std::ofstream(root / "flows/x--9.yaml") << "kind: flow\nid: 9\n---\nnodes:\n  Processors:\n"
                                                "    - internalId: dw\n      kind: InsertDatawarehouse\n"
                                                "      options:\n        TableID: 7001\n";
    auto ws = kivo::workspace::Open(root.string());
    kivo::workspace::Index idx;
    idx.schemaVersion = 2;
    // Lookups go from flow id to file through this entry; flow 8 has none, so its kind comes back
    // empty.
    idx.refToPath["flow:9"] = "flows/x--9.yaml";
    ASSERT_TRUE(ws.SaveIndex(idx));
    EXPECT_EQ(nodeKind(&ws, 9, "dw"), "InsertDatawarehouse");
    EXPECT_EQ(nodeTableID(&ws, 9, "dw"), 7001);
    EXPECT_EQ(nodeKind(&ws, 9, "other"), "");
    EXPECT_EQ(nodeKind(&ws, 8, "dw"), "");
    // A null workspace is allowed and gives 0, the same as no table.
    EXPECT_EQ(nodeTableID(nullptr, 9, "dw"), 0);
    fs::remove_all(root);
}
