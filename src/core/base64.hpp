#pragma once
// Standard Base64 (the RFC 4648 alphabet with "=" fill), strict on reading.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace kivo::base64 {

std::string encode(std::string_view bytes);

// Decodes standard Base64. Line breaks are skipped; any other byte outside
// the alphabet, a length that is not a multiple of four, misplaced fill or
// non-zero bits after the last full byte is an error naming the offset.
Result<std::string> decode(std::string_view text);

// The same decoding over a text that arrives in pieces: each piece's bytes
// are appended to out as soon as its quanta are complete, so that a large
// text never needs to be held whole. finish checks that the text ended on a
// whole quantum. Errors are those of decode.
class Decoder {
public:
    Status feed(std::string_view piece, std::string& out);
    Status finish() const;

private:
    std::uint64_t offset_ = 0;  // bytes seen, line breaks included
    std::uint64_t clean_ = 0;   // bytes seen, line breaks skipped
    std::uint32_t bits_ = 0;
    int count_ = 0;             // characters of the current quantum
    int fill_ = 0;              // "=" in the current quantum
    bool ended_ = false;        // a quantum with fill was complete: nothing may follow
    std::uint64_t firstFill_ = 0;
};

}  // namespace kivo::base64
