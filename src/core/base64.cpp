/*
 * Converts bytes to and from Base64 in groups of three bytes and four characters, each group
 * passing through a 24-bit number. Decoding first drops line breaks and checks characters and
 * length, then rebuilds the bytes and checks the fill.
 */
#include "core/base64.hpp"

#include <array>

namespace kivo::base64 {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverts kAlphabet at compile time: 'A' maps to 0, '/' to 63, and bytes outside the alphabet to
// -1. The '=' sign is also -1, so decode must test for it separately.
constexpr std::array<int, 256> decodeTable() {
    std::array<int, 256> t{};
    for (auto& v : t) v = -1;
    for (size_t i = 0; i < kAlphabet.size(); ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
    return t;
}

constexpr auto kTable = decodeTable();

}  // namespace

std::string encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // The first byte goes on top and absent bytes stay zero. For "M" (0x4D), n is 0x4D0000,
        // whose sextets 19 and 16 give "TQ", followed by "==".
        std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
        size_t left = bytes.size() - i;
        if (left > 1) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (left > 2) n |= static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += left > 1 ? kAlphabet[(n >> 6) & 63] : '=';
        out += left > 2 ? kAlphabet[n & 63] : '=';
    }
    return out;
}

Result<std::string> decode(std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') continue;
        if (c != '=' && kTable[static_cast<unsigned char>(c)] < 0) {
            return fail(errorf("illegal base64 data at input byte {}", i));
        }
        clean += c;
    }
    // From here on groups of four can be read without a bounds check; empty text passes and
    // decodes to an empty string.
    if (clean.size() % 4 != 0) return fail(errorf("illegal base64 data at input byte {}", clean.size()));
    std::string out;
    out.reserve(clean.size() / 4 * 3);
    for (size_t i = 0; i < clean.size(); i += 4) {
        bool last = i + 4 == clean.size();
        int fill = 0;
        std::uint32_t n = 0;
        for (size_t j = 0; j < 4; ++j) {
            char c = clean[i + j];
            if (c == '=') {
                // Fill only at the end of the last quantum, in its last two places.
                if (!last || j < 2) return fail(errorf("illegal base64 data at input byte {}", i + j));
                ++fill;
                n <<= 6;
                continue;
            }
            // Data after fill is refused, as in "TQ=A".
            if (fill > 0) return fail(errorf("illegal base64 data at input byte {}", i + j));
            n = (n << 6) | static_cast<std::uint32_t>(kTable[static_cast<unsigned char>(c)]);
        }
        // Bits that belong to no output byte must be zero, so each byte string has one accepted
        // spelling apart from line breaks. "TR==" gives n = 0x4D1000 with fill 2; the low 16 bits
        // are not zero, and the error names offset 0 + 3 - 2 = 1, the 'R'.
        if ((fill == 1 && (n & 0xff) != 0) || (fill == 2 && (n & 0xffff) != 0)) {
            return fail(errorf("illegal base64 data at input byte {}", i + 3 - fill));
        }
        out += static_cast<char>((n >> 16) & 0xff);
        if (fill < 2) out += static_cast<char>((n >> 8) & 0xff);
        if (fill < 1) out += static_cast<char>(n & 0xff);
    }
    return out;
}

}  // namespace kivo::base64
