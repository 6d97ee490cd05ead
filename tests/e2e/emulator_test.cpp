// The emulator's service and administration interfaces, through the
// project's API client.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <thread>

#include "api/api.hpp"
#include "canonical/canonical.hpp"
#include "core/text.hpp"
#include "emulator.hpp"

namespace kivo::e2e {
namespace {

// Two users with one tenant each, so that user 1 can ask for a tenant that exists but is not
// theirs. Node "b" of flow 5 names table 8 as its target, which the run test expects back as the
// affected resource. The variables are written with B_KEY first, so that finding A_KEY first shows
// an ordering by the server. Changing ids, names or the order of tenants here breaks tests that
// use them as literals.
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

// Computes a version on the client's side, to compare with the server's or to send as If-Match.
// Only header and body go into the hash, so other members a document may carry do not alter the
// result.
std::string versionOf(const json::Value& doc) {
    json::Value v{{"header", doc["header"]}, {"body", doc["body"]}};
    return *canonical::Hash(v);
}

// Uses one client without a token to log in and a second one that carries the token received. The
// tenant is set on the client afterwards and plays no part in the login, so a caller may pass one
// the user has no right to. Every user in the seeds used here has the password "pw".
api::Client loginTo(const Emulator& emu, const std::string& email, std::int64_t tenant) {
    auto anon = api::Client::New(emu.apiURL(), "");
    json::Value out;
    auto r = anon->Send(api::Context{}, {.method = "POST",
                                         .path = "/auth/login",
                                         .body = api::Body(json::Value{{"email", email}, {"password", "pw"}}),
                                         .dest = &out});
    // ASSERT macros return without a value, so a function that gives a result has to make do with
    // EXPECT.
    EXPECT_TRUE(r.has_value());
    auto c = api::Client::New(emu.apiURL(), json::stringMember(out["data"], "access_token"));
    c->tenantID = tenant;
    return *c;
}

// GoogleTest builds a new fixture object for each test, so every TEST_F has a server of its own
// and neither writes, faults nor logged requests carry over.
class EmulatorE2E : public ::testing::Test {
protected:
    Emulator emu{kSeed};

    api::Client login(const std::string& email = "u@example.com", std::int64_t tenant = 10) {
        return loginTo(emu, email, tenant);
    }

    // Folds a result into one number for comparison. Any success counts as 200, whatever the exact
    // status was, and -1 stands for an error that is not an API answer, such as a broken
    // connection.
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

// Follows one flow through reading, conditional writes and the state view. The order matters: each
// accepted write changes the stored document, and with it the version that the next conditional
// write has to name.
TEST_F(EmulatorE2E, ResourcesWithVersions) {
    api::Client c = login();
    json::Value one;
    ASSERT_TRUE(c.Send(api::Context{}, {.method = "GET", .path = "/flow/5", .dest = &one}).has_value());
    json::Value doc = one["data"];
    // Calculated from the document received, not read from the answer. The accepted write below
    // therefore also shows that client and server hash alike.
    std::string version = versionOf(doc);

    json::Value list;
    ASSERT_TRUE(c.Send(api::Context{}, {.method = "GET", .path = "/flow", .dest = &list}).has_value());
    // Only "deck" stands under partial_kinds in the seed, so the flow list carries whole
    // documents, and its single entry must equal what GET /flow/5 gave.
    EXPECT_EQ(list["partial"], false);
    ASSERT_EQ(list["data"].size(), 1u);
    EXPECT_EQ(list["data"][0], doc);
    json::Value decks;
    ASSERT_TRUE(c.Send(api::Context{}, {.method = "GET", .path = "/deck", .dest = &decks}).has_value());
    EXPECT_EQ(decks["partial"], true);
    // A partial list leaves out parts of the body, here the slides, so its entries cannot stand in
    // for the full document.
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
    // The same If-Match that was accepted a moment ago is refused now, because that write gave the
    // flow a new version.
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
    // Read again instead of hashing what was sent, since the stored document differs from it.
    ASSERT_TRUE(c.Send(api::Context{}, {.method = "GET", .path = "/flow/5", .dest = &stored}).has_value());
    json::Value state = emu.state();
    // Index 0 is tenant 10, the first in the seed, whose only flow is flow 5.
    for (const auto& r : state["tenants"][0]["resources"]) {
        if (r["kind"] == "flow") {
            EXPECT_EQ(r["version"], versionOf(stored["data"]));
        }
    }

    auto del = c.Send(api::Context{}, {.method = "DELETE", .path = "/deck/3"});
    ASSERT_TRUE(del.has_value() && del->has_value());
    // The answer to a removal lists what was removed: here the deck and nothing else.
    ASSERT_EQ((*del)->removed.size(), 1u);
    EXPECT_EQ(getStatus(c, "/deck/3"), 404);
    // A kind the service does not know gives the same 404 as a resource that is gone.
    EXPECT_EQ(getStatus(c, "/nothing/1"), 404);
}

// The seed gives the variables as a plain map, but the service shows them as one document with a
// header and a list of items. That document is versioned like a resource and written as a whole.
TEST_F(EmulatorE2E, VariablesFromAFlatMap) {
    api::Client c = login();
    json::Value out;
    ASSERT_TRUE(c.Send(api::Context{}, {.method = "GET", .path = "/variables", .dest = &out}).has_value());
    const json::Value& doc = out["data"];
    EXPECT_EQ(doc["header"]["kind"], "variables");
    ASSERT_EQ(doc["body"]["items"].size(), 2u);
    EXPECT_EQ(doc["body"]["items"][0]["key"], "A_KEY");
    // A copy, so that doc keeps the content whose version the second write has to name.
    json::Value next = doc;
    next["body"]["items"][0]["value"] = "changed";
    EXPECT_EQ(statusOf(c.Send(api::Context{},
                              {.method = "PUT", .path = "/variables", .body = api::Body(next), .ifMatch = "stale"})),
              412);
    EXPECT_EQ(
        statusOf(c.Send(api::Context{},
                        {.method = "PUT", .path = "/variables", .body = api::Body(next), .ifMatch = versionOf(doc)})),
        200);
    // The state view holds the variables document beside the tenant's resources, not among them.
    EXPECT_EQ(emu.state()["tenants"][0]["variables"]["body"]["items"][0]["value"], "changed");
}

// Makes three refused requests for the same path, each for a different reason, then finds them in
// the request log in the order they were made.
TEST_F(EmulatorE2E, AuthorisationAndTenantChecks) {
    api::Client c = login();
    // Replaced after a valid login, so the tenant is right and the token alone is the reason for
    // the 401.
    c.token = "at_forged";
    EXPECT_EQ(getStatus(c, "/flow"), 401);
    // Tenant 0 stands for no tenant chosen. The login itself still succeeds.
    api::Client noTenant = login("u@example.com", 0);
    EXPECT_EQ(getStatus(noTenant, "/flow"), 403);
    api::Client otherTenant = login("u@example.com", 20);
    EXPECT_EQ(getStatus(otherTenant, "/flow"), 403);
    // Listing the tenants works without having chosen one, which a client needs in order to find
    // out what it may choose.
    EXPECT_EQ(getStatus(noTenant, "/tenant"), 200);

    // The suffix leaves out the login and /tenant requests, so the three refused calls remain at
    // indexes 0 to 2. Refused requests are logged too, with the tenant they asked for.
    auto log = emu.requestsTo("GET", "/cli/v2/flow");
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0]["authorized"], false);
    EXPECT_EQ(log[1]["tenant"], 0);
    EXPECT_EQ(log[2]["tenant"], 20);
    auto logins = emu.requestsTo("POST", "/auth/login");
    ASSERT_FALSE(logins.empty());
    EXPECT_EQ(logins[0]["body"]["password"], "***");  // secrets are not kept in the log
}

// Needs a server with a token lifetime of one second, so it starts a second emulator beside the
// fixture's, whose tokens last 3600 seconds.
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
    // 1100 ms is the lifetime of 1 second plus a margin of 100 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    auto r = c->Send(api::Context{}, {.method = "GET", .path = "/tenant"});
    ASSERT_FALSE(r.has_value());
    // The code, not just the status, tells an expired token from other refusals.
    EXPECT_EQ(api::asAPIError(r.error())->code, "token_expired");
    // The refresh token still gives a new session.
    json::Value refreshed;
    // Sent by the client without a token: the refresh token in the body is enough, even though the
    // access token has expired.
    ASSERT_TRUE(
        anon->Send(api::Context{}, {.method = "POST",
                                    .path = "/auth/refresh",
                                    .body = api::Body(json::Value{{"refresh_token", out["data"]["refresh_token"]}}),
                                    .dest = &refreshed})
            .has_value());
    EXPECT_NE(refreshed["data"]["access_token"], out["data"]["access_token"]);
}

// Covers the event stream of a run when it ends normally, when a fault cuts it short and when the
// flow does not exist.
TEST_F(EmulatorE2E, StreamedRunAndCutStreams) {
    api::Client c = login();
    // With wait=true the run is answered as a stream of events instead of one response.
    auto stream = c.Stream(api::Context{}, "POST", "/flow/5/run", {{"wait", {"true"}}},
                           api::Body(json::Value{{"context", "Total"}}));
    ASSERT_TRUE(stream.has_value()) << stream.error().text();
    std::vector<api::StreamEvent> events;
    while (auto ev = (*stream)->Next()) events.push_back(*ev);
    // At least three, so something must arrive between "queued" and "success"; how many events
    // that is stays open.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front().type, "queued");
    EXPECT_EQ(events.back().type, "success");
    ASSERT_EQ(events.back().affected.size(), 1u);
    // Table 8 is the TableID of the flow's InsertDatawarehouse node in the seed.
    EXPECT_EQ(events.back().affected[0].id, 8);

    // The pattern is written without the /cli/v2 prefix, and its * also covers the slash in
    // "5/run".
    emu.addFault(json::Value{{"method", "POST"}, {"path", "/flow/*"}, {"cut_after_events", 2}});
    auto cut = c.Stream(api::Context{}, "POST", "/flow/5/run", {{"wait", {"true"}}});
    ASSERT_TRUE(cut.has_value());
    int n = 0;
    while ((*cut)->Next()) ++n;
    // The stream opens normally and the loop ends after two events, so a cut shows up as a missing
    // final event, not as a failed start.
    EXPECT_EQ(n, 2);

    // A run without wait=true gives a single response. It matches the fault's method and path as
    // well, so its success also shows that a fault without "times" is spent after one request.
    EXPECT_EQ(statusOf(c.Send(api::Context{},
                              {.method = "POST", .path = "/flow/5/run", .body = api::Body(json::Value::object())})),
              200);
    // An unknown flow is refused when the stream is opened, so the caller gets an error with a
    // status and no stream to read.
    auto missing = c.Stream(api::Context{}, "POST", "/flow/99/run", {{"wait", {"true"}}});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(api::asAPIError(missing.error())->statusCode, 404);
}

// Changes the server from the administration side and checks what a service client then sees,
// first for resources and then for each form of fault. Faults are used up by matching requests, so
// the number and order of the calls below are part of the test.
TEST_F(EmulatorE2E, AdminChangesAndFaults) {
    api::Client c = login();
    // Drops the login made by the line above, so that the log count further down starts from
    // nothing.
    emu.clearRequests();
    // The header names neither kind nor id; the service must show the id taken from the path.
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
    // The two are the reads of /flow/44, before and after its removal.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0]["path"], "/cli/v2/flow/44");
    // A request without If-Match is logged with an empty string, not without the member.
    EXPECT_EQ(log[0]["if_match"], "");

    // "/flow*" covers both "/flow/5" and "/flow", and they share the count: one request to each
    // uses up the two times, and the third passes.
    emu.addFault(json::Value{{"method", "GET"}, {"path", "/flow*"}, {"status", 503}, {"body", "down"}, {"times", 2}});
    EXPECT_EQ(getStatus(c, "/flow/5"), 503);
    EXPECT_EQ(getStatus(c, "/flow"), 503);
    EXPECT_EQ(getStatus(c, "/flow/5"), 200);

    // Without a method the fault still applies to the GET. The answer breaks off early, so the
    // client has no complete response from which to make an API error.
    emu.addFault(json::Value{{"path", "/flow/5"}, {"truncate", 10}});
    auto truncated = c.Send(api::Context{}, {.method = "GET", .path = "/flow/5"});
    ASSERT_FALSE(truncated.has_value());
    EXPECT_EQ(api::asAPIError(truncated.error()), nullptr);  // a transport failure

    // With times -1 the fault is not used up by requests and lasts until clearFaults().
    emu.addFault(json::Value{{"path", "/flow/5"}, {"status", 500}, {"times", -1}});
    EXPECT_EQ(getStatus(c, "/flow/5"), 500);
    EXPECT_EQ(getStatus(c, "/flow/5"), 500);
    emu.clearFaults();
    EXPECT_EQ(getStatus(c, "/flow/5"), 200);
}

// A tenant for the name checks: seeded flows, tables and apps, and
// generated schedules (100001 "schedule 00001", 100002 "schedule 00002").
const char* const kNamesSeed = R"({
  "users": [{"id": 1, "email": "u@example.com", "password": "pw", "nome": "U", "tenants": [10]}],
  "tenants": [{"id": 10, "nome": "Ten",
    "resources": [
      {"header": {"kind": "flow", "id": 5}, "body": {"nome": "Vendas", "nodes": {"Connections": [], "Processors": [
        {"internalId": "dw", "kind": "InsertDatawarehouse", "options": {"TableID": 8}}]}}},
      {"header": {"kind": "flow", "id": 6}, "body": {"nome": "Estoque"}},
      {"header": {"kind": "table", "id": 8}, "body": {"nome": "fato", "columns": {}}},
      {"header": {"kind": "table", "id": 9}, "body": {"nome": "dim", "columns": {}}},
      {"header": {"kind": "app", "id": 12},
       "body": {"nome": "Painel", "dashboards": [{"header": {"id": 40}, "body": {}}]}},
      {"header": {"kind": "app", "id": 13},
       "body": {"nome": "Outro", "dashboards": [{"header": {"id": 77}, "body": {}}]}}],
    "generate": {"schedule": 2}}]
})";

// The name conflict of a write is found through every way a name comes,
// goes or changes: each case changes the tenant, then renames one resource;
// the write is refused naming the resource that holds the name, or passes
// when nothing holds it.
TEST(EmulatorNames, ConflictsFollowEveryChangeOfAName) {
    // What a case may act with: the administration interface for changes from outside the service,
    // and a logged-in client for changes through it. It holds references, so it must not outlive
    // the emulator and client it is built from.
    struct Step {
        Emulator& emu;
        api::Client& c;
        // The id the service answered a creating request with.
        std::int64_t created(const std::string& method, const std::string& path, const json::Value& body) {
            auto r = c.Send(api::Context{}, {.method = method, .path = path, .body = api::Body(body)});
            EXPECT_TRUE(r && r->has_value()) << path;
            // The 0 after a failure only lets the case run on; the EXPECT above has already failed
            // the test.
            return r && r->has_value() ? (*r)->resource.id : 0;
        }
        // Sends a request that must succeed. A null body means none is sent, and every method but
        // GET carries If-Match "*", so that a version changed by an earlier step cannot make the
        // write fail.
        void send(const std::string& method, const std::string& path, const json::Value& body = nullptr) {
            auto r = c.Send(api::Context{}, {.method = method,
                                             .path = path,
                                             .body = body.is_null() ? api::Body() : api::Body(body),
                                             .ifMatch = method == "GET" ? "" : "*"});
            EXPECT_TRUE(r.has_value()) << method << " " << path << ": " << r.error().text();
        }
    };
    // A case is a change to the tenant followed by one rename: kind and id say which resource is
    // renamed, name what it is to be called. The id that change returns must be the one the
    // refusal reports.
    struct Case {
        const char* what;
        // Changes the tenant; gives the id expected to hold the name (0: none).
        std::function<std::int64_t(Step&)> change;
        std::string kind;
        std::int64_t id;
        std::string name;  // written as the resource's "nome"
    };
    // Several changes appear twice, once for the name they give and once for the name they free,
    // so a stale entry is noticed as well as a missing one. In the first case flow 5 holds
    // "Vendas" from the seed, so renaming flow 6 to it must be refused with id 5.
    const std::vector<Case> cases = {
        {"a seeded name", [](Step&) { return 5; }, "flow", 6, "Vendas"},
        {"surrounding blanks are not part of a name", [](Step&) { return 5; }, "flow", 6, "  Vendas "},
        {"names that differ in case differ", [](Step&) { return 0; }, "flow", 6, "VENDAS"},
        {"a generated name", [](Step&) { return 100002; }, "schedule", 100001, "schedule 00002"},
        {"a created name",
         [](Step& s) { return s.created("POST", "/flow", json::Value{{"body", {{"nome", "Novo"}}}}); }, "flow", 6,
         "Novo"},
        {"a name a write gave",
         [](Step& s) {
             s.send("PUT", "/flow/5", json::Value{{"body", {{"nome", "Renomeado"}}}});
             return 5;
         },
         "flow", 6, "Renomeado"},
        {"a name a write freed",
         [](Step& s) {
             // The same write as in the case before, looked at from the old name: "Vendas" must be
             // free once flow 5 is called something else.
             s.send("PUT", "/flow/5", json::Value{{"body", {{"nome", "Renomeado"}}}});
             return 0;
         },
         "flow", 6, "Vendas"},
        {"a name a removal freed",
         [](Step& s) {
             s.send("DELETE", "/flow/5");
             return 0;
         },
         "flow", 6, "Vendas"},
        {"a name created again after its removal",
         [](Step& s) {
             s.send("DELETE", "/flow/5");
             // The service picks the new flow's id, so the expected holder is taken from its
             // answer and not written here as a number.
             return s.created("POST", "/flow", json::Value{{"body", {{"nome", "Vendas"}}}});
         },
         "flow", 6, "Vendas"},
        {"a name the web application gave",
         [](Step& s) {
             // Id 70 is not in the seed, so this adds a flow without going through the service's
             // own way of creating one.
             s.emu.putResource(10, "flow", 70, json::Value{{"body", {{"nome", "Da web"}}}});
             return 70;
         },
         "flow", 6, "Da web"},
        {"a name the web application replaced",
         [](Step& s) {
             s.emu.putResource(10, "flow", 5, json::Value{{"body", {{"nome", "Trocado"}}}});
             return 0;
         },
         "flow", 6, "Vendas"},
        {"a name the web application removed",
         [](Step& s) {
             s.emu.deleteResource(10, "flow", 5);
             return 0;
         },
         "flow", 6, "Vendas"},
        {"a name another writer gave while answering",
         [](Step& s) {
             // This fault disturbs no answer: the GET must succeed, and the patch renames flow 5
             // in the course of it. The request on the next line is therefore needed to set the
             // change off.
             s.emu.addFault(json::Value{{"method", "GET"}, {"path", "/flow/5"},
                                        {"then_patch", {{"body", {{"nome", "Remendado"}}}}}});
             s.send("GET", "/flow/5");
             return 5;
         },
         "flow", 6, "Remendado"},
        {"a flow's clone",
         [](Step& s) { return s.created("POST", "/flow/5/clone", json::Value{{"nome", "Copia"}}); }, "flow", 6,
         "Copia"},
        {"an app's clone",
         [](Step& s) { return s.created("POST", "/app/12/clone", json::Value{{"nome", "Painel 2"}}); }, "app", 12,
         "Painel 2"},
        {"a table a flow renamed",
         [](Step& s) {
             // Node "dw" of flow 5 names table 8 in its options, so that table takes the new name
             // and becomes the holder.
             s.send("POST", "/table/create-from-flow",
                    json::Value{{"flowId", 5}, {"nodeInternalId", "dw"}, {"nome", "fato_novo"}});
             return 8;
         },
         "table", 9, "fato_novo"},
        {"a table name a flow freed",
         [](Step& s) {
             // After the same rename nothing holds "fato", so table 9, seeded as "dim", may take
             // it.
             s.send("POST", "/table/create-from-flow",
                    json::Value{{"flowId", 5}, {"nodeInternalId", "dw"}, {"nome", "fato_novo"}});
             return 0;
         },
         "table", 9, "fato"},
    };
    // Runs one case on a server of its own, so cases cannot influence each other. Being a lambda,
    // it is all that a failed ASSERT leaves, and the loop goes on with the next case.
    auto check = [](const Case& tc) {
        Emulator emu{kNamesSeed};
        api::Client c = loginTo(emu, "u@example.com", 10);
        Step step{emu, c};
        std::int64_t holder = tc.change(step);
        // Read after the change, so that the rename starts from what the server holds at that
        // point.
        json::Value doc = emu.resource(10, tc.kind, tc.id);
        ASSERT_FALSE(doc.is_null());
        // An entry of the state view also carries kind, id and version at its top level; a write
        // takes just header and body.
        json::Value write{{"header", doc["header"]}, {"body", doc["body"]}};
        write["body"]["nome"] = tc.name;
        std::string path = "/" + tc.kind + "/" + std::to_string(tc.id);
        auto r = c.Send(api::Context{}, {.method = "PUT", .path = path, .body = api::Body(write), .ifMatch = "*"});
        if (holder == 0) {
            EXPECT_TRUE(r.has_value()) << r.error().text();
            return;
        }
        ASSERT_FALSE(r.has_value());
        const api::APIError* e = api::asAPIError(r.error());
        // Rules out a failure without an API answer before the pointer is used below.
        ASSERT_NE(e, nullptr) << r.error().text();
        EXPECT_EQ(e->statusCode, 409);
        EXPECT_EQ(e->code, "NAME_CONFLICT");
        // The message quotes the trimmed name. For "  Vendas " the full text is: another flow (5)
        // is already named "Vendas".
        EXPECT_EQ(e->message, "another " + tc.kind + " (" + std::to_string(holder) + ") is already named \"" +
                                  text::trimSpace(tc.name) + "\"");
    };
    for (const auto& tc : cases) {
        // Adds the case's description to each failure reported inside check.
        SCOPED_TRACE(tc.what);
        check(tc);
    }
}

// The clones refuse a name their kind already holds, exactly as written.
TEST(EmulatorNames, ClonesRefuseATakenName) {
    Emulator emu{kNamesSeed};
    api::Client c = loginTo(emu, "u@example.com", 10);
    auto clone = [&](const std::string& path, const std::string& name) {
        auto r =
            c.Send(api::Context{}, {.method = "POST", .path = path, .body = api::Body(json::Value{{"nome", name}})});
        const api::APIError* e = r ? nullptr : api::asAPIError(r.error());
        return e ? e->statusCode : 200;
    };
    // "Estoque" belongs to flow 6, not to the flow being cloned.
    EXPECT_EQ(clone("/flow/5/clone", "Estoque"), 409);
    // The name may not be the source's own either: app 12 itself is "Painel".
    EXPECT_EQ(clone("/app/12/clone", "Painel"), 409);
    // Renaming flow 6 frees "Estoque", so the clone refused above is accepted on the next line.
    emu.putResource(10, "flow", 6, json::Value{{"body", {{"nome", "Outro"}}}});
    EXPECT_EQ(clone("/flow/5/clone", "Estoque"), 200);
    EXPECT_EQ(clone("/flow/6/clone", "Estoque"), 409);  // the clone of a moment ago holds it
}

// Dashboards an app write adds get ids above every app's highest; the ones
// it keeps keep theirs.
TEST(EmulatorApps, NewDashboardsGetTheNextIds) {
    Emulator emu{kNamesSeed};
    api::Client c = loginTo(emu, "u@example.com", 10);
    json::Value doc = emu.resource(10, "app", 12);
    json::Value write{{"header", doc["header"]}, {"body", doc["body"]}};
    // The two additions show both ways of marking a dashboard as new: no header at all, and a
    // header with id 0.
    write["body"]["dashboards"].push_back(json::Value{{"body", {{"nome", "nova"}}}});
    write["body"]["dashboards"].push_back(json::Value{{"header", {{"id", 0}}}, {"body", {{"nome", "outra"}}}});
    auto r = c.Send(api::Context{}, {.method = "PUT", .path = "/app/12", .body = api::Body(write), .ifMatch = "*"});
    ASSERT_TRUE(r && r->has_value()) << (r ? "" : r.error().text());
    // The answer to the write carries the document as stored, so the ids given can be read without
    // another request.
    const json::Value& dashboards = (*r)->data["body"]["dashboards"];
    ASSERT_EQ(dashboards.size(), 3u);
    EXPECT_EQ(dashboards[0]["header"]["id"], 40);
    // The highest dashboard id in the seed is 77, in app 13, so the new ones become 78 and 79 in
    // the order they were added. Counting within app 12 alone, whose highest is 40, would give 41
    // and 42.
    EXPECT_EQ(dashboards[1]["header"]["id"], 78);
    EXPECT_EQ(dashboards[2]["header"]["id"], 79);
    EXPECT_EQ(dashboards[1]["header"]["appId"], 12);
}

TEST(EmulatorDemo, BundledTenantLogsIn) {
    // With an empty seed the constructor passes no --seed argument, so the server falls back on
    // its bundled tenant. The latency option also shows that extra arguments are accepted by the
    // server.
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
    // A set compares which kinds occur, regardless of their order and of how many resources each
    // has. Adding a new kind to the bundled tenant means adding it to the list below.
    std::set<std::string> kinds;
    for (const auto& r : state["tenants"][0]["resources"]) kinds.insert(json::stringMember(r, "kind"));
    EXPECT_EQ(kinds, (std::set<std::string>{"agent", "app", "bi-desk", "credential", "deck", "dw-desk", "flow",
                                            "presentation", "schedule", "table"}));
}

}  // namespace
}  // namespace kivo::e2e
