// The client above its transport: what one exchange carries down, and how
// the raw answers that come back up are read (plain and streamed). The
// network itself is tested in api_test.cpp and stream_test.cpp.
#include <gtest/gtest.h>

#include "api/api.hpp"
#include "api/transport.hpp"
#include "scripted_transport.hpp"

namespace kivo::api {
namespace {

using kivo::testing::ScriptedTransport;

// Three calls go through one client against a scripted server, and the recorded exchanges are
// checked afterwards.
TEST(Transport, ClientHandsDownTheWholeExchange) {
    auto server = ScriptedTransport::make();
    // The scripted path carries the query as it is sent: a comes before z although z is listed
    // first below, the two values of a keep their order, and the space in "x y" becomes a plus.
    server->expect({.method = "PUT", .path = "/flow/12?a=1&a=2&z=x+y", .answer = "{}"})
        .expect({.method = "GET", .path = "/flow", .answer = "[]"})
        .expect({.method = "POST", .path = "/flow/12/run", .pieces = {"{\"type\":\"success\"}\n"}});
    Client c = server->client("tok", 42);
    // Set after the client exists, so the value has to be read when a request is made. The first
    // recorded exchange must show the same 90 seconds.
    c.timeout = std::chrono::seconds(90);
    ASSERT_TRUE(c.Send({}, {.method = "PUT",
                            .path = "/flow/12",
                            .query = {{"z", {"x y"}}, {"a", {"1", "2"}}},
                            .body = Body(json::Value{{"b", 2}, {"a", "<x>"}}),
                            .ifMatch = "abc123"}));
    ASSERT_TRUE(c.Send({}, {.path = "/flow"}));
    auto stream = c.Stream({}, "", "/flow/12/run");
    ASSERT_TRUE(stream) << stream.error().text();
    (*stream)->Stop();

    // Exchanges are recorded in call order. The size check has to stop the test on failure,
    // because the three entries are then read by index.
    auto sent = server->sent();
    ASSERT_EQ(sent.size(), 3u);
    const Exchange& put = sent[0].exchange;
    EXPECT_EQ(put.method, "PUT");
    EXPECT_EQ(put.url, std::string(kivo::testing::kScriptedBaseURL) + "/flow/12?a=1&a=2&z=x+y");
    // The whole vector is compared, so an extra header, a missing one or a changed order fails
    // here.
    EXPECT_EQ(put.headers, (std::vector<std::string>{"Accept: application/json", "User-Agent: " + c.userAgent,
                                                     "Authorization: Bearer tok", "X-Kivo-Tenant-ID: 42",
                                                     "Content-Type: application/json", "If-Match: abc123"}));
    EXPECT_EQ(put.body, R"({"a":"<x>","b":2})");
    EXPECT_EQ(put.timeout, std::chrono::seconds(90));

    // An empty method is a GET; no body, no content type, no If-Match.
    const Exchange& get = sent[1].exchange;
    EXPECT_EQ(get.method, "GET");
    EXPECT_FALSE(get.body.has_value());
    EXPECT_FALSE(get.header("content-type").has_value());
    EXPECT_FALSE(get.header("If-Match").has_value());
    // Header lookup ignores case: the header goes out as "Authorization" and is found here in
    // lower case. The absence checks above rely on that too.
    EXPECT_EQ(get.header("authorization"), "Bearer tok");

    // A stream is a POST by default and asks for events.
    const Exchange& run = sent[2].exchange;
    EXPECT_EQ(run.method, "POST");
    // This value takes the place of the application/json that a plain request sends.
    EXPECT_EQ(run.header("Accept"), "application/x-ndjson");
    EXPECT_EQ(run.header("X-Kivo-Tenant-ID"), "42");
}

TEST(Transport, StreamedPiecesBecomeEvents) {
    auto server = ScriptedTransport::make();
    // Lines split across pieces, blank lines, CRLF, a line that is not an
    // event and a last line without a line feed.
    server->expect({.method = "POST",
                    .path = "/flow/1/run",
                    .pieces = {"\n{\"type\":\"queued\",\"flow_id\":1,\"times", "tamp\":17}\r\n\n", "not json\n",
                               "{\"type\":\"success\",\"affected\":[{\"kind\":\"table\",\"id\":3}]}"}});
    auto stream = server->client().Stream({}, "POST", "/flow/1/run", {}, Body(json::Value{{"wait", true}}));
    ASSERT_TRUE(stream) << stream.error().text();
    std::vector<StreamEvent> events;
    while (auto ev = (*stream)->Next()) events.push_back(std::move(*ev));
    // The blank lines and the bare line feed at the start yield no event, so four pieces make
    // three events.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].type, "queued");
    EXPECT_EQ(events[0].flowID, 1);
    // The first piece ends inside the key "timestamp" and the second begins with "tamp". The value
    // 17 is found only if the unfinished line is kept and joined with the next piece.
    EXPECT_EQ(events[0].timestamp, 17);
    // A line that cannot be read as an event does not end the stream. It is handed on as type
    // "raw" with its text and without the line feed.
    EXPECT_EQ(events[1].type, "raw");
    EXPECT_EQ(events[1].raw, "not json");
    EXPECT_EQ(events[2].type, "success");
    ASSERT_EQ(events[2].affected.size(), 1u);
    EXPECT_EQ(events[2].affected[0].id, 3);
}

TEST(Transport, FailuresBeforeAStreamAreReturned) {
    auto server = ScriptedTransport::make();
    server->expect({.method = "POST", .path = "/s", .status = 401,
                    .answer = R"({"code":"token_expired","message":"access token expired"})"})
        .expect({.method = "POST", .path = "/flow/2/run", .failure = "connection refused"});
    Client c = server->client();
    auto refused = c.Stream({}, "POST", "/s");
    // The failure comes back from Stream itself, so a caller never holds a stream whose first Next
    // would fail.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "api: 401 token_expired: access token expired");
    // An API error exists only where the server answered. The refused connection below has none,
    // which is how callers tell the two apart.
    ASSERT_NE(asAPIError(refused.error()), nullptr);
    EXPECT_EQ(asAPIError(refused.error())->statusCode, 401);

    auto none = c.Stream({}, "", "/flow/2/run");
    ASSERT_FALSE(none);
    // The text names POST although the call passed an empty method, so the default is filled in
    // before the error is built.
    EXPECT_EQ(none.error().text(), "api: POST /flow/2/run stream: connection refused");
    EXPECT_EQ(asAPIError(none.error()), nullptr);
}

TEST(Transport, TheDefaultTransportIsTheNetwork) {
    auto c = Client::New("https://api.example/cli/v2", "t");
    ASSERT_TRUE(c) << c.error().text();
    // Equality here means the same object: curlTransport() has to return one shared instance on
    // each call, not a new one.
    EXPECT_EQ(c->transport(), curlTransport());
    EXPECT_EQ(Client().transport(), curlTransport());
    auto server = ScriptedTransport::make();
    Client scripted = server->client();
    EXPECT_EQ(scripted.transport().get(), server.get());
    Client copy = scripted;  // copies share the transport
    EXPECT_EQ(copy.transport().get(), server.get());
}

}  // namespace
}  // namespace kivo::api
