#pragma once
// The seam under the client: a Transport carries one HTTP exchange and hands
// back the raw answer (status and body bytes), nothing more. Everything the
// client decides (the headers it sends, the trace, error answers, decoding,
// which answers are write answers, splitting a stream into events) stays
// above it, so that a scripted transport in the tests drives the same code
// as the network does.
//
// The real transport is libcurl (curlTransport()): pooled connections, TLS,
// redirects followed (on the request's origin), interim answers skipped,
// cancellation by stop token.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/api.hpp"
#include "core/error.hpp"

namespace kivo::api {

// One exchange as it goes out.
struct Exchange {
    std::string method;                   // "GET", "PUT", ...; never empty
    std::string url;                      // the full URL, query included
    std::vector<std::string> headers;     // "Name: value"
    std::optional<std::string> body;      // sent as is when present
    std::chrono::milliseconds timeout{0};  // for the whole exchange; 0: none
    // Redirects are followed only to the origin of url: the headers and body
    // of an exchange (a token, a password) never reach another server. Off
    // only for a request that carries nothing of the user's.
    bool stayOnOrigin = true;

    // The value of the named header (name matched without regard to case),
    // or nullopt when the exchange does not carry it.
    std::optional<std::string> header(std::string_view name) const;
};

// Where the final answer goes as it arrives. Interim answers and redirects
// that are followed never reach it.
struct Receiver {
    // Once, with the final answer's status, before any of its body.
    std::function<void(int status)> onStatus;
    // Each piece of the final answer's body, in order; false ends the
    // exchange. Unset: the body is dropped.
    std::function<bool(std::string_view piece)> onData;
};

// The identity of a failure to start an exchange at all (the network
// library missing, no handle): nothing was sent.
extern const ErrorId ErrExchangeNotStarted;

class Transport {
public:
    virtual ~Transport() = default;

    // Runs one exchange until its answer ends, the receiver ends it or ctx is
    // stopped. Gives the final answer's status (an error status included), or
    // the failure of an exchange that got no complete answer: "context
    // canceled" once ctx is stopped, ErrExchangeNotStarted when nothing was
    // sent. Called from any thread, several at once.
    virtual Result<int> run(Context ctx, const Exchange& ex, const Receiver& rx) const = 0;
};

// The answer of an exchange read whole.
struct Answer {
    int status = 0;
    std::string body;
};
Result<Answer> roundTrip(const Transport& t, Context ctx, const Exchange& ex);

// The libcurl transport, one per process.
const std::shared_ptr<const Transport>& curlTransport();

}  // namespace kivo::api
