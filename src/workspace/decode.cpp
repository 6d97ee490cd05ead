/*
 * Reads typed fields out of JSON metadata, with errors that say where the value was meant to go.
 * The member readers look a key up through present and succeed without touching the output when it
 * is missing or null, so the caller's preset value stands. A failed read leaves the output
 * untouched too. The key drives the lookup, while the where argument serves only the message text.
 */
#include "workspace/decode.hpp"

#include <limits>

#include "core/text.hpp"

namespace kivo::workspace::decode {

std::string_view typeName(const json::Value& v) {
    switch (v.type()) {
        case json::Value::value_t::object: return "object";
        case json::Value::value_t::array: return "array";
        case json::Value::value_t::string: return "string";
        case json::Value::value_t::boolean: return "bool";
        case json::Value::value_t::null: return "null";
        // The library stores numbers in three forms; messages call them all "number".
        case json::Value::value_t::number_integer:
        case json::Value::value_t::number_unsigned:
        case json::Value::value_t::number_float: return "number";
        default: return "value";
    }
}

Error mismatch(const json::Value& v, std::string_view where, std::string_view want) {
    return errorf("cannot decode {} into {} ({})", typeName(v), where, want);
}

Status expectObject(const json::Value& v, std::string_view where) {
    if (v.is_object() || v.is_null()) return {};
    return fail(mismatch(v, where, "object"));
}

const json::Value* present(const json::Value& obj, std::string_view key) {
    const json::Value* m = json::member(obj, key);
    return (m && !m->is_null()) ? m : nullptr;
}

Status intValue(const json::Value& v, std::string_view where, std::int64_t& out) {
    // The library counts unsigned numbers as integers too, so they are excluded here and get the
    // range check below. 9223372036854775808, one above the int64 maximum, would otherwise turn
    // negative.
    if (v.is_number_integer() && !v.is_number_unsigned()) {
        out = v.get<std::int64_t>();
        return {};
    }
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            out = static_cast<std::int64_t>(u);
            return {};
        }
        return fail(errorf("cannot decode number {} into {} (integer): out of range", u, where));
    }
    // Whole floating-point numbers are refused as well: 3.0 is an error here, although takeInt in
    // syncrecord.cpp accepts it.
    if (v.is_number_float()) {
        return fail(errorf("cannot decode number {} into {} (integer)", json::formatNumber(v.get<double>()), where));
    }
    return fail(mismatch(v, where, "integer"));
}

Status intMember(const json::Value& obj, std::string_view key, std::string_view where, std::int64_t& out) {
    const json::Value* m = present(obj, key);
    if (!m) return {};
    return intValue(*m, where, out);
}

Status intMember(const json::Value& obj, std::string_view key, std::string_view where, int& out) {
    // Starting from the current value lets an absent member pass through the range check and be
    // written back unchanged.
    std::int64_t wide = out;
    if (auto s = intMember(obj, key, where, wide); !s) return s;
    // 3000000000 fits the 64-bit read above but not an int, so it is refused here instead of being
    // cut down by the cast.
    if (wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max()) {
        return fail(errorf("cannot decode number {} into {} (integer): out of range", wide, where));
    }
    out = static_cast<int>(wide);
    return {};
}

Status stringMember(const json::Value& obj, std::string_view key, std::string_view where, std::string& out) {
    const json::Value* m = present(obj, key);
    if (!m) return {};
    if (!m->is_string()) return fail(mismatch(*m, where, "string"));
    out = m->get<std::string>();
    return {};
}

// The time must be JSON text; a number, such as a count of seconds, is a type mismatch and is not
// converted.
Status timeMember(const json::Value& obj, std::string_view key, std::string_view where, timefmt::Timestamp& out) {
    const json::Value* m = present(obj, key);
    if (!m) return {};
    if (!m->is_string()) return fail(mismatch(*m, where, "time"));
    auto t = timefmt::parse(m->get_ref<const std::string&>());
    if (!t) return fail(errorf("cannot decode {} into {}: not an RFC 3339 time", text::quote(m->get_ref<const std::string&>()), where));
    out = *t;
    return {};
}

std::string timeText(const timefmt::Timestamp& t) {
    // An unset time is written as the fixed zero time, so its instant is not read and the result
    // is still time text.
    if (!t.set) return std::string(timefmt::kZeroTime);
    return timefmt::formatNano(t.instant);
}

}  // namespace kivo::workspace::decode
