// The emulator's service and administration interfaces, through the
// project's API client.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "api/api.hpp"
#include "canonical/canonical.hpp"
#include "emulator.hpp"

namespace kivo::e2e {
namespace {

const char* const kSeed = R"({
  "token_ttl_seconds": 3600,
  "users": [
    {"id": 1, "email": "u@example.com", "password": "pw", "nome": "U", "tenants": [10]},
    {"id": 2, "email": "other@example.com", "password": "pw", "nome": "O", "tenants": [20]}
  ],
  "tenants": [
    {"id": 10, "nome": "Ten", "partial_kinds": ["deck"], "require_if_match": ["table"],
     "resources": [
       {"header": {"kind": "flow", "kivo": "v2", "id": 5, "tenantId": 10},
        "body": {"nome": "F", "nodes": {"Connections": [], "Processors": [
          {"internalId": "a", "kind": "SqlQuery"},
          {"internalId": "b", "kind": "InsertDatawarehouse", "options": {"TableID": 8}}]}}},
       {"header": {"kind": "table", "kivo": "v2", "id": 8, "tenantId": 10}, "body": {"nome": "T", "columns": {}}},
       {"header": {"kind": "deck", "kivo": "v2", "id": 3, "tenantId": 10}, "body": {"nome": "D", "slides": [1, 2]}}
     ],
     "variables": {"B_KEY": "2", "A_KEY": "1"},
     "flow_runs": {"6": {"delay_ms": 0, "events": [{"type": "queued"}, {"type": "error", "message": "falhou"}]}}},
    {"id": 20, "nome": "Other", "resources": [{"header": {"kind": "flow", "id": 6, "tenantId": 20}, "body": {}}]}
  ]
})";

std::string versionOf(const json::Value& doc) {
    json::Value v{{"header", doc["header"]}, {"body", doc["body"]}};
    return *canonical::Hash(v);
}

class EmulatorE2E : public ::testing::Test {
protected:
    Emulator emu{kSeed};

    api::Client login(const std::string& email = "u@example.com", std::int64_t tenant = 10) {
        auto anon = api::Client::New(emu.apiURL(), "");
        json::Value out;
        auto r = anon->Send(api::Context{}, {.method = "POST",
                                             .path = "/auth/login",
                                             .body = api::Body(json::Value{{"email", email}, {"password", "pw"}}),
                                             .dest = &out});
        EXPECT_TRUE(r.has_value());
        auto c = api::Client::New(emu.apiURL(), json::stringMember(out["data"], "access_token"));
        c->tenantID = tenant;
        return *c;
    }

    int statusOf(const Result<std::optional<api::MutationResponse>>& r) {
        if (r) return 200;
        const api::APIError* e = api::asAPIError(r.error());
        return e ? e->statusCode : -1;
    }
    // The status of a GET of path.
    int getStatus(const api::Client& c, const std::string& path) {
        return statusOf(c.Send(api::Context{}, {.method = "GET", .path = path}));
    }
};

TEST_F(EmulatorE2E, ResourcesWithVersions) {
    api::Client c = login();
    json::Value one;
    ASSERT_TRUE(c.Send(api::Context{}, {.method = "GET", .path = "/flow/5", .dest = &one}).has_value());
    json::Value doc = one["data"];
    std::string version = versionOf(doc);

    json::Value list;
    ASSERT_TRUE(c.Send(api::Context{}, {.method = "GET", .path = "/flow", .dest = &list}).has_value());
    EXPECT_EQ(list["partial"], false);
    ASSERT_EQ(list["data"].size(), 1u);
    EXPECT_EQ(list["data"][0], doc);
    json::Value decks;
    ASSERT_TRUE(c.Send(api::Context{}, {.method = "GET", .path = "/deck", .dest = &decks}).has_value());
    EXPECT_EQ(decks["partial"], true);
    EXPECT_FALSE(decks["data"][0]["body"].contains("slides"));

    // A stale If-Match is refused; the current version and "*" are accepted.
    json::Value edited = doc;
    edited["body"]["nome"] = "F2";
    EXPECT_EQ(statusOf(c.Send(
                  api::Context{},
                  {.method = "PUT", .path = "/flow/5", .body = api::Body(edited), .ifMatch = std::string(64, '0')})),
              412);
    auto put =
        c.Send(api::Context{}, {.method = "PUT", .path = "/flow/5", .body = api::Body(edited), .ifMatch = version});
    ASSERT_TRUE(put.has_value()) << put.error().text();
    ASSERT_TRUE(put->has_value());
    EXPECT_EQ((*put)->resource.kind, "flow");
    EXPECT_EQ((*put)->resource.id, 5);
    EXPECT_EQ(statusOf(c.Send(api::Context{},
                              {.method = "PUT", .path = "/flow/5", .body = api::Body(doc), .ifMatch = version})),
              412);
    EXPECT_EQ(
        statusOf(c.Send(api::Context{}, {.method = "PUT", .path = "/flow/5", .body = api::Body(doc), .ifMatch = "*"})),
        200);

    // Kinds that demand If-Match answer 428 without it.
    json::Value table;
    ASSERT_TRUE(c.Send(api::Context{}, {.method = "GET", .path = "/table/8", .dest = &table}).has_value());
    EXPECT_EQ(statusOf(c.Send(api::Context{}, {.method = "PUT", .path = "/table/8", .body = api::Body(table["data"])})),
              428);

    // The state view agrees with the client's hash of what the server holds
    // (a write adds server-owned members, such as the writing user).
    json::Value stored;
    ASSERT_TRUE(c.Send(api::Context{}, {.method = "GET", .path = "/flow/5", .dest = &stored}).has_value());
    json::Value state = emu.state();
    for (const auto& r : state["tenants"][0]["resources"]) {
        if (r["kind"] == "flow") {
            EXPECT_EQ(r["version"], versionOf(stored["data"]));
        }
    }

    auto del = c.Send(api::Context{}, {.method = "DELETE", .path = "/deck/3"});
    ASSERT_TRUE(del.has_value() && del->has_value());
    ASSERT_EQ((*del)->removed.size(), 1u);
    EXPECT_EQ(getStatus(c, "/deck/3"), 404);
    EXPECT_EQ(getStatus(c, "/nothing/1"), 404);
}

TEST_F(EmulatorE2E, VariablesFromAFlatMap) {
    api::Client c = login();
    json::Value out;
    ASSERT_TRUE(c.Send(api::Context{}, {.method = "GET", .path = "/variables", .dest = &out}).has_value());
    const json::Value& doc = out["data"];
    EXPECT_EQ(doc["header"]["kind"], "variables");
    ASSERT_EQ(doc["body"]["items"].size(), 2u);
    EXPECT_EQ(doc["body"]["items"][0]["key"], "A_KEY");
    json::Value next = doc;
    next["body"]["items"][0]["value"] = "changed";
    EXPECT_EQ(statusOf(c.Send(api::Context{},
                              {.method = "PUT", .path = "/variables", .body = api::Body(next), .ifMatch = "stale"})),
              412);
    EXPECT_EQ(
        statusOf(c.Send(api::Context{},
                        {.method = "PUT", .path = "/variables", .body = api::Body(next), .ifMatch = versionOf(doc)})),
        200);
    EXPECT_EQ(emu.state()["tenants"][0]["variables"]["body"]["items"][0]["value"], "changed");
}

TEST_F(EmulatorE2E, AuthorisationAndTenantChecks) {
    api::Client c = login();
    c.token = "at_forged";
    EXPECT_EQ(getStatus(c, "/flow"), 401);
    api::Client noTenant = login("u@example.com", 0);
    EXPECT_EQ(getStatus(noTenant, "/flow"), 403);
    api::Client otherTenant = login("u@example.com", 20);
    EXPECT_EQ(getStatus(otherTenant, "/flow"), 403);
    EXPECT_EQ(getStatus(noTenant, "/tenant"), 200);

    auto log = emu.requestsTo("GET", "/cli/v2/flow");
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0]["authorized"], false);
    EXPECT_EQ(log[1]["tenant"], 0);
    EXPECT_EQ(log[2]["tenant"], 20);
    auto logins = emu.requestsTo("POST", "/auth/login");
    ASSERT_FALSE(logins.empty());
    EXPECT_EQ(logins[0]["body"]["password"], "***");  // secrets are not kept in the log
}

TEST_F(EmulatorE2E, TokensExpire) {
    Emulator shortLived(R"({"token_ttl_seconds": 1,
        "users": [{"id": 1, "email": "u@example.com", "password": "pw", "tenants": [10]}],
        "tenants": [{"id": 10, "nome": "T"}]})");
    auto anon = api::Client::New(shortLived.apiURL(), "");
    json::Value out;
    ASSERT_TRUE(
        anon->Send(api::Context{}, {.method = "POST",
                                    .path = "/auth/login",
                                    .body = api::Body(json::Value{{"email", "u@example.com"}, {"password", "pw"}}),
                                    .dest = &out})
            .has_value());
    EXPECT_EQ(out["data"]["expires_in"], 1);
    auto c = api::Client::New(shortLived.apiURL(), json::stringMember(out["data"], "access_token"));
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    auto r = c->Send(api::Context{}, {.method = "GET", .path = "/tenant"});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(api::asAPIError(r.error())->code, "token_expired");
    // The refresh token still gives a new session.
    json::Value refreshed;
    ASSERT_TRUE(
        anon->Send(api::Context{}, {.method = "POST",
                                    .path = "/auth/refresh",
                                    .body = api::Body(json::Value{{"refresh_token", out["data"]["refresh_token"]}}),
                                    .dest = &refreshed})
            .has_value());
    EXPECT_NE(refreshed["data"]["access_token"], out["data"]["access_token"]);
}

TEST_F(EmulatorE2E, StreamedRunAndCutStreams) {
    api::Client c = login();
    auto stream = c.Stream(api::Context{}, "POST", "/flow/5/run", {{"wait", {"true"}}},
                           api::Body(json::Value{{"context", "Total"}}));
    ASSERT_TRUE(stream.has_value()) << stream.error().text();
    std::vector<api::StreamEvent> events;
    while (auto ev = (*stream)->Next()) events.push_back(*ev);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front().type, "queued");
    EXPECT_EQ(events.back().type, "success");
    ASSERT_EQ(events.back().affected.size(), 1u);
    EXPECT_EQ(events.back().affected[0].id, 8);

    emu.addFault(json::Value{{"method", "POST"}, {"path", "/flow/*"}, {"cut_after_events", 2}});
    auto cut = c.Stream(api::Context{}, "POST", "/flow/5/run", {{"wait", {"true"}}});
    ASSERT_TRUE(cut.has_value());
    int n = 0;
    while ((*cut)->Next()) ++n;
    EXPECT_EQ(n, 2);

    EXPECT_EQ(statusOf(c.Send(api::Context{},
                              {.method = "POST", .path = "/flow/5/run", .body = api::Body(json::Value::object())})),
              200);
    auto missing = c.Stream(api::Context{}, "POST", "/flow/99/run", {{"wait", {"true"}}});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(api::asAPIError(missing.error())->statusCode, 404);
}

TEST_F(EmulatorE2E, AdminChangesAndFaults) {
    api::Client c = login();
    emu.clearRequests();
    json::Value doc{{"header", {{"kivo", "v2"}}}, {"body", {{"nome", "from the web"}}}};
    std::string version = emu.putResource(10, "flow", 44, doc);
    json::Value one;
    ASSERT_TRUE(c.Send(api::Context{}, {.method = "GET", .path = "/flow/44", .dest = &one}).has_value());
    EXPECT_EQ(one["data"]["header"]["id"], 44);
    EXPECT_EQ(versionOf(one["data"]), version);
    emu.deleteResource(10, "flow", 44);
    EXPECT_EQ(getStatus(c, "/flow/44"), 404);
    // Only the service requests are logged.
    auto log = emu.requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0]["path"], "/cli/v2/flow/44");
    EXPECT_EQ(log[0]["if_match"], "");

    emu.addFault(json::Value{{"method", "GET"}, {"path", "/flow*"}, {"status", 503}, {"body", "down"}, {"times", 2}});
    EXPECT_EQ(getStatus(c, "/flow/5"), 503);
    EXPECT_EQ(getStatus(c, "/flow"), 503);
    EXPECT_EQ(getStatus(c, "/flow/5"), 200);

    emu.addFault(json::Value{{"path", "/flow/5"}, {"truncate", 10}});
    auto truncated = c.Send(api::Context{}, {.method = "GET", .path = "/flow/5"});
    ASSERT_FALSE(truncated.has_value());
    EXPECT_EQ(api::asAPIError(truncated.error()), nullptr);  // a transport failure

    emu.addFault(json::Value{{"path", "/flow/5"}, {"status", 500}, {"times", -1}});
    EXPECT_EQ(getStatus(c, "/flow/5"), 500);
    EXPECT_EQ(getStatus(c, "/flow/5"), 500);
    emu.clearFaults();
    EXPECT_EQ(getStatus(c, "/flow/5"), 200);
}

TEST(EmulatorDemo, BundledTenantLogsIn) {
    Emulator demo("", {"--latency-ms", "1"});
    auto anon = api::Client::New(demo.apiURL(), "");
    json::Value out;
    ASSERT_TRUE(anon->Send(api::Context{}, {.method = "POST",
                                            .path = "/auth/login",
                                            .body = api::Body(json::Value{{"email", "demo@talix.example"},
                                                                          {"password", "demo-password"}}),
                                            .dest = &out})
                    .has_value());
    json::Value state = demo.state();
    std::set<std::string> kinds;
    for (const auto& r : state["tenants"][0]["resources"]) kinds.insert(json::stringMember(r, "kind"));
    EXPECT_EQ(kinds, (std::set<std::string>{"agent", "app", "bi-desk", "credential", "deck", "dw-desk", "flow",
                                            "presentation", "schedule", "table"}));
}

}  // namespace
}  // namespace kivo::e2e
