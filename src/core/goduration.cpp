/*
 * Converts between duration text and a signed count of nanoseconds. parse takes off an optional
 * sign, then adds up number-and-unit terms until the text is used up; format goes the other way,
 * splitting the count into units and leaving the digits after the point to fraction. Neither keeps
 * state between calls, and parse's errors quote the text as given, sign included.
 */
#include "core/goduration.hpp"

#include <cstdint>
#include <limits>
#include <utility>

namespace kivo::duration {

namespace {

Error invalid(std::string_view text) { return errorf("time: invalid duration \"{}\"", text); }

// The unit at the start of s and its length in nanoseconds.
std::pair<size_t, std::int64_t> unitAt(std::string_view s) {
    // The first match wins, so ms has to stand before m: otherwise "5ms" would read as five
    // minutes with a stray s behind it.
    static const std::pair<std::string_view, std::int64_t> units[] = {
        {"ns", 1}, {"us", 1000}, {"µs", 1000}, {"μs", 1000}, {"ms", 1000000},
        {"s", 1000000000}, {"m", 60LL * 1000000000}, {"h", 3600LL * 1000000000}};
    for (const auto& [name, ns] : units) {
        if (s.substr(0, name.size()) == name) return {name.size(), ns};
    }
    return {0, 0};
}

// Digits of a fraction, shortest form ("5", "25"), without trailing zeros.
std::string fraction(std::int64_t value, int places) {
    // Filled from the right so that leading zeros survive: value 50000 with 6 places becomes
    // "050000", then "05".
    std::string digits(static_cast<size_t>(places), '0');
    for (int i = places - 1; i >= 0; --i) {
        digits[static_cast<size_t>(i)] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    return digits;
}

}  // namespace

Result<std::chrono::nanoseconds> parse(std::string_view text) {
    std::string_view s = text;
    bool negative = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s == "0") return std::chrono::nanoseconds(0);
    if (s.empty()) return fail(invalid(text));
    long double total = 0;
    while (!s.empty()) {
        size_t i = 0;
        long double whole = 0;
        bool digits = false;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            whole = whole * 10 + (s[i++] - '0');
            digits = true;
        }
        long double frac = 0, scale = 1;
        if (i < s.size() && s[i] == '.') {
            ++i;
            while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
                frac = frac * 10 + (s[i++] - '0');
                scale *= 10;
                digits = true;
            }
        }
        if (!digits) return fail(invalid(text));
        auto [len, unit] = unitAt(s.substr(i));
        if (len == 0) return fail(errorf("time: missing unit in duration \"{}\"", text));
        // Terms may come in any order and repeat: "1m30s" adds 60000000000 and 30000000000. The
        // check after each term refuses totals too large for the cast below.
        total += (whole + frac / scale) * static_cast<long double>(unit);
        if (total > static_cast<long double>(std::numeric_limits<std::int64_t>::max())) return fail(invalid(text));
        s.remove_prefix(i + len);
    }
    // The cast drops any part of a nanosecond, so "1.5ns" gives 1.
    auto ns = static_cast<std::int64_t>(total);
    return std::chrono::nanoseconds(negative ? -ns : ns);
}

std::string format(std::chrono::nanoseconds d) {
    std::int64_t ns = d.count();
    if (ns == 0) return "0s";
    std::string sign = ns < 0 ? "-" : "";
    // Negating the smallest int64 would overflow, so one is added before the negation and again
    // after it, in unsigned arithmetic.
    std::uint64_t u = ns < 0 ? static_cast<std::uint64_t>(-(ns + 1)) + 1 : static_cast<std::uint64_t>(ns);
    if (u < 1000000000ULL) {
        struct Unit { std::uint64_t unit; int places; const char* name; };
        for (Unit s : {Unit{1000000ULL, 6, "ms"}, Unit{1000ULL, 3, "µs"}, Unit{1ULL, 0, "ns"}}) {
            if (u < s.unit) continue;
            std::string frac = fraction(static_cast<std::int64_t>(u % s.unit), s.places);
            return sign + std::to_string(u / s.unit) + (frac.empty() ? "" : "." + frac) + s.name;
        }
    }
    std::uint64_t secs = u / 1000000000ULL;
    std::string frac = fraction(static_cast<std::int64_t>(u % 1000000000ULL), 9);
    std::string out = sign;
    if (secs >= 3600) out += std::to_string(secs / 3600) + "h";
    // An hour count brings the minutes along even when they are zero: 3600 seconds give "1h0m0s".
    if (secs >= 60) out += std::to_string(secs / 60 % 60) + "m";
    out += std::to_string(secs % 60) + (frac.empty() ? "" : "." + frac) + "s";
    return out;
}

}  // namespace kivo::duration
