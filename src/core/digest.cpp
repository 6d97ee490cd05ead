/*
 * Computes SHA-256 through Nettle functions looked up at run time. The first hash fills a table of
 * function pointers that later calls reuse, and a failed lookup becomes an ordinary error.
 */
#include "core/digest.hpp"

#include <nettle/sha2.h>

#include "core/lazylib.hpp"

namespace kivo::digest {

namespace {

constexpr const char* kSoname = "libnettle.so.8";

struct Sha256 {
    void (*init)(sha256_ctx*);
    void (*update)(sha256_ctx*, size_t, const uint8_t*);
    void (*digest)(sha256_ctx*, size_t, uint8_t*);
};

// The library's functions, or null when it (or one of them) is missing.
const Sha256* functions() {
    // Initialised once, even with several threads calling. A failed lookup is remembered too, so
    // later calls do not try again.
    static const Sha256 f{
        lazylib::function<void(sha256_ctx*)>(kSoname, "nettle_sha256_init"),
        lazylib::function<void(sha256_ctx*, size_t, const uint8_t*)>(kSoname, "nettle_sha256_update"),
        lazylib::function<void(sha256_ctx*, size_t, uint8_t*)>(kSoname, "nettle_sha256_digest"),
    };
    // The table is handed out only when complete, so callers need one null check rather than
    // three.
    return f.init && f.update && f.digest ? &f : nullptr;
}

}  // namespace

Result<std::string> sha256Hex(std::string_view bytes) {
    const Sha256* f = functions();
    if (!f) {
        // An empty openError text is taken to mean that the library opened but lacks one of the
        // functions.
        std::string why = lazylib::openError(kSoname);
        return fail(errorf("sha256: cannot use {}: {}", kSoname, why.empty() ? "a function is missing" : why));
    }
    sha256_ctx ctx;
    f->init(&ctx);
    f->update(&ctx, bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
    uint8_t md[SHA256_DIGEST_SIZE];
    f->digest(&ctx, sizeof md, md);
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(2 * sizeof md);
    for (uint8_t b : md) {
        // High half first: 0xAF becomes "af".
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

}  // namespace kivo::digest
