// Schema validation of whole documents: the issues (path, message, severity,
// order) that each kind's schema gives for valid and invalid documents.
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "lint/lint.hpp"

namespace {

using kivo::json::Value;
using kivo::lint::Issue;
using kivo::lint::Severity;

// Text that does not parse records a failure and yields a default Value, so the calling test goes
// on and reports what follows from it.
Value J(std::string_view text) {
    auto v = kivo::json::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : Value();
}

// The header shape shared by the kinds in kValidBodies. Tests that need a broken header change the
// returned value, and kinds with another header shape build their own.
Value header(std::string_view kind, std::int64_t id = 7) {
    return Value{{"kind", kind}, {"kivo", "v2"}, {"tenantId", 3}, {"id", id}};
}

// Runs the validation and keeps just the issues. EXPECT is used because ASSERT cannot return from
// a function with a result; a call that fails outright is recorded as a test failure and gives an
// empty list, so an expected empty list cannot hide it.
std::vector<Issue> issuesOf(std::string_view kind, const Value& h, const Value& b) {
    auto r = kivo::lint::ValidateDoc(kind, h, b);
    EXPECT_TRUE(r) << (r ? "" : r.error().text());
    return r ? r->issues : std::vector<Issue>{};
}

}  // namespace

namespace kivo::lint {
// This has to sit in the namespace of Issue for GoogleTest to find it by argument-dependent
// lookup, which is why the unnamed namespace is closed above and opened again below.
void PrintTo(const Issue& i, std::ostream* os) {
    *os << "[" << i.path << "] " << i.message << " (" << severityName(i.severity) << ")";
}
}  // namespace kivo::lint

namespace {

// Shorthand for an expected issue. The severity is fixed to Error, so an issue of the same path
// and text with another severity does not match.
Issue E(std::string path, std::string message) { return Issue{std::move(path), std::move(message), Severity::Error}; }

std::string show(const std::vector<Issue>& issues) {
    std::string out;
    for (const auto& i : issues)
        out += "  [" + i.path + "] " + i.message + " (" + std::string(kivo::lint::severityName(i.severity)) + ")\n";
    return out;
}

// Compares the whole lists, so a missing, extra or reordered issue fails the test. Both lists are
// printed one issue per line because the default vector output is hard to compare by eye.
void expectIssues(const std::vector<Issue>& got, const std::vector<Issue>& want, std::string_view context = "") {
    EXPECT_EQ(got, want) << context << "\ngot:\n" << show(got) << "want:\n" << show(want);
}

// A minimal valid body per kind.
struct KindCase {
    const char* kind;
    const char* body;
};

// These kinds all accept the header made by header(). The kinds app-dashboard and variables are
// left out because their headers differ; the test below builds those by hand. The bodies also hold
// edge values that must pass, such as null for descricao and fractional seconds in a start_when.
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
        expectIssues(issuesOf(c.kind, header(c.kind), J(c.body)), {}, c.kind);
    }
    // An app-dashboard header also carries the appId, and an id of 0 is accepted here.
    Value dash = {{"kind", "app-dashboard"}, {"kivo", "v2"}, {"tenantId", 3}, {"id", 0}, {"appId", 8}};
    expectIssues(issuesOf("app-dashboard", dash, J(R"({"nome": "D", "ordem": 1, "widgets": []})")), {});
    // A variables header has no id at all; adding one is an error, as
    // VariablesHeaderWithIdFailsNot shows.
    Value vars = {{"kind", "variables"}, {"kivo", "v2"}, {"tenantId", 3}};
    expectIssues(issuesOf("variables", vars, J(R"({"items": [{"key": "API_KEY", "is_secret": true, "value": "x"}]})")), {});
}

TEST(LintValidate, SupportedKindsCoverEveryValidCase) {
    auto kinds = kivo::lint::supportedKinds();
    // The list is compared in full and in alphabetical order. A new kind must be added here, and
    // also to the valid documents above, since nothing links the two.
    EXPECT_EQ(kinds, (std::vector<std::string>{"agent", "app", "app-dashboard", "bi-desk", "credential", "deck",
                                               "desk", "dw-desk", "flow", "presentation", "schedule", "table",
                                               "variables"}));
}

TEST(LintValidate, MissingKindGivesOneIssueAndEmptyKind) {
    // An absent kind, an empty one and one that is not a string are treated alike. The result is a
    // successful call with one issue, unlike an unknown kind, which makes the call itself fail.
    for (const Value& h : {Value::object(), Value{{"kind", ""}}, Value{{"kind", 5}}}) {
        auto r = kivo::lint::ValidateDoc("", h, Value::object());
        ASSERT_TRUE(r);
        EXPECT_EQ(r->kind, "");
        expectIssues(r->issues, {E("/header/kind", "header.kind is required")});
    }
    // A header that is not a mapping is normalised to an empty one first.
    auto r = kivo::lint::ValidateDoc("", kivo::lint::normalizeSection(Value::array({1})), Value::object());
    ASSERT_TRUE(r);
    expectIssues(r->issues, {E("/header/kind", "header.kind is required")});
}

TEST(LintValidate, UnknownKindIsAnError) {
    auto r = kivo::lint::ValidateDoc("", Value{{"kind", "foo"}}, Value::object());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "lint: no schema for kind \"foo\"");
    // An explicit kind must be one of the known names. Names that look like a path or a shared
    // schema are refused too, so a kind cannot be used to reach another schema.
    for (const char* k : {"shared", "../flow", "schemas/flow"}) {
        auto s = kivo::lint::ValidateDoc(k, Value::object(), Value::object());
        EXPECT_FALSE(s) << k;
    }
}

// An empty kind argument means that the header decides, and the kind found there is returned in
// the result.
TEST(LintValidate, KindTakenFromHeaderWhenNotGiven) {
    auto r = kivo::lint::ValidateDoc("", header("desk"), J(R"({"nome": "x"})"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind, "desk");
    EXPECT_TRUE(r->issues.empty()) << show(r->issues);
}

// The argument selects the schema even when the header names another supported kind. The
// disagreement then shows up as an ordinary issue, because the desk schema fixes header.kind to
// 'desk'.
TEST(LintValidate, GivenKindWinsAndConstReportsTheMismatch) {
    auto r = kivo::lint::ValidateDoc("desk", header("bi-desk"), J(R"({"nome": "x"})"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind, "desk");
    expectIssues(r->issues, {E("/header/kind", "value must be 'desk'")});
}

// Five faults in one header must all be reported in one pass: wrong version, tenantId below 1, an
// extra key, no id, and the kind of another schema. The kind mismatch comes last, after the rules
// on the other header keys.
TEST(LintValidate, HeaderRules) {
    Value h = header("flow");
    h["name"] = "x";
    h.erase("id");
    h["kivo"] = "v1";
    h["tenantId"] = 0;
    expectIssues(issuesOf("desk", h, J(R"({"nome": "n"})")),
                  {E("/header/kivo", "value must be 'v2'"), E("/header/tenantId", "minimum: got 0, want 1"),
                   E("/header", "additional properties 'name' not allowed"), E("/header", "missing property 'id'"),
                   E("/header/kind", "value must be 'desk'")});
}

// The rest of the header is valid here, so the extra key alone must give exactly one issue.
TEST(LintValidate, ExtraHeaderKeyIsNotAllowed) {
    Value h = header("desk");
    h["name"] = "x";
    expectIssues(issuesOf("desk", h, J(R"({"nome": "n"})")), {E("/header", "additional properties 'name' not allowed")});
}

TEST(LintValidate, FlowBodyWithoutNome) {
    Value b = J(R"({"load_type": "Total", "nodes": {"Connections": [], "Processors": []}})");
    // Absent properties of one object are gathered into a single issue at the object's path. One
    // name gives "missing property"; the empty body below lacks three and gives "missing
    // properties" with the names in one list.
    expectIssues(issuesOf("flow", header("flow"), b), {E("/body", "missing property 'nome'")});
    expectIssues(issuesOf("flow", header("flow"), Value::object()),
                  {E("/body", "missing properties 'nome', 'load_type', 'nodes'")});
}

TEST(LintValidate, VariablesHeaderWithIdFailsNot) {
    Value h = {{"kind", "variables"}, {"kivo", "v2"}, {"tenantId", 3}, {"id", 1}};
    // The id is refused through a 'not' rule, so the issue points at the header as a whole and
    // does not name the key.
    expectIssues(issuesOf("variables", h, J(R"({"items": []})")), {E("/header", "'not' failed")});
    Value bad = {{"kind", "variables"}, {"kivo", "v2"}, {"tenantId", 3}};
    // The issue for is_secret is expected before the one for key, although the document writes key
    // first. The number in criado_em gives no issue, so the list has two entries.
    expectIssues(issuesOf("variables", bad, J(R"({"items": [{"key": "lower", "is_secret": "no"}], "criado_em": 5})")),
                  {E("/body/items/0/is_secret", "got string, want boolean"),
                   E("/body/items/0/key", "'lower' does not match pattern '^[A-Z_][A-Z0-9_]*$'")});
}

TEST(LintValidate, LoadContextBranches) {
    // Builds a schedule that is valid apart from the context under test. With no triggers and one
    // flow, every issue comes from that single string.
    auto sched = [](const char* ctx) {
        Value b = J(R"({"nome": "s", "ativo": true, "timezone": "UTC", "triggers": []})");
        b["flows"] = Value::array({Value{{"flow_etl_id", 1}, {"context", ctx}}});
        return b;
    };
    const char* path = "/body/flows/0/context";
    // The context has to fit one of four alternatives: a fixed word, or a Days/Future, Month or
    // Year pattern. When none fits, the failure of each is reported, so one bad string gives four
    // issues at the same path.
    expectIssues(issuesOf("schedule", header("schedule"), sched("Foo")),
                  {E(path, "value must be one of 'Total', 'Incremental', 'Temporal', 'TemporalFuture', 'KeySweep'"),
                   E(path, "'Foo' does not match pattern '^Temporal:(?:Days|Future):[0-9]+$'"),
                   E(path, "'Foo' does not match pattern '^Temporal:Month:(?:0?[1-9]|1[0-2])-[0-9]{4}$'"),
                   E(path, "'Foo' does not match pattern '^Temporal:Year:(?:[0-9]{4}|Current)$'")});
    // Values at the edges of the patterns: a month may be written without its leading zero, 12 is
    // the highest month, and a year is four digits or the word Current.
    for (const char* ok : {"Temporal:Days:7", "KeySweep", "Temporal:Future:3", "Temporal:Month:2-2024",
                           "Temporal:Month:12-2024", "Temporal:Year:Current", "Temporal:Year:2023"})
        expectIssues(issuesOf("schedule", header("schedule"), sched(ok)), {}, ok);
    // Each value misses narrowly: month 13 is out of range, "temporal" has the wrong case, Days
    // has no number, and the year has two digits. The count of four shows that no alternative
    // accepted it.
    for (const char* bad : {"Temporal:Month:13-2024", "temporal", "Temporal:Days:", "Temporal:Year:23"})
        EXPECT_EQ(issuesOf("schedule", header("schedule"), sched(bad)).size(), 4u) << bad;
}

TEST(LintValidate, CloudTableForbidsKeys) {
    // The forbidden keys are refused for being present, whatever they hold: the empty key_columns
    // list and the null partition_column fail just like the filled key_type.
    Value b = J(R"({"nome": "t", "table_type": "cloud", "columns": {}, "key_type": "unique", "key_columns": [], "partition_column": null})");
    expectIssues(issuesOf("table", header("table"), b),
                  {E("/body/key_columns", "false schema"), E("/body/key_type", "false schema"),
                   E("/body/partition_column", "false schema")});
    b.erase("key_columns");
    b.erase("partition_column");
    // key_type is kept on purpose: the same key that a cloud table refuses is accepted for a file
    // table.
    b["table_type"] = "file";
    expectIssues(issuesOf("table", header("table"), b), {});
}

TEST(LintValidate, TriggerMatchesExactlyOneShape) {
    // A failed oneOf reports the leaves of every shape, in shape order.
    const std::string t = "/body/triggers/0";
    // The message shows the pattern with its backslashes doubled, and the C++ literal doubles them
    // once more, hence four in the source for each one in the pattern.
    const std::string notIso = "'25:00' does not match pattern '^\\\\d{4}-\\\\d{2}-\\\\d{2}T\\\\d{2}:\\\\d{2}:\\\\d{2}(?:\\\\.\\\\d+)?Z$'";
    const std::string notTime = "'25:00' does not match pattern '^([01]?[0-9]|2[0-3]):[0-5][0-9]$'";
    // The type fits the weekly shape, but the period is one above its maximum and "25:00" is
    // neither a time nor a timestamp. No shape matches, so all five report: three issues for
    // Hour/Minute, two each for Day, Month and Week, and three for CDC. The weekly shape gives no
    // type issue, which helps to tell its entries apart.
    Value b = J(R"({"nome": "s", "ativo": true, "timezone": "UTC", "flows": [],
                    "triggers": [{"type": "Week", "period": 7, "start_when": "25:00"}]})");
    expectIssues(issuesOf("schedule", header("schedule"), b),
                  {E(t, "missing properties 'start_time', 'end_time'"), E(t + "/start_when", notIso),
                   E(t + "/type", "value must be one of 'Hour', 'Minute'"),
                   E(t + "/start_when", notTime), E(t + "/type", "value must be 'Day'"),
                   E(t + "/start_when", notTime), E(t + "/type", "value must be 'Month'"),
                   E(t + "/period", "maximum: got 7, want 6"), E(t + "/start_when", notTime),
                   E(t, "missing property 'config'"), E(t + "/start_when", notIso), E(t + "/type", "value must be 'CDC'")});
    // With the period at its maximum of 6 and the latest valid time, the weekly shape matches. The
    // others still fail on the type, so exactly one fits and their issues are dropped.
    b["triggers"][0]["period"] = 6;
    b["triggers"][0]["start_when"] = "23:59";
    expectIssues(issuesOf("schedule", header("schedule"), b), {});
}

}  // namespace
