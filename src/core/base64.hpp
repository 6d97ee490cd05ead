#pragma once
// Standard Base64 (the RFC 4648 alphabet with "=" fill), strict on reading.
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace kivo::base64 {

std::string encode(std::string_view bytes);

// Decodes standard Base64. Line breaks are skipped; any other byte outside
// the alphabet, a length that is not a multiple of four, misplaced fill or
// non-zero bits after the last full byte is an error naming the offset.
Result<std::string> decode(std::string_view text);

}  // namespace kivo::base64
