#include "dualdoc/yaml_block.hpp"

#include <string>
#include <utility>

#include "dualdoc/yaml_scalar.hpp"

namespace kivo::yaml {
namespace {

// Containers opened below this depth only; deeper documents are left to the
// full reading, which knows the limit and its error.
constexpr size_t kShortcutDepth = json::kMaxDocumentDepth - 12;
// Keys longer than this are left to the full reading: well within the 1024
// characters YAML allows an implicit key.
constexpr size_t kMaxKeyLength = 1000;

// A line with content: its indentation and the rest, without trailing blanks.
struct Line {
    size_t indent;
    std::string_view text;
};

// A scalar written on one line: its text and whether it was written plain.
struct Scalar {
    std::string text;
    bool plain = true;
};

bool isItem(std::string_view s) { return s == "-" || s.starts_with("- "); }

// A plain scalar on one line that YAML reads as the text written: no
// indicator first, no ": " or " #" inside, no ':' or blank last.
bool plainSafe(std::string_view s) {
    if (s.empty() || s.back() == ' ' || s.back() == ':') return false;
    if (std::string_view("[]{},#&*!|>'\"%@`").find(s.front()) != std::string_view::npos) return false;
    if ((s.front() == '-' || s.front() == '?' || s.front() == ':') && (s.size() == 1 || s[1] == ' ')) return false;
    return s.find(": ") == std::string_view::npos && s.find(" #") == std::string_view::npos;
}

// A quoted scalar at the start of s, closed on the same line; len is what it
// took, quotes included. Double quotes take the escapes \\ \" \n \t \r only.
bool quoted(std::string_view s, Scalar& out, size_t& len) {
    const char q = s.front();
    out.plain = false;
    out.text.clear();
    for (size_t i = 1; i < s.size(); ++i) {
        const char c = s[i];
        if (c == q) {
            if (q == '\'' && i + 1 < s.size() && s[i + 1] == '\'') {
                out.text += '\'';
                ++i;
                continue;
            }
            len = i + 1;
            return true;
        }
        if (q == '"' && c == '\\') {
            if (++i == s.size()) return false;
            switch (s[i]) {
                case '\\': out.text += '\\'; break;
                case '"': out.text += '"'; break;
                case 'n': out.text += '\n'; break;
                case 't': out.text += '\t'; break;
                case 'r': out.text += '\r'; break;
                default: return false;
            }
            continue;
        }
        out.text += c;
    }
    return false;
}

// "key: rest" or "key:" with a plain or quoted key.
bool splitKey(std::string_view s, Scalar& key, std::string_view& rest) {
    size_t end = 0;
    if (s.front() == '"' || s.front() == '\'') {
        if (!quoted(s, key, end)) return false;
    } else {
        size_t p = 0;
        for (;;) {
            p = s.find(':', p);
            if (p == std::string_view::npos) return false;
            if (p + 1 == s.size() || s[p + 1] == ' ') break;
            ++p;
        }
        if (!plainSafe(s.substr(0, p))) return false;
        key.text.assign(s.substr(0, p));
        key.plain = true;
        end = p;
    }
    if (end > kMaxKeyLength || end >= s.size() || s[end] != ':' || (end + 1 < s.size() && s[end + 1] != ' ')) {
        return false;
    }
    rest = s.substr(end + 1);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    return true;
}

class BlockReader {
public:
    BlockReader(std::vector<Line>& lines, const ReadOptions& opts) : lines_(lines), opts_(opts) {}

    bool document(json::Value& out) { return lines_.front().indent == 0 && node(out, 1) && pos_ == lines_.size(); }

private:
    // A key as the tree holds it: text as written, else the plain rendering
    // of the scalar it reads as (1.0 -> "1", ~ -> "null").
    std::string keyName(Scalar& key) const {
        if (!key.plain || plainIsText(key.text)) return std::move(key.text);
        return keyText(resolvePlainScalar(key.text, opts_.timestamps));
    }

    // The node that starts at the current line.
    bool node(json::Value& out, size_t depth) {
        if (depth > kShortcutDepth) return false;
        const Line& l = lines_[pos_];
        return isItem(l.text) ? sequence(l.indent, out, depth) : mapping(l.indent, out, depth);
    }

    // The value after "key:" or "-" when nothing follows on the line: a
    // node on the lines below, indented deeper, else null.
    bool below(size_t indent, json::Value& out, size_t depth) {
        ++pos_;
        if (pos_ < lines_.size() && lines_[pos_].indent > indent) return node(out, depth + 1);
        out = json::Value(nullptr);
        return true;
    }

    // A scalar, [] or {} that ends its line.
    bool inlineValue(std::string_view s, json::Value& out) {
        ++pos_;
        if (s == "[]") return out = json::Value::array(), true;
        if (s == "{}") return out = json::Value::object(), true;
        if (s.front() == '"' || s.front() == '\'') {
            size_t len = 0;
            if (!quoted(s, scratch_, len) || len != s.size()) return false;
            out = json::Value(scratch_.text);
            return true;
        }
        if (!plainSafe(s)) return false;
        out = resolvePlainScalar(s, opts_.timestamps);
        return true;
    }

    bool mapping(size_t indent, json::Value& out, size_t depth) {
        out = json::Value::object();
        auto& members = out.get_ref<json::Value::object_t&>();
        Scalar key;
        while (pos_ < lines_.size()) {
            const Line& l = lines_[pos_];
            if (l.indent < indent) break;
            std::string_view rest;
            if (l.indent > indent || isItem(l.text) || !splitKey(l.text, key, rest)) return false;
            std::string name = keyName(key);
            json::Value value;
            if (!(rest.empty() ? below(indent, value, depth) : inlineValue(rest, value))) return false;
            const size_t before = members.size();
            members.emplace_hint(members.end(), std::move(name), std::move(value));
            if (members.size() == before) return false;  // a duplicate key
        }
        return true;
    }

    bool sequence(size_t indent, json::Value& out, size_t depth) {
        out = json::Value::array();
        Scalar key;
        while (pos_ < lines_.size()) {
            Line& l = lines_[pos_];
            if (l.indent < indent) break;
            if (l.indent > indent || !isItem(l.text)) return false;
            std::string_view rest = l.text.substr(1);
            size_t blanks = 0;
            while (blanks < rest.size() && rest[blanks] == ' ') ++blanks;
            rest.remove_prefix(blanks);
            json::Value item;
            std::string_view after;
            bool ok = false;
            if (rest.empty()) {
                ok = below(indent, item, depth);
            } else if (isItem(rest) || splitKey(rest, key, after)) {
                // "- - ..." and "- key: ..." open a node at the column of
                // what follows the dash.
                l.indent += 1 + blanks;
                l.text = rest;
                ok = node(item, depth + 1);
            } else {
                ok = inlineValue(rest, item);
            }
            if (!ok) return false;
            out.push_back(std::move(item));
        }
        return true;
    }

    std::vector<Line>& lines_;
    const ReadOptions& opts_;
    size_t pos_ = 0;
    Scalar scratch_;
};

}  // namespace

std::optional<std::vector<json::Value>> readBlockShortcut(std::string_view input, const ReadOptions& opts) {
    // One look at every byte first, so that a stream the shortcut leaves
    // alone costs little before the full reading: the characters it takes,
    // and no block scalar (": |", "- >" and the like, the usual reason to
    // leave a file to the library).
    for (size_t i = 0; i < input.size(); ++i) {
        auto c = static_cast<unsigned char>(input[i]);
        if ((c < 0x20 && c != '\n') || c > 0x7E) return std::nullopt;
        if ((c == '|' || c == '>') && i >= 2 && input[i - 1] == ' ' && (input[i - 2] == ':' || input[i - 2] == '-')) {
            return std::nullopt;
        }
    }
    // The documents' lines; "---" lines separate them. Lines before the
    // first separator that hold nothing are no document.
    std::vector<std::vector<Line>> docs(1);
    size_t separators = 0;
    for (size_t start = 0; start < input.size();) {
        size_t end = input.find('\n', start);
        if (end == std::string_view::npos) end = input.size();
        std::string_view line = input.substr(start, end - start);
        start = end + 1;
        size_t indent = 0;
        while (indent < line.size() && line[indent] == ' ') ++indent;
        line.remove_prefix(indent);
        while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
        if (line.empty()) continue;
        if (line.front() == '#') {
            if (indent != 0) return std::nullopt;
            continue;
        }
        if (indent == 0 && (line.starts_with("---") || line.starts_with("..."))) {
            if (line != "---") return std::nullopt;
            if (separators++ == 0 && docs.back().empty()) continue;
            docs.emplace_back();
            continue;
        }
        docs.back().push_back(Line{indent, line});
    }
    std::vector<json::Value> out;
    out.reserve(docs.size());
    for (auto& lines : docs) {
        if (lines.empty()) return std::nullopt;
        json::Value doc;
        if (!BlockReader(lines, opts).document(doc)) return std::nullopt;
        out.push_back(std::move(doc));
    }
    return out;
}

}  // namespace kivo::yaml
