#pragma once
// SHA-256 of bytes, by the hashing library (linked in from its archive where
// there is one, so that a command that hashes does not open it at run time).
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace kivo::digest {

// SHA-256 of bytes in lower-case hexadecimal (64 characters).
Result<std::string> sha256Hex(std::string_view bytes);

}  // namespace kivo::digest
