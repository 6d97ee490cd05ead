#pragma once
// A transport that answers from a script, so that code talking to the server
// runs in-process against answers the test chose: the client above it (its
// headers, trace, error answers, decoding, write answers, stream events) is
// the one the program uses.
//
// A test lists the requests it expects, each with its answer, makes a client
// with client(), runs the code under test and looks at what was sent. A
// request the script does not expect, a body or If-Match that differs from
// the one expected, and a step still unanswered when the transport goes away
// are test failures.
//
//   auto server = ScriptedTransport::make();
//   server->expect({.method = "PUT", .path = "/flow/42", .ifMatch = hash,
//                   .answer = R"({"schemaVersion":1,"status":"ok"})"});
//   api::Client client = server->client();
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/api.hpp"
#include "api/transport.hpp"
#include "core/json.hpp"

namespace kivo::testing {

inline constexpr const char* kScriptedBaseURL = "https://api.example/cli/v2";

// One expected request and its answer.
struct ScriptedStep {
    std::string method;  // "GET", "PUT", ...
    // Under the base URL ("/flow/42"). With a "?" the query must match as
    // well ("/flow?page=2"); without one any query does.
    std::string path;
    // When set, the request's body must be JSON equal to it.
    std::optional<json::Value> body = std::nullopt;
    // When set, the If-Match the request carries; "" means none.
    std::optional<std::string> ifMatch = std::nullopt;

    int status = 200;
    std::string answer = {};
    // A streamed answer: its body handed over piece by piece (answer unused).
    std::vector<std::string> pieces = {};
    // No answer at all: the exchange fails with this text (a refused
    // connection, a time-out).
    std::optional<std::string> failure = std::nullopt;
    // Run once the request is received, before it is answered: what happens
    // on the client's machine meanwhile (a file changed, a disk filling up).
    std::function<void()> meanwhile = {};
};

// A request as the transport received it.
struct SentRequest {
    std::string method;
    std::string path;   // under the base URL, without the query
    std::string query;  // without the "?"
    api::Exchange exchange;

    std::optional<std::string> header(std::string_view name) const { return exchange.header(name); }
    // The body read as JSON; null without a body or when it is not JSON.
    json::Value json() const;
};

class ScriptedTransport final : public api::Transport, public std::enable_shared_from_this<ScriptedTransport> {
public:
    static std::shared_ptr<ScriptedTransport> make(std::string baseURL = kScriptedBaseURL);
    ~ScriptedTransport() override;

    // Adds a step. Requests of one method and path are answered by their
    // steps in script order; requests to different routes may come in any
    // order (a fetch sends several at once).
    ScriptedTransport& expect(ScriptedStep step);

    // A client of the base URL that sends through this transport.
    api::Client client(std::string token = "tok", std::int64_t tenantID = 0);

    // Every request received, in arrival order.
    std::vector<SentRequest> sent() const;
    // The steps not answered yet, as "METHOD path".
    std::vector<std::string> pending() const;

    Result<int> run(api::Context ctx, const api::Exchange& ex, const api::Receiver& rx) const override;

private:
    explicit ScriptedTransport(std::string baseURL) : base_(std::move(baseURL)) {}

    std::string base_;
    mutable std::mutex mu_;
    mutable std::vector<ScriptedStep> steps_;
    mutable std::vector<bool> answered_;
    mutable std::vector<SentRequest> sent_;
};

}  // namespace kivo::testing
