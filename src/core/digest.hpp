#pragma once
// SHA-256 of bytes. The hashing library is opened on the first call, so that
// commands that hash nothing do not map it at start-up.
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace kivo::digest {

// SHA-256 of bytes in lower-case hexadecimal (64 characters); an error when
// the hashing library cannot be opened.
Result<std::string> sha256Hex(std::string_view bytes);

}  // namespace kivo::digest
