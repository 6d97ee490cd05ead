// Schema validation of whole documents: the issues (path, message, severity,
// order) that each kind's schema gives for valid and invalid documents.
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "lint/lint.hpp"
#include "support/lint_test_util.hpp"

namespace {

using kivo::json::Value;
using kivo::lint::Issue;
using kivo::lint::Severity;

using lint_test::J;

// The default header satisfies the kinds that need exactly kind, kivo, tenantId and id. The
// app-dashboard and variables kinds need a different set, so their tests build the header by hand.
Value header(std::string_view kind, std::int64_t id = 7) {
    return Value{{"kind", kind}, {"kivo", "v2"}, {"tenantId", 3}, {"id", id}};
}

// Returns an empty list when validation itself fails. A caller that expects no issues still cannot
// pass by accident, since the EXPECT_TRUE has already marked the test as failed and printed the
// error.
std::vector<Issue> issuesOf(std::string_view kind, const Value& h, const Value& b) {
    auto r = kivo::lint::ValidateDoc(kind, h, b);
    EXPECT_TRUE(r) << (r ? "" : r.error().text());
    return r ? r->issues : std::vector<Issue>{};
}

// Shorthand for an expected issue of severity Error; a warning in the result would therefore not
// compare equal.
Issue E(std::string path, std::string message) { return Issue{std::move(path), std::move(message), Severity::Error}; }

// Prints one indented line per issue, so the got and want lists in a failure message can be
// compared by eye.
std::string show(const std::vector<Issue>& issues) {
    std::string out;
    for (const auto& i : issues)
        out += "  [" + i.path + "] " + i.message + " (" + std::string(kivo::lint::severityName(i.severity)) + ")\n";
    return out;
}

// The vectors are compared element by element, so the order of the issues is part of the
// expectation, as are path, message and severity.
void expectIssues(const std::vector<Issue>& got, const std::vector<Issue>& want, std::string_view context = "") {
    EXPECT_EQ(got, want) << context << "\ngot:\n" << show(got) << "want:\n" << show(want);
}

// A minimal valid body per kind.
struct KindCase {
    // Used twice by the test: to choose the schema and to fill header.kind, which the schema
    // checks as well.
    const char* kind;
    const char* body;
};

// The kinds app-dashboard and variables are left out because header() does not fit them. The
// bodies also exercise optional and nullable parts, such as a null mask in a table column, and the
// schedule has one trigger in the time-of-day form, one in the interval form and one CDC trigger.
const KindCase kValidBodies[] = {
    {"agent", R"({"nome": "a1", "config": {"max_parallel_flows": 2, "log_level": "info", "extra": [1, {"x": null}]}})"},
    {"app", R"({"nome": "Vendas", "config": {"tables": {"t1": {"tableId": 4, "tipo": null}}},
               "facts": [{"nome": "Receita", "primaryColumn": "12:valor", "meta": 1000, "dateColumnId": 5}],
               "relationships": [{"from_table_id": 1, "to_table_id": 2, "from_column": "a", "to_column": "b"}],
               "dashboards": [{"body": {"nome": "D1", "widgets": [{"type": "Kpi", "x": 0, "y": 0}]}}]})"},
    {"bi-desk", R"({"nome": "Comercial", "type": "bi"})"},
    {"credential", R"({"nome": "pg", "type": "postgresql", "config": {"port": 5432, "host": "db", "sslmode": "require"}})"},
    {"deck", R"({"nome": "Deck", "slides": [{"id": "s1", "elements": [{"type": "talix-widget", "appId": 3, "widgetGuid": "g"}, {"type": "text"}]}]})"},
    {"desk", R"({"nome": "Old desk", "descricao": null})"},
    {"dw-desk", R"({"nome": "Staging", "type": "dw"})"},
    {"flow", R"({"nome": "Daily", "load_type": "Total", "nodes": {"Connections": [], "Processors": [
               {"internalId": "n1", "kind": "ExtractPostgreSQL", "complete_id": "ExtractPostgreSQL|n1"},
               {"internalId": "n2", "kind": "InsertDatawarehouse", "inputs": ["ExtractPostgreSQL|n1"]}]},
               "criado_em": "2024-01-02T03:04:05Z", "criado_por": 12})"},
    {"presentation", R"({"nome": "TV", "items": [{"type": "deck", "order": 0, "duration": 30, "deckId": 9},
               {"type": "dashboard", "order": 1, "duration": 30, "dashboardId": 4}]})"},
    {"schedule", R"({"nome": "Nightly", "ativo": true, "timezone": "America/Sao_Paulo",
               "flows": [{"flow_etl_id": 5, "context": "Temporal:Days:7"}],
               "triggers": [{"type": "Day", "start_when": "8:30"},
                            {"type": "Hour", "period": 2, "start_when": "2024-01-01T00:00:00Z", "start_time": "08:00", "end_time": "18:00"},
                            {"type": "CDC", "period": 60, "start_when": "2024-01-01T00:00:00.5Z",
                             "config": {"kind": "query-scalar", "credential": "pg", "sql": "select max(id) from t"}}]})"},
    {"table", R"({"nome": "vendas", "table_type": "table", "key_type": "unique", "key_columns": ["id"],
               "columns": {"id": {"label": "Id", "mask": null}},
               "expressions": [{"column_name": "total", "label": "Total", "column_type": "expression", "data_type": "Number", "display_order": 0}]})"},
};

TEST(LintValidate, ValidDocumentOfEveryKindHasNoIssues) {
    for (const auto& c : kValidBodies) {
        // The kind is passed as context, so a failure in the loop names the entry that caused it.
        expectIssues(issuesOf(c.kind, header(c.kind), J(c.body)), {}, c.kind);
    }
    // This header carries an appId besides the usual keys, and its id is 0, the lowest value
    // accepted for a dashboard.
    Value dash = {{"kind", "app-dashboard"}, {"kivo", "v2"}, {"tenantId", 3}, {"id", 0}, {"appId", 8}};
    expectIssues(issuesOf("app-dashboard", dash, J(R"({"nome": "D", "ordem": 1, "widgets": []})")), {});
    // A variables document has no id at all; VariablesHeaderWithIdFailsNot shows that adding one
    // is an issue.
    Value vars = {{"kind", "variables"}, {"kivo", "v2"}, {"tenantId", 3}};
    expectIssues(issuesOf("variables", vars, J(R"({"items": [{"key": "API_KEY", "is_secret": true, "value": "x"}]})")), {});
}

// Comparing the whole list makes a new or removed kind fail here, as a reminder to add or drop its
// valid and invalid cases. The names are in sorted order, which supportedKinds() keeps.
TEST(LintValidate, SupportedKindsCoverEveryValidCase) {
    auto kinds = kivo::lint::supportedKinds();
    EXPECT_EQ(kinds, (std::vector<std::string>{"agent", "app", "app-dashboard", "bi-desk", "credential", "deck",
                                               "desk", "dw-desk", "flow", "presentation", "schedule", "table",
                                               "variables"}));
}

// Without a kind there is no schema to choose, so validation stops at one issue and says nothing
// about the other missing header keys. The call still succeeds: a missing kind is a finding about
// the document, not a failure of the linter.
TEST(LintValidate, MissingKindGivesOneIssueAndEmptyKind) {
    // The key is absent, empty, or not a string; all three count as missing.
    for (const Value& h : {Value::object(), Value{{"kind", ""}}, Value{{"kind", 5}}}) {
        auto r = kivo::lint::ValidateDoc("", h, Value::object());
        ASSERT_TRUE(r);
        EXPECT_EQ(r->kind, "");
        expectIssues(r->issues, {E("/header/kind", "header.kind is required")});
    }
    // A header that is not a mapping is normalised to an empty one first.
    auto r = kivo::lint::ValidateDoc("", kivo::lint::normalizeSection(Value::array({1})), Value::object());
    // The array [1] has become an empty object, so the outcome equals that of an absent kind.
    ASSERT_TRUE(r);
    expectIssues(r->issues, {E("/header/kind", "header.kind is required")});
}

// A kind that is present but unknown makes the call itself fail, unlike a missing kind, which is
// reported as an issue in a successful result.
TEST(LintValidate, UnknownKindIsAnError) {
    auto r = kivo::lint::ValidateDoc("", Value{{"kind", "foo"}}, Value::object());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "lint: no schema for kind \"foo\"");
    // A kind must equal a supported name. "shared" does have an embedded schema but is not a kind,
    // and names that look like paths to a real schema are refused too.
    for (const char* k : {"shared", "../flow", "schemas/flow"}) {
        auto s = kivo::lint::ValidateDoc(k, Value::object(), Value::object());
        EXPECT_FALSE(s) << k;
    }
}

// An empty kind argument means that header.kind decides, and the result reports the kind that was
// used.
TEST(LintValidate, KindTakenFromHeaderWhenNotGiven) {
    auto r = kivo::lint::ValidateDoc("", header("desk"), J(R"({"nome": "x"})"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind, "desk");
    EXPECT_TRUE(r->issues.empty()) << show(r->issues);
}

// The argument selects the schema even when the header disagrees. The body is then checked as a
// desk, and the only trace of the disagreement is the fixed value that the desk schema demands for
// header.kind.
TEST(LintValidate, GivenKindWinsAndConstReportsTheMismatch) {
    auto r = kivo::lint::ValidateDoc("desk", header("bi-desk"), J(R"({"nome": "x"})"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind, "desk");
    expectIssues(r->issues, {E("/header/kind", "value must be 'desk'")});
}

// Five faults in one header fix the order of the issues: wrong values of kivo and tenantId first,
// then the extra key and the missing key of the header as a whole, and the kind mismatch last.
TEST(LintValidate, HeaderRules) {
    // The header says "flow" but is validated as a desk below, which supplies the fifth fault
    // without another edit.
    Value h = header("flow");
    h["name"] = "x";
    h.erase("id");
    h["kivo"] = "v1";
    // Zero is the first value below the allowed range, as tenant ids start at 1.
    h["tenantId"] = 0;
    expectIssues(issuesOf("desk", h, J(R"({"nome": "n"})")),
                  {E("/header/kivo", "value must be 'v2'"), E("/header/tenantId", "minimum: got 0, want 1"),
                   E("/header", "additional properties 'name' not allowed"), E("/header", "missing property 'id'"),
                   E("/header/kind", "value must be 'desk'")});
}

// Isolates the extra key from HeaderRules: an otherwise valid header gives exactly one issue,
// placed at the header and naming the key in the message rather than in the path.
TEST(LintValidate, ExtraHeaderKeyIsNotAllowed) {
    Value h = header("desk");
    h["name"] = "x";
    expectIssues(issuesOf("desk", h, J(R"({"nome": "n"})")), {E("/header", "additional properties 'name' not allowed")});
}

// Missing properties of one object are gathered into a single issue. One missing name gives
// "missing property", while several give "missing properties" with the names in the order in which
// the schema requires them.
TEST(LintValidate, FlowBodyWithoutNome) {
    Value b = J(R"({"load_type": "Total", "nodes": {"Connections": [], "Processors": []}})");
    expectIssues(issuesOf("flow", header("flow"), b), {E("/body", "missing property 'nome'")});
    expectIssues(issuesOf("flow", header("flow"), Value::object()),
                  {E("/body", "missing properties 'nome', 'load_type', 'nodes'")});
}

// The variables schema forbids an id through "not". Such a failure has no inner detail to report,
// so the message does not name the key and the path stops at the header.
TEST(LintValidate, VariablesHeaderWithIdFailsNot) {
    Value h = {{"kind", "variables"}, {"kivo", "v2"}, {"tenantId", 3}, {"id", 1}};
    expectIssues(issuesOf("variables", h, J(R"({"items": []})")), {E("/header", "'not' failed")});
    // The header is valid this time; the faults are in the body. The two issues come in key order,
    // is_secret before key, although the item lists them the other way round. The numeric
    // criado_em gives no issue.
    Value bad = {{"kind", "variables"}, {"kivo", "v2"}, {"tenantId", 3}};
    expectIssues(issuesOf("variables", bad, J(R"({"items": [{"key": "lower", "is_secret": "no"}], "criado_em": 5})")),
                  {E("/body/items/0/is_secret", "got string, want boolean"),
                   E("/body/items/0/key", "'lower' does not match pattern '^[A-Z_][A-Z0-9_]*$'")});
}

// A load context is either one of five fixed words or text that fits one of three patterns. When
// no alternative fits, each one reports its own failure, so a bad context always costs four
// issues.
TEST(LintValidate, LoadContextBranches) {
    // Builds a schedule that is valid apart from the context under test, so any issue must come
    // from that one value.
    auto sched = [](const char* ctx) {
        Value b = J(R"({"nome": "s", "ativo": true, "timezone": "UTC", "triggers": []})");
        b["flows"] = Value::array({Value{{"flow_etl_id", 1}, {"context", ctx}}});
        return b;
    };
    const char* path = "/body/flows/0/context";
    // "Foo" fails the word list and all three patterns, and the issues follow that order.
    expectIssues(issuesOf("schedule", header("schedule"), sched("Foo")),
                  {E(path, "value must be one of 'Total', 'Incremental', 'Temporal', 'TemporalFuture', 'KeySweep'"),
                   E(path, "'Foo' does not match pattern '^Temporal:(?:Days|Future):[0-9]+$'"),
                   E(path, "'Foo' does not match pattern '^Temporal:Month:(?:0?[1-9]|1[0-2])-[0-9]{4}$'"),
                   E(path, "'Foo' does not match pattern '^Temporal:Year:(?:[0-9]{4}|Current)$'")});
    // The samples cover the patterns' alternatives: "2-2024" takes the month branch 0?[1-9],
    // "12-2024" takes 1[0-2], and the year may be four digits or the word Current.
    for (const char* ok : {"Temporal:Days:7", "KeySweep", "Temporal:Future:3", "Temporal:Month:2-2024",
                           "Temporal:Month:12-2024", "Temporal:Year:Current", "Temporal:Year:2023"})
        expectIssues(issuesOf("schedule", header("schedule"), sched(ok)), {}, ok);
    // Each value misses narrowly: month 13 is out of range, "temporal" has the wrong case,
    // "Temporal:Days:" lacks its digits, and year 23 has two digits instead of four. The count of
    // 4 shows that no alternative accepted it.
    for (const char* bad : {"Temporal:Month:13-2024", "temporal", "Temporal:Days:", "Temporal:Year:23"})
        EXPECT_EQ(issuesOf("schedule", header("schedule"), sched(bad)).size(), 4u) << bad;
}

// For a cloud table the mere presence of a key setting is an issue. The empty key_columns and the
// null partition_column are reported just like the filled key_type.
TEST(LintValidate, CloudTableForbidsKeys) {
    Value b = J(R"({"nome": "t", "table_type": "cloud", "columns": {}, "key_type": "unique", "key_columns": [], "partition_column": null})");
    expectIssues(issuesOf("table", header("table"), b),
                  {E("/body/key_columns", "false schema"), E("/body/key_type", "false schema"),
                   E("/body/partition_column", "false schema")});
    // With these two removed and the type changed to "file", the key_type that stays behind is
    // accepted, so the ban depends on the table being of type cloud.
    b.erase("key_columns");
    b.erase("partition_column");
    b["table_type"] = "file";
    expectIssues(issuesOf("table", header("table"), b), {});
}

TEST(LintValidate, TriggerMatchesExactlyOneShape) {
    // A failed oneOf reports the leaves of every shape, in shape order.
    const std::string t = "/body/triggers/0";
    // Messages show a backslash doubled, so \d in the pattern appears as two backslashes and a d,
    // and each of those backslashes is escaped once more in this literal.
    const std::string notIso = "'25:00' does not match pattern '^\\\\d{4}-\\\\d{2}-\\\\d{2}T\\\\d{2}:\\\\d{2}:\\\\d{2}(?:\\\\.\\\\d+)?Z$'";
    const std::string notTime = "'25:00' does not match pattern '^([01]?[0-9]|2[0-3]):[0-5][0-9]$'";
    // A Week trigger with two faults: period 7 is one above the limit of 6, and 25:00 is no valid
    // time of day.
    Value b = J(R"({"nome": "s", "ativo": true, "timezone": "UTC", "flows": [],
                    "triggers": [{"type": "Week", "period": 7, "start_when": "25:00"}]})");
    // Twelve leaves from five shapes: three for Hour or Minute, two for Day, two for Month, two
    // for Week and three for CDC. The Week shape accepts the type, so it reports only the period
    // and the time. CDC has no issue about the period, since 7 is above its minimum of 5.
    expectIssues(issuesOf("schedule", header("schedule"), b),
                  {E(t, "missing properties 'start_time', 'end_time'"), E(t + "/start_when", notIso),
                   E(t + "/type", "value must be one of 'Hour', 'Minute'"),
                   E(t + "/start_when", notTime), E(t + "/type", "value must be 'Day'"),
                   E(t + "/start_when", notTime), E(t + "/type", "value must be 'Month'"),
                   E(t + "/period", "maximum: got 7, want 6"), E(t + "/start_when", notTime),
                   E(t, "missing property 'config'"), E(t + "/start_when", notIso), E(t + "/type", "value must be 'CDC'")});
    // Period 6 is the highest value allowed for Week. With a valid time the Week shape now
    // matches, and the others still refuse the type, so exactly one shape fits and nothing is
    // reported.
    b["triggers"][0]["period"] = 6;
    b["triggers"][0]["start_when"] = "23:59";
    expectIssues(issuesOf("schedule", header("schedule"), b), {});
}

}  // namespace

namespace {

// One invalid body with the full list of issues it must give, in order. The header is built from
// the kind and is valid, so all expected paths lie under the body.
struct InvalidCase {
    const char* kind;
    const char* body;
    std::vector<Issue> want;
};

// Each body breaks several rules at once, which checks the messages and also that one fault does
// not hide the next. Only a wrong type ends the checks on a value.
TEST(LintValidate, InvalidDocumentsOfEveryKind) {
    // One character more than the 8192 allowed for the SQL of a CDC trigger; used after the table
    // of cases.
    const std::string longSql(8193, 'x');
    // A value that may take several shapes reports each failed one: farol must be 'auto' or an
    // object with ambar, so {"verde": 1} gives two issues. A list of types gives one message
    // ("want null or string"), but separate alternatives give one each, as for criado_por. A
    // widget's info key is reported twice: as an additional property by the schema, and again at
    // the end of the list with advice on where to move it. A bad property name such as "undefined"
    // does not stop the checks on its value.
    const InvalidCase cases[] = {
        {"agent", R"({"nome": "", "description": 5, "config": {"max_parallel_flows": 0, "log_level": "trace", "timeout_seconds": 1.5}})",
         {E("/body/config/log_level", "value must be one of 'debug', 'info', 'warn', 'error'"),
          E("/body/config/max_parallel_flows", "minimum: got 0, want 1"),
          E("/body/config/timeout_seconds", "got number, want integer"),
          E("/body/description", "got number, want null or string"), E("/body/nome", "minLength: got 0, want 1")}},
        {"app", R"({"nome": "a", "color": "#12", "config": {"tables": {"undefined": {"tipo": "fact"}, "1": {"tableId": 2}},
                    "show_last_loadedat_tables": [0]},
                    "relationships": [{"from_table_id": 1, "to_table_id": 2, "from_column": "a"}]})",
         {E("/body/color", "'#12' does not match pattern '^#(?:[0-9A-Fa-f]{3}|[0-9A-Fa-f]{6}|[0-9A-Fa-f]{8})$'"),
          E("/body/config/show_last_loadedat_tables/0", "minimum: got 0, want 1"),
          E("/body/config/tables/undefined", "missing property 'tableId'"),
          E("/body/config/tables/undefined/tipo", "value must be one of 'dimension', 'n2n', <nil>"),
          E("/body/config/tables", "invalid propertyName 'undefined'"),
          E("/body/relationships/0", "missing properties 'column_left_id', 'column_right_id'"),
          E("/body/relationships/0", "missing property 'to_column'")}},
        {"app", R"({"nome": "a", "config": {}, "facts": [{"nome": "f", "primaryColumn": "12", "meta": 200000000000000,
                    "alternativeColumns": ["X3:v", "bad"], "apresentacao": {"cor": "red", "tamanho": 1},
                    "monitoramento": {"janelaDias": 1096, "farol": {"verde": 1}}}]})",
         {E("/body/facts/0/alternativeColumns/1", "'bad' does not match pattern '^X?\\\\d+(:[A-Za-z0-9_]+)+$'"),
          E("/body/facts/0/apresentacao", "additional properties 'tamanho' not allowed"),
          E("/body/facts/0/meta", "exclusiveMaximum: got 2e+14, want 1e+14"),
          E("/body/facts/0/monitoramento/farol", "value must be 'auto'"),
          E("/body/facts/0/monitoramento/farol", "missing property 'ambar'"),
          E("/body/facts/0/monitoramento/janelaDias", "maximum: got 1096, want 1095"),
          E("/body/facts/0/primaryColumn", "'12' does not match pattern '^X?\\\\d+(:[A-Za-z0-9_]+)+$'"),
          E("/body/facts/0", "missing property 'dateColumnId'")}},
        {"app", R"({"nome": "a", "config": {}, "dashboards": [{"header": {"id": -1, "kind": "dash", "name": "x"},
                    "body": {"widgets": [{"type": "Kpi", "x": 0, "y": 0, "w": 0, "info": "i"}]}, "extra": 1}]})",
         {E("/body/dashboards/0/body", "missing property 'nome'"),
          E("/body/dashboards/0/body/widgets/0/w", "exclusiveMinimum: got 0, want 0"),
          E("/body/dashboards/0/body/widgets/0", "additional properties 'info' not allowed"),
          E("/body/dashboards/0/header/id", "minimum: got -1, want 0"),
          E("/body/dashboards/0/header/kind", "value must be 'app-dashboard'"),
          E("/body/dashboards/0/header", "additional properties 'name' not allowed"),
          E("/body/dashboards/0", "additional properties 'extra' not allowed"),
          E("/body/dashboards/0/body/widgets/0/info",
            "widget.info não existe neste nível; o bloco de descrição (ⓘ) do KPI v2 é chart.info "
            "(chart.info.enabled / chart.info.html); mova para dentro de chart")}},
        {"bi-desk", R"({"nome": "d", "type": "dw", "version": -1})",
         {E("/body/type", "value must be 'bi'"), E("/body/version", "minimum: got -1, want 0")}},
        {"credential", R"({"nome": "c", "type": "mongo", "config": {"port": 70000, "host": 1}})",
         {E("/body/config/host", "got number, want string"), E("/body/config/port", "maximum: got 70000, want 65535"),
          E("/body/type", "value must be one of 'mysql', 'postgresql', 'bigquery', 'http', 'sqlserver', 'oracle', "
                          "'firebird', 'informix', 'odbc', 'iris'")}},
        {"deck", R"({"nome": "d", "slides": [{"id": 1, "elements": [{"type": "talix-widget", "widgetGuid": ""}, "x"]}]})",
         {E("/body/slides/0/elements/0", "missing property 'appId'"),
          E("/body/slides/0/elements/0/widgetGuid", "minLength: got 0, want 1"),
          E("/body/slides/0/elements/1", "got string, want object"), E("/body/slides/0/id", "got number, want string")}},
        {"dw-desk", R"({"nome": "d", "type": "bi", "descricao": []})",
         {E("/body/descricao", "got array, want null or string"), E("/body/type", "value must be 'dw'")}},
        {"flow", R"({"nome": "f", "load_type": "Daily", "nodes": {"Processors": [{"internalId": "", "x": "1"}]},
                    "key_sweep": {"sql": "", "credentialId": 0, "extra": true}, "criado_por": 1.5})",
         {E("/body/criado_por", "got number, want integer"), E("/body/criado_por", "got number, want string"),
          E("/body/criado_por", "got number, want null"),
          E("/body/key_sweep/credentialId", "minimum: got 0, want 1"), E("/body/key_sweep/sql", "minLength: got 0, want 1"),
          E("/body/key_sweep", "additional properties 'extra' not allowed"),
          E("/body/load_type", "value must be one of 'Total', 'Incremental', 'Temporal'"),
          E("/body/nodes", "missing property 'Connections'"), E("/body/nodes/Processors/0", "missing property 'kind'"),
          E("/body/nodes/Processors/0/internalId", "minLength: got 0, want 1"),
          E("/body/nodes/Processors/0/x", "got string, want number")}},
        {"presentation", R"({"nome": "p", "mode": "auto", "items": [{"type": "deck", "order": 0, "duration": 5},
                    {"type": "dashboard", "order": -1, "duration": 5, "dashboardId": null}]})",
         {E("/body/items/0", "missing property 'deckId'"), E("/body/items/1/order", "minimum: got -1, want 0"),
          E("/body/items/1/dashboardId", "got null, want integer"), E("/body/mode", "value must be one of 'automatic', 'manual'")}},
        {"schedule", R"({"nome": "s", "ativo": "yes", "timezone": "", "flows": [{"flow_etl_id": 1}], "triggers": []})",
         {E("/body/ativo", "got string, want boolean"), E("/body/flows/0", "missing property 'context'"),
          E("/body/timezone", "minLength: got 0, want 1")}},
        {"table", R"({"nome": "t", "table_type": "view", "columns": {"1": {"label": 2}},
                    "expressions": [{"label": "x", "column_type": "column", "data_type": "Text", "display_order": -1}]})",
         {E("/body/columns/1/label", "got number, want string"),
          E("/body/expressions/0", "missing property 'column_name'"),
          E("/body/expressions/0/data_type", "value must be one of 'Number', 'String', 'Date', 'Boolean', 'DateTime', 'Time', 'Json'"),
          E("/body/expressions/0/display_order", "minimum: got -1, want 0"),
          E("/body/table_type", "value must be one of 'table', 'file', 'cloud'")}},
    };
    // The body serves as context, because several cases share the kind "app" and the kind alone
    // would not tell which one failed.
    for (const auto& c : cases) expectIssues(issuesOf(c.kind, header(c.kind), J(c.body)), c.want, c.body);

    // Period 4 is one below the CDC minimum of 5; apart from that and the long SQL set below, the
    // trigger fits the CDC shape.
    Value b = J(R"({"nome": "s", "ativo": true, "timezone": "UTC", "flows": [], "triggers": [{"type": "CDC", "period": 4,
                   "start_when": "2024-01-01T00:00:00Z", "config": {"kind": "query-scalar", "credential": "c"}}]})");
    b["triggers"][0]["config"]["sql"] = longSql;
    auto got = issuesOf("schedule", header("schedule"), b);
    // Stops here on an empty list, which would mean that neither fault was noticed.
    ASSERT_FALSE(got.empty());
    // The list also holds the failures of the other trigger shapes, so the test searches for the
    // two issues of interest instead of comparing everything. The search needs path, message and
    // severity to match exactly.
    EXPECT_NE(std::find(got.begin(), got.end(), E("/body/triggers/0/config/sql", "maxLength: got 8193, want 8192")), got.end())
        << show(got);
    EXPECT_NE(std::find(got.begin(), got.end(), E("/body/triggers/0/period", "minimum: got 4, want 5")), got.end());
}

// String limits count characters and not UTF-8 bytes. If bytes were counted, this text would be
// twice the limit and the CDC shape would fail.
TEST(LintValidate, LengthsCountCharacters) {
    // The period of 5 and the SQL length set below both sit exactly on their limits, so this also
    // shows that the limits are inclusive.
    Value b = J(R"({"nome": "s", "ativo": true, "timezone": "UTC", "flows": [], "triggers": [{"type": "CDC", "period": 5,
                   "start_when": "2024-01-01T00:00:00Z", "config": {"kind": "query-scalar", "credential": "c"}}]})");
    std::string sql;
    for (int i = 0; i < 8192; ++i) sql += "ç";  // 8192 characters, 16384 bytes
    b["triggers"][0]["config"]["sql"] = sql;
    expectIssues(issuesOf("schedule", header("schedule"), b), {});
}

}  // namespace

namespace {

// Runs the same validation from raw YAML, where the header and the body are two documents
// separated by a "---" line. It covers what the parsing step adds: the split, the conversion of
// keys and scalars, and the reporting of a file that cannot be split.
TEST(LintValidateBytes, YamlFiles) {
    auto ok = kivo::lint::Validate("", "kind: desk\nkivo: v2\ntenantId: 3\nid: 4\n---\nnome: Desk\n");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->kind, "desk");
    expectIssues(ok->issues, {});

    // A numeric YAML key is validated as the string key "1".
    auto numeric = kivo::lint::Validate(
        "table", "kind: table\nkivo: v2\ntenantId: 3\nid: 4\n---\nnome: t\ntable_type: table\ncolumns:\n  1:\n    label: 5\n");
    // The path holds "1" as a plain key. The number 5 stays a number, so only the label is at
    // fault and not the key.
    ASSERT_TRUE(numeric);
    expectIssues(numeric->issues, {E("/body/columns/1/label", "got number, want string")});

    // The header lacks tenantId and id as well, yet only the kind is reported, because no schema
    // can be applied without it.
    auto noKind = kivo::lint::Validate("", "kivo: v2\n---\nnome: x\n");
    ASSERT_TRUE(noKind);
    EXPECT_EQ(noKind->kind, "");
    expectIssues(noKind->issues, {E("/header/kind", "header.kind is required")});

    // A file without a body is a finding and not a failed call. The issue sits at "/" because it
    // concerns the whole file, and the result keeps the kind that the caller gave.
    auto broken = kivo::lint::Validate("flow", "kind: flow\n");
    ASSERT_TRUE(broken);
    EXPECT_EQ(broken->kind, "flow");
    expectIssues(broken->issues, {E("/", "dualdoc: missing body document (expected `---` separator after header)")});

    // The file splits correctly, so the unknown kind is what makes the call fail, with the same
    // text as ValidateDoc gives.
    auto unknown = kivo::lint::Validate("", "kind: foo\n---\na: 1\n");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().text(), "lint: no schema for kind \"foo\"");

    // YAML timestamps are read as text, so audit times validate as strings.
    auto audit = kivo::lint::Validate("", "kind: desk\nkivo: v2\ntenantId: 3\nid: 4\n---\nnome: D\ncriado_em: 2024-01-02T03:04:05Z\n");
    // An empty issue list also shows that desk accepts criado_em, which is not among the keys of
    // the other desk documents here.
    ASSERT_TRUE(audit);
    expectIssues(audit->issues, {});
}

}  // namespace
