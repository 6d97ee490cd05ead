#pragma once
// The client of the service's REST interface: one request per call, JSON in
// and out, every answer of status 400 or above turned into an APIError, an
// optional trace of each exchange with secrets masked, and a streamed
// variant that hands newline-delimited JSON events to the caller as they
// arrive.
//
// A Client is configured once (base URL, token, tenant, time-out, debug) and
// is then shared read-only by any number of threads. It sends through a
// Transport (api/transport.hpp) fixed when it is made: libcurl unless another
// was given, such as the scripted one of the tests.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

namespace kivo::api {

// Cancellation of a call: the caller's stop token. A default-constructed
// token is never cancelled.
using Context = std::stop_token;

// Query parameters: names to lists of values, encoded sorted by name.
using Query = std::map<std::string, std::vector<std::string>>;

inline constexpr std::chrono::milliseconds kDefaultTimeout{60'000};

// The build version used in user agents ("dev" until set).
void SetVersion(std::string_view version);
std::string Version();

// A request body: none, or JSON written compactly by the project's writer.
class Body {
public:
    Body() = default;
    Body(const json::Value& v);   // NOLINT: implicit by design
    Body(const json::Record& v);  // NOLINT
    bool present() const { return text_.has_value(); }
    const std::string& text() const { return *text_; }

private:
    std::optional<std::string> text_;
};

// The failure of an answer with status 400 or above.
struct APIError {
    int statusCode = 0;
    std::string code;
    std::string message;
    json::Value detail;  // kept as sent

    // "api: %d %s: %s" (status, code, message), or "api: %d %s" without a code.
    std::string text() const;
};

// Builds the APIError of an answer: decodes {"code","message","detail"},
// ignoring decoding failures; an empty message becomes the trimmed body.
APIError decodeAPIError(int status, std::string_view body);

// An Error carrying an APIError, and the lookup through any wrapping.
Error makeAPIError(APIError e);
const APIError* asAPIError(const Error& err);

struct ResourceRef {
    std::string kind;
    std::int64_t id = 0;
};

struct Warning {
    std::string field;
    std::string code;
    std::string reason;
    std::string severity;
};

struct FieldDiffEntry {
    std::string path;
    std::optional<json::Value> from;
    std::optional<json::Value> to;
    std::optional<json::Value> intent;
    std::optional<json::Value> final;
    std::optional<json::Value> value;
    std::string reason;
};

struct FieldDiff {
    std::vector<FieldDiffEntry> accepted;
    std::vector<FieldDiffEntry> ignored;
    std::vector<FieldDiffEntry> normalized;
    std::vector<FieldDiffEntry> augmented;
};

// The standard answer of a write, recognised by "schemaVersion" >= 1.
struct MutationResponse {
    std::int64_t schemaVersion = 0;
    std::string status;
    ResourceRef resource;
    std::vector<ResourceRef> affected;
    std::vector<ResourceRef> removed;
    std::vector<Warning> warnings;
    json::Value data;  // kept as sent
    std::optional<FieldDiff> fieldDiff;
};

Result<MutationResponse> decodeMutationResponse(const json::Value& v);

// One line of a streamed answer.
struct StreamEvent {
    std::string type;  // "raw" for a line that is not a JSON event
    std::optional<std::int64_t> timestamp;
    std::string message;
    std::optional<std::int64_t> flowID;
    std::string nodeID;
    json::Value fields;  // null when absent
    json::Value rows;    // null when absent
    std::string file;
    std::vector<ResourceRef> affected;
    json::Value warnings;  // null when absent
    std::string raw;       // the line, trimmed
};

// Decodes one trimmed line; a line that is not an event gives {"type":"raw"}.
StreamEvent decodeStreamEvent(std::string_view line);

// The events of a streamed answer. A reader thread fills a queue of at most
// kStreamQueueSize events; Next takes them in order. Stop (also done by the
// destructor) cancels the request and ends the reader, even while it waits
// on a full queue.
inline constexpr size_t kStreamQueueSize = 16;
inline constexpr size_t kMaxStreamLine = 1 << 20;

class EventStream {
public:
    virtual ~EventStream() = default;
    // The next event; nullopt once the stream has ended and every event was taken.
    virtual std::optional<StreamEvent> Next() = 0;
    virtual void Stop() = 0;
};

class Transport;

// One exchange, by name: an empty method means GET.
struct Request {
    std::string method;
    std::string path;
    Query query = {};
    Body body = {};
    std::string ifMatch = {};
    json::Value* dest = nullptr;  // receives the decoded answer when given
    int* httpStatus = nullptr;    // receives the answer's HTTP status when given
};

class Client {
public:
    // Parses baseURL (trailing "/" removed); "api: invalid base url: %w".
    // Requests go through transport, or through libcurl when it is null.
    static Result<Client> New(std::string_view baseURL, std::string token,
                              std::chrono::milliseconds timeout = kDefaultTimeout,
                              std::shared_ptr<const Transport> transport = nullptr);

    // Configuration, set before the client is shared.
    std::string token;
    std::int64_t tenantID = 0;  // sent as X-Kivo-Tenant-ID when above 0
    std::chrono::milliseconds timeout = kDefaultTimeout;
    std::string userAgent;
    bool debug = false;
    std::FILE* traceOut = stderr;
    // Secrets the caller knows (a credential's own password): masked
    // wherever the trace would show them.
    std::vector<std::string> knownSecrets;

    const std::string& baseURL() const { return baseURL_; }
    // The transport requests go through (libcurl unless New was given another).
    const std::shared_ptr<const Transport>& transport() const;

    // The full URL of a request path with its query.
    std::string urlFor(std::string_view path, const Query& query) const;

    // One exchange: an empty method means GET. Decodes a successful answer
    // into dest when given; gives the MutationResponse of a successful write
    // when the answer is one. httpStatus, when given, receives the status of
    // an answer (so that a caller can tell a 204 from other bodiless answers).
    Result<std::optional<MutationResponse>> Send(Context ctx, const Request& req) const;

    // A streamed exchange: an empty method means POST. Failures before the
    // answer starts are returned like those of Send; later ones end the stream.
    Result<std::unique_ptr<EventStream>> Stream(Context ctx, std::string_view method, std::string_view path,
                                                const Query& query = {}, const Body& body = {}) const;

private:
    std::string baseURL_;  // normalised, without a trailing "/"
    std::shared_ptr<const Transport> transport_;  // null: libcurl
};

// The origin of a URL: lower-case scheme and host and the port, always
// written ("https://h.example:443"). Tokens are bound to an origin.
Result<std::string> originOf(std::string_view url);

// Accepts https://, and plain http:// only to this machine (127.0.0.0/8,
// ::1, localhost): anything else would carry tokens and passwords in clear.
Status checkTransport(std::string_view url);

// Masks the values of "password", "refresh_token", "access_token", "token"
// and "otp" members (text values), of the secret members of the kind table
// (a credential's "odbcconnection" and "secureFields": any value, objects
// included), and the value of every item marked secret (a tenant variable
// with "is_secret"), as "***"; then the connection secrets inside each of its
// texts (api/redact.hpp) and every occurrence of the known secrets (those
// the request carried, when this is its answer).
std::string redactSensitive(std::string_view text, const std::vector<std::string>& known = {});

// Form-encoding of query parameters, sorted by name ("a=1&b=x+y").
std::string encodeQuery(const Query& query);

// A server id that is not a number (a node's internalId) as one segment of a
// request path: bytes other than letters, digits and "-._~:@" are
// percent-encoded. An empty id, "." and ".." are refused: a URL's dot
// segments are resolved before it is sent, so they would name another route.
Result<std::string> pathSegment(std::string_view id);

}  // namespace kivo::api
