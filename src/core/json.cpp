#include "core/json.hpp"

#include <charconv>
#include <cmath>

namespace kivo::json {
namespace {

const char* const kHex = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, unsigned cp) {
    out += "\\u";
    out += kHex[(cp >> 12) & 0xF];
    out += kHex[(cp >> 8) & 0xF];
    out += kHex[(cp >> 4) & 0xF];
    out += kHex[cp & 0xF];
}

// Length of the valid UTF-8 sequence starting at s[i], or 0 when invalid.
size_t utf8SequenceLength(std::string_view s, size_t i) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t n = 0;
    unsigned cp = 0;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) { n = 2; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { n = 3; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { n = 4; cp = c & 0x07; }
    else return 0;
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        auto cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (cc & 0x3F);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
    if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
    return n;
}

template <class J>
void writeValue(std::string& out, const J& v, const WriteOptions& opts, int depth);

void newline(std::string& out, const WriteOptions& opts, int depth) {
    if (opts.indent <= 0) return;
    out += '\n';
    out.append(static_cast<size_t>(opts.indent * depth), ' ');
}

template <class J>
void writeObject(std::string& out, const J& v, const WriteOptions& opts, int depth) {
    if (v.empty()) {
        out += "{}";
        return;
    }
    std::vector<std::pair<const std::string*, const J*>> members;
    members.reserve(v.size());
    for (auto it = v.begin(); it != v.end(); ++it) members.emplace_back(&it.key(), &it.value());
    if (opts.sortKeys) {
        std::sort(members.begin(), members.end(),
                  [](const auto& a, const auto& b) { return *a.first < *b.first; });
    }
    out += '{';
    bool first = true;
    for (const auto& [key, value] : members) {
        if (!first) out += ',';
        first = false;
        newline(out, opts, depth + 1);
        appendString(out, *key, opts.escapeHTML);
        out += opts.indent > 0 ? ": " : ":";
        writeValue(out, *value, opts, depth + 1);
    }
    newline(out, opts, depth);
    out += '}';
}

template <class J>
void writeArray(std::string& out, const J& v, const WriteOptions& opts, int depth) {
    if (v.empty()) {
        out += "[]";
        return;
    }
    out += '[';
    bool first = true;
    for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        newline(out, opts, depth + 1);
        writeValue(out, e, opts, depth + 1);
    }
    newline(out, opts, depth);
    out += ']';
}

template <class J>
void writeValue(std::string& out, const J& v, const WriteOptions& opts, int depth) {
    switch (v.type()) {
        case nlohmann::json::value_t::object: writeObject(out, v, opts, depth); break;
        case nlohmann::json::value_t::array: writeArray(out, v, opts, depth); break;
        case nlohmann::json::value_t::string:
            appendString(out, v.template get_ref<const std::string&>(), opts.escapeHTML);
            break;
        case nlohmann::json::value_t::boolean: out += v.template get<bool>() ? "true" : "false"; break;
        case nlohmann::json::value_t::number_integer:
            out += std::to_string(v.template get<std::int64_t>());
            break;
        case nlohmann::json::value_t::number_unsigned:
            out += std::to_string(v.template get<std::uint64_t>());
            break;
        case nlohmann::json::value_t::number_float: out += formatNumber(v.template get<double>()); break;
        case nlohmann::json::value_t::binary:
        case nlohmann::json::value_t::discarded:
        case nlohmann::json::value_t::null: out += "null"; break;
    }
}

}  // namespace

void appendString(std::string& out, std::string_view s, bool escapeHTML) {
    out += '"';
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default:
                    if (c < 0x20 || (escapeHTML && (c == '<' || c == '>' || c == '&'))) {
                        appendUnicodeEscape(out, c);
                    } else {
                        out += static_cast<char>(c);
                    }
            }
            ++i;
            continue;
        }
        size_t n = utf8SequenceLength(s, i);
        if (n == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        // U+2028 and U+2029 are E2 80 A8 / E2 80 A9.
        if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
            appendUnicodeEscape(out, static_cast<unsigned char>(s[i + 2]) == 0xA8 ? 0x2028 : 0x2029);
        } else {
            out.append(s.substr(i, n));
        }
        i += n;
    }
    out += '"';
}

std::string formatNumber(double d) {
    if (d == 0) return "0";
    char buf[64];
    double a = std::fabs(d);
    std::to_chars_result r{};
    bool scientific = a < 1e-6 || a >= 1e21;
    if (scientific) {
        r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    } else {
        r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    }
    std::string s(buf, r.ptr);
    if (scientific) {
        // e-07 -> e-7, as the exponent is written with the fewest digits
        // for negative exponents below ten.
        auto n = s.size();
        if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') {
            s.erase(n - 2, 1);
        }
    }
    return s;
}

std::string write(const Value& v, const WriteOptions& opts) {
    std::string out;
    writeValue(out, v, opts, 0);
    return out;
}

std::string write(const Record& v, const WriteOptions& opts) {
    std::string out;
    writeValue(out, v, opts, 0);
    return out;
}

Result<Value> parse(std::string_view text) {
    try {
        return Value::parse(text);
    } catch (const nlohmann::json::exception& e) {
        std::string msg = e.what();
        // Drop the library's "[json.exception.parse_error.101] " prefix.
        if (auto p = msg.find("] "); p != std::string::npos && msg.rfind("[json.exception", 0) == 0) {
            msg = msg.substr(p + 2);
        }
        return fail(Error(msg));
    }
}

Record toRecord(const Value& v) {
    switch (v.type()) {
        case Value::value_t::object: {
            Record r = Record::object();
            for (auto it = v.begin(); it != v.end(); ++it) r[it.key()] = toRecord(it.value());
            return r;
        }
        case Value::value_t::array: {
            Record r = Record::array();
            for (const auto& e : v) r.push_back(toRecord(e));
            return r;
        }
        case Value::value_t::string: return Record(v.get_ref<const std::string&>());
        case Value::value_t::boolean: return Record(v.get<bool>());
        case Value::value_t::number_integer: return Record(v.get<std::int64_t>());
        case Value::value_t::number_unsigned: return Record(v.get<std::uint64_t>());
        case Value::value_t::number_float: return Record(v.get<double>());
        default: return Record(nullptr);
    }
}

Value toValue(const Record& v) {
    switch (v.type()) {
        case Record::value_t::object: {
            Value r = Value::object();
            for (auto it = v.begin(); it != v.end(); ++it) r[it.key()] = toValue(it.value());
            return r;
        }
        case Record::value_t::array: {
            Value r = Value::array();
            for (const auto& e : v) r.push_back(toValue(e));
            return r;
        }
        case Record::value_t::string: return Value(v.get_ref<const std::string&>());
        case Record::value_t::boolean: return Value(v.get<bool>());
        case Record::value_t::number_integer: return Value(v.get<std::int64_t>());
        case Record::value_t::number_unsigned: return Value(v.get<std::uint64_t>());
        case Record::value_t::number_float: return Value(v.get<double>());
        default: return Value(nullptr);
    }
}

const Value* member(const Value& obj, std::string_view key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

std::string stringMember(const Value& obj, std::string_view key) {
    const Value* m = member(obj, key);
    return m && m->is_string() ? m->get<std::string>() : std::string();
}

}  // namespace kivo::json
