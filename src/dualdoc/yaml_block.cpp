#include "dualdoc/yaml_block.hpp"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>
#include <set>
#include <string>
#include <utility>

#include "core/jsonevents.hpp"
#include "dualdoc/yaml_scalar.hpp"

namespace kivo::yaml {
namespace {

// Containers opened below this depth only; deeper documents are left to the
// full reading, which knows the limit and its error.
constexpr size_t kShortcutDepth = json::kMaxDocumentDepth - 12;
// Keys longer than this are left to the full reading: well within the 1024
// characters YAML allows an implicit key.
constexpr size_t kMaxKeyLength = 1000;

// A line with content: its indentation and the rest, without trailing
// blanks (the text of a literal block is kept beside the lines). Small, as
// there is one per line.
struct Line {
    const char* data;
    std::uint32_t size;
    std::uint32_t indent;

    std::string_view text() const { return {data, size}; }
    void setText(std::string_view s) {
        data = s.data();
        size = static_cast<std::uint32_t>(s.size());
    }
};

// The lines of one document, and the texts of its literal blocks by the
// index of their header line, in order.
struct DocLines {
    std::vector<Line> lines;
    std::vector<std::pair<size_t, const std::string*>> literals;
};

// A scalar written on one line: its text (where it stands in the line when
// written plain, else decoded aside) and whether it was written plain.
struct Scalar {
    std::string_view view;
    std::string text;
    bool plain = true;
};

bool isItem(std::string_view s) { return s == "-" || s.starts_with("- "); }

size_t leadingBlanks(std::string_view s) {
    size_t n = 0;
    while (n < s.size() && s[n] == ' ') ++n;
    return n;
}

// The characters a plain scalar cannot start with.
struct Indicators {
    bool at[256] = {};
    constexpr Indicators() {
        for (char c : std::string_view("[]{},#&*!|>'\"%@`")) at[static_cast<unsigned char>(c)] = true;
    }
};
constexpr Indicators kIndicators;

// A plain scalar on one line that YAML reads as the text written: no
// indicator first, no ": " or " #" inside, no ':' or blank last.
bool plainSafe(std::string_view s) {
    if (s.empty() || s.back() == ' ' || s.back() == ':') return false;
    if (kIndicators.at[static_cast<unsigned char>(s.front())]) return false;
    if ((s.front() == '-' || s.front() == '?' || s.front() == ':') && (s.size() == 1 || s[1] == ' ')) return false;
    for (size_t i = 0; i + 1 < s.size(); ++i) {
        if ((s[i] == ':' && s[i + 1] == ' ') || (s[i] == ' ' && s[i + 1] == '#')) return false;
    }
    return true;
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
        key.view = key.text;
    } else {
        size_t p = 0;
        for (;;) {
            p = s.find(':', p);
            if (p == std::string_view::npos) return false;
            if (p + 1 == s.size() || s[p + 1] == ' ') break;
            ++p;
        }
        if (!plainSafe(s.substr(0, p))) return false;
        key.view = s.substr(0, p);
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

// Where a BlockReader puts what it reads: a tree, node by node.
class TreeOut {
public:
    using Node = json::Value;

    bool beginMap(Node& out) { return out = json::Value::object(), true; }
    // A member, its value read into a node by read (name lasts only until
    // the value is read).
    template <class Read>
    bool member(Node& map, std::string_view name, Read&& read) {
        std::string key(name);
        json::Value value;
        if (!read(value)) return false;
        auto& members = map.get_ref<json::Value::object_t&>();
        const size_t before = members.size();
        members.emplace_hint(members.end(), std::move(key), std::move(value));
        return members.size() != before;  // else a duplicate key
    }
    bool endMap(Node&) { return true; }
    bool beginSeq(Node& out) { return out = json::Value::array(), true; }
    template <class Read>
    bool item(Node& seq, Read&& read) {
        json::Value value;
        if (!read(value)) return false;
        seq.push_back(std::move(value));
        return true;
    }
    bool endSeq(Node&) { return true; }
    bool text(Node& out, std::string_view s) { return out = json::Value(s), true; }
    bool scalar(Node& out, json::Value&& v) { return out = std::move(v), true; }
    bool emptyMap(Node& out) { return out = json::Value::object(), true; }
    bool emptySeq(Node& out) { return out = json::Value::array(), true; }
};

// ... or events, in the order of the lines; nothing is held.
class EventsOut {
public:
    struct Node {};

    // input: the text read; keys that stand in it are kept as views.
    EventsOut(json::Events& out, std::string_view input) : out_(out), input_(input) {}

    bool beginMap(Node&) {
        if (open_ == logs_.size()) logs_.emplace_back();
        logs_[open_++].clear();
        return out_.beginObject();
    }
    // A key given twice is the full reading's error, as for the tree.
    template <class Read>
    bool member(Node& map, std::string_view name, Read&& read) {
        return logs_[open_ - 1].add(name, inInput(name)) && out_.key(name) && read(map);
    }
    bool endMap(Node&) { return --open_, out_.endObject(); }
    bool beginSeq(Node&) { return out_.beginArray(); }
    template <class Read>
    bool item(Node& seq, Read&& read) {
        return read(seq);
    }
    bool endSeq(Node&) { return out_.endArray(); }
    bool text(Node&, std::string_view s) { return out_.string(s); }
    bool scalar(Node&, json::Value&& v) { return json::emitScalar(out_, v); }
    bool emptyMap(Node&) { return out_.beginObject() && out_.endObject(); }
    bool emptySeq(Node&) { return out_.beginArray() && out_.endArray(); }

private:
    // The keys a mapping has had. Most come in ascending order, where the
    // last one alone tells whether a key is new; a key out of that order is
    // looked for among the others (in a set once they are many).
    class KeyLog {
    public:
        void clear() {
            count_ = 0;
            ascending_ = true;
            owned_.clear();
            many_.clear();
        }
        // stable: the key lasts as long as the reading (else it is copied).
        bool add(std::string_view key, bool stable) {
            if (count_ > 0 && !(ascending_ && keys_[count_ - 1] < key)) {
                ascending_ = false;
                if (seen(key)) return false;
            }
            if (!stable) key = owned_.emplace_back(key);
            if (count_ == keys_.size()) keys_.emplace_back();
            keys_[count_++] = key;
            if (!many_.empty()) many_.insert(key);
            return true;
        }

    private:
        static constexpr size_t kScanned = 64;  // keys looked through one by one
        bool seen(std::string_view key) {
            if (count_ <= kScanned) {
                return std::find(keys_.begin(), keys_.begin() + static_cast<std::ptrdiff_t>(count_), key) !=
                       keys_.begin() + static_cast<std::ptrdiff_t>(count_);
            }
            if (many_.empty()) many_.insert(keys_.begin(), keys_.begin() + static_cast<std::ptrdiff_t>(count_));
            return many_.count(key) > 0;
        }

        std::vector<std::string_view> keys_;
        size_t count_ = 0;
        bool ascending_ = true;
        std::deque<std::string> owned_;  // keys that do not stand in the text
        std::set<std::string_view> many_;
    };

    bool inInput(std::string_view s) const {
        return s.data() >= input_.data() && s.data() + s.size() <= input_.data() + input_.size();
    }

    json::Events& out_;
    std::string_view input_;
    std::deque<KeyLog> logs_;  // per open mapping, kept when it closes (and never moved: keys point into them)
    size_t open_ = 0;
};

template <class Out>
class BlockReader {
public:
    using Node = typename Out::Node;

    BlockReader(DocLines& doc, const ReadOptions& opts, Out& out)
        : lines_(doc.lines), literals_(doc.literals), opts_(opts), out_(out) {}

    bool document(Node& out) { return lines_.front().indent == 0 && node(out, 1) && pos_ == lines_.size(); }

private:
    // A key as the tree holds it: text as written, else the plain rendering
    // of the scalar it reads as (1.0 -> "1", ~ -> "null").
    // It lasts until the next key is named.
    std::string_view keyName(const Scalar& key) {
        if (!key.plain || plainIsText(key.view)) return key.view;
        resolvedKey_ = keyText(resolvePlainScalar(key.view, opts_.timestamps));
        return resolvedKey_;
    }

    // The node that starts at the current line.
    bool node(Node& out, size_t depth) {
        if (depth > kShortcutDepth) return false;
        const Line& l = lines_[pos_];
        return isItem(l.text()) ? sequence(l.indent, out, depth) : mapping(l.indent, out, depth);
    }

    // The value after "key:" or "-" when nothing follows on the line: a
    // node on the lines below, indented deeper, else null.
    bool below(size_t indent, Node& out, size_t depth) {
        ++pos_;
        if (pos_ < lines_.size() && lines_[pos_].indent > indent) return node(out, depth + 1);
        return out_.scalar(out, json::Value(nullptr));
    }

    // A scalar, [] or {} that ends its line, or the header of a literal
    // block scalar whose text was read with the lines.
    bool inlineValue(std::string_view s, Node& out) {
        const size_t at = pos_++;
        if (s == "|" || s == "|-") {
            const std::string* literal = literalAt(at);
            return literal != nullptr && out_.text(out, *literal);
        }
        if (s == "[]") return out_.emptySeq(out);
        if (s == "{}") return out_.emptyMap(out);
        if (s.front() == '"' || s.front() == '\'') {
            size_t len = 0;
            return quoted(s, scratch_, len) && len == s.size() && out_.text(out, scratch_.text);
        }
        if (!plainSafe(s)) return false;
        // Most plain scalars are text whatever follows their first character.
        if (plainIsText(s)) return out_.text(out, s);
        return out_.scalar(out, resolvePlainScalar(s, opts_.timestamps));
    }

    bool mapping(size_t indent, Node& out, size_t depth) {
        if (!out_.beginMap(out)) return false;
        Scalar key;
        while (pos_ < lines_.size()) {
            const Line& l = lines_[pos_];
            if (l.indent < indent) break;
            std::string_view rest;
            if (l.indent > indent || isItem(l.text()) || !splitKey(l.text(), key, rest)) return false;
            auto read = [&](Node& value) {
                return rest.empty() ? below(indent, value, depth) : inlineValue(rest, value);
            };
            if (!out_.member(out, keyName(key), read)) return false;
        }
        return out_.endMap(out);
    }

    bool sequence(size_t indent, Node& out, size_t depth) {
        if (!out_.beginSeq(out)) return false;
        Scalar key;
        while (pos_ < lines_.size()) {
            Line& l = lines_[pos_];
            if (l.indent < indent) break;
            if (l.indent > indent || !isItem(l.text())) return false;
            std::string_view rest = l.text().substr(1);
            const size_t blanks = leadingBlanks(rest);
            rest.remove_prefix(blanks);
            auto read = [&](Node& item) {
                std::string_view after;
                if (rest.empty()) return below(indent, item, depth);
                if (isItem(rest) || splitKey(rest, key, after)) {
                    // "- - ..." and "- key: ..." open a node at the column of
                    // what follows the dash.
                    l.indent += static_cast<std::uint32_t>(1 + blanks);
                    l.setText(rest);
                    return node(item, depth + 1);
                }
                return inlineValue(rest, item);
            };
            if (!out_.item(out, read)) return false;
        }
        return out_.endSeq(out);
    }

    // The text of the literal block whose header is line at; the reading
    // only goes forward, and so does this.
    const std::string* literalAt(size_t at) {
        while (nextLiteral_ < literals_.size() && literals_[nextLiteral_].first < at) ++nextLiteral_;
        if (nextLiteral_ == literals_.size() || literals_[nextLiteral_].first != at) return nullptr;
        return literals_[nextLiteral_].second;
    }

    std::vector<Line>& lines_;
    const std::vector<std::pair<size_t, const std::string*>>& literals_;
    const ReadOptions& opts_;
    Out& out_;
    size_t pos_ = 0;
    size_t nextLiteral_ = 0;
    std::string resolvedKey_;
    Scalar scratch_;
};

// The lines of the input, one at a time, with a way back.
class RawLines {
public:
    explicit RawLines(std::string_view s) : s_(s) {}

    // The next line without its line feed; false at the end. ended tells
    // whether a line feed closed it.
    bool next(std::string_view& line, bool& ended) {
        if (pos_ >= s_.size()) return false;
        size_t end = s_.find('\n', pos_);
        ended = end != std::string_view::npos;
        if (!ended) end = s_.size();
        line = s_.substr(pos_, end - pos_);
        pos_ = end + 1;
        return true;
    }
    size_t pos() const { return pos_; }
    void reset(size_t pos) { pos_ = pos; }

private:
    std::string_view s_;
    size_t pos_ = 0;
};

// The column of what owns a literal block scalar whose header ends the line
// (text at column indent): the key before ": |", or the dash before "- |".
// Its text must be indented deeper.
size_t literalOwner(size_t indent, std::string_view text) {
    size_t col = indent;
    while (isItem(text) && text != "-") {
        std::string_view rest = text.substr(1);
        const size_t blanks = leadingBlanks(rest);
        rest.remove_prefix(blanks);
        if (rest.front() == '|') return col;
        col += 1 + blanks;
        text = rest;
    }
    return col;
}

// The text of a literal block scalar, "|" (clip: one final line feed) or
// "|-" (strip: none), from the lines after its header: lines indented as
// the first one that has content, or deeper, and empty lines between them.
// Gives up on an empty block, a line of only blanks, and a last line
// without its line feed; the line that ends the block is read again.
std::optional<std::string> literalText(RawLines& raw, size_t owner, bool strip) {
    std::string text;
    size_t indent = 0, empties = 0;
    bool any = false, ended = true;
    for (;;) {
        const size_t at = raw.pos();
        std::string_view line;
        bool closed = false;
        if (!raw.next(line, closed)) break;
        const size_t blanks = leadingBlanks(line);
        if (blanks == line.size()) {
            if (!line.empty()) return std::nullopt;
            ++empties;
            continue;
        }
        if (blanks < (any ? indent : owner + 1)) {
            raw.reset(at);
            break;
        }
        if (!any) indent = blanks;
        any = true;
        text.append(empties, '\n');
        empties = 0;
        text += line.substr(indent);
        text += '\n';
        ended = closed;
    }
    if (!any || !ended) return std::nullopt;
    if (strip) text.pop_back();
    return text;
}

// The lines of each document of a stream of that form, and the texts of its
// literal blocks; nullopt for a stream outside it.
struct Documents {
    std::vector<DocLines> docs;
    std::deque<std::string> literals;
};

std::optional<Documents> splitDocuments(std::string_view input) {
    if (input.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    // One look at every byte first, so that a stream the shortcut leaves
    // alone costs little before the full reading: the characters it takes
    // (a loop without an exit, which the compiler runs many bytes at a
    // time), and no folded block scalar (": >", "- >").
    unsigned char outside = 0;
    for (char ch : input) {
        auto c = static_cast<unsigned char>(ch);
        outside |= static_cast<unsigned char>(((c < 0x20) & (c != '\n')) | (c > 0x7E));
    }
    if (outside != 0) return std::nullopt;
    for (size_t i = input.find('>'); i != std::string_view::npos; i = input.find('>', i + 1)) {
        if (i >= 2 && input[i - 1] == ' ' && (input[i - 2] == ':' || input[i - 2] == '-')) return std::nullopt;
    }
    // The documents' lines; "---" lines separate them. Lines before the
    // first separator that hold nothing are no document.
    Documents d;
    auto& docs = d.docs;
    RawLines raw(input);
    // Room for every line left at once: most streams are a short header and
    // a long body. Room never used costs no memory.
    const size_t lines = static_cast<size_t>(std::count(input.begin(), input.end(), '\n')) + 1;
    auto newDocument = [&] {
        size_t used = 0;
        for (const auto& doc : docs) used += doc.lines.size();
        docs.emplace_back().lines.reserve(lines - std::min(lines, used));
    };
    newDocument();
    size_t separators = 0;
    std::string_view line;
    bool closed = false;
    while (raw.next(line, closed)) {
        const size_t indent = leadingBlanks(line);
        line.remove_prefix(indent);
        while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
        if (line.empty()) continue;
        if (line.front() == '#') {
            if (indent != 0) return std::nullopt;
            continue;
        }
        if (indent == 0 && (line.starts_with("---") || line.starts_with("..."))) {
            if (line != "---") return std::nullopt;
            if (separators++ == 0 && docs.back().lines.empty()) continue;
            newDocument();
            continue;
        }
        Line l{line.data(), static_cast<std::uint32_t>(line.size()), static_cast<std::uint32_t>(indent)};
        for (std::string_view header : {": |", ": |-", "- |", "- |-"}) {
            if ((line.back() == '|' || line.back() == '-') && line.ends_with(header)) {
                auto text = literalText(raw, literalOwner(indent, line), header.back() == '-');
                if (!text) return std::nullopt;
                docs.back().literals.emplace_back(docs.back().lines.size(), &d.literals.emplace_back(std::move(*text)));
                break;
            }
        }
        docs.back().lines.push_back(l);
    }
    for (const auto& doc : docs) {
        if (doc.lines.empty()) return std::nullopt;
    }
    return d;
}

}  // namespace

std::optional<std::vector<json::Value>> readBlockShortcut(std::string_view input, const ReadOptions& opts) {
    auto d = splitDocuments(input);
    if (!d) return std::nullopt;
    std::vector<json::Value> out;
    out.reserve(d->docs.size());
    TreeOut tree;
    for (auto& lines : d->docs) {
        json::Value doc;
        if (!BlockReader<TreeOut>(lines, opts, tree).document(doc)) return std::nullopt;
        out.push_back(std::move(doc));
    }
    return out;
}

bool readBlockMappings(std::string_view input, const ReadOptions& opts, std::span<json::Events* const> docs) {
    auto d = splitDocuments(input);
    if (!d || d->docs.size() != docs.size()) return false;
    for (size_t i = 0; i < docs.size(); ++i) {
        DocLines& lines = d->docs[i];
        if (isItem(lines.lines.front().text())) return false;
        EventsOut events(*docs[i], input);
        EventsOut::Node node;
        if (!BlockReader<EventsOut>(lines, opts, events).document(node)) return false;
    }
    return true;
}

}  // namespace kivo::yaml
