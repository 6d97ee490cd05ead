// The SHA-256 check of a downloaded archive against checksums.txt.
#include <openssl/evp.h>

#include <sstream>

#include "core/text.hpp"
#include "release/release.hpp"

namespace kivo::release {

std::string sha256Hex(std::string_view bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    return out;
}

Status verifyChecksum(std::string_view bytes, std::string_view artifact, std::string_view checksums) {
    std::string expected;
    bool found = false;
    for (const auto& line : text::split(checksums, '\n')) {
        std::istringstream fields(line);
        std::string sum, name, extra;
        if (!(fields >> sum >> name) || (fields >> extra)) continue;
        if (name.starts_with("*")) name.erase(0, 1);
        if (name != artifact) continue;
        expected = text::toLowerASCII(sum);
        found = true;
        break;
    }
    std::string a(artifact);
    if (!found) return fail(errorf("checksum não encontrado para {}", a));
    if (sha256Hex(bytes) != expected) return fail(errorf("checksum não confere para {}", a));
    return {};
}

}  // namespace kivo::release
