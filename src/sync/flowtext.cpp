/*
 * Turns numbers and JSON values into the strings that commands print. valueText chooses the form
 * by JSON type and hands numbers to generalNumber; the row count, variable and cell helpers build
 * on valueText, so a value reads alike in each of them. The functions share no state and return
 * fresh strings.
 */
#include "sync/flowtext.hpp"

#include <charconv>
#include <cmath>

#include <utf8proc.h>

#include "core/text.hpp"
#include "sync/flowgraph.hpp"

namespace kivo::sync {

std::string generalNumber(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
    if (d == 0) return std::signbit(d) ? "-0" : "0";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string sci(buf, r.ptr);  // shortest digits: "-2.5e+06"
    // The exponent is read back from the shortest digits, so rounding is already settled when the
    // form is chosen: 2500000 gives "2.5e+06", hence exponent 6 and the short form, while 8124
    // gives "8.124e+03" and goes on to the fixed form.
    auto e = sci.find('e');
    int exp = std::atoi(sci.c_str() + e + 1);
    if (exp < -4 || exp >= 6) {
        // At least two exponent digits, as the general form writes them.
        std::string mantissa = sci.substr(0, e);
        char sign = exp < 0 ? '-' : '+';
        int a = exp < 0 ? -exp : exp;
        return fmt::format("{}e{}{:02d}", mantissa, sign, a);
    }
    r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

namespace {
// Above 2^53 neighbouring integers share a double: 2^53 + 1 would convert to 2^53.
constexpr std::int64_t kExactDouble = std::int64_t{1} << 53;
}  // namespace

std::string valueText(const json::Value& v) {
    switch (v.type()) {
        case json::Value::value_t::string: return v.get<std::string>();
        case json::Value::value_t::boolean: return v.get<bool>() ? "true" : "false";
        // Integers a double holds exactly take the general form; larger ones
        // keep their digits rather than lose them in the conversion.
        case json::Value::value_t::number_integer: {
            std::int64_t n = v.get<std::int64_t>();
            // The bound itself is still exact and takes the general form, "9.007199254740992e+15";
            // one more prints as 9007199254740993.
            if (n > kExactDouble || n < -kExactDouble) return std::to_string(n);
            return generalNumber(static_cast<double>(n));
        }
        case json::Value::value_t::number_unsigned: {
            std::uint64_t n = v.get<std::uint64_t>();
            if (n > static_cast<std::uint64_t>(kExactDouble)) return std::to_string(n);
            return generalNumber(static_cast<double>(n));
        }
        case json::Value::value_t::number_float: return generalNumber(v.get<double>());
        case json::Value::value_t::null: return "<nil>";
        default: return json::write(v);
    }
}

std::string fmtRowsCount(const json::Value& rows) {
    if (rows.is_null()) return "?";
    if (rows.is_number()) {
        if (auto n = jsonInteger(rows)) return std::to_string(*n);
    }
    return valueText(rows);
}

std::string formatVariableEntries(const json::Value& entries) {
    std::vector<std::string> items;
    if (!entries.is_array()) return {};
    for (const auto& e : entries) {
        if (!e.is_object()) continue;
        const json::Value* value = json::member(e, "value");
        // An entry without a "value" member is shown as null, so the key "x" alone gives
        // "x=<nil>".
        items.push_back(json::stringMember(e, "key") + "=" + valueText(value ? *value : json::Value()));
    }
    return text::join(items, ", ");
}

std::string formatAffected(const std::vector<api::ResourceRef>& refs) {
    std::vector<std::string> items;
    for (const auto& r : refs) items.push_back(fmt::format("{}:{}", r.kind, r.id));
    return text::join(items, ", ");
}

std::string truncateOneLine(std::string_view s, size_t limit) {
    std::string one(s);
    for (char& c : one) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    if (one.size() <= limit) return one;
    // With limit 10 a longer text keeps 9 bytes. The check on 0 stops limit - 1 from wrapping to a
    // huge size_t, which would keep the whole text.
    return one.substr(0, limit > 0 ? limit - 1 : 0) + "…";
}

std::string lowerText(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        size_t len = 1;
        std::int32_t cp = text::decodeRune(s, i, len);
        // Bytes that do not decode are copied unchanged, so malformed input keeps its content.
        if (cp < 0) {
            out.append(s.substr(i, len));
        } else {
            text::appendRune(out, static_cast<std::uint32_t>(utf8proc_tolower(cp)));
        }
        i += len;
    }
    return out;
}

std::string tsvCell(const json::Value* v) {
    if (!v || v->is_null()) return {};
    std::string cell = valueText(*v);
    // A tab or line break left inside the text would start a new column or row.
    for (char& c : cell) {
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    }
    return cell;
}

}  // namespace kivo::sync
