#include "core/digest.hpp"

#include <nettle/sha2.h>

namespace kivo::digest {

Result<std::string> sha256Hex(std::string_view bytes) {
    sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
    uint8_t md[SHA256_DIGEST_SIZE];
    sha256_digest(&ctx, sizeof md, md);
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(2 * sizeof md);
    for (uint8_t b : md) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

}  // namespace kivo::digest
