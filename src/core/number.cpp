/*
 * Tells whether a number fits int64 or an exact double before it is converted. The overloads for
 * json::Value pick the stored kind and pass it to those for plain integers and doubles. exactInt64
 * refuses doubles, while wholeInt64 truncates them first, and wholeText writes out what wholeInt64
 * gives.
 */
#include "core/number.hpp"

#include <cmath>
#include <limits>

namespace kivo::number {

namespace {

constexpr std::uint64_t kMaxExactInteger = std::uint64_t{1} << 53;
constexpr auto kMaxInt64 = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
// -2^63 and 2^63 are exact doubles: the int64 range is [kLow, kHighExclusive).
constexpr double kLow = -9223372036854775808.0;
constexpr double kHighExclusive = 9223372036854775808.0;

}  // namespace

bool beyondExactDouble(const json::Value& v) {
    if (v.is_number_unsigned()) return beyondExactDouble(v.get<std::uint64_t>());
    if (!v.is_number_integer()) return false;
    return beyondExactDouble(v.get<std::int64_t>());
}

// 2^53 itself passes as exact; 9007199254740993, one more, is the first to give true.
bool beyondExactDouble(std::int64_t n) { return magnitude(n) > kMaxExactInteger; }
bool beyondExactDouble(std::uint64_t n) { return n > kMaxExactInteger; }

std::optional<std::int64_t> exactInt64(const json::Value& v) {
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > kMaxInt64) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return std::nullopt;
}

std::optional<std::int64_t> wholeInt64(double d) {
    // NaN would pass the range test below, as both its comparisons are false.
    if (!std::isfinite(d)) return std::nullopt;
    d = std::trunc(d);
    if (d < kLow || d >= kHighExclusive) return std::nullopt;
    return static_cast<std::int64_t>(d);
}

std::optional<std::int64_t> wholeInt64(const json::Value& v) {
    if (v.is_number_float()) return wholeInt64(v.get<double>());
    return exactInt64(v);
}

std::string wholeText(const json::Value& v) {
    if (!v.is_number()) return "0";
    if (auto n = wholeInt64(v)) return std::to_string(*n);
    return json::write(v);
}

std::uint64_t magnitude(std::int64_t v) {
    // Unsigned arithmetic wraps by definition: -5 becomes 2^64 - 5, and 0 minus that is 5;
    // INT64_MIN becomes 2^63 and stays 2^63.
    return v < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
}

}  // namespace kivo::number
