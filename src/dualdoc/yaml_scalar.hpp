#pragma once
// Scalar typing of the YAML reader and writer. Plain scalars are resolved by
// the YAML 1.2 core schema (null, bool, int, float, else text); the same rules
// tell the writer when a text must be quoted to read back as text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/timefmt.hpp"

namespace kivo::yaml {

// The core-schema value of a plain scalar: null, boolean, integer (64-bit;
// wider integers become doubles), double, or the text itself.
json::Value resolvePlain(std::string_view s);

// An untagged plain scalar as the reader gives it: resolvePlain, and with
// timestamps on, a text in a YAML timestamp form normalised (see ReadOptions).
json::Value resolvePlainScalar(std::string_view s, bool timestamps);

// True when the plain scalar s is text whatever follows its first character:
// no null, boolean, number or timestamp starts with it (a letter other than
// n, t and f in either case, for one).
bool plainIsText(std::string_view s);

// The plain scalar s when it is a decimal integer of at most 18 digits, an
// optional sign first: the int64 resolvePlain gives it, found at once.
std::optional<std::int64_t> plainSmallInteger(std::string_view s);

// Core-schema recognisers for explicitly tagged scalars (!!null, !!bool,
// !!int, !!float); nullopt when the text is not of that type.
std::optional<json::Value> parseNull(std::string_view s);
std::optional<json::Value> parseBool(std::string_view s);
std::optional<json::Value> parseInt(std::string_view s);
std::optional<json::Value> parseFloat(std::string_view s);

// A YAML timestamp: a date (YYYY-MM-DD), or a date, "T", "t" or blanks, a
// time of day with optional fraction and an optional zone ("Z" or a signed
// offset; none is UTC). nullopt when s is not one or names no real time.
struct YamlTime {
    timefmt::SysTime instant{};  // UTC
    bool midnightInOwnOffset = false;
};
std::optional<YamlTime> parseTimestamp(std::string_view s);

// The text a timestamp reads as when timestamps are normalised: the UTC date
// when the time was midnight in its own offset, else RFC 3339 in UTC.
std::string normalizeTimestamp(const YamlTime& t);

// A double in the writer's shortest form: fixed notation for fractional
// values from 1e-4 up, whole values up to 2^53 with ".0", exponent form
// otherwise (1e+21, 9.007199254740994e+15, 1e-05), .inf, -.inf and .nan for
// the special values. The result always reads back as the same float.
std::string formatFloat(double d);

// The plain text rendering of a scalar used where a map key must be text:
// text as is, integers in decimal, true/false, null as "null", doubles in
// the shortest form (1.5, 3 for a whole 3.0).
std::string keyText(const json::Value& v);

}  // namespace kivo::yaml
