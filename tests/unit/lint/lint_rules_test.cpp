// The semantic rules: flow graph, temporal contract, widget info block.
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "lint/lint.hpp"
#include "support/lint_test_util.hpp"

namespace {

using kivo::json::Value;
using kivo::lint::Issue;
using kivo::lint::Severity;

using lint_test::J;

// The tests compare whole Issue values, so this text must match the rule's message to the last
// character, accents included.
const std::string kNoColumn =
    "load_type=Temporal exige load_type_column (a coluna de data que delimita a janela). Sem ela o DELETE anterior à "
    "carga fica em \"1=1\" e apaga a tabela inteira, reinserindo só a janela.";

// n counts the nodes that have query text, not all nodes: in the table below, three nodes of which
// one has empty options give 2.
std::string noPlaceholder(int n) {
    return "flow é load_type=Temporal mas nenhum dos " + std::to_string(n) +
           " nós com SQL filtra por {StartDate}/{EndDate}. O DELETE vai apagar só a janela e o SELECT vai trazer o "
           "histórico inteiro, duplicando tudo que estiver fora dela. Filtre a query pela mesma coluna de "
           "load_type_column.";
}

const std::string kWidgetInfo =
    "widget.info não existe neste nível; o bloco de descrição (ⓘ) do KPI v2 é chart.info (chart.info.enabled / "
    "chart.info.html); mova para dentro de chart";

// An input may name a node by complete_id or by internalId. When neither matches but the part
// after the bar is a known internalId, the message adds a hint about the prefix.
TEST(LintFlowGraph, InputWithWrongKindPrefixGetsTheHint) {
    // The 7 is not a string and is passed over without an issue, but it keeps its position, so the
    // bad input is reported as inputs/2.
    Value body = J(R"({"nodes": {"Processors": [
        {"internalId": "n1", "complete_id": "ExtractPostgreSQL|n1"},
        {"internalId": "n2", "inputs": ["ExtractPostgreSQL|n1", 7, "Extract|n1"]}]}})");
    std::vector<Issue> want = {{"/body/nodes/Processors/1/inputs/2",
                                "node \"n2\": input \"Extract|n1\" does not match any node's complete_id or internalId "
                                "in this flow — a node with internalId \"n1\" exists as \"ExtractPostgreSQL|n1\"; "
                                "check the Kind prefix",
                                Severity::Error}};
    EXPECT_EQ(kivo::lint::validateFlowGraph(body), want);

    // Without a complete_id the hint can no longer say what the node exists as, so that part of
    // the message drops out.
    body["nodes"]["Processors"][0].erase("complete_id");
    // The bare "n1" matches by internalId and gives nothing. "ghost" and "a|b|ghost" get the
    // message without a hint, since no node has the internalId "ghost".
    body["nodes"]["Processors"][1]["inputs"] = Value::array({"n1", "Extract|n1", "ghost", "a|b|ghost"});
    want = {{"/body/nodes/Processors/1/inputs/1",
             "node \"n2\": input \"Extract|n1\" does not match any node's complete_id or internalId in this flow — a "
             "node with internalId \"n1\" exists; check the Kind prefix",
             Severity::Error},
            {"/body/nodes/Processors/1/inputs/2",
             "node \"n2\": input \"ghost\" does not match any node's complete_id or internalId in this flow",
             Severity::Error},
            {"/body/nodes/Processors/1/inputs/3",
             "node \"n2\": input \"a|b|ghost\" does not match any node's complete_id or internalId in this flow",
             Severity::Error}};
    EXPECT_EQ(kivo::lint::validateFlowGraph(body), want);
}

TEST(LintFlowGraph, PositionsCountMappingNodesAndNodeWithoutInternalId) {
    // The string entry is not a node: the second mapping is node 1.
    Value body = J(R"({"nodes": {"Processors": ["junk", {"internalId": "a"}, {"inputs": ["zz"]}]}})");
    // The node is named "" because it has no internalId, and its input is still checked. Its path
    // says Processors/1 although it sits at index 2 of the array, so this path cannot be used to
    // index the raw list.
    std::vector<Issue> want = {{"/body/nodes/Processors/1/inputs/0",
                                "node \"\": input \"zz\" does not match any node's complete_id or internalId in this flow",
                                Severity::Error}};
    EXPECT_EQ(kivo::lint::validateFlowGraph(body), want);
}

// Missing or wrongly shaped parts give an empty result, not an issue or a failure. The last body
// has inputs as a plain string, which is not read as a list of one.
TEST(LintFlowGraph, ShapesThatGiveNothing) {
    for (const char* b : {R"({})", R"({"nodes": []})", R"({"nodes": {"Processors": []}})",
                          R"({"nodes": {"Processors": "x"}})", R"({"nodes": {"Processors": [{"internalId": "a", "inputs": "a"}]}})"})
        EXPECT_TRUE(kivo::lint::validateFlowGraph(J(b)).empty()) << b;
}

TEST(LintFlowGraph, LowerCaseProcessorsWhenUpperIsNotAList) {
    Value body = J(R"({"nodes": {"Processors": {"x": 1}, "processors": [{"internalId": "a", "inputs": ["b"]}]}})");
    auto issues = kivo::lint::validateFlowGraph(body);
    ASSERT_EQ(issues.size(), 1u);
    // The path is written with "Processors" even though the nodes were read from the lower-case
    // key.
    EXPECT_EQ(issues[0].path, "/body/nodes/Processors/0/inputs/0");
}

// Two independent checks are covered: a missing column is an Error, and queries without a date
// placeholder give a Warning, in that order when both apply. load_type is matched without regard
// to case, and a column that is a number or blank counts as missing. One placeholder is enough, so
// {EndDate} alone passes, but its case matters: {startdate} does not count. With no query text at
// all there is no warning, as when the only keys are Other and a blank Script.
TEST(LintTemporal, RulesTable) {
    struct Case {
        const char* body;
        std::vector<Issue> want;
    } cases[] = {
        {R"({"load_type": "Total"})", {}},
        {R"({"load_type": "temporal", "load_type_column": "dt"})", {}},
        {R"({"load_type": "temporal"})", {{"/body/load_type_column", kNoColumn, Severity::Error}}},
        {R"({"load_type": "Temporal", "load_type_column": 5})", {{"/body/load_type_column", kNoColumn, Severity::Error}}},
        {R"({"load_type": "Temporal", "load_type_column": "dt", "nodes": {"Processors": [
             {"options": {"Query": "select * where d <= '{EndDate}'"}}]}})", {}},
        {R"({"load_type": "Temporal", "load_type_column": "  ", "nodes": {"Processors": [
             {"options": {"SQL": "select 1"}}, {"options": {}}, {"parameters": {"query": "select 2"}}]}})",
         {{"/body/load_type_column", kNoColumn, Severity::Error},
          {"/body/nodes/Processors", noPlaceholder(2), Severity::Warning}}},
        {R"({"load_type": "Temporal", "load_type_column": "dt", "nodes": {"Processors": [
             {"options": {"Other": "select 1"}}, {"data": {"node": {"options": {"Script": "   "}}}}]}})", {}},
        {R"({"load_type": "Temporal", "nodes": {"Processors": [{"options": {"sql": "{startdate}"}}]}})",
         {{"/body/load_type_column", kNoColumn, Severity::Error},
          {"/body/nodes/Processors", noPlaceholder(1), Severity::Warning}}},
    };
    for (const auto& c : cases) EXPECT_EQ(kivo::lint::validateTemporalContract(J(c.body)), c.want) << c.body;
}

TEST(LintTemporal, UnicodeBlankColumnIsNoColumn) {
    // An ideographic space, an em space, a no-break space: blank as any other.
    for (const char* blank : {"\u3000", "\u2003", "\u00a0 \\t", "\u2028\u205f"}) {
        std::string body = std::string(R"({"load_type": "Temporal", "load_type_column": ")") + blank + R"(",
            "nodes": {"Processors": [{"options": {"Query": "\u3000"}}, {"options": {"SQL": "{StartDate}"}}]}})";
        EXPECT_EQ(kivo::lint::validateTemporalContract(J(body)),
                  (std::vector<Issue>{{"/body/load_type_column", kNoColumn, Severity::Error}}))
            << blank;
    }
    // A blank query text counts as no query.
    EXPECT_EQ(kivo::lint::nodeQueryText(J(R"({"options": {"Query": "\u3000\u2003", "SQL": "s"}})")), "s\n");
}

TEST(LintTemporal, NodeQueryText) {
    // The texts come out in a fixed key order, Query, sql, Script, not the order written, each
    // followed by a newline. The blank Command adds nothing, not even an empty line.
    EXPECT_EQ(kivo::lint::nodeQueryText(J(R"({"options": {"Script": "s", "Query": "q", "sql": "l", "Command": " "}})")),
              "q\nl\ns\n");
    // The first mapping found is the only one read.
    EXPECT_EQ(kivo::lint::nodeQueryText(J(R"({"options": {"x": 1}, "parameters": {"Query": "q"}})")), "");
    // options is a number here, so the search moves on to parameters. In the case above, options
    // was a mapping without a query, and that already ended the search.
    EXPECT_EQ(kivo::lint::nodeQueryText(J(R"({"options": 3, "parameters": {"Query": "q"}})")), "q\n");
    EXPECT_EQ(kivo::lint::nodeQueryText(J(R"({"data": {"node": {"options": {"Sql": "x"}}}})")), "x\n");
    // A node that is a list where a mapping is expected gives empty text, not a failure.
    EXPECT_EQ(kivo::lint::nodeQueryText(J(R"({"data": {"node": []}})")), "");
}

// The presence of the key is what counts, not its value: a null info is reported too, while info
// inside chart is accepted. The string entry is skipped but still counted, so the last widget is
// number 3, unlike flow nodes, where such entries take no number.
TEST(LintWidgets, InfoAtWidgetLevel) {
    Value body = J(R"({"widgets": [{"info": null}, {"chart": {"info": {"enabled": true}}}, "x", {"info": 1}]})");
    std::vector<Issue> want = {{"/body/widgets/0/info", kWidgetInfo, Severity::Error},
                               {"/body/widgets/3/info", kWidgetInfo, Severity::Error}};
    // The second argument is the path prefix put before "/widgets/...", which lets the same check
    // serve widgets at another depth.
    EXPECT_EQ(kivo::lint::validateWidgets(body, "/body"), want);
    EXPECT_TRUE(kivo::lint::validateWidgets(J(R"({"widgets": {}})"), "/body").empty());
}

TEST(LintWidgets, AppDashboards) {
    Value body = J(R"({"dashboards": [{"body": {"widgets": [{"info": 1}]}}, "x", {"body": {"widgets": [{}, {"info": "a"}]}},
                                       {"body": []}]})");
    // Dashboards are numbered by raw position as well: the string "x" takes index 1, so the third
    // entry is reported as dashboards/2. The body that is a list gives nothing.
    std::vector<Issue> want = {{"/body/dashboards/0/body/widgets/0/info", kWidgetInfo, Severity::Error},
                               {"/body/dashboards/2/body/widgets/1/info", kWidgetInfo, Severity::Error}};
    EXPECT_EQ(kivo::lint::validateAppDashboards(body), want);
}

TEST(LintRules, RunAfterTheSchemaInKindOrder) {
    Value header = {{"kind", "flow"}, {"kivo", "v2"}, {"tenantId", 1}, {"id", 2}};
    // This body meets the flow schema, so the three issues come from the rules alone: an input
    // that names no node, no load_type_column, and a query without a date placeholder.
    Value body = J(R"({"nome": "f", "load_type": "Temporal", "nodes": {"Connections": [], "Processors": [
        {"internalId": "n1", "kind": "K", "inputs": ["nope"], "options": {"Query": "select 1"}}]}})");
    auto r = kivo::lint::ValidateDoc("", header, body);
    ASSERT_TRUE(r);
    // Fatal, because the lines below index the issues. The flow graph issue comes first, then the
    // two temporal ones, of which the last is the only warning.
    ASSERT_EQ(r->issues.size(), 3u);
    EXPECT_EQ(r->issues[0].path, "/body/nodes/Processors/0/inputs/0");
    EXPECT_EQ(r->issues[1].path, "/body/load_type_column");
    EXPECT_EQ(r->issues[2].severity, Severity::Warning);
    EXPECT_TRUE(r->hasErrors());
    EXPECT_TRUE(r->hasWarnings());

    Value dh = {{"kind", "app-dashboard"}, {"kivo", "v2"}, {"tenantId", 1}, {"id", 2}, {"appId", 3}};
    auto d = kivo::lint::ValidateDoc("", dh, J(R"({"nome": "d", "widgets": [{"type": "Kpi", "x": 0, "y": 0, "info": {}}]})"));
    ASSERT_TRUE(d);
    // The misplaced info is reported twice: first by the schema, at the widget that holds it, then
    // by the widget rule, at the member itself. The rules therefore still run when the schema has
    // already found an error.
    std::vector<Issue> want = {{"/body/widgets/0", "additional properties 'info' not allowed", Severity::Error},
                               {"/body/widgets/0/info", kWidgetInfo, Severity::Error}};
    EXPECT_EQ(d->issues, want);
}

}  // namespace
