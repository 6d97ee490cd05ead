// The release download host: its address (the build setting, or
// KIVO_RELEASE_URL), one bounded GET, and the names of the release files.
#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "api/api.hpp"
#include "api/transfer.hpp"
#include "core/interrupt.hpp"
#include "core/text.hpp"
#include "release/release.hpp"

namespace kivo::release {

namespace {

// The host of an http(s) URL without userinfo, port or brackets.
std::string urlHost(std::string_view rest) {
    auto end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (authority.starts_with("[")) {
        auto close = authority.find(']');
        // An unclosed bracket gives an empty host, which allowedURL refuses for both schemes.
        if (close == std::string_view::npos) return {};
        return std::string(authority.substr(1, close - 1));
    }
    return std::string(authority.substr(0, authority.find(':')));
}

bool isLoopback(const std::string& host) {
    if (text::equalFoldASCII(host, "localhost")) return true;
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

// Collects one response body. The body never grows past limit, and cut tells a deliberate stop
// from a real write failure.
struct Sink {
    std::string body;
    std::size_t limit = 0;
    bool cut = false;
};

size_t writeBody(char* p, size_t size, size_t n, void* user) {
    auto* s = static_cast<Sink*>(user);
    size_t len = size * n;
    // Cannot wrap below zero, since no append takes the body past limit.
    size_t room = s->limit - s->body.size();
    // With limit 10 and 8 bytes held, a chunk of 5 leaves room for 2: those are kept, cut is set
    // and the transfer ends. A body of exactly limit bytes is not cut.
    if (len > room) {
        s->body.append(p, room);
        s->cut = true;
        return 0;  // ends the transfer: the rest is not wanted
    }
    s->body.append(p, len);
    return len;
}

// Whether a download may use url: https, or plain http to a loopback host.
Status allowedURL(std::string_view u) {
    std::string lower = text::toLowerASCII(u);
    if (lower.starts_with("https://")) {
        if (urlHost(u.substr(8)).empty()) return fail(errorf("{} has no host name", text::quote(u)));
        return {};
    }
    if (lower.starts_with("http://")) {
        if (!isLoopback(urlHost(u.substr(7)))) {
            return fail(errorf("{} refused: plain http is allowed only for loopback addresses", text::quote(u)));
        }
        return {};
    }
    return fail(errorf("{} refused: not an https URL", text::quote(u)));
}

}  // namespace

Result<std::string> checkReleaseBase(std::string_view url) {
    std::string u = text::trimSpace(url);
    while (!u.empty() && u.back() == '/') u.pop_back();
    if (auto ok = allowedURL(u); !ok) return fail(wrap(ok.error(), "release host"));
    return u;
}

Result<std::string> releaseBase() {
    // A variable set to the empty string counts as unset. A bad value is an error and does not
    // fall back to the build setting.
    if (const char* env = std::getenv(kReleaseURLEnv); env && *env) {
        return wrapResult(checkReleaseBase(env), kReleaseURLEnv);
    }
    return checkReleaseBase(KIVO_RELEASE_HOST);
}

Result<std::string> releaseFileURL(std::string_view file) {
    auto base = releaseBase();
    if (!base) return fail(base.error());
    // The base has no trailing slash, so the path joins with exactly one.
    return *base + "/download/kivo/" + std::string(file);
}

namespace {

struct Answer {
    long status = 0;
    std::string body;
    std::string location;  // of a redirect, resolved against the URL
};

// Ends a transfer once Ctrl-C was pressed during an update.
int stopWhenInterrupted(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return interrupt::requested() ? 1 : 0; }

// One GET, redirects not followed.
Result<Answer> getOnce(const std::string& url, std::chrono::milliseconds timeout, std::size_t limit) {
    if (auto ready = api::detail::curlReady(); !ready) return fail(ready.error());
    std::unique_ptr<CURL, void (*)(CURL*)> h(curl_easy_init(), curl_easy_cleanup);
    if (!h) return fail(Error("cannot create transfer handle"));
    Sink sink{.limit = limit};
    char errbuf[CURL_ERROR_SIZE] = {};
    std::string agent = "kivo/" + api::Version();
    CURL* c = h.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // httpGetBytes must see each redirect target before it is requested, so libcurl may not follow
    // any itself.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // CURL_CA_BUNDLE wins over SSL_CERT_FILE; SSL_CERT_DIR is applied independently of both.
    if (const char* ca = std::getenv("CURL_CA_BUNDLE"); ca && *ca) {
        curl_easy_setopt(c, CURLOPT_CAINFO, ca);
    } else if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) {
        curl_easy_setopt(c, CURLOPT_CAINFO, file);
    }
    if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir) curl_easy_setopt(c, CURLOPT_CAPATH, dir);
    // libcurl takes 0 as no time limit, hence the floor of 1 ms.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(timeout.count(), 1)));
    curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &writeBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &stopWhenInterrupted);
    // libcurl calls the progress function only when NOPROGRESS is off; without this line Ctrl-C
    // would not end a transfer.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    CURLcode rc = curl_easy_perform(c);
    // Tested before rc, so that a transfer stopped by the progress function is reported as an
    // interruption and not as a failed GET.
    if (interrupt::requested()) return fail(interrupt::interruptedError());
    // writeBody returning 0 makes libcurl report CURLE_WRITE_ERROR; with cut set that is the
    // expected end of an oversized body, and the kept part is used.
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && sink.cut)) {
        std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
        return fail(errorf("GET {}: {}", url, detail));
    }
    Answer answer{.body = std::move(sink.body)};
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answer.status);
    char* location = nullptr;
    // The string belongs to the handle, so it is copied before h is released.
    if (curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) answer.location = location;
    return answer;
}

bool isRedirect(long status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

constexpr int kMaxRedirects = 10;

}  // namespace

Result<std::string> httpGetBytes(const std::string& url, std::chrono::milliseconds timeout, std::size_t limit) {
    using Clock = std::chrono::steady_clock;
    // One deadline covers all hops: each request gets only the time the earlier ones left over.
    const auto deadline = Clock::now() + timeout;
    std::string at = url;
    bool secure = false;
    // Redirects are followed by hand, so that every hop meets the rule of
    // the release host (https, or plain http to a loopback host), and once
    // on https a download never goes back to plain http.
    for (int hop = 0;; ++hop) {
        bool https = text::toLowerASCII(at).starts_with("https://");
        // A loopback http address may redirect to https, but from then on secure stays true and a
        // plain http target is refused, even a loopback one.
        if (secure && !https) return fail(errorf("GET {}: redirect to {} refused: leaves https", url, text::quote(at)));
        if (auto ok = allowedURL(at); !ok) {
            return fail(hop == 0 ? errorf("GET {}: {}", url, ok.error().text())
                                 : errorf("GET {}: redirect to {}", url, ok.error().text()));
        }
        secure = secure || https;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // The cast drops fractions of a millisecond, so less than 1 ms left already counts as
        // timed out.
        if (left.count() <= 0) return fail(errorf("GET {}: timed out after {} ms", url, timeout.count()));
        auto answer = getOnce(at, left, limit);
        if (!answer) return fail(answer.error());
        // A redirect status without a target falls through to the status error below.
        if (isRedirect(answer->status) && !answer->location.empty()) {
            // At hop 10 ten redirects have been followed, so at most eleven requests are made.
            if (hop == kMaxRedirects) return fail(errorf("GET {}: more than {} redirects", url, kMaxRedirects));
            at = answer->location;
            continue;
        }
        if (answer->status != 200) return fail(errorf("GET {}: status {}", url, answer->status));
        return std::move(answer->body);
    }
}

Result<std::string> httpGetString(const std::string& url, std::chrono::milliseconds timeout) {
    auto body = httpGetBytes(url, timeout, kSmallBodyLimit);
    if (!body) return fail(body.error());
    // Trimming lets a file that ends in a newline compare as a bare release number.
    return text::trimSpace(*body);
}

Result<std::string> fetchLatest() {
    auto url = releaseFileURL("latest.txt");
    if (!url) return fail(url.error());
    return httpGetString(*url, kLatestTimeout);
}

// For "linux" and "amd64" this gives "KivoCLI-linux-amd64.tar.gz". downloadRelease uses the name
// for the URL and the checksum check, and picks the extractor from its ending.
std::string artifactName(std::string_view os, std::string_view arch) {
    std::string_view type = os == "windows" ? "zip" : "tar.gz";
    return fmt::format("KivoCLI-{}-{}.{}", os, arch, type);
}

std::string hostOS() {
#if defined(__APPLE__)
    return "darwin";
#elif defined(_WIN32)
    return "windows";
#elif defined(__FreeBSD__)
    return "freebsd";
#else
    return "linux";
#endif
}

// Fixed when the program is built, not read from the machine: a 386 build on a 64-bit system keeps
// asking for the 386 archive.
std::string hostArch() {
#if defined(__x86_64__)
    return "amd64";
#elif defined(__aarch64__)
    return "arm64";
#elif defined(__i386__)
    return "386";
#elif defined(__arm__)
    return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
    return "riscv64";
#else
    return "unknown";
#endif
}

std::string currentArtifact() { return artifactName(hostOS(), hostArch()); }

// Also the name scanConflicts looks for in each PATH folder.
std::string programFileName() { return hostOS() == "windows" ? "kivo.exe" : "kivo"; }

}  // namespace kivo::release
