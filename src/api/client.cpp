/*
 * Turns a Request into one HTTP exchange and its answer into a result. Client::New normalises and
 * vets the base URL. Send hands over to detail::exchange, which builds the Exchange, runs it
 * through the client's transport, reports the status, writes the trace and turns an answer of 400
 * or above into an APIError; Send then decodes the remaining text. An exchange only reads the
 * client, so it takes no lock, and the configuration must not change while calls run.
 */
#include <curl/curl.h>

#include "api/api.hpp"
#include "api/redact.hpp"
#include "api/request.hpp"
#include "api/transfer.hpp"
#include "api/transport.hpp"
#include "core/text.hpp"

namespace kivo::api {

namespace {

// Compares plain ASCII ranges, so the locale plays no part and each byte of a UTF-8 sequence
// counts as reserved.
bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == '~';
}

// Form-encoding of one name or value: blanks as "+", other reserved bytes as %XX.
std::string queryEscape(std::string_view s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The byte must be unsigned: a negative char would index outside the hex table below.
    for (unsigned char c : s) {
        if (isUnreserved(c)) {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            // The high four bits come first: "/" is 0x2F, so 2 and 15 give "%2F".
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Text made only of slashes becomes empty.
std::string stripTrailingSlashes(std::string_view s) {
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return std::string(s);
}

// The comparison is case-sensitive: a method given as "post" is not treated as a write, so Send
// looks for no MutationResponse.
bool isWrite(std::string_view method) {
    return method == "PUT" || method == "POST" || method == "PATCH" || method == "DELETE";
}

}  // namespace

std::string encodeQuery(const Query& query) {
    std::string out;
    for (const auto& [name, values] : query) {
        // A name with several values is repeated, as in "a=1&a=2"; a name with an empty list adds
        // nothing.
        for (const auto& v : values) {
            if (!out.empty()) out += '&';
            out += queryEscape(name);
            out += '=';
            out += queryEscape(v);
        }
    }
    return out;
}

Result<std::string> pathSegment(std::string_view id) {
    if (id.empty() || id == "." || id == "..") {
        return fail(errorf("{} cannot be a path segment: it would name another route", text::quote(id)));
    }
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : id) {
        // A "/" inside the id becomes "%2F", so the id cannot split into two segments.
        if (isUnreserved(c) || c == ':' || c == '@') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

Result<Client> Client::New(std::string_view baseURL, std::string token, std::chrono::milliseconds timeout,
                           std::shared_ptr<const Transport> transport) {
    // The base URL is parsed by the network library, whatever the transport.
    if (auto ready = detail::curlReady(); !ready) return fail(wrap(ready.error(), "api"));
    std::string trimmed = stripTrailingSlashes(baseURL);
    CURLU* u = curl_url();
    if (!u) return fail(Error("api: invalid base url: out of memory"));
    // With no flags set, libcurl does not guess a scheme, so a bare "h.example" is refused.
    CURLUcode rc = curl_url_set(u, CURLUPART_URL, trimmed.c_str(), 0);
    // Setting a part to null removes it. Request paths are appended to the base, so a query or
    // fragment left here would end up in front of them.
    if (rc == CURLUE_OK) rc = curl_url_set(u, CURLUPART_QUERY, nullptr, 0);
    if (rc == CURLUE_OK) rc = curl_url_set(u, CURLUPART_FRAGMENT, nullptr, 0);
    char* normalised = nullptr;
    if (rc == CURLUE_OK) rc = curl_url_get(u, CURLUPART_URL, &normalised, 0);
    if (rc != CURLUE_OK) {
        // The URL text is still null on this path, so the handle is the one thing to free.
        curl_url_cleanup(u);
        return fail(wrap(Error(text::toLowerASCII(curl_url_strerror(rc))), "api: invalid base url"));
    }
    std::string checked = normalised;
    // The check runs on libcurl's normalised form, the same text requests are built from, and
    // before the token is stored in a client.
    if (auto t = checkTransport(checked); !t) {
        curl_free(normalised);
        curl_url_cleanup(u);
        return fail(wrap(t.error(), "api: invalid base url"));
    }
    Client c;
    c.baseURL_ = stripTrailingSlashes(normalised);
    curl_free(normalised);
    curl_url_cleanup(u);
    c.token = std::move(token);
    c.timeout = timeout;
    c.userAgent = "kivo-cli/" + Version();
    c.transport_ = std::move(transport);
    return c;
}

const std::shared_ptr<const Transport>& Client::transport() const {
    // A null transport is resolved at each call rather than in New, so the member stays null for a
    // libcurl client.
    return transport_ ? transport_ : curlTransport();
}

std::string Client::urlFor(std::string_view path, const Query& query) const {
    std::string url = baseURL_;
    // "v1/x" and "/v1/x" give the same URL; an empty path leaves the base as it is.
    if (!path.empty() && path.front() != '/') url += '/';
    url += path;
    std::string q = encodeQuery(query);
    if (!q.empty()) {
        url += '?';
        url += q;
    }
    return url;
}

std::vector<std::string> detail::requestHeaders(const Client& c, std::string_view accept, bool hasBody,
                                                std::string_view ifMatch) {
    std::vector<std::string> h;
    h.push_back(fmt::format("Accept: {}", accept));
    if (!c.userAgent.empty()) h.push_back("User-Agent: " + c.userAgent);
    if (!c.token.empty()) h.push_back("Authorization: Bearer " + c.token);
    // Zero or a negative tenant sends no header at all.
    if (c.tenantID > 0) h.push_back(fmt::format("X-Kivo-Tenant-ID: {}", c.tenantID));
    if (hasBody) h.push_back("Content-Type: application/json");
    if (!ifMatch.empty()) h.push_back(fmt::format("If-Match: {}", ifMatch));
    return h;
}

Exchange detail::buildExchange(const Client& c, std::string_view method, std::string_view path, const Query& query,
                               const Body& body, std::string_view ifMatch, std::string_view accept) {
    Exchange ex;
    ex.method = std::string(method);
    ex.url = c.urlFor(path, query);
    ex.headers = requestHeaders(c, accept, body.present(), ifMatch);
    if (body.present()) ex.body = body.text();
    ex.timeout = c.timeout;
    return ex;
}

void detail::traceExchange(const Client& c, const Exchange& ex, const Body& body, std::string_view ifMatch,
                           int status, const std::string* answer, size_t handedOn) {
    // Leaves before any masking or formatting, so a client without debug pays nothing for the
    // trace.
    if (!c.debug || !c.traceOut) return;
    std::string trace = fmt::format(">> {} {}\n", ex.method, ex.url);
    if (body.present()) trace += fmt::format(">> body: {}\n", redactSensitive(body.text(), c.knownSecrets));
    if (!ifMatch.empty()) trace += fmt::format(">> If-Match: {}\n", ifMatch);
    if (answer) {
        // An answer that echoes what the request carried (a password, a
        // secret variable) shows it masked.
        std::vector<std::string> sent = body.present() ? sentSecrets(body.text()) : std::vector<std::string>();
        // Both sets are needed: the answer may repeat a secret from this body or one the caller
        // registered beforehand.
        sent.insert(sent.end(), c.knownSecrets.begin(), c.knownSecrets.end());
        // Masking comes before escaping: escaping first could alter a secret's characters, and it
        // would no longer match the known text.
        trace += fmt::format("<< {} {}\n", status, text::escapeControls(redactSensitive(*answer, sent)));
    } else {
        // A null answer stands for a streamed one, whose text was not kept; just its size is
        // reported.
        trace += fmt::format("<< {} ({} bytes, handed on as they arrived)\n", status, handedOn);
    }
    // The whole trace goes out in one call, so that exchanges traced by several threads do not mix
    // line by line.
    std::fputs(trace.c_str(), c.traceOut);
    std::fflush(c.traceOut);
}

Error detail::exchangeFailure(Error err, std::string_view notStarted, std::string_view context) {
    // Read before the error is moved into wrap below. The marker decides which of the two prefixes
    // the message gets.
    bool started = !err.is(ErrExchangeNotStarted);
    return wrap(std::move(err), started ? context : notStarted);
}

Result<std::string> detail::exchange(Context ctx, const Client& c, std::string_view method, std::string_view path,
                                     const Query& query, const Body& body, std::string_view ifMatch, int* httpStatus) {
    Exchange ex = detail::buildExchange(c, method, path, query, body, ifMatch, "application/json");
    auto answer = roundTrip(*c.transport(), std::move(ctx), ex);
    // A transport failure has no status: httpStatus keeps the value the caller gave it, and
    // nothing is traced.
    if (!answer) {
        return fail(detail::exchangeFailure(std::move(answer.error()), "api: new request",
                                            fmt::format("api: {} {}", method, path)));
    }
    // Stored before the status is judged, so the caller also gets it when the call ends in an
    // APIError.
    if (httpStatus) *httpStatus = answer->status;

    detail::traceExchange(c, ex, body, ifMatch, answer->status, &answer->body);

    if (answer->status >= 400) return fail(makeAPIError(decodeAPIError(answer->status, answer->body)));
    return std::move(answer->body);
}

Result<std::optional<MutationResponse>> Client::Send(Context ctx, const Request& req) const {
    std::string method = req.method.empty() ? std::string("GET") : req.method;
    auto answer =
        detail::exchange(std::move(ctx), *this, method, req.path, req.query, req.body, req.ifMatch, req.httpStatus);
    if (!answer) return fail(answer.error());
    if (req.dest) {
        auto parsed = json::parse(*answer);
        // On a decoding failure dest is left untouched, although the server has already carried
        // out the request.
        if (!parsed) return fail(wrap(parsed.error(), "api: decode response"));
        *req.dest = std::move(*parsed);
    }
    if (isWrite(method)) {
        // Parsed again from the text, because the first tree was moved into dest. Failures are not
        // errors here: the write succeeded, its answer just has another form.
        if (auto parsed = json::parse(*answer); parsed) {
            if (auto m = decodeMutationResponse(*parsed); m && m->schemaVersion >= 1) {
                return std::optional<MutationResponse>(std::move(*m));
            }
        }
    }
    // Success without a MutationResponse: a read, or a write whose answer lacks a schemaVersion of
    // at least 1.
    return std::optional<MutationResponse>();
}

}  // namespace kivo::api
