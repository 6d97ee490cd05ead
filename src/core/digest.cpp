/*
 * Computes SHA-256 through Nettle, keeping the hash state behind a pointer so the header needs no
 * Nettle types.
 */
#include "core/digest.hpp"

#include <nettle/sha2.h>

namespace kivo::digest {

struct Sha256::Context {
    sha256_ctx ctx;
};

Sha256::Sha256() : ctx_(std::make_unique<Context>()) { sha256_init(&ctx_->ctx); }
// Defined here because unique_ptr can only delete Context where the type is complete.
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
    sha256_update(&ctx_->ctx, bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
}

std::string Sha256::hex() {
    uint8_t md[SHA256_DIGEST_SIZE];
    // Nettle also resets the context here, so a later update begins a new digest.
    sha256_digest(&ctx_->ctx, sizeof md, md);
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(2 * sizeof md);
    for (uint8_t b : md) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

Result<std::string> sha256Hex(std::string_view bytes) {
    Sha256 h;
    h.update(bytes);
    return h.hex();
}

}  // namespace kivo::digest
