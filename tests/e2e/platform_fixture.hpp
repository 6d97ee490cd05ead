/*
 * Builds one JSON document describing a whole server and starts each test from it. The constants
 * fix the clock that the heartbeat times are computed from, platformSeed() assembles the document,
 * and the PlatformFixture constructor hands it as text to SessionTest. SetUp then runs the base
 * set-up, initialises the workspace and empties the request record, in that order. From there a
 * test compares two sides: the client's files, through readJSON, pathOf, stateEntry and syncLog,
 * and the emulator's, through server and requests.
 */
#pragma once
// The fixture of the agent, schedule and credential command tests: an
// emulator seeded with agents (one offline) with heartbeat records and
// problem events on a fixed clock, schedules with a trigger history, and
// credentials whose sources answer rows and a catalogue, fail with a driver
// message that carries the connection secrets, or sit behind the offline
// agent; a logged-in temporary HOME and an initialised workspace.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "emulator.hpp"
#include "harness.hpp"
#include "hostile.hpp"
#include "session_fixture.hpp"

namespace kivo::e2e {

// The seed also writes this id as a plain 101 in the user's tenant list and in the events, so a
// change here must be made there too.
inline constexpr std::int64_t kPlatformTenant = 101;
// The agent views' clock: 2025-06-01T12:00:00Z, a bucket boundary.
inline constexpr std::int64_t kAgentClock = 1748779200;
// The first of the 48 half-hour buckets ending with the one holding the clock.
inline constexpr std::int64_t kFirstBucket = kAgentClock - 47 * 1800;

// Secrets of the seeded credentials: they must show up nowhere on the client.
inline const std::vector<std::string>& seededSecrets() {
    // Each value is repeated in the "secrets" of platformSeed(), as a password or as the PWD part
    // of an ODBC string. Keep both places in step, or a search for leaks would look for text that
    // is no longer seeded.
    static const std::vector<std::string> s = {"Sup3r-Segredo-Pg", "Odbc-Segredo-9", "Legado-Segredo-7",
                                               "Legado-Odbc-8"};
    return s;
}

// Agent 61's availability, one letter per bucket (U up, D degraded, . none).
inline const std::string& agent61Pattern() {
    // Index 0 is the bucket at kFirstBucket and index 47 the one at kAgentClock, so the text must
    // stay 48 letters long.
    static const std::string p = "UUUUUUUUUUUUUUUUUUUUDDDD......UUUUUUUUUUUUUUUUUU";
    return p;
}

// The parts refer to each other by id: tokenId names an agent, flow_etl_id a flow, and the keys of
// the events, health, log and source maps are ids written as text, since JSON keys are strings.
// Renumbering a resource means changing all of these.
inline json::Value platformSeed() {
    json::Value samples61 = json::Value::array();
    const std::string& pattern = agent61Pattern();
    for (size_t i = 0; i < pattern.size(); ++i) {
        // A bucket without data is the absence of a record, not a record with a state of its own.
        if (pattern[i] == '.') continue;
        // Samples lie exactly on the bucket start: index 1 gives kFirstBucket + 1800. The two mac
        // values alternate, so neighbouring buckets report different ones.
        json::Value s = {{"ts", kFirstBucket + static_cast<std::int64_t>(i) * 1800},
                         {"state", pattern[i] == 'U' ? "up" : "degraded"},
                         {"mac", i % 2 == 0 ? "aa:aa" : "bb:bb"}};
        // Only the last eight buckets, 40 to 47, carry memory and job counts, so views also meet
        // records without them. The values are bytes: index 40 gives 104857600 and index 47 gives
        // 838860800.
        if (i >= 40) {
            s["mem"] = static_cast<std::int64_t>(i - 39) * 100 * 1024 * 1024;  // 100 MB .. 800 MB
            s["jobs"] = 2;
            s["queued"] = 1;
        }
        samples61.push_back(s);
    }
    json::Value samples62 = json::Value::array();
    for (int i = 0; i < 30; ++i) {
        // The samples fall 300 seconds inside their buckets and fill only the first 30. The last
        // one is 8 hours 55 minutes before the clock, leaving 18 empty buckets, which fits an
        // agent listed as offline.
        samples62.push_back({{"ts", kFirstBucket + i * 1800 + 300}, {"state", "up"}, {"mem", 1536}});
    }
    // Wraps a body in the header shared by all the seeded resources, so kind, id and tenant are
    // given in one place.
    auto resource = [](const char* kind, std::int64_t id, json::Value body) {
        return json::Value{{"header", {{"kind", kind}, {"kivo", "v2"}, {"id", id}, {"tenantId", kPlatformTenant}}},
                           {"body", std::move(body)}};
    };
    // Shared by the three credentials. It holds no password: the secrets appear only under the
    // credential sources, so a client that shows this config reveals none.
    json::Value pgConfig = {{"host", "erp.interno.example"}, {"port", 5432}, {"database", "erp"},
                            {"username", "bi_reader"}};
    // Credential 3003 is bound to agent 62, the offline one, while 3001 and 3002 use agent 61 and
    // differ only in how their sources answer. No flow or credential uses agent 63. Schedule 5002
    // is inactive and has no flows.
    json::Value resources = json::Value::array({
        resource("flow", 100, {{"nome", "Vendas"}, {"tokenId", 61}}),
        resource("flow", 101, {{"nome", "Clientes"}, {"tokenId", 61}}),
        resource("credential", 3001, {{"nome", "ERP Postgres"}, {"type", "postgresql"}, {"tokenId", 61},
                                      {"config", pgConfig}}),
        resource("credential", 3002, {{"nome", "Legado"}, {"type", "postgresql"}, {"tokenId", 61},
                                      {"config", pgConfig}}),
        resource("credential", 3003, {{"nome", "Filial"}, {"type", "postgresql"}, {"tokenId", 62},
                                      {"config", pgConfig}}),
        resource("schedule", 5001, {{"nome", "Carga noturna"}, {"ativo", true},
                                    {"flows", json::Value::array({{{"flow_etl_id", 100}, {"context", "Total"}},
                                                                  {{"flow_etl_id", 101}, {"context", "Total"}}})}}),
        resource("schedule", 5002, {{"nome", "Sem histórico"}, {"ativo", false}}),
        resource("agent", 61, {{"nome", "agente-matriz"}}),
        resource("agent", 62, {{"nome", "agente-filial"}}),
        resource("agent", 63, {{"nome", "agente-reserva"}}),
    });
    // Each event brings an irregular value: a null drift, a status in lower case, a null tenant
    // with a negative drift and an error text with angle brackets and a line break, an expected
    // time that is not a date, and an event more than twelve days before the clock. All are stored
    // under agent 61.
    json::Value events = json::Value::array({
        {{"scheduleId", 5001}, {"name", "Carga noturna"}, {"status", "MISSED"}, {"tenantId", 101},
         {"tenantName", "Plataforma"}, {"expected", "2025-06-01T02:30:00Z"}, {"actualStarted", ""},
         {"driftMin", nullptr}, {"errorMessage", ""}, {"acknowledged", false}, {"forced", false},
         {"recoveredAt", ""}, {"open", true}},
        {{"scheduleId", 5001}, {"name", "Carga horária com um nome bem comprido demais"}, {"status", "late"},
         {"tenantId", 101}, {"tenantName", "Plataforma"}, {"expected", "2025-06-01T08:00:00Z"},
         {"actualStarted", "2025-06-01T08:45:00Z"}, {"driftMin", 45}, {"errorMessage", ""},
         {"acknowledged", false}, {"forced", false}, {"recoveredAt", ""}, {"open", true}},
        {{"scheduleId", 5002}, {"name", "Vendas"}, {"status", "ERROR"}, {"tenantId", nullptr},
         {"tenantName", "Plataforma"}, {"expected", "2025-05-31T23:00:00.250Z"},
         {"actualStarted", "2025-05-31T23:01:00Z"}, {"driftMin", -90}, {"errorMessage", "tabela <bloqueada>\nlinha 2"},
         {"acknowledged", true}, {"forced", false}, {"recoveredAt", ""}, {"open", false}},
        {{"scheduleId", 5002}, {"name", "Clientes"}, {"status", "CRASHED"}, {"tenantId", 101},
         {"tenantName", "Plataforma"}, {"expected", "ontem à noite"}, {"actualStarted", ""}, {"driftMin", 120},
         {"errorMessage", ""}, {"acknowledged", false}, {"forced", true}, {"recoveredAt", "2025-06-01T03:00:00Z"},
         {"open", false}},
        {{"scheduleId", 5001}, {"name", "Antigo"}, {"status", "LATE"}, {"tenantId", 101},
         {"tenantName", "Plataforma"}, {"expected", "2025-05-20T00:00:00Z"}, {"actualStarted", ""},
         {"driftMin", 5}, {"errorMessage", ""}, {"acknowledged", false}, {"forced", false}, {"recoveredAt", ""},
         {"open", true}},
    });
    // Newest first, one success and one failure, taking 11 minutes and 1 minute. Both belong to
    // 5001; 5002 has no history.
    json::Value scheduleLogs = json::Value::array({
        {{"executionId", 71}, {"scheduleId", 5001}, {"startedWhen", "2025-05-31T02:30:00Z"},
         {"finishedWhen", "2025-05-31T02:41:00Z"}, {"success", true}, {"message", "2 fluxo(s) concluído(s)"}},
        {{"executionId", 70}, {"scheduleId", 5001}, {"startedWhen", "2025-05-30T02:30:00Z"},
         {"finishedWhen", "2025-05-30T02:31:00Z"}, {"success", false}, {"message", "agente não respondeu"}},
    });
    // Credential 3001 answers with rows, mixing whole and fractional numbers in "valor", and 3002
    // fails. 3003 has no entry because its agent is offline. PWD stands last in one connection
    // string and in the middle of the other, so hiding it must not depend on its position.
    json::Value sources = {
        {"3001",
         {{"secrets", {{"password", "Sup3r-Segredo-Pg"},
                       {"odbcconnection", "Driver={PostgreSQL};Server=erp;Uid=bi_reader;PWD=Odbc-Segredo-9;"}}},
          {"tables", {{"public.pedidos", json::Value::array({{{"id", 1}, {"valor", 10.5}, {"loja", "Centro"}},
                                                             {{"id", 2}, {"valor", 99}, {"loja", "Norte"}},
                                                             {{"id", 3}, {"valor", 7.25}, {"loja", "Sul"}}})},
                      {"vendas.itens", json::Value::array({{{"item", "caneta"}, {"qtd", 3}}})}}}}},
        {"3002",
         {{"secrets", {{"password", "Legado-Segredo-7"},
                       {"odbcconnection", "Driver={PostgreSQL};Server=legado;PWD=Legado-Odbc-8;Uid=bi"}}},
          {"fail", "password authentication failed for user \"bi_reader\""}}},
    };
    // The token lifetime of 86400 seconds is a full day, so a login does not expire in the middle
    // of a test. Agent 62 is listed as offline here; its samples alone do not make it so. The
    // memory limit of agent 61 is 4 GiB, about five times its highest sample.
    return {
        {"token_ttl_seconds", 86400},
        {"users", json::Value::array({{{"id", 1}, {"email", "demo@talix.example"}, {"password", "demo-password"},
                                       {"nome", "Demo"}, {"otp", ""}, {"tenants", json::Value::array({101})}}})},
        {"tenants",
         json::Value::array({{{"id", kPlatformTenant},
                              {"nome", "Plataforma"},
                              {"resources", resources},
                              {"offline_agents", json::Value::array({62})},
                              {"agent_clock", kAgentClock},
                              {"agent_join_tokens", json::Value::array({"join-ok-123"})},
                              {"agent_restart_delay_ms", 150},
                              {"agent_events", {{"61", events}}},
                              {"agent_health", {{"61", {{"memory_limit_bytes", 4294967296.0}, {"samples", samples61}}},
                                                {"62", {{"samples", samples62}}}}},
                              {"schedule_logs", {{"5001", scheduleLogs}}},
                              {"credential_sources", sources}}})},
    };
}

class PlatformFixture : public SessionTest {
protected:
    // The base class takes the seed as text, so the document is serialised before any member of
    // this class is set. The time zone is in place before SetUp runs the first command.
    PlatformFixture() : SessionTest(json::write(platformSeed())) { extraEnv = {{"TZ", "UTC"}}; }

    void SetUp() override {
        // A fatal failure inside a called function does not stop its caller; the macro does, so
        // init does not run after a failed base set-up.
        ASSERT_NO_FATAL_FAILURE(SessionTest::SetUp());
        ASSERT_NO_FATAL_FAILURE(init(kPlatformTenant));
        // Drops the requests made while setting up, so a test sees only those it causes itself.
        emu->clearRequests();
    }

    // The file must exist and hold valid JSON, as the parse result is dereferenced directly.
    json::Value readJSON(const std::filesystem::path& p) { return *json::parse(readFile(p)); }
    // Gives an empty string when the index has no path for ref. The text is copied out because p
    // points into the local idx.
    std::string pathOf(const std::string& ref) {
        json::Value idx = readJSON(ws / ".kivo/index.json");
        const json::Value* p = json::member(idx["refToPath"], ref);
        return p && p->is_string() ? p->get<std::string>() : std::string();
    }
    // For example, kind "flow" and id 100 read .kivo/state/flow/100.json.
    json::Value stateEntry(const std::string& kind, std::int64_t id) {
        return readJSON(ws / ".kivo/state" / kind / (std::to_string(id) + ".json"));
    }
    std::vector<json::Value> syncLog() { return Emulator::syncLog(ws); }
    // The server's copy: {"kind", "id", "version", "header", "body"}, or null.
    json::Value server(const std::string& kind, std::int64_t id) { return emu->resource(kPlatformTenant, kind, id); }
    std::vector<json::Value> requests(const std::string& method, const std::string& suffix) {
        return emu->requestsTo(method, suffix);
    }
    // The next request to method path is answered with status and body
    // (raw text, or JSON) instead of by the server.
    void answerOnce(const std::string& method, const std::string& path, int status, const json::Value& body) {
        // No "times" is set, unlike a fault meant to last; a test that needs several such answers
        // must add more than one.
        emu->addFault(json::Value{{"method", method}, {"path", path}, {"status", status}, {"body", body}});
    }
};

}  // namespace kivo::e2e
