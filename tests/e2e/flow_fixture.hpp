/*
 * Supplies a seed and helpers for tests that compare a workspace on disk with what the emulator
 * holds. The seed goes through the constructor to SessionTest, whose SetUp runs first; then the
 * workspace is initialised for the flow tenant and the request log is emptied. After that, a test
 * looks at two sides: files under .kivo in the workspace, and the server's resources and requests
 * through emu. The helpers keep no copies, so each call shows the state at that moment.
 */
#pragma once
// The fixture of the flow command tests: an emulator seeded with a tenant
// made for flow operations (runs scripted per flow and per node, tables fed by
// flows, an app reading a table, desks, an offline agent, execution
// histories), a logged-in temporary HOME and an initialised workspace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/json.hpp"
#include "emulator.hpp"
#include "harness.hpp"
#include "hostile.hpp"
#include "session_fixture.hpp"

namespace kivo::e2e {

// The seed below is a raw string and repeats this number in the tenant's id, the user's tenants
// and each tenantId. A change here has to be made there as well. Flow 101 happens to share the
// number but is unrelated.
inline constexpr std::int64_t kFlowTenant = 101;

// The ids tie the parts together. Flow 100 fills table 200, which app 300 reads, and flow 101 is
// published and fills table 201. Flow 102 has a sink without a TableID and an input written
// "ext|src2"; flow 103 has two sinks, one with its kind in lower case. Flow 104 uses agent 62,
// listed in offline_agents, while flows 100 to 103 and 105 use agent 61. Table 202 names 105 as
// its originalTableId but has no originFlowId. Renumbering one resource means following its id
// through all of these.
inline const char* flowSeed() {
    // The scripts after the resources are keyed by flow id, or by "flow/node" in node_runs. Flows
    // 110 to 112 mix error, timeout and success in different orders, so a reader must decide which
    // event counts. Flow 114 adds a bare string among the events, a "heartbeat" type and rows
    // given as 120.0. In the logs of flow 100, execution 501 has a tab and a line break inside its
    // values, and 499 has a status but neither success nor an end time. Being a raw string, \t and
    // \n reach the JSON parser as escapes.
    return R"JSON({
  "token_ttl_seconds": 86400,
  "users": [{"id": 1, "email": "demo@talix.example", "password": "demo-password", "nome": "Demo",
             "otp": "", "tenants": [101]}],
  "tenants": [{
    "id": 101, "nome": "Fluxos",
    "offline_agents": [62],
    "resources": [
      {"header": {"kind": "flow", "kivo": "v2", "id": 100, "tenantId": 101}, "body": {"nome": "Vendas", "load_type": "Total", "tokenId": 61,
        "nodes": {"Connections": [{"from": "src", "to": "dw"}], "Processors": [
          {"internalId": "src", "kind": "SqlQuery", "description": "Pedidos do ERP",
           "metadata": {"Fields": [{"Name": "id", "Type": "Int64"}, {"Name": "valor", "Type": "Float64"},
                                   {"Name": "loja", "Type": "String"}], "executed_when": "2025-03-07T14:05:00Z"}},
          {"internalId": "dw", "kind": "InsertDatawarehouse", "description": "Grava fato_vendas",
           "inputs": ["src"], "options": {"TableID": 200}}]}}},
      {"header": {"kind": "flow", "kivo": "v2", "id": 101, "tenantId": 101}, "body": {"nome": "Clientes publicados", "deskId": 801, "tokenId": 61,
        "_state": "published", "version": 3,
        "nodes": {"Processors": [
          {"internalId": "src", "kind": "SqlQuery", "metadata": {"Fields": [{"Name": "id"}]}},
          {"internalId": "dw", "kind": "InsertDatawarehouse", "inputs": ["src"], "options": {"TableID": 201}}]}}},
      {"header": {"kind": "flow", "kivo": "v2", "id": 102, "tenantId": 101}, "body": {"nome": "Sem tabela", "tokenId": 61,
        "nodes": {"Processors": [
          {"internalId": "src2", "kind": "SqlQuery"},
          {"internalId": "dw2", "kind": "InsertDatawarehouse", "inputs": ["ext|src2"]}]}}},
      {"header": {"kind": "flow", "kivo": "v2", "id": 103, "tenantId": 101}, "body": {"nome": "Dois destinos", "tokenId": 61,
        "nodes": {"Processors": [
          {"internalId": "src", "kind": "SqlQuery", "metadata": {"Fields": [{"Name": "id"}]}},
          {"internalId": "dw_a", "kind": "InsertDatawarehouse", "inputs": ["src"]},
          {"internalId": "dw_b", "kind": "insertdatawarehouse", "inputs": ["src"]}]}}},
      {"header": {"kind": "flow", "kivo": "v2", "id": 104, "tenantId": 101}, "body": {"nome": "Agente desligado", "tokenId": 62,
        "nodes": {"Processors": []}}},
      {"header": {"kind": "flow", "kivo": "v2", "id": 105, "tenantId": 101}, "body": {"nome": "Nós roteirizados", "tokenId": 61,
        "nodes": {"Processors": [
          {"internalId": "stuck", "kind": "SqlQuery"}, {"internalId": "long", "kind": "SqlQuery"},
          {"internalId": "bad", "kind": "SqlQuery"}, {"internalId": "vars", "kind": "PythonProcessor"},
          {"internalId": "boom", "kind": "SqlQuery"}, {"internalId": "empty", "kind": "SqlQuery"}]}}},
      {"header": {"kind": "flow", "kivo": "v2", "id": 106, "tenantId": 101}, "body": {"nome": "Histórico longo", "nodes": {"Processors": []}}},
      {"header": {"kind": "flow", "kivo": "v2", "id": 107, "tenantId": 101}, "body": {"nome": "Status em lista", "nodes": {"Processors": []}}},
      {"header": {"kind": "flow", "kivo": "v2", "id": 110, "tenantId": 101}, "body": {"nome": "Erro depois sucesso"}},
      {"header": {"kind": "flow", "kivo": "v2", "id": 111, "tenantId": 101}, "body": {"nome": "Timeout depois erro"}},
      {"header": {"kind": "flow", "kivo": "v2", "id": 112, "tenantId": 101}, "body": {"nome": "Erro depois timeout"}},
      {"header": {"kind": "flow", "kivo": "v2", "id": 113, "tenantId": 101}, "body": {"nome": "Segurado"}},
      {"header": {"kind": "flow", "kivo": "v2", "id": 114, "tenantId": 101}, "body": {"nome": "Eventos variados"}},
      {"header": {"kind": "table", "kivo": "v2", "id": 200, "tenantId": 101}, "body": {"nome": "fato_vendas", "originFlowId": 100,
        "originalTableId": 100, "key_type": "duplicate", "key_columns": [],
        "columns": {"id": {"label": "Pedido", "mask": null}, "antiga": {"label": "Antiga", "mask": null}}}},
      {"header": {"kind": "table", "kivo": "v2", "id": 201, "tenantId": 101}, "body": {"nome": "dim_clientes", "originFlowId": 101,
        "originalTableId": 101, "columns": {"id": {"label": "Cliente", "mask": null}}}},
      {"header": {"kind": "table", "kivo": "v2", "id": 202, "tenantId": 101}, "body": {"nome": "saida_vars", "originalTableId": 105,
        "columns": {}}},
      {"header": {"kind": "app", "kivo": "v2", "id": 300, "tenantId": 101}, "body": {"nome": "Painel", "config": {"tables": {
        "200": {"tableId": 200, "tipo": null, "nome_visualizacao": "Vendas"}}}, "dashboards": []}},
      {"header": {"kind": "dw-desk", "kivo": "v2", "id": 801, "tenantId": 101}, "body": {"nome": "Data Desk", "type": "dw"}},
      {"header": {"kind": "bi-desk", "kivo": "v2", "id": 802, "tenantId": 101}, "body": {"nome": "Mesa BI", "type": "bi"}},
      {"header": {"kind": "agent", "kivo": "v2", "id": 61, "tenantId": 101}, "body": {"nome": "agente-matriz"}},
      {"header": {"kind": "agent", "kivo": "v2", "id": 62, "tenantId": 101}, "body": {"nome": "agente-filial"}}
    ],
    "flow_runs": {
      "110": {"delay_ms": 0, "events": [{"type": "queued", "message": "na fila"},
                                         {"type": "error", "message": "Agente NÃO respondeu"},
                                         {"type": "success"}]},
      "111": {"delay_ms": 0, "events": [{"type": "timeout", "message": "sem resposta"},
                                         {"type": "error", "message": "falhou"}]},
      "112": {"delay_ms": 0, "events": [{"type": "error", "message": "fetch failed: ECONNRESET"},
                                         {"type": "timeout", "message": "sem resposta"}]},
      "113": {"delay_ms": 0, "hold_before": 1, "events": [{"type": "queued", "message": "Execução 7 enfileirada"},
                                                          {"type": "log", "message": "seguindo"},
                                                          {"type": "success"}]},
      "114": {"delay_ms": 0, "events": [
        {"type": "log", "node_id": "src", "message": "lendo <pedidos> & itens"},
        {"type": "log", "message": "sem nó"},
        "not an event",
        {"type": "node_result", "node_id": "src", "fields": [{"Name": "a"}, {"Name": "b"}], "rows": 120.0,
         "file": "out.csv"},
        {"type": "node_result", "fields": [{"Name": "a"}]},
        {"type": "node_finished", "node_id": "src"},
        {"type": "heartbeat", "message": "vivo"},
        {"type": "success", "affected": [{"kind": "table", "id": 200}]}]}
    },
    "node_runs": {
      "100/dw": {"states": ["queued", "queued", "running", "finished"]},
      "105/stuck": {"states": ["queued"]},
      "105/long": {"states": ["queued", "running"]},
      "105/bad": {"states": ["queued", "error"], "error": "  tabela bloqueada  "},
      "105/vars": {"variables": [{"key": "LAST_ID", "value": 42}, {"key": "MODE", "value": "full"}],
                   "affected": [], "fields": [{"Name": "x"}], "rows": 3},
      "105/boom": {"error": "agent crashed"},
      "105/empty": {"fields": [], "rows": 0, "affected": []}
    },
    "flow_logs": {
      "100": {"entries": [
        {"executionId": 501, "flowId": 100, "success": true, "context": "Total", "startedWhen": "2025-03-01T10:00:00Z",
         "finishedWhen": "2025-03-01T10:02:00Z", "duration": 120000, "rowsIn": 2500000, "rowsOut": 8124,
         "memory": 512, "jobId": "job\t501", "message": "ok\nlinha dois"},
        {"executionId": 500, "flowId": 100, "success": false, "context": "Incremental",
         "startedWhen": "2025-02-28T10:00:00Z", "finishedWhen": "2025-02-28T10:01:00Z", "message": "falhou"},
        {"executionId": 499, "flowId": 100, "status": "running", "startedWhen": "2025-02-20T10:00:00Z"}]},
      "106": {"generate": 1203}
    },
    "flow_status": {"107": ["a", "b"]}
  }]
})JSON";
}

// Base for test fixtures that need this tenant and workspace. A derived fixture may pass another
// seed, but SetUp and server() still use kFlowTenant, so that seed has to contain tenant 101.
class FlowFixture : public SessionTest {
protected:
    // The seed the emulator starts with (fixtures of other groups give theirs).
    explicit FlowFixture(std::string seed = flowSeed()) : SessionTest(std::move(seed)) {}

    void SetUp() override {
        // A failed ASSERT inside a called function only leaves that function. The wrapper makes
        // SetUp stop too, so that init does not run on a session that was not set up.
        ASSERT_NO_FATAL_FAILURE(SessionTest::SetUp());
        ASSERT_NO_FATAL_FAILURE(init(kFlowTenant));
        // Last on purpose: requests made while logging in and initialising are dropped, so a
        // test's counts begin at zero.
        emu->clearRequests();
    }

    // For files that are known to exist and to hold valid JSON, as the parse result is used
    // without a check. Use hasState first where a file may be absent.
    json::Value readJSON(const std::filesystem::path& p) { return *json::parse(readFile(p)); }
    json::Value index() { return readJSON(ws / ".kivo/index.json"); }
    // Looks up a reference in the index's refToPath map. Gives an empty string when the reference
    // is absent or its entry is not a string, so a test can check that something is not indexed
    // without handling an error.
    std::string pathOf(const std::string& ref) {
        json::Value idx = index();
        // The lookup gives a pointer so that a missing member can be told apart, without adding it
        // to idx as the [] operator of a non-const JSON object would.
        const json::Value* p = json::member(idx["refToPath"], ref);
        return p && p->is_string() ? p->get<std::string>() : std::string();
    }
    // Whether the workspace holds a state file for the resource, at .kivo/state/KIND/ID.json; flow
    // 100 is .kivo/state/flow/100.json. It looks at the disk only, so it can differ from what
    // server() reports.
    bool hasState(const std::string& kind, std::int64_t id) {
        return std::filesystem::exists(ws / ".kivo/state" / kind / (std::to_string(id) + ".json"));
    }
    // Reads the same file that hasState looks for, which must exist.
    json::Value stateEntry(const std::string& kind, std::int64_t id) {
        return readJSON(ws / ".kivo/state" / kind / (std::to_string(id) + ".json"));
    }
    std::vector<json::Value> syncLog() { return Emulator::syncLog(ws); }
    // The server's copy: {"kind", "id", "version", "header", "body"}, or null.
    json::Value server(const std::string& kind, std::int64_t id) { return emu->resource(kFlowTenant, kind, id); }
    // Service requests (method empty: any) whose path ends with suffix.
    std::vector<json::Value> requests(const std::string& method, const std::string& suffix) {
        // Unlike Emulator::requestsTo, this accepts any method when the given one is empty, and
        // keeps only paths below the service prefix.
        std::vector<json::Value> out;
        for (const auto& r : emu->requests()) {
            std::string path = json::stringMember(r, "path");
            // rfind with position 0 can match only at the start, so this is a prefix test.
            if (path.rfind("/cli/v2", 0) != 0) continue;
            if (!method.empty() && r["method"] != method) continue;
            // An empty suffix matches every path: the comparison is then between two empty
            // strings. The length test guards the subtraction for paths shorter than the suffix.
            if (path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
                out.push_back(r);
            }
        }
        return out;
    }
    // Empty method and suffix switch both filters off, leaving only the prefix test. Comparing the
    // count before and after a command shows whether it contacted the service at all.
    size_t serviceRequestCount() { return requests("", "").size(); }
};

}  // namespace kivo::e2e
