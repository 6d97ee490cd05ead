// The network library is opened when the first request needs it, not by the
// loader at start-up: it maps some thirty shared libraries, which commands
// that never talk to the server should not pay for. These definitions stand
// in for the library's functions this program calls and forward to the
// library once it is open; when it cannot be opened they fail the way the
// library itself fails (null handles, error codes), and curlReady() tells why.
#include <curl/curl.h>

#include <cstdarg>

#include "api/curl_shim.hpp"
#include "core/lazylib.hpp"

namespace {

constexpr const char* kSoname = "libcurl.so.4";

template <typename F>
F* fn(const char* name) {
    return kivo::lazylib::function<F>(kSoname, name);
}

#define FORWARD(ret, name, params, args, fallback) KIVO_LAZY_FORWARD(kSoname, ret, name, params, args, fallback)

const char* const kUnavailable = "network library unavailable";

// The one argument of a variadic option call, read as the type the option
// takes (its number's range tells the type) and passed on as that type.
template <typename R, typename H, typename O>
R forwardOption(R (*f)(H, O, ...), H handle, O option, va_list ap) {
    long o = static_cast<long>(option);
    if (o < CURLOPTTYPE_OBJECTPOINT) return f(handle, option, va_arg(ap, long));
    if (o < CURLOPTTYPE_FUNCTIONPOINT) return f(handle, option, va_arg(ap, void*));
    if (o < CURLOPTTYPE_OFF_T) return f(handle, option, va_arg(ap, void (*)()));
    if (o < CURLOPTTYPE_BLOB) return f(handle, option, va_arg(ap, curl_off_t));
    return f(handle, option, va_arg(ap, void*));
}

}  // namespace

std::string kivo::api::detail::curlOpenError() { return kivo::lazylib::openError(kSoname); }

extern "C" {

FORWARD(CURLcode, curl_global_init, (long flags), (flags), CURLE_FAILED_INIT)
FORWARD(CURL*, curl_easy_init, (), (), nullptr)
FORWARD(void, curl_easy_cleanup, (CURL* curl), (curl), void())
FORWARD(void, curl_easy_reset, (CURL* curl), (curl), void())
FORWARD(CURLcode, curl_easy_perform, (CURL* curl), (curl), CURLE_FAILED_INIT)

CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
    static auto* f = fn<CURLcode(CURL*, CURLoption, ...)>("curl_easy_setopt");
    va_list ap;
    va_start(ap, option);
    CURLcode rc = f ? forwardOption(f, curl, option, ap) : CURLE_FAILED_INIT;
    va_end(ap);
    return rc;
}

CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
    static auto* f = fn<CURLcode(CURL*, CURLINFO, ...)>("curl_easy_getinfo");
    va_list ap;
    va_start(ap, info);
    // Every query writes through a pointer.
    CURLcode rc = f ? f(curl, info, va_arg(ap, void*)) : CURLE_FAILED_INIT;
    va_end(ap);
    return rc;
}

FORWARD(const char*, curl_easy_strerror, (CURLcode code), (code), kUnavailable)
FORWARD(curl_slist*, curl_slist_append, (curl_slist* list, const char* data), (list, data), nullptr)
FORWARD(void, curl_slist_free_all, (curl_slist* list), (list), void())
FORWARD(void, curl_free, (void* p), (p), void())
FORWARD(CURLM*, curl_multi_init, (), (), nullptr)
FORWARD(CURLMcode, curl_multi_cleanup, (CURLM* multi), (multi), CURLM_INTERNAL_ERROR)

CURLMcode curl_multi_setopt(CURLM* multi, CURLMoption option, ...) {
    static auto* f = fn<CURLMcode(CURLM*, CURLMoption, ...)>("curl_multi_setopt");
    va_list ap;
    va_start(ap, option);
    CURLMcode rc = f ? forwardOption(f, multi, option, ap) : CURLM_INTERNAL_ERROR;
    va_end(ap);
    return rc;
}

FORWARD(CURLMcode, curl_multi_add_handle, (CURLM* multi, CURL* curl), (multi, curl), CURLM_INTERNAL_ERROR)
FORWARD(CURLMcode, curl_multi_remove_handle, (CURLM* multi, CURL* curl), (multi, curl), CURLM_INTERNAL_ERROR)
FORWARD(CURLMcode, curl_multi_perform, (CURLM* multi, int* running), (multi, running), CURLM_INTERNAL_ERROR)
FORWARD(CURLMcode, curl_multi_poll, (CURLM* multi, curl_waitfd extra[], unsigned int nextra, int timeoutMs, int* ret),
        (multi, extra, nextra, timeoutMs, ret), CURLM_INTERNAL_ERROR)
FORWARD(CURLMcode, curl_multi_wakeup, (CURLM* multi), (multi), CURLM_INTERNAL_ERROR)
FORWARD(CURLMsg*, curl_multi_info_read, (CURLM* multi, int* queued), (multi, queued), nullptr)
FORWARD(const char*, curl_multi_strerror, (CURLMcode code), (code), kUnavailable)
FORWARD(CURLU*, curl_url, (), (), nullptr)
FORWARD(void, curl_url_cleanup, (CURLU* u), (u), void())
FORWARD(CURLUcode, curl_url_set, (CURLU* u, CURLUPart what, const char* part, unsigned int flags),
        (u, what, part, flags), CURLUE_OUT_OF_MEMORY)
FORWARD(CURLUcode, curl_url_get, (CURLU* u, CURLUPart what, char** part, unsigned int flags),
        (u, what, part, flags), CURLUE_OUT_OF_MEMORY)
FORWARD(const char*, curl_url_strerror, (CURLUcode code), (code), kUnavailable)

}  // extern "C"
