/*
 * Turns the outcome of failed schema checks into one-line English messages. The functions keep no
 * changing state, so they can be called in any order. Names and strings pass through singleQuoted,
 * which rewrites double-quoted text. Numbers take one of two routes: bounds and multiples go
 * through number and shortestNumber, while const and enum values go through display, which writes
 * integers in full. The same 1000000 therefore reads 1e+06 in a bound message and 1000000 in a
 * const message.
 */
#include "lint/validator_messages.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "core/text.hpp"
#include "lint/schema_node.hpp"

namespace kivo::lint::schema::msg {

namespace {

// Each name is quoted before joining, so a comma inside a name stays within its quotes.
std::string joinQuoted(const std::vector<std::string>& names) {
    std::vector<std::string> q;
    for (const auto& n : names) q.push_back(singleQuoted(n));
    return text::join(q, ", ");
}

}  // namespace

// %q, then single quotes instead of double ones: '"' needs no escape, '\'' does.
std::string singleQuoted(std::string_view s) {
    std::string q = text::quote(s);
    // Relies on text::quote returning its text between two double quotes, which are cut off here.
    std::string inner = q.substr(1, q.size() - 2);
    std::string out = "'";
    for (size_t i = 0; i < inner.size(); ++i) {
        // An escape is consumed as a pair. Otherwise the second half of an escaped backslash could
        // be taken for the start of another escape.
        if (inner[i] == '\\' && i + 1 < inner.size()) {
            if (inner[i + 1] == '"') {
                out += '"';
            } else {
                out += inner.substr(i, 2);
            }
            ++i;
        } else if (inner[i] == '\'') {
            // The single quote is now the delimiter, so it's becomes 'it\'s'.
            out += "\\'";
        } else {
            out += inner[i];
        }
    }
    return out + "'";
}

std::string shortestNumber(double d) {
    // Catches negative zero too, which therefore shows no sign.
    if (d == 0) return "0";
    // Has to come before the parsing below, which expects an exponent; infinities and NaN have
    // none.
    if (!std::isfinite(d)) return json::formatNumber(d);  // NaN, +Inf, -Inf
    char buf[64];
    // Shortest digits that read back, in scientific form: d.ddde[+-]x.
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    // to_chars writes no terminating zero, so the end comes from res.ptr.
    std::string sci(buf, res.ptr);
    auto e = sci.find('e');
    std::string mant = sci.substr(0, e);
    int exp = 0;
    std::string_view expText = std::string_view(sci).substr(e + 1);
    // from_chars rejects a leading plus and would leave exp at 0.
    if (expText.starts_with('+')) expText.remove_prefix(1);
    std::from_chars(expText.data(), expText.data() + expText.size(), exp);
    bool neg = !mant.empty() && mant[0] == '-';
    if (neg) mant.erase(0, 1);
    // Keeps the digits alone, with the point implied after the first: 1095 arrives as 1.095e+03
    // and gives digits 1095 and exp 3.
    std::string digits;
    for (char c : mant)
        if (c != '.') digits += c;
    std::string out = neg ? "-" : "";
    // 0.0001 and 999999 stay in plain form; 0.00001 becomes 1e-05 and 1000000 becomes 1e+06.
    if (exp < -4 || exp >= 6) {  // the %g rule for the shortest form
        // exponent form: d[.ddd]e+XX with at least two exponent digits
        out += digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        out += fmt::format("e{}{:02d}", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
        return out;
    }
    if (exp < 0) {
        // For 0.05, exp is -2 and the digits are 5, so one zero goes between the point and the
        // digits.
        out += "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
    } else if (static_cast<size_t>(exp) + 1 >= digits.size()) {
        // No fraction is left, so zeros fill up to the units place: 1200 has digits 12 and exp 3
        // and gets two zeros.
        out += digits + std::string(static_cast<size_t>(exp) + 1 - digits.size(), '0');
    } else {
        // For 12.5, exp is 1, so two of the digits 125 go before the point.
        out += digits.substr(0, static_cast<size_t>(exp) + 1) + "." + digits.substr(static_cast<size_t>(exp) + 1);
    }
    return out;
}

// Integers are converted to double for the text, so beyond 2^53 the nearest double is shown.
std::string number(const json::Value& v) {
    if (v.is_number_unsigned()) return shortestNumber(static_cast<double>(v.get<std::uint64_t>()));
    if (v.is_number_integer()) return shortestNumber(static_cast<double>(v.get<std::int64_t>()));
    return shortestNumber(v.get<double>());
}

std::string display(const json::Value& v) {
    if (v.is_string()) return singleQuoted(v.get_ref<const std::string&>());
    if (v.is_array() || v.is_object()) return "value";
    if (v.is_null()) return "<nil>";
    if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
    // Must precede the signed test, which is also true for unsigned values.
    if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
    if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
    return json::formatNumber(v.get<double>());
}

// Integers are reported as number too, so 3.5 against an integer schema reads "got number, want
// integer".
std::string typeName(const json::Value& v) {
    if (v.is_null()) return "null";
    if (v.is_boolean()) return "boolean";
    if (v.is_number()) return "number";
    if (v.is_string()) return "string";
    if (v.is_array()) return "array";
    return "object";
}

std::string typeNames(unsigned bits) {
    // The order of this table, not the bit values, sets the order of the names in the message.
    static const std::pair<unsigned, const char*> order[] = {
        {TypeNull, "null"},       {TypeBoolean, "boolean"}, {TypeNumber, "number"},
        {TypeInteger, "integer"}, {TypeString, "string"},   {TypeArray, "array"},
        {TypeObject, "object"}};
    std::vector<std::string> names;
    for (const auto& [bit, name] : order)
        if (bits & bit) names.emplace_back(name);
    return text::join(names, " or ");
}

std::string type(const json::Value& v, unsigned allowed) {
    return fmt::format("got {}, want {}", typeName(v), typeNames(allowed));
}

std::string required(const std::vector<std::string>& missing) {
    if (missing.size() == 1) return "missing property " + singleQuoted(missing[0]);
    return "missing properties " + joinQuoted(missing);
}

std::string additionalProperties(const std::vector<std::string>& names) {
    return fmt::format("additional properties {} not allowed", joinQuoted(names));
}

// display shows an array or object only as "value", so the message leaves the expected value out.
std::string constFailed(const json::Value& want) {
    if (want.is_array() || want.is_object()) return "'const' failed";
    return "value must be " + display(want);
}

// A single allowed value gets the same wording as const does for a scalar.
std::string enumFailed(const std::vector<json::Value>& want) {
    if (want.size() == 1) return "value must be " + display(want[0]);
    std::vector<std::string> shown;
    for (const auto& w : want) shown.push_back(display(w));
    return "value must be one of " + text::join(shown, ", ");
}

std::string pattern(std::string_view s, std::string_view p) {
    return fmt::format("{} does not match pattern {}", singleQuoted(s), singleQuoted(p));
}

std::string propertyName(std::string_view name) { return "invalid propertyName " + singleQuoted(name); }

std::string bound(std::string_view keyword, const json::Value& got, const json::Value& want) {
    return fmt::format("{}: got {}, want {}", keyword, number(got), number(want));
}

// Takes counts directly, so they print in full and never in exponent form.
std::string countBound(std::string_view keyword, std::size_t got, std::size_t want) {
    return fmt::format("{}: got {}, want {}", keyword, got, want);
}

// If a is present without b, this reads "properties 'b' required, if 'a' exists".
std::string dependentRequired(const std::vector<std::string>& missing, std::string_view prop) {
    return fmt::format("properties {} required, if {} exists", joinQuoted(missing), singleQuoted(prop));
}

std::string uniqueItems(std::size_t i, std::size_t j) {
    return fmt::format("items at {} and {} are equal", i, j);
}

std::string multipleOf(const json::Value& got, const json::Value& want) {
    return fmt::format("{} not multipleOf {}", number(got), number(want));
}

// Both indexes count from zero in the schema's oneOf list.
std::string oneOfMultiple(std::size_t i, std::size_t j) {
    return fmt::format("'oneOf' failed, subschemas {}, {} matched", i, j);
}

}  // namespace kivo::lint::schema::msg
