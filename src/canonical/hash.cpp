#include <memory>

#include <openssl/evp.h>

#include "canonical/canonical.hpp"

namespace kivo::canonical {

Result<std::string> Digest(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr) != 1) {
        return fail(Error("canonical: sha256 failed"));
    }
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

Result<std::string> Hash(const json::Value& v) {
    auto bytes = Canonicalize(v);
    if (!bytes) return fail(bytes.error());
    return Digest(*bytes);
}

}  // namespace kivo::canonical
