#pragma once
// One HTTP exchange over libcurl, driven until it ends or its stop token is
// triggered: what the libcurl transport (curlTransport()) runs each exchange on.
// Stopping wakes the transfer at once; a data callback that blocks (a full
// event queue) observes the same token. A transfer borrows its curl handles
// from a process-wide pool and gives them back when it ends, so that the
// connections they keep open (and their TLS sessions) serve the next
// requests: a command running N requests at a time holds about N connections.
#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace kivo::api::detail {

struct RequestSpec {
    std::string method;
    std::string url;
    std::vector<std::string> headers;  // "Name: value"
    const std::string* body = nullptr;  // sent as is when set
    std::chrono::milliseconds timeout{0};
    bool stayOnOrigin = true;  // a redirect to another origin ends the exchange
};

class Transfer {
public:
    // Called with each piece of the final answer's body; false aborts.
    using DataFn = std::function<bool(std::string_view)>;
    // Called once when the final answer's headers are complete.
    using HeadersFn = std::function<void(int status)>;

    Transfer();
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    Status setup(const RequestSpec& spec, DataFn onData, HeadersFn onHeaders = {});

    // Runs the exchange. Gives the HTTP status of the final answer, or an
    // error for a failure without a complete answer ("context canceled" when
    // stopped).
    Result<int> run(std::stop_token stop);

private:
    static size_t writeCb(char* p, size_t size, size_t n, void* self);
    static size_t headerCb(char* p, size_t size, size_t n, void* self);
    // Whether the redirect of the answer being read may be followed.
    bool allowRedirect(std::string_view location);
    static int progressCb(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

    CURL* easy_ = nullptr;    // borrowed from the pool
    CURLM* multi_ = nullptr;  // holds the pair's connection cache
    curl_slist* headers_ = nullptr;
    char errbuf_[CURL_ERROR_SIZE] = {};
    DataFn onData_;
    HeadersFn onHeaders_;
    bool headersDone_ = false;
    bool sawLocation_ = false;
    std::string origin_;   // where redirects may lead; empty: anywhere
    std::string refused_;  // why a redirect was not followed
    std::stop_token stop_;
};

// The origin a redirect's Location leads to, resolved against the URL it
// answers.
Result<std::string> redirectOrigin(std::string_view from, std::string_view location);

// Opens the network library and initialises it, once per process; tells
// why when it cannot be opened.
Status curlReady();

}  // namespace kivo::api::detail
