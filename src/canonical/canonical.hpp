#pragma once
// The canonical form of a decoded resource and its hash. Two copies of a
// resource with the same content give the same bytes whatever their source
// format (YAML or JSON), key order or null members: members set to null are
// left out, nulls inside lists are kept, keys are sorted byte-wise, whole
// numbers are written without a fraction, and <, > and & are not escaped.
// Numbers are those of JSON payloads, doubles: an integer beyond 2^53 is
// written as the double it reads as (2^60 as 1152921504606847000), every
// double in its shortest round-trip form.
#include <string>

#include "core/error.hpp"
#include "core/json.hpp"

namespace kivo::canonical {

// The canonical compact JSON bytes of the value. Fails on NaN or infinity.
Result<std::string> Canonicalize(const json::Value& v);

// SHA-256 of the canonical bytes in lower-case hexadecimal (64 characters).
Result<std::string> Hash(const json::Value& v);

}  // namespace kivo::canonical
