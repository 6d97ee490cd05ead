#pragma once
// The canonical form of a decoded resource and its hash. Two copies of a
// resource with the same content give the same bytes whatever their source
// format (YAML or JSON), key order or null members: members set to null are
// left out, nulls inside lists are kept, keys are sorted byte-wise, whole
// numbers are written without a fraction, and <, > and & are not escaped.
#include <string>

#include "core/error.hpp"
#include "core/json.hpp"

namespace kivo::canonical {

// The canonical compact JSON bytes of the value. Fails on NaN or infinity.
Result<std::string> Canonicalize(const json::Value& v);

// SHA-256 of the canonical bytes in lower-case hexadecimal (64 characters).
Result<std::string> Hash(const json::Value& v);

}  // namespace kivo::canonical
