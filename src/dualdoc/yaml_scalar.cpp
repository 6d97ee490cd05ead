/*
 * Types one YAML scalar at a time and renders doubles, timestamps and map keys back to text.
 * resolvePlain tries null, boolean, integer and float in turn and falls back to the text, so a
 * recogniser answers nullopt for a mismatch instead of raising an error. resolvePlainScalar puts a
 * first-character test in front of that chain and a timestamp pass behind it, which sees only what
 * came out as text. formatFloat and keyText go the other way. The one shared table is constant, so
 * calls may come in any order.
 */
#include "dualdoc/yaml_scalar.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

namespace kivo::yaml {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// False for empty input, which is what keeps a lone "-" or "+" from being an integer once parseInt
// has removed the sign.
bool allOf(std::string_view s, bool (*pred)(char)) {
    if (s.empty()) return false;
    for (char c : s) {
        if (!pred(c)) return false;
    }
    return true;
}

// 99 is above both bases in use, so a caller's "less than base" test rejects non-digits too.
int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
}

// Digits in the given base as an integer value: int64 when it fits, uint64
// for larger positive values, a double beyond 64 bits.
json::Value integerValue(std::string_view digits, int base, bool negative) {
    std::uint64_t acc = 0;
    bool overflow = false;
    for (char c : digits) {
        auto d = static_cast<std::uint64_t>(digitValue(c));
        // The bound acc * base + d <= max is rearranged so that the test itself cannot wrap. In
        // base 10 with acc 1844674407370955161, d = 5 passes and gives exactly 2^64 - 1, while d =
        // 6 lowers the quotient by one and counts as overflow.
        if (acc > (std::numeric_limits<std::uint64_t>::max() - d) / static_cast<std::uint64_t>(base)) {
            overflow = true;
            break;
        }
        acc = acc * static_cast<std::uint64_t>(base) + d;
    }
    // acc stopped partway, so the double is built again from the first digit.
    if (overflow) {
        double v = 0;
        for (char c : digits) v = v * base + digitValue(c);
        return negative ? -v : v;
    }
    constexpr auto maxPos = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!negative) {
        if (acc <= maxPos) return static_cast<std::int64_t>(acc);
        return acc;
    }
    if (acc <= maxPos) return -static_cast<std::int64_t>(acc);
    // The magnitude 2^63 has no positive int64 to negate, so the minimum is returned directly;
    // anything further down becomes a double.
    if (acc == maxPos + 1) return std::numeric_limits<std::int64_t>::min();
    return -static_cast<double>(acc);
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool isFloatSyntax(std::string_view s) {
    size_t i = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    size_t intDigits = 0, fracDigits = 0;
    while (i < s.size() && isDigit(s[i])) ++i, ++intDigits;
    bool dot = false;
    if (i < s.size() && s[i] == '.') {
        dot = true;
        ++i;
        while (i < s.size() && isDigit(s[i])) ++i, ++fracDigits;
    }
    // Digits are needed on at least one side of the dot: "1." and ".5" pass, "." and "-." do not.
    if (intDigits == 0 && (!dot || fracDigits == 0)) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
        size_t expDigits = 0;
        while (i < s.size() && isDigit(s[i])) ++i, ++expDigits;
        if (expDigits == 0) return false;
    }
    return i == s.size();
}

// Reads n (1..max) digits at s[pos]; advances pos.
bool readDigits(std::string_view s, size_t& pos, size_t minN, size_t maxN, int& out) {
    // Stops at maxN without judging what follows; a surplus digit is caught by the caller's next
    // separator test, as in "20240-01-01".
    size_t n = 0;
    out = 0;
    while (pos < s.size() && n < maxN && isDigit(s[pos])) {
        out = out * 10 + (s[pos] - '0');
        ++pos;
        ++n;
    }
    return n >= minN;
}

}  // namespace

std::optional<json::Value> parseNull(std::string_view s) {
    if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return json::Value(nullptr);
    return std::nullopt;
}

std::optional<json::Value> parseBool(std::string_view s) {
    if (s == "true" || s == "True" || s == "TRUE") return json::Value(true);
    if (s == "false" || s == "False" || s == "FALSE") return json::Value(false);
    return std::nullopt;
}

std::optional<json::Value> parseInt(std::string_view s) {
    // Prefixes are looked for before a sign is removed, so "0o17" is 15 but "-0x1F" fails the
    // decimal test below and ends up as text.
    if (s.size() > 2 && s[0] == '0' && s[1] == 'o') {
        auto d = s.substr(2);
        if (allOf(d, [](char c) { return c >= '0' && c <= '7'; })) return integerValue(d, 8, false);
        return std::nullopt;
    }
    if (s.size() > 2 && s[0] == '0' && s[1] == 'x') {
        auto d = s.substr(2);
        if (allOf(d, [](char c) { return digitValue(c) < 16; })) return integerValue(d, 16, false);
        return std::nullopt;
    }
    bool negative = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    // Leading zeros do not mean octal here: "010" is 10.
    if (!allOf(s, isDigit)) return std::nullopt;
    return integerValue(s, 10, negative);
}

std::optional<json::Value> parseFloat(std::string_view s) {
    std::string_view body = s;
    bool negative = false;
    if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    if (body == ".inf" || body == ".Inf" || body == ".INF") {
        double inf = std::numeric_limits<double>::infinity();
        return json::Value(negative ? -inf : inf);
    }
    // Compared with s, not body, so a signed "+.nan" is no float and stays text.
    if (s == ".nan" || s == ".NaN" || s == ".NAN") return json::Value(std::numeric_limits<double>::quiet_NaN());
    // This gate must come before from_chars, which would also accept words such as "inf" and
    // "nan". It also guarantees that body holds a digit, so text[0] below exists.
    if (!isFloatSyntax(s)) return std::nullopt;
    // from_chars takes no leading '+' and no bare leading '.'; give it a
    // normalised copy.
    std::string text(body);
    if (text[0] == '.') text.insert(text.begin(), '0');
    double v = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec == std::errc::result_out_of_range) {
        // Too large: infinity; too small: zero (from_chars leaves v alone).
        bool tiny = text.find_first_of("eE") != std::string::npos &&
                    text[text.find_first_of("eE") + 1] == '-';
        v = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    } else if (ec != std::errc() || ptr != text.data() + text.size()) {
        return std::nullopt;
    }
    // The sign goes on last, so "-0.0" keeps its negative zero.
    return json::Value(negative ? -v : v);
}

json::Value resolvePlain(std::string_view s) {
    if (auto v = parseNull(s)) return *v;
    if (auto v = parseBool(s)) return *v;
    // Integers must be tried before floats: the float syntax also matches "12", which would then
    // become a double.
    if (auto v = parseInt(s)) return *v;
    if (auto v = parseFloat(s)) return *v;
    return json::Value(std::string(s));
}

namespace {

// The first characters of ~, null, true, false, numbers (.inf and .nan
// included) and timestamps.
struct NonTextStarts {
    bool at[256] = {};
    constexpr NonTextStarts() {
        // This list must cover the first character of everything the recognisers and
        // parseTimestamp accept. One left out would make plainIsText claim such values as text
        // before they are tried.
        for (char c : std::string_view("~nNtTfF+-.0123456789")) at[static_cast<unsigned char>(c)] = true;
    }
};
constexpr NonTextStarts kNonTextStarts;

}  // namespace

bool plainIsText(std::string_view s) {
    if (s.empty()) return false;  // null
    // False means only that s may be something else: "north" gives false, yet still resolves to
    // text. The cast keeps UTF-8 bytes of 0x80 and above from becoming negative indexes where char
    // is signed.
    return !kNonTextStarts.at[static_cast<unsigned char>(s.front())];
}

std::optional<std::int64_t> plainSmallInteger(std::string_view s) {
    size_t i = !s.empty() && (s[0] == '-' || s[0] == '+') ? 1 : 0;
    // nullopt does not mean "not an integer": 19 digits may still be one, and the caller has to
    // use the full resolution for it.
    if (s.size() == i || s.size() - i > 18) return std::nullopt;  // 18 digits always fit
    std::int64_t n = 0;
    for (; i < s.size(); ++i) {
        if (!isDigit(s[i])) return std::nullopt;
        n = n * 10 + (s[i] - '0');
    }
    return s[0] == '-' ? -n : n;
}

json::Value resolvePlainScalar(std::string_view s, bool timestamps) {
    if (plainIsText(s)) return json::Value(std::string(s));
    json::Value v = resolvePlain(s);
    // Only text is tried as a timestamp, so "2024" stays an integer, while "2024-01-02" fails as a
    // number and gets here.
    if (timestamps && v.is_string()) {
        if (auto t = parseTimestamp(s)) return json::Value(normalizeTimestamp(*t));
    }
    return v;
}

std::optional<YamlTime> parseTimestamp(std::string_view s) {
    using namespace std::chrono;
    size_t pos = 0;
    int Y = 0, M = 0, D = 0;
    if (!readDigits(s, pos, 4, 4, Y) || pos >= s.size() || s[pos] != '-') return std::nullopt;
    ++pos;
    size_t monthStart = pos;
    if (!readDigits(s, pos, 1, 2, M) || pos >= s.size() || s[pos] != '-') return std::nullopt;
    // The width is kept because the value cannot tell 1 from 01: "2024-1-2" is text, but "2024-1-2
    // 03:04:05" is a timestamp.
    bool twoDigitMonth = pos - monthStart == 2;
    ++pos;
    size_t dayStart = pos;
    if (!readDigits(s, pos, 1, 2, D)) return std::nullopt;
    bool twoDigitDay = pos - dayStart == 2;
    year_month_day ymd{year{Y}, month{static_cast<unsigned>(M)}, day{static_cast<unsigned>(D)}};
    // Turns away month 0 or 13 and days the month lacks, such as 30 February.
    if (!ymd.ok()) return std::nullopt;
    if (pos == s.size()) {
        // A date alone needs two-digit month and day.
        if (!twoDigitMonth || !twoDigitDay) return std::nullopt;
        return YamlTime{timefmt::fromCivil(Y, static_cast<unsigned>(M), static_cast<unsigned>(D), 0, 0, 0, 0, 0), true};
    }
    if (s[pos] == 'T' || s[pos] == 't') {
        ++pos;
    } else if (s[pos] == ' ' || s[pos] == '\t') {
        while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
    } else {
        return std::nullopt;
    }
    int h = 0, m = 0, sec = 0;
    if (!readDigits(s, pos, 1, 2, h) || pos >= s.size() || s[pos] != ':') return std::nullopt;
    ++pos;
    if (!readDigits(s, pos, 2, 2, m) || pos >= s.size() || s[pos] != ':') return std::nullopt;
    ++pos;
    if (!readDigits(s, pos, 2, 2, sec)) return std::nullopt;
    long long nanos = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        int n = 0;
        while (pos < s.size() && isDigit(s[pos])) {
            // Digits after the ninth are consumed but dropped, so longer fractions are cut, not
            // rounded.
            if (n < 9) nanos = nanos * 10 + (s[pos] - '0');
            ++n;
            ++pos;
        }
        // Scales short fractions to nanoseconds: ".5" leaves nanos = 5 and n = 1, and eight
        // multiplications give 500000000.
        for (int k = n; k < 9; ++k) nanos *= 10;
    }
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
    int offset = 0;
    if (pos < s.size() && s[pos] == 'Z') {
        ++pos;
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        int sign = s[pos] == '-' ? -1 : 1;
        ++pos;
        int oh = 0, om = 0;
        if (!readDigits(s, pos, 1, 2, oh)) return std::nullopt;
        // Minutes need the colon. In "+0530" the hour takes "05" and the leftover "30" fails the
        // end test, so the whole stays text.
        if (pos < s.size() && s[pos] == ':') {
            ++pos;
            if (!readDigits(s, pos, 2, 2, om)) return std::nullopt;
        }
        if (oh > 23 || om > 59) return std::nullopt;
        // "-05:30" gives -(18000 + 1800) = -19800 seconds.
        offset = sign * (oh * 3600 + om * 60);
    }
    if (pos != s.size()) return std::nullopt;
    if (h > 23 || m > 59 || sec > 60) return std::nullopt;
    timefmt::SysTime instant =
        timefmt::fromCivil(Y, static_cast<unsigned>(M), static_cast<unsigned>(D), h, m, sec, nanos, offset);
    // A time whose UTC instant falls outside years 0000..9999 has no RFC 3339
    // form to normalise to; it stays the text it was written as.
    if (instant != timefmt::clampToRange(instant)) return std::nullopt;
    // Tests the time as written, before the offset is applied.
    bool midnight = h == 0 && m == 0 && sec == 0 && nanos == 0;
    return YamlTime{instant, midnight};
}

std::string normalizeTimestamp(const YamlTime& t) {
    // The date is that of the UTC instant, so "2024-03-01T00:00:00+02:00" becomes 2024-02-29.
    if (t.midnightInOwnOffset) return timefmt::formatDateUTC(t.instant);
    return timefmt::formatNano(t.instant);
}

std::string formatFloat(double d) {
    if (std::isnan(d)) return ".nan";
    if (std::isinf(d)) return d < 0 ? "-.inf" : ".inf";
    // Up to 2^53 the conversion to int64 is exact. The sign comes from signbit because the integer
    // would lose it for -0.0.
    if (std::trunc(d) == d && std::fabs(d) <= 9007199254740992.0) {
        // Whole values keep a fraction so they read back as floats.
        return fmt::format("{}{}.0", std::signbit(d) ? "-" : "", static_cast<std::int64_t>(std::fabs(d)));
    }
    // Shortest digits that read back to d, in scientific form d.ddde±x.
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    (void)ec;
    std::string_view sci(buf, static_cast<size_t>(end - buf));
    size_t e = sci.find('e');
    std::string_view mantissa = sci.substr(0, e);
    int exp = 0;
    // from_chars reads a minus sign but not a plus, so the plus is stepped over.
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);
    bool whole = std::trunc(d) == d;
    // Whole values that get here are beyond 2^53 and keep the exponent form. For fractions the
    // limit falls between 0.0001, written as it stands, and 0.00001, written 1e-05.
    if (!whole && exp >= -4) {
        // This overwrites buf, which sci and mantissa still point into; neither may be used after
        // it.
        auto [fend, fec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
        (void)fec;
        return std::string(buf, static_cast<size_t>(fend - buf));
    }
    return fmt::format("{}e{}{:02}", mantissa, exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
}

std::string keyText(const json::Value& v) {
    switch (v.type()) {
        case json::Value::value_t::string: return v.get<std::string>();
        case json::Value::value_t::null: return "null";
        case json::Value::value_t::boolean: return v.get<bool>() ? "true" : "false";
        case json::Value::value_t::number_integer: return std::to_string(v.get<std::int64_t>());
        case json::Value::value_t::number_unsigned: return std::to_string(v.get<std::uint64_t>());
        case json::Value::value_t::number_float: {
            double d = v.get<double>();
            // Infinities and NaN have no JSON number form, so they take the YAML spelling.
            if (!std::isfinite(d)) return formatFloat(d);
            return json::formatNumber(d);
        }
        // Objects and arrays give empty text, which a caller cannot tell from the key of an empty
        // string.
        default: return {};
    }
}

}  // namespace kivo::yaml
