/*
 * Gives tests a session whose emulated server was seeded from one JSON text and whose workspace is
 * already initialised, with the request log emptied so that a test sees just its own traffic.
 * SetUp runs the base set-up, then init, then the clearing; start does the last two again after
 * opening a session on another seed. The helpers look at the outcome from three sides: files under
 * the workspace's .kivo folder, the emulator's current state, and the requests it received. They
 * rely on ws and emu, so they need a finished SetUp or start.
 */
#pragma once
// The fixture of the table, variables, info, list and columns tests: an
// emulator seeded with tables holding rows, an app reading one of them,
// agents (one offline, one with instances), credentials and tenant variables
// of which one is secret; a logged-in temporary HOME and an initialised
// workspace.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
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

// Has to match the tenant id spelled out in the seed text: init asks for this number, and
// serverVariables picks the tenant by it.
inline constexpr std::int64_t kInspectTenant = 101;
// The value of the secret variable: it must show nowhere but in `variables get`.
inline constexpr const char* kSecretValue = "s3cr3t-Valor-7781";

// The seed repeats kSecretValue literally as the value of DB_PASS, since a constant cannot be
// spliced into a raw string. Change both together, or a search for the secret in some output would
// look for text that the server never held.
inline const char* inspectSeed() {
    // The JSON delimiter is needed because the text itself holds a parenthesis followed by a
    // quote, as in "VALOR (Decimal)", which would end a plain raw string. The \n inside LONG stays
    // a backslash and an n here; the JSON parser turns it into a line break.
    return R"JSON({
  "token_ttl_seconds": 86400,
  "users": [{"id": 1, "email": "demo@talix.example", "password": "demo-password", "nome": "Demo",
             "otp": "", "tenants": [101]}],
  "tenants": [{
    "id": 101, "nome": "Inspecao",
    "offline_agents": [62],
    "resources": [
      {"header": {"kind": "flow", "kivo": "v2", "id": 100, "tenantId": 101}, "body": {"nome": "Vendas", "tokenId": 61}},
      {"header": {"kind": "flow", "kivo": "v2", "id": 9, "tenantId": 101}, "body": {"nome": "Nove", "deskId": 801}},
      {"header": {"kind": "table", "kivo": "v2", "id": 200, "tenantId": 101}, "body": {"nome": "Fato Vendas", "originFlowId": 100,
        "columns": {"VALOR (Decimal)": {"label": "Valor", "mask": "#,##0.00", "display_order": 2},
                    "LOJA": {"label": "Loja", "display_order": 1},
                    "A (B) (Int64)": {"label": "Dois parenteses"}}}},
      {"header": {"kind": "table", "kivo": "v2", "id": 201, "tenantId": 101}, "body": {"nome": "Vazia", "deskId": 801, "columns": {}}},
      {"header": {"kind": "table", "kivo": "v2", "id": 202, "tenantId": 101},
       "body": {"nome": "Uma tabela com um nome realmente muito comprido para caber na coluna de nomes"}},
      {"header": {"kind": "app", "kivo": "v2", "id": 300, "tenantId": 101}, "body": {"nome": "Painel",
        "config": {"tables": {"200": {"tableId": 200, "tipo": "fato", "nome_visualizacao": "Vendas"}}},
        "expressions": [{"id": 7, "label": "Ticket Medio", "data_type": "Decimal"}],
        "relationships": [{"from_table_id": 200, "from_column": "LOJA", "to_table_id": 201, "to_column": "LOJA",
                           "relationshipType": "many-to-one"}],
        "dashboards": [{"header": {"id": 1}, "body": {"nome": "Geral", "widgets": [{}, {}]}}]}},
      {"header": {"kind": "app", "kivo": "v2", "id": 301, "tenantId": 101}, "body": {"nome": "Copia", "cloned_from": null}},
      {"header": {"kind": "credential", "kivo": "v2", "id": 400, "tenantId": 101}, "body": {"nome": "ERP", "tipo": "postgres"}},
      {"header": {"kind": "agent", "kivo": "v2", "id": 61, "tenantId": 101}, "body": {"nome": "agente-matriz-com-nome-longo-31"}},
      {"header": {"kind": "agent", "kivo": "v2", "id": 62, "tenantId": 101}, "body": {"nome": "agente-filial"}},
      {"header": {"kind": "dw-desk", "kivo": "v2", "id": 801, "tenantId": 101}, "body": {"nome": "Data Desk"}}
    ],
    "variables": {"header": {"kind": "variables", "kivo": "v2", "tenantId": 101},
                  "body": {"items": [{"key": "API_HOST", "value": "api.example.com", "is_secret": false},
                                     {"key": "DB_PASS", "value": "s3cr3t-Valor-7781", "is_secret": true,
                                      "description": "senha do ERP"},
                                     {"key": "LONG", "value": "linha um\nlinha dois", "is_secret": false}]}},
    "app_info_legacy": [300],
    "table_rows": {"200": [{"id": 1, "loja": "Centro", "valor": 10.5}, {"id": 2, "loja": "Norte", "valor": 7}],
                   "201": {"generate": 3}},
    "info": {"agent/61": {"header": {"kind": "agent", "id": 61},
                          "body": {"nome": "agente-matriz-com-nome-longo-31", "online": true, "instances": [
                            {"stableId": "inst-a", "ip": "10.0.0.5", "lastSeen": 1733000000000,
                             "status": {"OperatingSystem": "linux", "Version": "2.4.1", "Executing": [1, 2],
                                        "CurrentQueue": [3], "ExecutingTriggers": [], "CheckingExecutions": [4]}},
                            {"macAddress": "aa:bb", "lastSeen": 1732000000000}]}}}
  }]
})JSON";
}

class InspectFixture : public SessionTest {
protected:
    InspectFixture() : SessionTest(inspectSeed()) {}

    void SetUp() override {
        // A fatal assertion returns just from the function it stands in. The wrapper makes SetUp
        // stop too, so init does not run on a session that failed to start.
        ASSERT_NO_FATAL_FAILURE(SessionTest::SetUp());
        ASSERT_NO_FATAL_FAILURE(init(kInspectTenant));
        // Comes last, so that the requests made by init are not counted in a test's checks.
        emu->clearRequests();
    }
    // Starts over on another seed: an emulator, a login and an initialised
    // workspace.
    void start(const std::string& seed) {
        // A failure here ends start but not the test that called it, unless the caller wraps the
        // call in the same macro.
        ASSERT_NO_FATAL_FAILURE(startSession(seed));
        ASSERT_NO_FATAL_FAILURE(init(kInspectTenant));
        emu->clearRequests();
    }

    // The file must exist and hold valid JSON, because the parse result is unwrapped directly.
    json::Value readJSON(const std::filesystem::path& p) { return *json::parse(readFile(p)); }
    // For example, kind "table" with id 200 reads .kivo/state/table/200.json.
    json::Value stateEntry(const std::string& kind, std::int64_t id) {
        return readJSON(ws / ".kivo/state" / kind / (std::to_string(id) + ".json"));
    }
    // A log that does not exist yet reads as empty text, so callers can search it without checking
    // first.
    std::string syncLogText() {
        return std::filesystem::exists(ws / ".kivo/sync.log") ? readFile(ws / ".kivo/sync.log") : std::string();
    }
    // Takes a new snapshot of the server on each call; call it again after a command to see what
    // that command changed.
    json::Value serverVariables() {
        json::Value st = emu->state();
        for (const auto& t : st["tenants"]) {
            if (t["id"] == kInspectTenant) return t["variables"];
        }
        // A JSON null tells the caller that the tenant is not in the emulator's state.
        return nullptr;
    }
    std::vector<json::Value> serviceRequests(const std::string& method, const std::string& suffix) {
        return emu->requestsTo(method, suffix);
    }
};

}  // namespace kivo::e2e
