#include <gtest/gtest.h>

#include "cli/kvtable.hpp"
#include "cli/varlist.hpp"
#include "commands/inspect/inspect.hpp"

using namespace kivo::cli;
using kivo::json::Value;

TEST(Columns, SplitColumnKey) {
    struct Case { const char* key; const char* name; const char* type; } cases[] = {
        {"VALOR (Decimal)", "VALOR", "Decimal"},
        {"LOJA", "LOJA", ""},
        {"A (B) (Int64)", "A (B)", "Int64"},
        {"X (open", "X (open", ""},
        {"(T)", "(T)", ""},
    };
    for (const auto& c : cases) {
        auto [name, type] = splitColumnKey(c.key);
        EXPECT_EQ(name, c.name) << c.key;
        EXPECT_EQ(type, c.type) << c.key;
    }
}

TEST(Info, PickJSONPath) {
    Value v = *kivo::json::parse(R"({"body": {"instances": [{"ip": "10.0.0.5"}, {"ip": "b"}], "n": 3}})");
    EXPECT_EQ(*pickJSONPath(v, "body.instances.0.ip"), "10.0.0.5");
    EXPECT_EQ(*pickJSONPath(v, "body.instances.1x.ip"), "b");  // leading digits are enough
    EXPECT_EQ(pickJSONPath(v, ""), &v);
    for (const char* missing : {"body.nope", "body.instances.2", "body.instances.-1", "body.instances.x",
                                "body.n.deeper"}) {
        EXPECT_EQ(pickJSONPath(v, missing), nullptr) << missing;
    }
}

TEST(Info, EnrichAppQualifiedNames) {
    Value payload = *kivo::json::parse(R"({"data": {"tables": [
        {"nome": "fato", "columns": [{"id": 5, "column_name": "VALOR \"x\""}, {"column_name": ""}]},
        {"name": "dim", "columns": [{"id": 0, "column_name": "ID"}]}],
      "expressions": [{"id": 9, "label": "Ticket"}, {"label": ""}]}})");
    enrichAppQualifiedNames(payload);
    const Value& body = payload["data"];
    EXPECT_EQ(body["tables"][0]["columns"][0]["qualifiedName"], "[fato].\"VALOR \\\"x\\\"\"");
    EXPECT_EQ(body["tables"][0]["columns"][0]["dataSource"], "5:<AGG>");
    EXPECT_FALSE(body["tables"][0]["columns"][1].contains("qualifiedName"));
    EXPECT_EQ(body["tables"][1]["columns"][0]["qualifiedName"], "[dim].\"ID\"");
    EXPECT_FALSE(body["tables"][1]["columns"][0].contains("dataSource"));
    EXPECT_EQ(body["expressions"][0]["qualifiedName"], "[\"Ticket\"]");
    EXPECT_EQ(body["expressions"][0]["dataSource"], "X9:EXPR");
    EXPECT_FALSE(body["expressions"][1].contains("qualifiedName"));
}

TEST(Info, RenderAppFullWithoutSections) {
    Value body = *kivo::json::parse(R"({"nome": "P", "descricao": "", "deskId": 7, "cloned_from": 12})");
    EXPECT_EQ(renderAppFull(body),
              "  nome         P\n"
              "  deskId       7\n"
              "  cloned_from  12 (this app is a clone of app 12)\n"
              "\n  tables (0):\n");
}

TEST(Variables, ListCell) {
    EXPECT_EQ(variableListCell("a\nb"), "a\\nb");
    std::string longValue(81, 'x');
    EXPECT_EQ(variableListCell(longValue), std::string(77, 'x') + "...");
    EXPECT_EQ(variableListCell(std::string(80, 'y')), std::string(80, 'y'));
}
