#include "dualdoc/yaml_write.hpp"

#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "core/text.hpp"
#include "dualdoc/natural_order.hpp"
#include "dualdoc/yaml_scalar.hpp"

namespace kivo::yaml {
namespace {

constexpr double kMaxExactInteger = 9007199254740992.0;  // 2^53
// Implicit keys are limited to 1024 characters; longer ones are written as
// explicit "? key" entries.
constexpr size_t kMaxImplicitKey = 1000;

// Characters that may not appear in a plain or literal scalar. Line feed is
// allowed only in literal blocks; tab only inside literal lines.
bool isForbidden(std::int32_t cp) {
    if (cp < 0) return true;                      // invalid UTF-8
    if (cp < 0x20 || cp == 0x7F) return true;     // C0 controls and DEL
    if (cp >= 0x80 && cp <= 0x9F) return true;    // C1 controls (includes NEL)
    if (cp == 0x2028 || cp == 0x2029) return true;  // line and paragraph separators
    if (cp == 0xFEFF) return true;                // byte order mark
    if (cp >= 0xD800 && cp <= 0xDFFF) return true;
    return false;
}

bool isIndicator(char c) {
    switch (c) {
        case '-': case '?': case ':': case ',': case '[': case ']': case '{': case '}': case '#':
        case '&': case '*': case '!': case '|': case '>': case '\'': case '"': case '%': case '@':
        case '`': case '.':
            return true;
        default:
            return false;
    }
}

// Words that other YAML 1.1 readers take for booleans; quoted so that the
// files read the same everywhere.
bool isOldBool(std::string_view s) {
    for (std::string_view w : {"y", "Y", "yes", "Yes", "YES", "n", "N", "no", "No", "NO", "on", "On", "ON",
                               "off", "Off", "OFF"}) {
        if (s == w) return true;
    }
    return false;
}

bool readsAsText(std::string_view s) {
    return resolvePlain(s).is_string() && !parseTimestamp(s) && !isOldBool(s) && s != "<<";
}

bool plainSafe(std::string_view s) {
    if (s.empty() || !readsAsText(s)) return false;
    if (s.front() == ' ' || s.back() == ' ' || s.back() == ':') return false;
    if (isIndicator(s.front()) && !(s.front() == '.' && !s.starts_with("..."))) {
        // '.' only matters as the start of "..."; other indicators always do.
        return false;
    }
    if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos) return false;
    for (size_t i = 0; i < s.size();) {
        size_t len = 0;
        if (isForbidden(text::decodeRune(s, i, len))) return false;
        i += len;
    }
    return true;
}

bool literalSafe(std::string_view s) {
    if (s.empty() || s.front() == '\n') return false;
    bool lineStart = true;
    bool lineBlank = true;
    for (size_t i = 0; i < s.size();) {
        size_t len = 0;
        std::int32_t cp = text::decodeRune(s, i, len);
        i += len;
        if (cp == '\n') {
            // A line of only blanks cannot be told from an empty one.
            if (!lineStart && lineBlank) return false;
            lineStart = lineBlank = true;
            continue;
        }
        if (cp == '\t' && !lineStart) {
            lineBlank = false;
            continue;
        }
        if (isForbidden(cp)) return false;
        if (cp != ' ') lineBlank = false;
        lineStart = false;
    }
    return lineStart || !lineBlank;
}

void appendDoubleQuoted(std::string& out, std::string_view s) {
    out += '"';
    for (size_t i = 0; i < s.size();) {
        size_t len = 0;
        std::int32_t cp = text::decodeRune(s, i, len);
        std::string_view raw = s.substr(i, len);
        i += len;
        switch (cp) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\t': out += "\\t"; continue;
            case '\r': out += "\\r"; continue;
            case 0: out += "\\0"; continue;
            case 0x07: out += "\\a"; continue;
            case 0x08: out += "\\b"; continue;
            case 0x0B: out += "\\v"; continue;
            case 0x0C: out += "\\f"; continue;
            case 0x1B: out += "\\e"; continue;
            case 0x85: out += "\\N"; continue;
            case 0x2028: out += "\\L"; continue;
            case 0x2029: out += "\\P"; continue;
            default: break;
        }
        if (cp < 0) {
            out += "\\uFFFD";  // a byte that is not UTF-8 cannot be written as itself
        } else if (cp < 0x20 || cp == 0x7F) {
            out += fmt::format("\\x{:02X}", cp);
        } else if (isForbidden(cp)) {
            out += fmt::format("\\u{:04X}", cp);
        } else {
            out += raw;
        }
    }
    out += '"';
}

class Writer {
public:
    explicit Writer(const EmitOptions& opts) : opts_(opts) {}

    void document(const json::Value& v) {
        if (v.is_object() && !v.empty()) {
            mapping(v, 0, false);
        } else if (v.is_array() && !v.empty()) {
            sequence(v, 0, false);
        } else {
            // A top-level literal block is indented too, so that none of its
            // lines can look like a "---" or "..." marker.
            scalarValue(v, 2, /*separator=*/"");
        }
    }

    std::string take() { return std::move(out_); }

private:
    void indent(int n) { out_.append(static_cast<size_t>(n), ' '); }

    // A value after "key:" or "-": the container or scalar, through the end
    // of its last line. indent is the column of the key or dash.
    void value(const json::Value& v, int col, bool afterDash) {
        if (v.is_object() && !v.empty()) {
            if (afterDash) {
                out_ += ' ';
                mapping(v, col + 2, true);
            } else {
                out_ += '\n';
                mapping(v, col + 2, false);
            }
        } else if (v.is_array() && !v.empty()) {
            if (afterDash) {
                out_ += ' ';
                sequence(v, col + 2, true);
            } else {
                out_ += '\n';
                sequence(v, col + 2, false);
            }
        } else {
            scalarValue(v, col + 2, " ");
        }
    }

    void mapping(const json::Value& m, int col, bool firstInline) {
        std::vector<std::string_view> keys;
        keys.reserve(m.size());
        for (auto it = m.begin(); it != m.end(); ++it) keys.push_back(it.key());
        sortNatural(keys);
        bool first = true;
        for (std::string_view key : keys) {
            if (!(first && firstInline)) indent(col);
            first = false;
            std::string k = scalarText(key, true);
            if (k.size() > kMaxImplicitKey) {
                out_ += "? ";
                out_ += k;
                out_ += '\n';
                indent(col);
            } else {
                out_ += k;
            }
            out_ += ':';
            value(m.find(key).value(), col, false);
        }
    }

    void sequence(const json::Value& a, int col, bool firstInline) {
        bool first = true;
        for (const auto& item : a) {
            if (!(first && firstInline)) indent(col);
            first = false;
            out_ += '-';
            value(item, col, true);
        }
    }

    // A scalar or an empty container, then the line feed. contentCol is the
    // column of the lines of a literal block.
    void scalarValue(const json::Value& v, int contentCol, std::string_view separator) {
        out_ += separator;
        switch (v.type()) {
            case json::Value::value_t::object: out_ += "{}"; break;
            case json::Value::value_t::array: out_ += "[]"; break;
            case json::Value::value_t::null: out_ += "null"; break;
            case json::Value::value_t::boolean: out_ += v.get<bool>() ? "true" : "false"; break;
            case json::Value::value_t::number_integer: out_ += std::to_string(v.get<std::int64_t>()); break;
            case json::Value::value_t::number_unsigned: out_ += std::to_string(v.get<std::uint64_t>()); break;
            case json::Value::value_t::number_float: out_ += number(v.get<double>()); break;
            case json::Value::value_t::string: {
                const auto& s = v.get_ref<const std::string&>();
                if (chooseStyle(s, false) == ScalarStyle::Literal) {
                    literal(s, contentCol);
                    return;
                }
                out_ += scalarText(s, false);
                break;
            }
            default: out_ += "null"; break;
        }
        out_ += '\n';
    }

    std::string number(double d) const {
        if (opts_.wholeFloatsAsIntegers && std::isfinite(d) && std::trunc(d) == d && std::fabs(d) <= kMaxExactInteger) {
            return std::to_string(static_cast<std::int64_t>(d) + 0);  // -0.0 converts to 0
        }
        return formatFloat(d);
    }

    static std::string scalarText(std::string_view s, bool isKey) {
        if (chooseStyle(s, isKey) == ScalarStyle::Plain) return std::string(s);
        std::string q;
        appendDoubleQuoted(q, s);
        return q;
    }

    // "|" with an indentation indicator when the first line starts with a
    // blank, and the chomping indicator that keeps the final line feeds.
    void literal(std::string_view s, int contentCol) {
        std::string_view bodyText = s;
        std::string chomp = "-";
        if (bodyText.ends_with('\n')) {
            bodyText.remove_suffix(1);
            chomp = bodyText.ends_with('\n') ? "+" : "";
        }
        out_ += '|';
        if (s.front() == ' ') out_ += '2';
        out_ += chomp;
        out_ += '\n';
        size_t start = 0;
        for (;;) {
            size_t nl = bodyText.find('\n', start);
            std::string_view line = bodyText.substr(start, nl == std::string_view::npos ? nl : nl - start);
            if (!line.empty()) {
                indent(contentCol);
                out_ += line;
            }
            out_ += '\n';
            if (nl == std::string_view::npos) break;
            start = nl + 1;
        }
    }

    EmitOptions opts_;
    std::string out_;
};

}  // namespace

ScalarStyle chooseStyle(std::string_view s, bool isKey) {
    if (s.find('\n') != std::string_view::npos) {
        return !isKey && literalSafe(s) ? ScalarStyle::Literal : ScalarStyle::DoubleQuoted;
    }
    return plainSafe(s) ? ScalarStyle::Plain : ScalarStyle::DoubleQuoted;
}

std::string emit(const json::Value& doc, const EmitOptions& opts) {
    Writer w(opts);
    w.document(doc);
    return w.take();
}

std::string emitStream(const std::vector<json::Value>& docs, const EmitOptions& opts) {
    std::string out;
    for (size_t i = 0; i < docs.size(); ++i) {
        if (i > 0) out += "---\n";
        out += emit(docs[i], opts);
    }
    return out;
}

}  // namespace kivo::yaml
