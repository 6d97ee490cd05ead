// Cross-reference checks of flows and schedules against a real workspace.
#include <gtest/gtest.h>

#include <limits>

#include "commands/lint/lint_crossref.hpp"
#include "support/lint_test_util.hpp"
#include "support/lint_test_workspace.hpp"

namespace {

using kivo::cli::lintCrossRef;
using kivo::json::Value;
using kivo::lint::Issue;
using kivo::lint::Severity;
using lint_test::J;
using lint_test::LintRun;
using lint_test::TempWorkspace;

// Arguments left at null or zero drop their key: with loadType null there is no load_type, which
// the checks read as Total, and with tableId 0 there is no "table", so the flow has no
// destination.
Value flowBody(const char* name, const char* loadType, std::int64_t tableId = 0) {
    Value b = {{"nome", name}, {"nodes", {{"Connections", Value::array()}, {"Processors", Value::array()}}}};
    if (loadType) b["load_type"] = loadType;
    if (tableId) b["table"] = {{"id", tableId}, {"nome", "dest"}};
    return b;
}

// key_type appears when given, while key_columns is written even when empty. A test can so build a
// table marked unique whose column list holds nothing usable.
Value tableBody(const char* type, const char* keyType = nullptr, Value keys = Value::array()) {
    Value b = {{"nome", "vendas"}, {"table_type", type}, {"columns", Value::object()}};
    if (keyType) b["key_type"] = keyType;
    b["key_columns"] = keys;
    return b;
}

// Path and id 90 are fixed, so a second call in the same workspace describes the same schedule
// again. The single entry sits at index 0, which is why the expected issue paths read
// /body/flows/0/context.
std::string schedule(TempWorkspace& w, std::int64_t flowId, const char* context) {
    Value b = {{"nome", "s"}, {"ativo", true}, {"timezone", "UTC"}, {"triggers", Value::array()},
               {"flows", Value::array({Value{{"flow_etl_id", flowId}, {"context", context}}})}};
    return w.add("schedules/s--90.yaml", "schedule", 90, b);
}

// Shared by two tests. The quoted context has no outer blanks, although one of those tests writes
// it as " Temporal:Days:3 ", so the text also pins the trimming.
const char* kS3 =
    "context=\"Temporal:Days:3\" mas \"Daily\" (flow:5) tem load_type=Total. A extração seria janelada e o DELETE do "
    "datawarehouse ficaria em \"1=1\": a tabela inteira é apagada e só a janela reinserida. Use context: Total, ou "
    "mude o flow para load_type=Temporal com load_type_column.";

TEST(LintCrossRef, ScheduleWindowedContextOnTotalFlow) {
    TempWorkspace w;
    w.add("flows/daily--5.yaml", "flow", 5, flowBody("Daily", "Total"));
    std::string path = schedule(w, 5, "Temporal:Days:3");
    // x is used in a later statement, so its run is a named local. Where a check is built and
    // called in one expression, the temporary LintRun lives until the end of that expression,
    // which covers the call.
    LintRun run;
    lintCrossRef x(run.inv());
    EXPECT_EQ(x.scheduleContextIssues(path), (std::vector<Issue>{{"/body/flows/0/context", kS3, Severity::Error}}));
    // Against the same Total flow, "TemporalFuture" draws nothing: starting with the letters
    // "Temporal" is not enough to count as a windowed context. A new lintCrossRef reads the
    // rewritten schedule, so nothing held by the first one can take part.
    path = schedule(w, 5, "TemporalFuture");
    EXPECT_TRUE(lintCrossRef(LintRun().inv()).scheduleContextIssues(path).empty());
}

// Each row pairs one context with one flow of id 5 and compares the whole issue list, so an extra
// issue for the same entry fails the test as surely as a wrong text.
TEST(LintCrossRef, ScheduleRulesTable) {
    struct Case {
        const char* context;
        Value flow;
        std::string want;  // empty: no issue
    };
    // The empty name makes the messages fall back to the bare label flow:5 instead of "name"
    // (flow:5).
    Value incremental = flowBody("", "Incremental");
    Value incrementalSweep = incremental;
    // A key that is present but null differs from an absent one: KeySweep on this flow is reported
    // as not configured, while the plain incremental flow, which lacks the key, passes in silence.
    incrementalSweep["key_sweep"] = nullptr;
    Value temporal = flowBody("T", "Temporal");
    // A column name made of blanks counts as missing, so the Temporal:Year:Current row expects the
    // complaint about load_type_column.
    temporal["load_type_column"] = " ";
    Value noType = flowBody("N", nullptr);
    // Matching is case sensitive. noType counts as Total, as its KeySweep row shows, and a
    // windowed context on a Total flow is an error, yet the last row expects silence because
    // "temporal:Days:1" starts with a small letter.
    const Case cases[] = {
        {"KeySweep", noType,
         "context=\"KeySweep\" mas \"N\" (flow:5) tem load_type=Total. A sincronização de exclusões só existe em carga "
         "Incremental: Total e Temporal apagam o destino antes de inserir, então a exclusão na origem já é refletida "
         "sem varredura."},
        {"KeySweep", incrementalSweep,
         "context=\"KeySweep\" mas flow:5 está sem key_sweep configurado, então não há consulta de chaves para o "
         "agente rodar. Preencha key_sweep no flow antes de agendar com este contexto."},
        {"KeySweep", incremental, ""},
        {"Temporal", incremental,
         "context=\"Temporal\" mas flow:5 tem load_type=Incremental. Use context: Incremental ou Total."},
        {"Incremental", temporal,
         "context=Incremental mas \"T\" (flow:5) tem load_type=Temporal. Use context: Temporal:Days:N ou Total."},
        {"Temporal:Year:Current", temporal,
         "context=\"Temporal:Year:Current\" mas \"T\" (flow:5) está sem load_type_column. Sem a coluna de data da "
         "janela o DELETE do datawarehouse fica em \"1=1\" e apaga a tabela inteira."},
        {"Total", temporal, ""},
        {"Incremental", incremental, ""},
        {"temporal:Days:1", noType, ""},
    };
    for (const auto& c : cases) {
        // A new workspace for each row keeps the flow and schedule of one case out of the next.
        TempWorkspace w;
        w.add("flows/f--5.yaml", "flow", 5, c.flow);
        // The language evaluates the object before the call's arguments, so lintCrossRef exists
        // before schedule() writes its file. This works as long as the schedule is read during the
        // call and not on construction.
        auto issues = lintCrossRef(LintRun().inv()).scheduleContextIssues(schedule(w, 5, c.context));
        if (c.want.empty()) {
            EXPECT_TRUE(issues.empty()) << c.context;
        } else {
            EXPECT_EQ(issues, (std::vector<Issue>{{"/body/flows/0/context", c.want, Severity::Error}})) << c.context;
        }
    }
}

TEST(LintCrossRef, ScheduleEntriesThatAreSkipped) {
    TempWorkspace w;
    w.add("flows/daily--5.yaml", "flow", 5, flowBody("Daily", "Total"));
    // Four of the five entries are passed over: a plain string, a blank context, an id given as
    // the text "5", and id 6, which no flow here has. The last one counts, since 5.0 is a whole
    // number and reads as flow 5.
    Value b = {{"nome", "s"},
               {"flows", Value::array({"x", Value{{"flow_etl_id", 5}, {"context", "  "}},
                                       Value{{"flow_etl_id", "5"}, {"context", "Temporal"}},
                                       Value{{"flow_etl_id", 6}, {"context", "Temporal"}},
                                       Value{{"flow_etl_id", 5.0}, {"context", " Temporal:Days:3 "}}})}};
    auto issues = lintCrossRef(LintRun().inv()).scheduleContextIssues(w.add("schedules/s--9.yaml", "schedule", 9, b));
    ASSERT_EQ(issues.size(), 1u);
    // The index is the position in the file's own list, with skipped entries counted, so the path
    // leads to the right entry: 4, not 0.
    EXPECT_EQ(issues[0].path, "/body/flows/4/context");
    EXPECT_EQ(issues[0].message, kS3);
}

TEST(LintCrossRef, IncrementalWithoutUniqueKey) {
    TempWorkspace w;
    // The table claims to be unique, but its one key column is blank. That is treated like having
    // no key at all, so key_type alone does not satisfy the check.
    w.add("tables/vendas--7.yaml", "table", 7, tableBody("table", "unique", Value::array({" "})));
    std::string flow = w.add("flows/daily--5.yaml", "flow", 5, flowBody("Daily", "Incremental", 7));
    const std::string f1 =
        "\"Daily\" (flow:5) passa a load_type=Incremental, mas a tabela de destino \"vendas\" "
        "(tables/vendas--7.yaml) não tem chave única: cada registro alterado entraria como linha nova em vez de "
        "substituir a anterior. Marque key_type: unique com key_columns na tabela, ou use load_type Total ou Temporal.";
    // No server state is recorded for flow 5 yet, so Incremental is a change this file brings in,
    // and the issue lands on load_type.
    EXPECT_EQ(lintCrossRef(LintRun().inv()).flowIssues(flow), (std::vector<Issue>{{"/body/load_type", f1, Severity::Error}}));

    // With a key sweep the same cause is not reported twice.
    Value sweep = flowBody("Daily", "Incremental", 7);
    // Query and credential are both filled in, which leaves the missing unique key as the one
    // ground on which key_sweep could be reported.
    sweep["key_sweep"] = {{"sql", "select id"}, {"credentialId", 3}};
    flow = w.add("flows/daily--5.yaml", "flow", 5, sweep);
    EXPECT_EQ(lintCrossRef(LintRun().inv()).flowIssues(flow), (std::vector<Issue>{{"/body/load_type", f1, Severity::Error}}));

    // Already Incremental on the server: no F1, so F2 case 5 speaks.
    w.state("flow", 5, flowBody("Daily", "Incremental", 7));
    // The flow file is the same as before; the recorded state alone moves the issue from load_type
    // to key_sweep. With Incremental on both sides there is no change of load type to report.
    auto issues = lintCrossRef(LintRun().inv()).flowIssues(flow);
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].path, "/body/key_sweep");
    EXPECT_EQ(issues[0].message,
              "a tabela de destino \"vendas\" (tables/vendas--7.yaml) não tem chave única, e sem ela a marcação de "
              "exclusão não substitui o registro vivo — só acrescenta um registro morto ao lado. Marque key_type: "
              "unique com key_columns na tabela antes de configurar a sincronização de exclusões.");
}

// Walks through the key_sweep rules. A row gives at most one issue even if it breaks several
// rules: the first has a Temporal load and no credential, and the load type alone is reported.
TEST(LintCrossRef, KeySweepCases) {
    struct Case {
        Value flow;
        Value table;  // null: no table file
        std::string path, message;
    };
    // The flow is taken by value, so each row gets its own copy with its own key_sweep.
    auto withSweep = [](Value f, Value sweep) {
        f["key_sweep"] = std::move(sweep);
        return f;
    };
    Value unique = tableBody("table", "unique", Value::array({"id"}));
    Value noName = unique;
    // With no nome to quote, the expected text speaks of the flow's destination table in general
    // terms.
    noName.erase("nome");
    // The key columns copied from unique are still valid here, so the row shows that the table
    // type is judged before the key.
    noName["table_type"] = "cloud";
    // Either a non-blank sql or a whole, non-zero credentialId makes a sweep count as configured.
    // That is why {"sql": "x"} or {"credentialId": 2} on a non-Incremental flow is an error, while
    // an empty sql with credential 0 is silent even under Temporal. A destination id without a
    // table file is silent too, unlike a flow with no destination at all.
    const Case cases[] = {
        {withSweep(flowBody("Daily", "Temporal", 7), {{"sql", "x"}}), unique, "/body/key_sweep",
         "\"Daily\" (flow:5) tem key_sweep configurado mas load_type=Temporal. A sincronização de exclusões só existe "
         "em carga Incremental: Total e Temporal apagam o destino antes de inserir, então a exclusão na origem já é "
         "refletida sem varredura."},
        {withSweep(flowBody("Daily", nullptr, 7), {{"credentialId", 2}}), unique, "/body/key_sweep",
         "\"Daily\" (flow:5) tem key_sweep configurado mas load_type=Total. A sincronização de exclusões só existe "
         "em carga Incremental: Total e Temporal apagam o destino antes de inserir, então a exclusão na origem já é "
         "refletida sem varredura."},
        {withSweep(flowBody("Daily", "Incremental"), {{"sql", "x"}}), unique, "/body/key_sweep",
         "\"Daily\" (flow:5) tem key_sweep configurado mas nenhuma tabela de destino, e a sincronização de exclusões "
         "apaga registros: sem saber onde, não dá para permitir. Defina o destino no nó InsertDatawarehouse."},
        {withSweep(flowBody("Daily", "Incremental", 7), {{"sql", "x"}}), nullptr, "", ""},
        {withSweep(flowBody("Daily", "Incremental", 7), {{"sql", "x"}}), noName, "/body/key_sweep",
         "a tabela de destino do flow é do tipo \"cloud\", que não vive no banco analítico e não tem chave. A "
         "sincronização de exclusões não se aplica: nesse tipo, o controle do diferencial está nas opções do próprio "
         "nó InsertDatawarehouse."},
        {withSweep(flowBody("Daily", "Incremental", 7), {{"sql", " "}, {"credentialId", 2}}), unique,
         "/body/key_sweep/sql",
         "\"Daily\" (flow:5) tem key_sweep sem a consulta de chaves. Informe o SELECT que devolve apenas as colunas "
         "de chave do destino."},
        {withSweep(flowBody("", "Incremental", 7), {{"sql", "select id"}, {"credentialId", "3"}}), unique,
         "/body/key_sweep/credentialId",
         "flow:5 tem key_sweep sem credencial. Escolha a credencial que a consulta de chaves vai usar."},
        {withSweep(flowBody("Daily", "Incremental", 7), {{"sql", "select id"}, {"credentialId", 3}}), unique, "", ""},
        {withSweep(flowBody("Daily", "Temporal", 7), {{"sql", ""}, {"credentialId", 0}}), unique, "", ""},
    };
    for (const auto& c : cases) {
        TempWorkspace w;
        if (!c.table.is_null()) w.add("tables/vendas--7.yaml", "table", 7, c.table);
        // The state already says Incremental, which keeps the check for flows newly turned
        // Incremental quiet. What remains comes from the key_sweep rules.
        w.state("flow", 5, Value{{"load_type", "Incremental"}});
        std::string flow = w.add("flows/daily--5.yaml", "flow", 5, c.flow);
        auto issues = lintCrossRef(LintRun().inv()).flowIssues(flow);
        // An empty message marks a row that expects silence; its path is then not looked at.
        if (c.message.empty()) {
            EXPECT_TRUE(issues.empty()) << kivo::json::write(c.flow) << "\n" << issues.size();
        } else {
            EXPECT_EQ(issues, (std::vector<Issue>{{c.path, c.message, Severity::Error}})) << kivo::json::write(c.flow);
        }
    }
}

// "Blank" means Unicode white space: an ideographic or em space is no column.
TEST(LintCrossRef, UnicodeBlanksAreBlank) {
    const char* blanks[] = {"\xE3\x80\x80", "\xE2\x80\x83", "\xC2\xA0\xE2\x80\xAF"};
    for (const char* blank : blanks) {
        TempWorkspace w;
        // S6: a windowed context on a Temporal flow whose column is blank.
        Value temporal = flowBody("T", "Temporal");
        temporal["load_type_column"] = blank;
        w.add("flows/f--5.yaml", "flow", 5, temporal);
        auto s6 = lintCrossRef(LintRun().inv()).scheduleContextIssues(schedule(w, 5, "Temporal:Days:3"));
        // ASSERT rather than EXPECT, because the next line indexes the first element and an empty
        // list must end the test here.
        ASSERT_EQ(s6.size(), 1u) << blank;
        EXPECT_NE(s6[0].message.find("está sem load_type_column"), std::string::npos);

        // F1 and F2 case 5: a "unique" key whose only column is blank is no key.
        w.add("tables/vendas--7.yaml", "table", 7, tableBody("table", "unique", Value::array({blank})));
        // A second flow, id 6, is used for the key checks, so flow 5 stays as written for the last
        // schedule check of the round.
        Value flow = flowBody("Daily", "Incremental", 7);
        flow["key_sweep"] = {{"sql", "select id"}, {"credentialId", 3}};
        // A copy is handed over because flow is edited again further down.
        std::string path = w.add("flows/daily--6.yaml", "flow", 6, Value(flow));
        auto f1 = lintCrossRef(LintRun().inv()).flowIssues(path);
        ASSERT_EQ(f1.size(), 1u) << blank;
        EXPECT_EQ(f1[0].path, "/body/load_type");
        // Recording the same load type as server state silences the load_type issue, so the second
        // run reaches the key_sweep rule for the same blank key.
        w.state("flow", 6, flowBody("Daily", "Incremental", 7));
        auto f2 = lintCrossRef(LintRun().inv()).flowIssues(path);
        ASSERT_EQ(f2.size(), 1u) << blank;
        EXPECT_EQ(f2[0].path, "/body/key_sweep");
        EXPECT_NE(f2[0].message.find("não tem chave única"), std::string::npos);

        // A blank key sweep query is no query (F2 case 6), and a blank
        // context is no context.
        w.add("tables/vendas--7.yaml", "table", 7, tableBody("table", "unique", Value::array({"id"})));
        // The table now has a real key and the state of flow 6 is still Incremental, so the blank
        // query is the first rule left to fail.
        flow["key_sweep"]["sql"] = blank;
        path = w.add("flows/daily--6.yaml", "flow", 6, flow);
        auto f6 = lintCrossRef(LintRun().inv()).flowIssues(path);
        ASSERT_EQ(f6.size(), 1u) << blank;
        EXPECT_EQ(f6[0].path, "/body/key_sweep/sql");
        // Flow 5 still lacks its date column and was reported above under Temporal:Days:3, so the
        // silence here can come from the blank context alone.
        EXPECT_TRUE(lintCrossRef(LintRun().inv()).scheduleContextIssues(schedule(w, 5, blank)).empty());
    }
}

// NaN and infinities where the checks read texts and integers: no abort.
TEST(LintCrossRef, NonFiniteNumbersAreReadNotFatal) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    TempWorkspace w;
    // Non-finite numbers are read as non-blank texts, so this table passes as having a unique key.
    // Otherwise the missing key would be reported in place of the credential.
    Value table = tableBody("table", "unique", Value::array({nan, inf}));
    table["nome"] = -inf;
    w.add("tables/vendas--7.yaml", "table", 7, table);
    Value flow = flowBody("Daily", "Incremental", 7);
    flow["nome"] = nan;
    flow["table"]["id"] = 7;
    // The infinite sql also counts as a query, but NaN is no integer, so the credential is the one
    // thing missing. The flow's NaN name shows up in the message as "NaN".
    flow["key_sweep"] = {{"sql", inf}, {"credentialId", nan}};
    std::string path = w.add("flows/daily--6.yaml", "flow", 6, flow);
    auto issues = lintCrossRef(LintRun().inv()).flowIssues(path);
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].path, "/body/key_sweep/credentialId");
    EXPECT_EQ(issues[0].message, "\"NaN\" (flow:6) tem key_sweep sem credencial. Escolha a credencial que a consulta de "
                                 "chaves vai usar.");
    // Infinity is no flow id, so the first entry is skipped. The second points at flow 6, which
    // exists, but its NaN context matches no rule.
    Value s = {{"nome", "s"}, {"flows", Value::array({Value{{"flow_etl_id", inf}, {"context", "Temporal"}},
                                                      Value{{"flow_etl_id", 6}, {"context", nan}}})}};
    EXPECT_TRUE(lintCrossRef(LintRun().inv()).scheduleContextIssues(w.add("schedules/s--9.yaml", "schedule", 9, s)).empty());
}

TEST(LintCrossRef, NothingOutsideAWorkspace) {
    TempWorkspace w(false);  // --workspace names a folder without .kivo
    // The checked files live in a folder of their own, apart from the one given as the workspace.
    lint_test::TempDir files;
    auto p = files.path / "f.yaml";
    // A key sweep on a Temporal flow without a table: checks that read only the
    // file itself stay silent too.
    std::ofstream(p) << "kind: flow\nid: 5\n---\nnome: F\nload_type: Temporal\nkey_sweep: {sql: x}\n";
    LintRun run;
    lintCrossRef x(run.inv());
    EXPECT_TRUE(x.flowIssues(p.string()).empty());
    auto s = files.path / "s.yaml";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the check opens it. The flow file above relies on the same.
    std::ofstream(s) << "kind: schedule\nid: 9\n---\nflows: [{flow_etl_id: 5, context: KeySweep}]\n";
    EXPECT_TRUE(x.scheduleContextIssues(s.string()).empty());
    // With no workspace there is no recorded state to ask, and the answer is an empty text rather
    // than a failure.
    EXPECT_EQ(x.serverLoadType(5), "");
}

TEST(LintCrossRef, FlowFactsReadingRules) {
    // A number as nome becomes text and 7.0 becomes table id 7, but 4.5 is not rounded into a
    // credential. With a blank sql beside it, the sweep is present yet not configured.
    auto f = kivo::cli::flowFactsFrom(J(R"({"nome": 12, "load_type": " Incremental", "table": {"id": 7.0},
                                             "key_sweep": {"sql": "  ", "credentialId": 4.5}})"));
    EXPECT_EQ(f.name, "12");
    // The load type is kept as written, leading blank included, so it does not equal
    // "Incremental".
    EXPECT_EQ(f.effectiveLoadType(), " Incremental");
    EXPECT_TRUE(f.hasTable);
    EXPECT_EQ(f.tableId, 7);
    EXPECT_TRUE(f.keySweepPresent);
    EXPECT_FALSE(f.keySweepCredentialIsInt);
    EXPECT_FALSE(f.keySweepConfigured);
    EXPECT_EQ(f.label(3), "\"12\" (flow:3)");
    // Table id 0 means no table, a null key_sweep still counts as present, a missing load_type
    // reads as Total, and without a name the label is the bare reference.
    auto g = kivo::cli::flowFactsFrom(J(R"({"table": {"id": 0}, "key_sweep": null})"));
    EXPECT_FALSE(g.hasTable);
    EXPECT_TRUE(g.keySweepPresent);
    EXPECT_EQ(g.effectiveLoadType(), "Total");
    EXPECT_EQ(g.label(3), "flow:3");
}

}  // namespace
