#include "canonical/canonical.hpp"

#include <cmath>
#include <cstdint>
#include <optional>

#include "core/number.hpp"

namespace kivo::canonical {
namespace {

// The canonical copy of v; nullopt marks a value to drop (null).
Result<std::optional<json::Value>> canonicalize(const json::Value& v) {
    switch (v.type()) {
        case json::Value::value_t::null: return std::optional<json::Value>();
        case json::Value::value_t::object: {
            json::Value out = json::Value::object();
            for (auto it = v.begin(); it != v.end(); ++it) {
                auto c = canonicalize(it.value());
                if (!c) return fail(c.error());
                if (*c) out[it.key()] = std::move(**c);
            }
            return std::optional<json::Value>(std::move(out));
        }
        case json::Value::value_t::array: {
            json::Value out = json::Value::array();
            for (const auto& e : v) {
                auto c = canonicalize(e);
                if (!c) return fail(c.error());
                out.push_back(*c ? std::move(**c) : json::Value(nullptr));
            }
            return std::optional<json::Value>(std::move(out));
        }
        case json::Value::value_t::number_float: {
            double d = v.get<double>();
            if (std::isnan(d)) return fail(Error("json: unsupported value: NaN"));
            if (std::isinf(d)) return fail(Error(d > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf"));
            return std::optional<json::Value>(v);
        }
        case json::Value::value_t::number_integer:
        case json::Value::value_t::number_unsigned: {
            // Payload numbers are doubles: an integer beyond 2^53 is written
            // as the double it reads as in JSON, so that a YAML integer and
            // the server's copy of it hash alike.
            if (number::beyondExactDouble(v)) {
                double d = v.is_number_unsigned() ? static_cast<double>(v.get<std::uint64_t>())
                                                  : static_cast<double>(v.get<std::int64_t>());
                return std::optional<json::Value>(json::Value(d));
            }
            return std::optional<json::Value>(v);
        }
        case json::Value::value_t::binary:
        case json::Value::value_t::discarded: return fail(Error("json: unsupported value"));
        default: return std::optional<json::Value>(v);
    }
}

// True when canonicalize would give v back unchanged: no member is null, no
// integer is beyond 2^53 and every number is finite. Most documents are, and
// they are then written without a copy.
bool alreadyCanonical(const json::Value& v) {
    switch (v.type()) {
        case json::Value::value_t::object:
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (it.value().is_null() || !alreadyCanonical(it.value())) return false;
            }
            return true;
        case json::Value::value_t::array:
            for (const auto& e : v) {
                if (!e.is_null() && !alreadyCanonical(e)) return false;
            }
            return true;
        case json::Value::value_t::number_float: return std::isfinite(v.get<double>());
        case json::Value::value_t::number_unsigned:
        case json::Value::value_t::number_integer: return !number::beyondExactDouble(v);
        case json::Value::value_t::string:
        case json::Value::value_t::boolean: return true;
        default: return false;  // null (at the top), binary, discarded
    }
}

}  // namespace

Result<std::string> Canonicalize(const json::Value& v) {
    if (alreadyCanonical(v)) return json::write(v);
    auto c = canonicalize(v);
    if (!c) return fail(c.error());
    if (!*c) return std::string("null");
    // The writer sorts keys byte-wise and prints whole doubles as integers.
    return json::write(**c);
}

}  // namespace kivo::canonical
