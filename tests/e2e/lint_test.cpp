// kivo lint over a workspace made by init from the demo tenant: the file
// rules, the cross-reference rules against the other WORKING files and
// STATE, the text and JSON reports and the exit statuses.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/json.hpp"
#include "emulator.hpp"
#include "harness.hpp"
#include "session_fixture.hpp"

using namespace kivo::e2e;
using kivo::json::Record;
namespace fs = std::filesystem;

namespace {

// These four WORKING files are rewritten by the tests, which then run the program and compare its
// exit status, stdout and stderr with the texts built below. The paths are relative to the
// workspace, so one constant serves to write the file, to name it on the command line and to spell
// the path the report should show. The file names end in the same ids as the documents below:
// 48241, 48242, 48243 and 5001.
const char* const kSales = "flows/vendas-diarias--48241.yaml";
const char* const kStock = "flows/estoque-historico--48242.yaml";
const char* const kCustomers = "flows/cadastro-de-clientes--48243.yaml";
const char* const kSchedule = "schedules/carga-noturna--5001.yaml";

// Node inputs that name no node: a wrong kind prefix before an id that has a
// complete_id, a wrong prefix before an id without one, and a plain unknown
// name. The flow is already Incremental on the server, so its destination
// table without a unique key is not reported.
const char* const kBrokenGraph = R"(id: 48241
kind: flow
kivo: v2
tenantId: 101
---
nome: Vendas diárias
load_type: Incremental
load_type_column: updated_at
table:
  id: 7002
nodes:
  Connections:
    - from: src_pedidos
      to: calc_margem
    - from: calc_margem
      to: dw_vendas
  Processors:
    - internalId: src_pedidos
      complete_id: SqlQuery|src_pedidos
      kind: SqlQuery
      options:
        Query: SELECT id, valor, custo, updated_at FROM pedidos
    - internalId: calc_margem
      kind: Formula
      inputs:
        - Extract|src_pedidos
      options:
        Expression: valor - custo
    - internalId: dw_vendas
      kind: InsertDatawarehouse
      inputs:
        - calc_margem
        - Formula|calc_margem
        - orfao
      options:
        TableID: 7001
)";

// A Temporal flow with neither a window column nor a window placeholder in
// its query, and a key sweep it cannot use.
const char* const kTemporalNoWindow = R"(id: 48242
kind: flow
kivo: v2
tenantId: 101
---
nome: Estoque histórico
load_type: Temporal
key_sweep:
  sql: SELECT produto_id FROM estoque
  credentialId: 3001
nodes:
  Connections:
    - from: src_estoque
      to: dw_estoque
  Processors:
    - internalId: src_estoque
      kind: SqlQuery
      options:
        CredentialID: 3001
        Query: SELECT * FROM estoque WHERE data >= {{TEMPORAL_START}}
    - internalId: dw_estoque
      kind: InsertDatawarehouse
      inputs:
        - src_estoque
      options:
        TableID: 7002
)";

// A Total flow on the server switched to Incremental, loading a table whose
// key is not unique.
const char* const kSwitchedToIncremental = R"(id: 48243
kind: flow
kivo: v2
tenantId: 101
---
nome: Cadastro de clientes
load_type: Incremental
table:
  id: 7002
nodes:
  Connections:
    - from: api_clientes
      to: dw_clientes
  Processors:
    - internalId: api_clientes
      kind: HttpRequest
      options:
        CredentialID: 3002
        Path: /v1/customers
    - internalId: dw_clientes
      kind: InsertDatawarehouse
      inputs:
        - api_clientes
      options:
        TableID: 7002
)";

// Contexts against the flows above: a window on an Incremental flow, a
// window on a Temporal flow without a window column, Incremental on a
// Temporal flow, KeySweep on a Temporal flow; and three that fit or are
// not windows (Incremental on Incremental, KeySweep on an Incremental flow
// without key_sweep, TemporalFuture).
const char* const kContradictingSchedule = R"(id: 5001
kind: schedule
kivo: v2
tenantId: 101
---
nome: Carga noturna
ativo: true
timezone: America/Sao_Paulo
flows:
  - flow_etl_id: 48243
    context: Temporal:Days:3
  - flow_etl_id: 48241
    context: Incremental
  - flow_etl_id: 48242
    context: Temporal:Days:7
  - flow_etl_id: 48242
    context: Incremental
  - flow_etl_id: 48243
    context: KeySweep
  - flow_etl_id: 48242
    context: KeySweep
  - flow_etl_id: 48241
    context: TemporalFuture
triggers:
  - type: Day
    start_when: "02:30"
)";

// Messages as the rules word them.
const std::string kGraphPrefixHint =
    R"(node "calc_margem": input "Extract|src_pedidos" does not match any node's complete_id or internalId in this )"
    R"(flow — a node with internalId "src_pedidos" exists as "SqlQuery|src_pedidos"; check the Kind prefix)";
// The target here has no complete_id, so the hint names it by internalId alone, without the
// "exists as" part that kGraphPrefixHint carries.
const std::string kGraphShortHint =
    R"(node "dw_vendas": input "Formula|calc_margem" does not match any node's complete_id or internalId in this )"
    R"(flow — a node with internalId "calc_margem" exists; check the Kind prefix)";
// No node has the internalId "orfao", so the message ends without a hint.
const std::string kGraphUnknown =
    R"(node "dw_vendas": input "orfao" does not match any node's complete_id or internalId in this flow)";
// Expected for kTemporalNoWindow, and also once the demo stock flow loses its load_type_column
// line.
const std::string kNoWindowColumn =
    "load_type=Temporal exige load_type_column (a coluna de data que delimita a janela). Sem ela o DELETE anterior à "
    "carga fica em \"1=1\" e apaga a tabela inteira, reinserindo só a janela.";
// The "1" is the number of nodes with SQL: the stock flow has a single SqlQuery. The placeholder
// {{TEMPORAL_START}} in kTemporalNoWindow does not count as {StartDate} or {EndDate}, so this
// warning is still expected there.
const std::string kNoPlaceholder =
    "flow é load_type=Temporal mas nenhum dos 1 nós com SQL filtra por {StartDate}/{EndDate}. O DELETE vai apagar só "
    "a janela e o SELECT vai trazer o histórico inteiro, duplicando tudo que estiver fora dela. Filtre a query pela "
    "mesma coluna de load_type_column.";
// Reported on the flow itself for its key_sweep block; kKeySweepContextOnTemporal gives the same
// reason, but on the schedule entry that asks for the sweep.
const std::string kKeySweepOnTemporal =
    "\"Estoque histórico\" (flow:48242) tem key_sweep configurado mas load_type=Temporal. A sincronização de "
    "exclusões só existe em carga Incremental: Total e Temporal apagam o destino antes de inserir, então a exclusão "
    "na origem já é refletida sem varredura.";
// This text needs more than the flow file: the table name and path come from the file of table
// 7002, and "passa a" depends on the flow not being Incremental on the server yet. Outside a
// workspace it is therefore not expected.
const std::string kIncrementalWithoutKey =
    "\"Cadastro de clientes\" (flow:48243) passa a load_type=Incremental, mas a tabela de destino \"fato_estoque\" "
    "(tables/fato-estoque--7002.yaml) não tem chave única: cada registro alterado entraria como linha nova em vez de "
    "substituir a anterior. Marque key_type: unique com key_columns na tabela, ou use load_type Total ou Temporal.";
// Expected for entry 0 of the schedule, which pairs a three-day window with flow 48243 after
// kSwitchedToIncremental has replaced its file.
const std::string kWindowOnIncremental =
    "context=\"Temporal:Days:3\" mas \"Cadastro de clientes\" (flow:48243) tem load_type=Incremental. Use context: "
    "Incremental ou Total.";
// Expected for entry 2. The load type fits the window here; what the rule objects to is the absent
// date column, so the demo schedule also gets this message when only the flow is edited.
const std::string kWindowWithoutColumn =
    "context=\"Temporal:Days:7\" mas \"Estoque histórico\" (flow:48242) está sem load_type_column. Sem a coluna de "
    "data da janela o DELETE do datawarehouse fica em \"1=1\" e apaga a tabela inteira.";
// Expected for entry 3: the reverse mismatch of kWindowOnIncremental.
const std::string kIncrementalOnTemporal =
    "context=Incremental mas \"Estoque histórico\" (flow:48242) tem load_type=Temporal. Use context: "
    "Temporal:Days:N ou Total.";
// Expected for entry 5. Entry 4 uses the same context on the Incremental flow 48243 and is
// accepted, although that flow has no key_sweep.
const std::string kKeySweepContextOnTemporal =
    "context=\"KeySweep\" mas \"Estoque histórico\" (flow:48242) tem load_type=Temporal. A sincronização de "
    "exclusões só existe em carga Incremental: Total e Temporal apagam o destino antes de inserir, então a exclusão "
    "na origem já é refletida sem varredura.";

// The twelve tracked files breakWorkspace leaves alone; with the four it rewrites they make up the
// 16 files of the summaries. A file added to the demo tenant has to be counted here and in those
// totals.
const std::vector<std::string> kCleanFiles = {
    "agents/agente-matriz--61.yaml",        "apps/painel-comercial--9100.yaml",
    "bi-desks/mesa-diretoria--802.yaml",    "credentials/crm-api--3002.yaml",
    "credentials/erp-postgres--3001.yaml",  "decks/resultados-do-mes--4001.yaml",
    "dw-desks/data-desk-comercial--801.yaml", "presentations/tv-da-loja--4501.yaml",
    "tables/dim-cliente--7003.yaml",        "tables/fato-estoque--7002.yaml",
    "tables/fato-vendas--7001.yaml",        "variables/tenant.yaml",
};

// Each test starts from its own freshly initialised workspace and damages it as needed. The
// helpers change only WORKING files, never the index, so the set of tracked files stays at 16
// unless a test rewrites the index itself.
class LintTest : public SessionTest {
protected:
    // A failed ASSERT returns only from the function it stands in. The wrappers stop the setup
    // here, so init does not run on a half-built session. Tenant 101 matches the tenantId of the
    // documents above.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SessionTest::SetUp());
        ASSERT_NO_FATAL_FAILURE(init(101));
    }
    // Replaces whole files, so the findings depend on the constants above and not on the demo
    // texts. They add up to 10 errors and 1 warning: customers 1 error, stock 2 errors and the
    // warning, sales 3 errors, schedule 4 errors.
    void breakWorkspace() {
        writeFile(ws / kSales, kBrokenGraph);
        writeFile(ws / kStock, kTemporalNoWindow);
        writeFile(ws / kCustomers, kSwitchedToIncremental);
        writeFile(ws / kSchedule, kContradictingSchedule);
    }
    // A workspace whose only finding is the warning about the Temporal flow's
    // unfiltered query.
    void warningsOnly() {
        // Starts from the demo flow rather than kTemporalNoWindow: its load_type_column stays in
        // place, so the errors about the window column do not appear in the flow or in the
        // schedule.
        std::string stock = readFile(ws / kStock);
        const std::string window = " WHERE data BETWEEN '{StartDate}' AND '{EndDate}'";
        auto at = stock.find(window);
        // Erasing at npos would throw; the assertion shows the file instead if the demo query is
        // ever worded differently.
        ASSERT_NE(at, std::string::npos) << stock;
        stock.erase(at, window.size());
        writeFile(ws / kStock, stock);
    }
    // A lint without arguments reports paths under the workspace folder in full, while named files
    // and folders are reported as they were given. Use this for the first case and the bare
    // relative path for the second.
    std::string file(const std::string& rel) const { return (ws / rel).string(); }
};

// The line break is part of the text, so a search for it matches the path up to its end.
std::string ok(const std::string& path) { return "[ok] " + path + "\n"; }
std::string err(const std::string& path, const std::string& at, const std::string& message) {
    return "[!] " + path + " [" + at + "]: " + message + "\n";
}
// A warning differs from an error only in its mark. Searching for "! path" cannot hit an error
// line by accident, because there a "]" stands between the "!" and the space.
std::string warn(const std::string& path, const std::string& at, const std::string& message) {
    return "! " + path + " [" + at + "]: " + message + "\n";
}

// The third argument turns exceptions off, so malformed output gives a discarded value and a
// failed expectation that prints the text, not an abort of the test. It is an EXPECT because
// ASSERT cannot be used in a function that returns a value.
Record parseRecord(const std::string& text) {
    Record r = Record::parse(text, nullptr, false);
    EXPECT_FALSE(r.is_discarded()) << text;
    return r;
}

}  // namespace

TEST_F(LintTest, BrokenWorkspaceReportsEveryRuleAndExitsEight) {
    breakWorkspace();
    auto r = kivo({"lint"});
    EXPECT_EQ(r.status, 8) << r.err;

    // The whole report is compared, so the order counts too: files go by path, and the findings of
    // one file in the order listed here.
    std::string want;
    for (const char* rel : {"agents/agente-matriz--61.yaml", "apps/painel-comercial--9100.yaml",
                            "bi-desks/mesa-diretoria--802.yaml", "credentials/crm-api--3002.yaml",
                            "credentials/erp-postgres--3001.yaml", "decks/resultados-do-mes--4001.yaml",
                            "dw-desks/data-desk-comercial--801.yaml"})
        want += ok(file(rel));
    want += err(file(kCustomers), "/body/load_type", kIncrementalWithoutKey);
    // One file can mix errors and a warning; the warning keeps its place between the two errors
    // instead of being gathered at the end.
    want += err(file(kStock), "/body/load_type_column", kNoWindowColumn);
    want += warn(file(kStock), "/body/nodes/Processors", kNoPlaceholder);
    want += err(file(kStock), "/body/key_sweep", kKeySweepOnTemporal);
    // Indexes in these paths start at 0. Input 0 of dw_vendas is the plain "calc_margem", which
    // matches an internalId, so the errors of that node begin at inputs/1.
    want += err(file(kSales), "/body/nodes/Processors/1/inputs/0", kGraphPrefixHint);
    want += err(file(kSales), "/body/nodes/Processors/2/inputs/1", kGraphShortHint);
    want += err(file(kSales), "/body/nodes/Processors/2/inputs/2", kGraphUnknown);
    want += ok(file("presentations/tv-da-loja--4501.yaml"));
    // Entries 1, 4 and 6 fit their flows or are not windows, so the indexes reported are 0, 2, 3
    // and 5.
    want += err(file(kSchedule), "/body/flows/0/context", kWindowOnIncremental);
    want += err(file(kSchedule), "/body/flows/2/context", kWindowWithoutColumn);
    want += err(file(kSchedule), "/body/flows/3/context", kIncrementalOnTemporal);
    want += err(file(kSchedule), "/body/flows/5/context", kKeySweepContextOnTemporal);
    for (const char* rel : {"tables/dim-cliente--7003.yaml", "tables/fato-estoque--7002.yaml",
                            "tables/fato-vendas--7001.yaml", "variables/tenant.yaml"})
        want += ok(file(rel));
    // 1 + 2 + 3 + 4 errors from customers, stock, sales and schedule.
    want += "\nSummary: 10 error(s), 1 warning(s) across 16 file(s).\n";
    EXPECT_EQ(r.out, want);
    // Stderr counts the errors only; the warning shows up just in the report on stdout.
    EXPECT_EQ(r.err, "Error: 10 error(s) across 16 file(s)\n");

    // --strict changes nothing when there are errors.
    auto strict = kivo({"lint", "--strict"});
    EXPECT_EQ(strict.status, 8);
    EXPECT_EQ(strict.out, want);
}

// The first lint a newcomer runs after init passes; a deliberate edit makes
// it fail, and taking the edit back makes it pass again.
TEST_F(LintTest, FreshDemoWorkspaceIsCleanUntilAnEdit) {
    auto r = kivo({"lint"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out.ends_with("\nAll 16 file(s) valid.\n")) << r.out;

    std::string stock = readFile(ws / kStock);
    auto at = stock.find("load_type_column: data\n");
    ASSERT_NE(at, std::string::npos) << stock;
    // The erase works on a copy, because the untouched text in stock is written back further down.
    writeFile(ws / kStock, std::string(stock).erase(at, std::string("load_type_column: data\n").size()));
    auto broken = kivo({"lint"});
    EXPECT_EQ(broken.status, 8) << broken.out;
    EXPECT_NE(broken.out.find(err(file(kStock), "/body/load_type_column", kNoWindowColumn)), std::string::npos)
        << broken.out;
    // One removed line breaks two files: the third entry of the demo schedule runs this flow with
    // a seven-day window, which now has no date column.
    EXPECT_NE(broken.out.find(err(file(kSchedule), "/body/flows/2/context", kWindowWithoutColumn)),
              std::string::npos)
        << broken.out;
    // No warning is counted, since the query still filters by both placeholders.
    EXPECT_TRUE(broken.out.ends_with("\nSummary: 2 error(s), 0 warning(s) across 16 file(s).\n")) << broken.out;
    EXPECT_EQ(broken.err, "Error: 2 error(s) across 16 file(s)\n");

    writeFile(ws / kStock, stock);
    auto again = kivo({"lint"});
    EXPECT_EQ(again.status, 0) << again.out;
    // The same bytes as the first run, so the failing run in between left nothing behind that
    // changes the result.
    EXPECT_EQ(again.out, r.out);
}

TEST_F(LintTest, WarningsAloneExitZeroAndTwoUnderStrict) {
    warningsOnly();
    auto r = kivo({"lint"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(warn(file(kStock), "/body/nodes/Processors", kNoPlaceholder)), std::string::npos) << r.out;
    // The schedule stays valid: its rules look at the flow's load type and window column, not at
    // the query.
    EXPECT_NE(r.out.find(ok(file(kSchedule))), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with("\nSummary: 0 error(s), 1 warning(s) across 16 file(s).\n")) << r.out;

    auto strict = kivo({"lint", "--strict"});
    // Status 2 keeps a strict failure on warnings apart from the 8 given for lint errors. The
    // report on stdout stays the same; only the status and stderr change.
    EXPECT_EQ(strict.status, 2);
    EXPECT_EQ(strict.out, r.out);
    EXPECT_EQ(strict.err, "Error: 1 warning(s) across 16 file(s) (--strict)\n");

    auto js = kivo({"lint", "--format", "json"});
    EXPECT_EQ(js.status, 0) << js.err;
    Record env = parseRecord(js.out);
    EXPECT_EQ(env["data"]["status"], "warning");
    EXPECT_EQ(env["data"]["errorCount"], 0);
    EXPECT_EQ(env["data"]["warningCount"], 1);

    auto jsStrict = kivo({"lint", "--format", "json", "--strict"});
    EXPECT_EQ(jsStrict.status, 2);
    // The strict run turns the status in the JSON from "warning" to "error", to agree with the
    // non-zero exit.
    EXPECT_EQ(parseRecord(jsStrict.out)["data"]["status"], "error");
    // With JSON output, stderr holds two lines: the plain message first, then the same message as
    // an error object with its code and hint.
    EXPECT_EQ(jsStrict.err, "Error: 1 warning(s) across 16 file(s) (--strict)\n"
                            "{\"error\":{\"exitCode\":2,\"code\":\"INVALID_USAGE\",\"message\":\"1 warning(s) across 16 "
                            "file(s) (--strict)\",\"hint\":\"check the arguments and options (kivo <command> --help)\"}}\n");
}

TEST_F(LintTest, JSONReportShape) {
    breakWorkspace();
    writeFile(ws / "notes.txt", "just text\n");
    // Arguments in any order, one with a leading @; a file that does not exist.
    auto r = kivo({"lint", "--format", "json", kSales, "@" + std::string(kCustomers), "missing.yaml", "notes.txt",
                   "tables/fato-vendas--7001.yaml"});
    EXPECT_EQ(r.status, 8);
    // The 6 errors are 1 from customers, 3 from sales and 1 each from the absent file and the text
    // file. The stock flow and the schedule are broken too, but they are not named and so not
    // counted.
    EXPECT_EQ(r.err, "Error: 6 error(s) across 5 file(s)\n"
                     "{\"error\":{\"exitCode\":8,\"code\":\"LINT_FAILED\",\"message\":\"6 error(s) across 5 file(s)\","
                     "\"hint\":\"fix the errors `kivo lint` lists\"}}\n");
    Record env = parseRecord(r.out);
    ASSERT_TRUE(env.is_object());

    std::vector<std::string> keys;
    // Iteration follows the order in the output, so this checks the order of the members as well
    // as their names.
    for (auto it = env.begin(); it != env.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"schemaVersion", "command", "data"}));
    EXPECT_EQ(env["schemaVersion"], 1);
    EXPECT_EQ(env["command"], "lint");
    const Record& data = env["data"];
    keys.clear();
    for (auto it = data.begin(); it != data.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"status", "errorCount", "warningCount", "results"}));
    EXPECT_EQ(data["status"], "error");
    EXPECT_EQ(data["errorCount"], 6);
    EXPECT_EQ(data["warningCount"], 0);

    const Record& results = data["results"];
    // Must stop the test on a wrong size, since the lines below index into the array.
    ASSERT_EQ(results.size(), 5u) << r.out;
    // Sorted by byte order of the paths as given.
    EXPECT_EQ(results[0]["path"], kCustomers);
    EXPECT_EQ(results[1]["path"], kSales);
    EXPECT_EQ(results[2]["path"], "missing.yaml");
    EXPECT_EQ(results[3]["path"], "notes.txt");
    EXPECT_EQ(results[4]["path"], "tables/fato-vendas--7001.yaml");

    // Members are added in the order the report uses, because the comparison is between written
    // texts: path, kind, issues, errors, warnings.
    Record customers = Record::object();
    customers["path"] = kCustomers;
    customers["kind"] = "flow";
    Record issue = Record::object();
    issue["path"] = "/body/load_type";
    issue["message"] = kIncrementalWithoutKey;
    issue["severity"] = "error";
    customers["issues"] = Record::array({issue});
    customers["errors"] = 1;
    customers["warnings"] = 0;
    EXPECT_EQ(kivo::json::write(results[0]), kivo::json::write(customers));

    ASSERT_EQ(results[1]["issues"].size(), 3u);
    EXPECT_EQ(results[1]["issues"][0]["path"], "/body/nodes/Processors/1/inputs/0");
    EXPECT_EQ(results[1]["issues"][0]["message"], kGraphPrefixHint);
    EXPECT_EQ(results[1]["errors"], 3);

    // An unreadable file has no kind and one error at the root.
    EXPECT_FALSE(results[2].contains("kind"));
    ASSERT_EQ(results[2]["issues"].size(), 1u);
    EXPECT_EQ(results[2]["issues"][0]["path"], "/");
    // Only the start is checked; the rest of the message is not pinned down.
    EXPECT_TRUE(results[2]["issues"][0]["message"].get<std::string>().starts_with("read file: ")) << r.out;
    EXPECT_EQ(results[2]["errors"], 1);

    // A named file is linted whatever its extension.
    EXPECT_FALSE(results[3].contains("kind"));
    EXPECT_EQ(results[3]["errors"], 1);

    // A clean file carries neither issues nor a count of them other than zero.
    keys.clear();
    // The "issues" member is left out entirely for a clean file, so a reader of the report has to
    // test for it before use.
    for (auto it = results[4].begin(); it != results[4].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"path", "kind", "errors", "warnings"}));
    EXPECT_EQ(results[4]["kind"], "table");
    EXPECT_EQ(results[4]["errors"], 0);
    EXPECT_EQ(results[4]["warnings"], 0);
}

TEST_F(LintTest, CleanRunJSONAndText) {
    auto r = kivo({"lint", "--format", "json", "tables", "@agents/"});
    EXPECT_EQ(r.status, 0) << r.err;
    Record env = parseRecord(r.out);
    EXPECT_EQ(env["data"]["status"], "success");
    EXPECT_EQ(env["data"]["errorCount"], 0);
    EXPECT_EQ(env["data"]["warningCount"], 0);
    // Three files under tables and one under agents.
    EXPECT_EQ(env["data"]["results"].size(), 4u);

    auto text = kivo({"lint", "tables", "@agents/"});
    EXPECT_EQ(text.status, 0) << text.err;
    // Folder arguments lose the @ and the doubled slash does not appear: "@agents/" gives
    // "agents/...". Results are sorted across both folders, so agents comes first although it was
    // named last.
    EXPECT_EQ(text.out, ok("agents/agente-matriz--61.yaml") + ok("tables/dim-cliente--7003.yaml") +
                            ok("tables/fato-estoque--7002.yaml") + ok("tables/fato-vendas--7001.yaml") +
                            "\nAll 4 file(s) valid.\n");
}

TEST_F(LintTest, FolderWalkSkipsToolFoldersAndNonYAML) {
    breakWorkspace();
    fs::create_directories(ws / ".git");
    fs::create_directories(ws / "flows/node_modules/pkg");
    // Each of these decoys is text that would add a finding or at least raise the file count if
    // the walk picked it up, so the unchanged totals show they were skipped.
    writeFile(ws / ".git/bad.yaml", "not: [valid\n");
    writeFile(ws / "flows/node_modules/pkg/bad.yml", "not: [valid\n");
    writeFile(ws / "flows/readme.txt", "not yaml\n");
    // The extension is matched by case: .YAML is passed over in a walk. Contrast notes.txt in
    // JSONReportShape, which is linted because it is named.
    writeFile(ws / "flows/UPPER.YAML", "not: [valid\n");

    auto r = kivo({"lint", "."});
    EXPECT_EQ(r.status, 8);
    // The sixteen tracked files and nothing from .kivo, .git or node_modules.
    EXPECT_EQ(r.err, "Error: 10 error(s) across 16 file(s)\n");
    // Paths found through "." carry no "./" in front. As they are relative, the searches for
    // folder names below cannot match a part of the temporary folder's own path.
    for (const auto& rel : kCleanFiles) EXPECT_NE(r.out.find(ok(rel)), std::string::npos) << rel;
    EXPECT_NE(r.out.find(err(kCustomers, "/body/load_type", kIncrementalWithoutKey)), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("node_modules"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(".kivo"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(".git"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("UPPER"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("readme"), std::string::npos) << r.out;
}

TEST_F(LintTest, OutsideAWorkspaceOnlyTheFileRulesRun) {
    breakWorkspace();
    fs::path outside = tmp.path() / "outside";
    fs::create_directories(outside);
    // The files are copied flat, by file name only, so they lie side by side with no index around
    // them.
    for (const char* rel : {kSales, kCustomers, kSchedule})
        writeFile(outside / fs::path(rel).filename(), readFile(ws / rel));

    auto r = kivo({"lint", "."}, outside);
    EXPECT_EQ(r.status, 8);
    // Customers and schedule pass here although they fail inside the workspace: their findings
    // need the table file, the server state or the flows. The graph errors need nothing but the
    // flow itself. The schedule is not checked even against the flows in the same folder.
    EXPECT_EQ(r.out, ok("cadastro-de-clientes--48243.yaml") + ok("carga-noturna--5001.yaml") +
                         err("vendas-diarias--48241.yaml", "/body/nodes/Processors/1/inputs/0", kGraphPrefixHint) +
                         err("vendas-diarias--48241.yaml", "/body/nodes/Processors/2/inputs/1", kGraphShortHint) +
                         err("vendas-diarias--48241.yaml", "/body/nodes/Processors/2/inputs/2", kGraphUnknown) +
                         "\nSummary: 3 error(s), 0 warning(s) across 3 file(s).\n");

    // Without arguments the list of files comes from the workspace, so there is nothing to fall
    // back on here.
    auto none = kivo({"lint"}, outside);
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err,
              "Error: kivo lint requires either file arguments or a workspace (run `kivo init` first)\n");
}

// Member names come from the file (and so from the server): the text report
// shows their control characters escaped.
TEST_F(LintTest, TextReportEscapesWhatTheFileHolds) {
    // The doubled backslashes put YAML escapes into the file, and its parser turns them into ESC,
    // U+009B and BEL. The list given as label causes an error whose path contains that member
    // name, which is how the characters reach the report.
    writeFile(ws / "tables/hostil--7100.yaml",
              "id: 7100\nkind: table\nkivo: v2\ntenantId: 101\n---\nnome: t\ntable_type: table\ncolumns:\n"
              "  \"\\e[2J\\u009b\\a\":\n    label: [x]\n");
    auto r = kivo({"lint", "tables/hostil--7100.yaml"});
    EXPECT_EQ(r.status, 8) << r.err;
    EXPECT_NE(r.out.find(R"([!] tables/hostil--7100.yaml [/body/columns/\x1b[2J\u009b\a/label]: )"), std::string::npos)
        << r.out;
    // The first string is U+009B as its two UTF-8 bytes; none of the three may appear unescaped.
    for (const std::string raw : {"\xc2\x9b", "\x1b", "\x07"}) EXPECT_EQ(r.out.find(raw), std::string::npos) << r.out;
}

TEST_F(LintTest, EmptyIndexHasNothingToLint) {
    // Only the index is emptied; the YAML files are still on disk. A lint without arguments goes
    // by the index and does not walk the folders.
    writeFile(ws / ".kivo/index.json", R"({"schemaVersion": 2, "pathToRef": {}, "refToPath": {}})");
    auto r = kivo({"lint"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "No tracked YAML files to lint.\n");

    auto js = kivo({"lint", "--format", "json"});
    EXPECT_EQ(js.status, 0) << js.err;
    Record env = parseRecord(js.out);
    EXPECT_EQ(env["data"]["status"], "success");
    // An empty list is still written as an array, so readers can loop over it without a special
    // case.
    EXPECT_TRUE(env["data"]["results"].is_array());
    EXPECT_TRUE(env["data"]["results"].empty());
}

// "-" lints the document on standard input, with the workspace's
// cross-reference rules, beside files named with it.
TEST_F(LintTest, DashReadsStandardInput) {
    // The broken text goes in on standard input while the file of the same flow on disk is still
    // the demo one, so the two results must differ: errors under "-" and ok for the file.
    auto r = kivoWith({"lint", "-", file(kSales)}, {}, kBrokenGraph);
    EXPECT_EQ(r.status, 8) << r.err;
    EXPECT_NE(r.out.find(err("-", "/body/nodes/Processors/2/inputs/2", kGraphUnknown)), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(ok(file(kSales))), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("read file"), std::string::npos) << r.out;
    // A schedule on standard input meets the flows of the workspace.
    auto s = kivoWith({"lint", "-"}, {}, kContradictingSchedule);
    EXPECT_EQ(s.status, 8);
    // Flow 48242 is Temporal in the demo workspace as it stands, so the Incremental entry clashes
    // without breakWorkspace.
    EXPECT_NE(s.out.find(err("-", "/body/flows/3/context", kIncrementalOnTemporal)), std::string::npos) << s.out;
    auto clean = kivoWith({"lint", "-"}, {}, readFile(ws / kSales));
    EXPECT_EQ(clean.status, 0) << clean.out;
    EXPECT_EQ(clean.out, ok("-") + "\nAll 1 file(s) valid.\n");
}
