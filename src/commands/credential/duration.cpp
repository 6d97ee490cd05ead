// Durations as options take them ("90s", "1m30s", "2.5m") and as messages
// show them.
#include <cmath>

#include "commands/credential/credential.hpp"

namespace kivo::cli {

// Converts between duration text and nanoseconds. Parsing takes one optional sign, then adds up
// number and unit pairs: "1m30s" is 60e9 plus 30e9. A bare 0 needs no unit, but "90" is refused.
// Formatting goes the other way and picks the unit by size, so 90e9 comes back as "1m30s".
Result<std::chrono::nanoseconds> parseDurationText(std::string_view s) {
    auto bad = [&] { return fail(errorf("invalid duration \"{}\"", s)); };
    std::string_view in = s;
    bool negative = false;
    if (!in.empty() && (in[0] == '-' || in[0] == '+')) {
        negative = in[0] == '-';
        in.remove_prefix(1);
    }
    if (in == "0") return std::chrono::nanoseconds(0);
    if (in.empty()) return bad();
    long double total = 0;
    while (!in.empty()) {
        size_t i = 0;
        while (i < in.size() && ((in[i] >= '0' && in[i] <= '9') || in[i] == '.')) ++i;
        std::string number(in.substr(0, i));
        // Refuses a missing number, a lone dot and a second dot, so stold gets at least one digit.
        if (number.empty() || number == "." || number.find('.') != number.rfind('.')) return bad();
        in.remove_prefix(i);
        size_t u = 0;
        while (u < in.size() && !((in[u] >= '0' && in[u] <= '9') || in[u] == '.')) ++u;
        std::string_view unit = in.substr(0, u);
        in.remove_prefix(u);
        long double scale = 0;
        if (unit == "ns") scale = 1;
        else if (unit == "us" || unit == "\xc2\xb5s" || unit == "\xce\xbcs") scale = 1e3;
        else if (unit == "ms") scale = 1e6;
        else if (unit == "s") scale = 1e9;
        else if (unit == "m") scale = 60e9;
        else if (unit == "h") scale = 3600e9;
        else return bad();
        total += std::stold(number) * scale;
        // Checked after each pair, which keeps the sum within what a 64-bit count can hold.
        if (total > 9.2e18L) return bad();
    }
    auto ns = static_cast<std::int64_t>(std::llround(static_cast<double>(total)));
    return std::chrono::nanoseconds(negative ? -ns : ns);
}

std::string formatDurationText(std::chrono::nanoseconds d) {
    std::int64_t ns = d.count();
    std::string sign = ns < 0 ? "-" : "";
    // Adding 1 before negating avoids overflow for the lowest 64-bit value, which has no positive
    // counterpart.
    std::uint64_t u = ns < 0 ? static_cast<std::uint64_t>(-(ns + 1)) + 1 : static_cast<std::uint64_t>(ns);
    auto fraction = [](std::uint64_t v, std::uint64_t unit, int digits) {
        // Zero padding keeps the place value: 1050 ns leaves 50, padded to "050" and trimmed to
        // "05", giving 1.05µs.
        std::string f = fmt::format("{:0{}}", v % unit, digits);
        while (!f.empty() && f.back() == '0') f.pop_back();
        return std::to_string(v / unit) + (f.empty() ? "" : "." + f);
    };
    if (u == 0) return "0s";
    if (u < 1000) return sign + std::to_string(u) + "ns";
    if (u < 1000000) return sign + fraction(u, 1000, 3) + "µs";
    if (u < 1000000000) return sign + fraction(u, 1000000, 6) + "ms";
    std::uint64_t secsPart = u % 60000000000ULL;
    std::uint64_t minutes = u / 60000000000ULL;
    std::string out = fraction(secsPart, 1000000000ULL, 9) + "s";
    if (minutes > 0) {
        // Minutes appear even when zero once there are hours: 3600 seconds give "1h0m0s".
        out = std::to_string(minutes % 60) + "m" + out;
        if (minutes >= 60) out = std::to_string(minutes / 60) + "h" + out;
    }
    return sign + out;
}

}  // namespace kivo::cli
