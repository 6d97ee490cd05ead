/*
 * Converts bytes to padded base64 and back, with a decoder that takes its text in pieces. The
 * decoder carries its bits, character count and fill from one feed to the next, so a group of four
 * characters may be split between pieces. After the last piece, finish must be called, since only
 * it notices an incomplete group; decode does both for a text held whole.
 */
#include "core/base64.hpp"

#include <array>

namespace kivo::base64 {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Characters outside the alphabet map to -1, because 0 is the value of 'A'.
constexpr std::array<int, 256> decodeTable() {
    std::array<int, 256> t{};
    for (auto& v : t) v = -1;
    for (size_t i = 0; i < kAlphabet.size(); ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
    return t;
}

constexpr auto kTable = decodeTable();

}  // namespace

// Each three bytes become four characters, and a short last group is filled with '='. "Ma" gives n
// = 0x4d6100, whose first three groups of six bits are 19, 22 and 4, hence "TWE=".
std::string encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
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

namespace {

Error illegalAt(std::uint64_t offset) { return errorf("illegal base64 data at input byte {}", offset); }

}  // namespace

// On an error, out may already hold bytes from earlier groups, so callers must discard it.
Status Decoder::feed(std::string_view piece, std::string& out) {
    for (char c : piece) {
        std::uint64_t at = offset_++;
        if (c == '\r' || c == '\n') continue;
        int v = kTable[static_cast<unsigned char>(c)];
        if (c != '=' && v < 0) return fail(illegalAt(at));
        // Fill ends the text: a quantum after it is misplaced fill.
        if (ended_) return fail(illegalAt(firstFill_));
        // This position leaves out line breaks, whereas the one taken above counts them.
        std::uint64_t pos = clean_++;
        if (c == '=') {
            // Fill only in the last two places of a quantum.
            if (count_ < 2) return fail(illegalAt(pos));
            if (fill_ == 0) firstFill_ = pos;
            ++fill_;
            bits_ <<= 6;
        } else {
            if (fill_ > 0) return fail(illegalAt(pos));
            bits_ = (bits_ << 6) | static_cast<std::uint32_t>(v);
        }
        if (++count_ < 4) continue;
        // Bits left over beside the fill must be zero, so that each byte sequence has one
        // spelling. "TWE=" passes, but "TWF=" leaves 0x40 in the low byte and is rejected.
        if ((fill_ == 1 && (bits_ & 0xff) != 0) || (fill_ == 2 && (bits_ & 0xffff) != 0)) {
            return fail(illegalAt(pos - static_cast<std::uint64_t>(fill_)));
        }
        out += static_cast<char>((bits_ >> 16) & 0xff);
        if (fill_ < 2) out += static_cast<char>((bits_ >> 8) & 0xff);
        if (fill_ < 1) out += static_cast<char>(bits_ & 0xff);
        ended_ = fill_ > 0;
        bits_ = 0;
        count_ = 0;
        fill_ = 0;
    }
    return {};
}

Status Decoder::finish() const {
    // "TWE" without its fill stops at a count of 3 and fails here.
    if (count_ != 0) return fail(illegalAt(clean_));
    return {};
}

Result<std::string> decode(std::string_view text) {
    Decoder d;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    if (auto st = d.feed(text, out); !st) return fail(st.error());
    if (auto st = d.finish(); !st) return fail(st.error());
    return out;
}

}  // namespace kivo::base64
