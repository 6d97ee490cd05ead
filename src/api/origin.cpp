// Where a base URL sends requests: its origin (scheme, host, port) and
// whether plain http stays on this machine.
#include <curl/curl.h>

#include <memory>

#include "api/api.hpp"
#include "api/transfer.hpp"
#include "core/text.hpp"

namespace kivo::api {

namespace {

struct URLParts {
    std::string scheme, host, port;
};

// Splits a URL with libcurl's own parser, the one that also normalises the base URL. A URL without
// a scheme fails, since no flag allows guessing one.
Result<URLParts> parts(std::string_view url) {
    // The handle is freed on every return path, including the early failures below.
    std::unique_ptr<CURLU, void (*)(CURLU*)> u(curl_url(), curl_url_cleanup);
    if (!u) return fail(Error("out of memory"));
    std::string text(url);
    if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK) {
        return fail(Error(text::toLowerASCII(curl_url_strerror(rc))));
    }
    auto get = [&](CURLUPart part, unsigned flags, std::string& out) -> Status {
        char* v = nullptr;
        if (CURLUcode rc = curl_url_get(u.get(), part, &v, flags); rc != CURLUE_OK) {
            return fail(Error(text::toLowerASCII(curl_url_strerror(rc))));
        }
        // Copied before it is freed: libcurl allocates the string and the caller must release it.
        out = v;
        curl_free(v);
        return {};
    };
    URLParts p;
    if (auto s = get(CURLUPART_SCHEME, 0, p.scheme); !s) return fail(s.error());
    if (auto s = get(CURLUPART_HOST, 0, p.host); !s) return fail(s.error());
    if (auto s = get(CURLUPART_PORT, CURLU_DEFAULT_PORT, p.port); !s) return fail(s.error());
    p.scheme = text::toLowerASCII(p.scheme);
    p.host = text::toLowerASCII(p.host);
    return p;
}

// Judges the text of the host alone, with no name lookup. It expects lower case, which parts()
// provides; the bracketed form is how libcurl returns an IPv6 host.
bool loopbackHost(std::string_view host) {
    if (host == "localhost" || host == "localhost." || host == "[::1]" || host == "::1") return true;
    // 127.0.0.0/8 in dotted-quad form.
    if (!host.starts_with("127.")) return false;
    int dots = 0, digits = 0;
    for (char c : host) {
        if (c == '.') {
            if (digits == 0) return false;
            ++dots;
            digits = 0;
        } else if (c >= '0' && c <= '9') {
            if (++digits > 3) return false;
        } else {
            return false;
        }
    }
    // The last group has no dot after it, so its being non-empty is tested here.
    return dots == 3 && digits > 0;
}

}  // namespace

Result<std::string> originOf(std::string_view url) {
    auto p = parts(url);
    if (!p) return fail(p.error());
    return p->scheme + "://" + p->host + ":" + p->port;
}

Result<std::string> detail::redirectOrigin(std::string_view from, std::string_view location) {
    std::unique_ptr<CURLU, void (*)(CURLU*)> u(curl_url(), curl_url_cleanup);
    if (!u) return fail(Error("out of memory"));
    // Copies, because libcurl needs null-terminated text and a string_view does not promise it.
    std::string base(from), ref(location);
    // A relative reference is resolved against the URL set before it.
    if (curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
        curl_url_set(u.get(), CURLUPART_URL, ref.c_str(), 0) != CURLUE_OK) {
        return fail(errorf("unreadable redirect {}", text::quote(location)));
    }
    char* resolved = nullptr;
    if (curl_url_get(u.get(), CURLUPART_URL, &resolved, 0) != CURLUE_OK) {
        return fail(errorf("unreadable redirect {}", text::quote(location)));
    }
    std::string target = resolved;
    curl_free(resolved);
    return originOf(target);
}

// An unparsable URL fails with the parser's message; otherwise the scheme decides, and for http
// the host as well. The port plays no part.
Status checkTransport(std::string_view url) {
    auto p = parts(url);
    if (!p) return fail(p.error());
    if (p->scheme == "https") return {};
    if (p->scheme == "http") {
        if (loopbackHost(p->host)) return {};
        return fail(errorf("refusing plain http:// to {}: the session's token would travel unencrypted; use https:// "
                           "(plain http is accepted only for 127.0.0.1, ::1 and localhost)",
                           p->host));
    }
    return fail(errorf("unsupported scheme {}: use https://", text::quote(p->scheme)));
}

}  // namespace kivo::api
