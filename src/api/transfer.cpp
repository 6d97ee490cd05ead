/*
 * Runs one HTTP exchange on a pair of libcurl handles borrowed from a process-wide pool.
 * CurlTransport::run copies an Exchange into a RequestSpec, calls setup() on a fresh Transfer and,
 * only if that succeeds, run(). While run() drives the multi handle, libcurl calls back into
 * headerCb, writeCb and progressCb on the same thread, each finding its Transfer through the
 * registered this pointer. The callbacks can only end the exchange by their return value, so run()
 * afterwards works out the error from the stop token, refused_ and libcurl's own result, in that
 * order.
 */
#include "api/transfer.hpp"

#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "api/curl_shim.hpp"
#include "api/transport.hpp"
#include "core/text.hpp"

namespace kivo::api::detail {

Status curlReady() {
    // The static's initialiser runs once, even with several threads arriving together, and its
    // outcome is kept: after a failed start, each later call in the process reports the same
    // problem.
    static const std::string problem = [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK) return std::string();
        std::string why = curlOpenError();
        return why.empty() ? std::string("cannot initialise the network library") : why;
    }();
    if (!problem.empty()) return fail(Error("network library: " + problem));
    return {};
}

namespace {

// Idle handle pairs, the most recently used first. A pair's multi handle owns
// the connection cache its easy handle fills; one transfer at a time uses a
// pair, so no connection is shared between threads.
class HandlePool {
public:
    // Takes from the back, where release() puts the latest pair, so the connections most likely to
    // be still open are reused first. Either handle may be null when creation fails; setup()
    // checks for that.
    std::pair<CURL*, CURLM*> acquire() {
        {
            std::lock_guard lock(mu_);
            if (!idle_.empty()) {
                auto pair = idle_.back();
                idle_.pop_back();
                return pair;
            }
        }
        CURLM* multi = curl_multi_init();
        // Connections this pair keeps open for the next transfer.
        if (multi) curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 4L);
        return {curl_easy_init(), multi};
    }

    void release(CURL* easy, CURLM* multi) {
        if (easy && multi) {
            // The reset also drops the pointers into the finished Transfer (callbacks, error
            // buffer, header list), which must not reach the next borrower. If 40 transfers end
            // with an empty pool, 32 pairs are kept and 8 are closed.
            curl_easy_reset(easy);  // keeps the connections, DNS and TLS session caches
            std::lock_guard lock(mu_);
            if (idle_.size() < kMaxIdle) {
                idle_.emplace_back(easy, multi);
                return;
            }
        }
        if (easy) curl_easy_cleanup(easy);
        if (multi) curl_multi_cleanup(multi);
    }

private:
    static constexpr size_t kMaxIdle = 32;
    std::mutex mu_;
    std::vector<std::pair<CURL*, CURLM*>> idle_;
};

// Never destroyed: a transfer on another thread may still end after main.
HandlePool& pool() {
    static auto* p = new HandlePool;
    return *p;
}

}  // namespace

Transfer::Transfer() {
    (void)curlReady();  // setup() reports it
    std::tie(easy_, multi_) = pool().acquire();
}

Transfer::~Transfer() {
    // Needed for the error exits of run() that leave the easy handle attached: a pair must go back
    // to the pool detached.
    if (multi_ && easy_) curl_multi_remove_handle(multi_, easy_);
    pool().release(easy_, multi_);
    // Freed only after release(), since until its reset or cleanup the easy handle still points at
    // this list.
    if (headers_) curl_slist_free_all(headers_);
}

// Returning fewer bytes than were given makes libcurl end the transfer with a write error, which
// is how a false from onData_ stops the exchange. Without a receiver the body is counted as taken
// and dropped.
size_t Transfer::writeCb(char* p, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    size_t len = size * n;
    if (!t->onData_) return len;
    return t->onData_(std::string_view(p, len)) ? len : 0;
}

size_t Transfer::headerCb(char* p, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    size_t len = size * n;
    std::string_view line(p, len);
    std::string trimmed = text::trimSpace(line);
    if (trimmed.empty()) {
        // End of one header block: it is the final answer unless it is an
        // interim (1xx) answer or a redirect that will be followed.
        long code = 0;
        curl_easy_getinfo(t->easy_, CURLINFO_RESPONSE_CODE, &code);
        bool interim = code >= 100 && code < 200;
        // For a 302 with a Location followed by a 200, the first blank line is skipped as a
        // redirect and the second reports 200. A 302 without a Location leads nowhere, so it
        // counts as the final answer. The flag is cleared with each block so that one answer's
        // Location does not affect the next.
        bool redirect = (code == 301 || code == 302 || code == 303 || code == 307 || code == 308) && t->sawLocation_;
        t->sawLocation_ = false;
        // Trailers after a chunked body end in a blank line too; headersDone_ keeps them from
        // reporting the status again.
        if (!interim && !redirect && !t->headersDone_) {
            t->headersDone_ = true;
            if (t->onHeaders_) t->onHeaders_(static_cast<int>(code));
        }
    } else if (text::toLowerASCII(trimmed).rfind("location:", 0) == 0) {
        t->sawLocation_ = true;
        // The 9 is the length of "location:". Returning 0 ends the transfer before libcurl follows
        // the redirect, so no request goes to the refused target.
        if (!t->origin_.empty() && !t->allowRedirect(text::trimSpace(std::string_view(trimmed).substr(9)))) return 0;
    }
    return len;
}

// A Location on another kind of answer, such as 201, is not followed and so passes. Otherwise the
// target is resolved against the effective URL, which after an earlier hop is that hop's address,
// and its origin must equal origin_. A Location that cannot be resolved is refused as well and
// quoted in the message.
bool Transfer::allowRedirect(std::string_view location) {
    long code = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
    if (code != 301 && code != 302 && code != 303 && code != 307 && code != 308) return true;
    char* current = nullptr;
    curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &current);
    auto target = redirectOrigin(current ? current : "", location);
    if (target && *target == origin_) return true;
    refused_ = fmt::format("refusing the redirect from {} to {}: credentials and tokens are sent only to the server "
                           "named for the request",
                           origin_, target ? *target : text::quote(location));
    return false;
}

// A nonzero result makes libcurl abort, so a stop is also noticed inside a long curl_multi_perform
// call, not only between calls.
int Transfer::progressCb(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(self)->stop_.stop_requested() ? 1 : 0;
}

Status Transfer::setup(const RequestSpec& spec, DataFn onData, HeadersFn onHeaders) {
    if (auto ready = curlReady(); !ready) return ready;
    if (!easy_ || !multi_) return fail(Error("cannot create transfer handle"));
    onData_ = std::move(onData);
    onHeaders_ = std::move(onHeaders);
    // With stayOnOrigin off, origin_ stays empty and headerCb skips the redirect check.
    if (spec.stayOnOrigin) {
        auto origin = originOf(spec.url);
        if (!origin) return fail(wrap(origin.error(), "invalid url"));
        origin_ = std::move(*origin);
    }
    for (const auto& h : spec.headers) headers_ = curl_slist_append(headers_, h.c_str());
    // No "Expect: 100-continue" round trip for larger bodies.
    headers_ = curl_slist_append(headers_, "Expect:");

    curl_easy_setopt(easy_, CURLOPT_URL, spec.url.c_str());
    // Keeps libcurl from using signals for its time-outs, which would be unsound with transfers on
    // several threads.
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errbuf_);
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, 10L);
    // HTTP/2 where the server offers it over TLS, HTTP/1.1 with keep-alive otherwise.
    curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
    // The usual variables may point TLS verification at another CA bundle.
    if (const char* ca = std::getenv("CURL_CA_BUNDLE"); ca && *ca) {
        curl_easy_setopt(easy_, CURLOPT_CAINFO, ca);
    } else if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) {
        curl_easy_setopt(easy_, CURLOPT_CAINFO, file);
    }
    if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir) curl_easy_setopt(easy_, CURLOPT_CAPATH, dir);
    if (spec.timeout.count() > 0) curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, static_cast<long>(spec.timeout.count()));
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::writeCb);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::headerCb);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, &Transfer::progressCb);
    curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, this);
    // libcurl leaves the progress callback uncalled unless this is switched to 0.
    curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);

    if (spec.body) {
        // The size must be set before COPYPOSTFIELDS, which otherwise measures the body up to its
        // first zero byte. The copy lets the caller's body go once setup() returns.
        curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(spec.body->size()));
        curl_easy_setopt(easy_, CURLOPT_COPYPOSTFIELDS, spec.body->c_str());
        // The POST options choose how the body is sent; CUSTOMREQUEST then changes only the
        // method's name.
        if (spec.method != "POST") curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, spec.method.c_str());
    } else if (spec.method == "GET") {
        curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    } else if (spec.method == "HEAD") {
        curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
    } else if (spec.method == "POST" || spec.method == "PUT" || spec.method == "PATCH") {
        // An empty body with "Content-Length: 0" and no content type.
        curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE, 0L);
        curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, "");
        headers_ = curl_slist_append(headers_, "Content-Type:");
        if (spec.method != "POST") curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, spec.method.c_str());
    } else {
        curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, spec.method.c_str());
    }
    // Set once the list is complete. libcurl keeps the pointer, not a copy, so the list lives as
    // long as the Transfer.
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
    return {};
}

Result<int> Transfer::run(std::stop_token stop) {
    if (stop.stop_requested()) return fail(Error("context canceled"));
    stop_ = stop;
    if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) return fail(Error("cannot start transfer"));
    CURLM* multi = multi_;
    // A stop from another thread ends the poll below at once instead of after up to 1000 ms.
    // Destroying the callback waits for a call in progress, so multi is not used after run()
    // returns.
    std::stop_callback wake(stop, [multi] { curl_multi_wakeup(multi); });
    bool cancelled = false;
    for (;;) {
        int running = 0;
        CURLMcode mc = curl_multi_perform(multi_, &running);
        if (mc != CURLM_OK) return fail(Error(curl_multi_strerror(mc)));
        // Checked before running, so a stop that arrives as the transfer completes still gives
        // "context canceled".
        if (stop.stop_requested()) {
            cancelled = true;
            break;
        }
        if (running == 0) break;
        mc = curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
        if (mc != CURLM_OK) return fail(Error(curl_multi_strerror(mc)));
    }
    CURLcode result = CURLE_OK;
    int pending = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &pending)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy_) result = msg->data.result;
    }
    // Detaches the easy handle while the connection cache stays with the multi handle for the next
    // borrower.
    curl_multi_remove_handle(multi_, easy_);
    if (cancelled) return fail(Error("context canceled"));
    // Comes before the libcurl result, which for a refused redirect would be only a generic write
    // error.
    if (!refused_.empty()) return fail(Error(refused_));
    if (result != CURLE_OK) {
        std::string detail = errbuf_[0] ? std::string(errbuf_) : std::string(curl_easy_strerror(result));
        if (result == CURLE_PEER_FAILED_VERIFICATION || result == CURLE_SSL_CACERT_BADFILE) {
            detail += " (the server's certificate is not trusted here: if your own authority signed it, set "
                      "CURL_CA_BUNDLE to that authority's certificate file)";
        }
        return fail(Error(detail));
    }
    // An answer of 400 or above is a success here: the caller gets its status and judges it.
    long code = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
    return static_cast<int>(code);
}

}  // namespace kivo::api::detail

namespace kivo::api {

namespace {

// Each exchange runs on a Transfer of its own, borrowing pooled handles.
class CurlTransport final : public Transport {
public:
    Result<int> run(Context ctx, const Exchange& ex, const Receiver& rx) const override {
        detail::RequestSpec spec;
        spec.method = ex.method;
        spec.url = ex.url;
        spec.headers = ex.headers;
        spec.body = ex.body ? &*ex.body : nullptr;
        spec.timeout = ex.timeout;
        spec.stayOnOrigin = ex.stayOnOrigin;
        detail::Transfer transfer;
        if (auto st = transfer.setup(spec, rx.onData, rx.onStatus); !st) {
            // Only setup() failures get this identity, because nothing has been sent yet; errors
            // from transfer.run() pass through unchanged.
            Error notStarted = std::move(st.error());
            notStarted.withId(ErrExchangeNotStarted);
            return fail(std::move(notStarted));
        }
        return transfer.run(std::move(ctx));
    }
};

}  // namespace

const std::shared_ptr<const Transport>& curlTransport() {
    // Never destroyed: a transfer on another thread may still end after main.
    static const auto* t = new std::shared_ptr<const Transport>(std::make_shared<CurlTransport>());
    return *t;
}

}  // namespace kivo::api
