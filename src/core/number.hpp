#pragma once
// Numbers from outside (server answers, files) as machine integers: range-
// checked, never wrapped. A JSON number is a signed or an unsigned 64-bit
// integer or a double; an unsigned integer above INT64_MAX and a double
// outside the int64 range have no int64 form, and converting them anyway
// wraps or is undefined. These helpers say so instead.
#include <cstdint>
#include <optional>
#include <string>

#include "core/json.hpp"

namespace kivo::number {

// True for an integer beyond 2^53 either way, which a double cannot hold
// exactly (doubles themselves give false).
bool beyondExactDouble(const json::Value& v);
bool beyondExactDouble(std::int64_t n);
bool beyondExactDouble(std::uint64_t n);

// The value of a JSON integer that int64 holds; nullopt for anything else
// (doubles included, whole or not).
std::optional<std::int64_t> exactInt64(const json::Value& v);

// The whole part of a number (fraction dropped, toward zero) when int64
// holds it; nullopt for anything else. 1e300 and 2^63 give nullopt.
std::optional<std::int64_t> wholeInt64(const json::Value& v);
std::optional<std::int64_t> wholeInt64(double d);

// The whole part of a number in decimal when int64 holds it, else the number
// as given (1e+300, 18446744073709551615); "0" for a value that is no number.
std::string wholeText(const json::Value& v);

// |v| without overflow: INT64_MIN gives 2^63.
std::uint64_t magnitude(std::int64_t v);

}  // namespace kivo::number
