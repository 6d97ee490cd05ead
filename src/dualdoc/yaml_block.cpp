#include "dualdoc/yaml_block.hpp"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>
#include <string>
#include <utility>

#include "core/jsonevents.hpp"
#include "dualdoc/yaml_lines.hpp"
#include "dualdoc/yaml_scalar.hpp"

namespace kivo::yaml {
namespace {

using block::DocLines;
using block::Documents;
using block::isItem;
using block::leadingBlanks;
using block::Line;

// Containers opened below this depth only; deeper documents are left to the
// full reading, which knows the limit and its error.
constexpr size_t kShortcutDepth = json::kMaxDocumentDepth - 12;
// Mappings of at most this many members that come out of key order are
// sorted by insertion.
constexpr size_t kSortedInPlace = 32;
// Keys longer than this are left to the full reading: well within the 1024
// characters YAML allows an implicit key.
constexpr size_t kMaxKeyLength = 1000;

// A scalar written on one line: its text (where it stands in the line when
// written plain, else decoded aside) and whether it was written plain.
struct Scalar {
    std::string_view view;
    std::string text;
    bool plain = true;
};

// The characters a plain scalar cannot start with.
struct Indicators {
    bool at[256] = {};
    constexpr Indicators() {
        for (char c : std::string_view("[]{},#&*!|>'\"%@`")) at[static_cast<unsigned char>(c)] = true;
    }
};
constexpr Indicators kIndicators;

// The ends of a plain scalar on one line that YAML reads as the text
// written: no indicator first, no ':' or blank last.
bool plainEndsSafe(std::string_view s) {
    if (s.empty() || s.back() == ' ' || s.back() == ':') return false;
    if (kIndicators.at[static_cast<unsigned char>(s.front())]) return false;
    return !((s.front() == '-' || s.front() == '?' || s.front() == ':') && (s.size() == 1 || s[1] == ' '));
}

// A plain scalar on one line that YAML reads as the text written: safe ends,
// and no ": " or " #" inside (looked for in every byte alike, which the
// compiler does many at a time).
bool plainSafe(std::string_view s) {
    if (!plainEndsSafe(s)) return false;
    unsigned inside = 0;
    for (size_t i = 0; i + 1 < s.size(); ++i) {
        inside |= static_cast<unsigned>(((s[i] == ':') & (s[i + 1] == ' ')) | ((s[i] == ' ') & (s[i + 1] == '#')));
    }
    return inside == 0;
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
        // The key ends at the first ": " (or a ':' that ends the line); a
        // " #" before it makes it no plain key.
        size_t p = 0;
        for (; p < s.size(); ++p) {
            if (s[p] == ':' && (p + 1 == s.size() || s[p + 1] == ' ')) break;
            if (s[p] == ' ' && p + 1 < s.size() && s[p + 1] == '#') return false;
        }
        if (p == s.size() || !plainEndsSafe(s.substr(0, p))) return false;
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
    static constexpr bool kInKeyOrder = false;  // the tree orders its members itself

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
    bool integer(Node& out, std::int64_t n) { return out = json::Value(n), true; }
    bool scalar(Node& out, json::Value&& v) { return out = std::move(v), true; }
    bool emptyMap(Node& out) { return out = json::Value::object(), true; }
    bool emptySeq(Node& out) { return out = json::Value::array(), true; }
};

// ... or events, each mapping's members in the order a tree keeps them
// (byte-wise by key); nothing is held.
class EventsOut {
public:
    struct Node {};
    static constexpr bool kInKeyOrder = true;

    explicit EventsOut(json::Events& out) : out_(out) {}

    bool beginMap(Node&) { return out_.beginObject(); }
    template <class Read>
    bool member(Node& map, std::string_view name, Read&& read) {
        return out_.key(name) && read(map);
    }
    bool endMap(Node&) { return out_.endObject(); }
    bool beginSeq(Node&) { return out_.beginArray(); }
    template <class Read>
    bool item(Node& seq, Read&& read) {
        return read(seq);
    }
    bool endSeq(Node&) { return out_.endArray(); }
    bool text(Node&, std::string_view s) { return out_.string(s); }
    bool integer(Node&, std::int64_t n) { return out_.integer(n); }
    bool scalar(Node&, json::Value&& v) { return json::emitScalar(out_, v); }
    bool emptyMap(Node&) { return out_.beginObject() && out_.endObject(); }
    bool emptySeq(Node&) { return out_.beginArray() && out_.endArray(); }

private:
    json::Events& out_;
};

// Reads one document from its lines, which it leaves as they are: several
// readers may read the same lines at once.
template <class Out>
class BlockReader {
public:
    using Node = typename Out::Node;

    BlockReader(const DocLines& doc, const ReadOptions& opts, Out& out)
        : lines_(doc.lines), literals_(doc.literals), next_(doc.next), opts_(opts), out_(out) {}

    bool document(Node& out) { return lines_.front().indent == 0 && node(out, 1) && pos_ == lines_.size(); }

private:
    // A key as the tree holds it: text as written, else the plain rendering
    // of the scalar it reads as (1.0 -> "1", ~ -> "null").
    // It lasts until the next key is named, unless it stands in the input.
    std::string_view keyName(const Scalar& key) {
        if (!key.plain || plainIsText(key.view)) return key.view;
        resolvedKey_ = keyText(resolvePlainScalar(key.view, opts_.timestamps));
        return resolvedKey_;
    }
    static bool inInput(const Scalar& key) { return key.plain && plainIsText(key.view); }

    // Line i as the reading sees it: what follows a dash reads as a line of
    // its own, at its column.
    Line line(size_t i) const { return i == shiftedAt_ ? shifted_ : lines_[i]; }

    // The node that starts at the current line.
    bool node(Node& out, size_t depth) {
        if (depth > kShortcutDepth) return false;
        const Line l = line(pos_);
        return isItem(l.text()) ? sequence(l.indent, out, depth) : mapping(l.indent, out, depth);
    }

    // The value after "key:" or "-" when nothing follows on the line: a
    // node on the lines below, indented deeper, else null.
    bool below(size_t indent, Node& out, size_t depth) {
        ++pos_;
        if (pos_ < lines_.size() && line(pos_).indent > indent) return node(out, depth + 1);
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
        // Most plain scalars are text whatever follows their first character,
        // and most others small integers.
        if (plainIsText(s)) return out_.text(out, s);
        if (auto n = plainSmallInteger(s)) return out_.integer(out, *n);
        return out_.scalar(out, resolvePlainScalar(s, opts_.timestamps));
    }

    bool mapping(size_t indent, Node& out, size_t depth) {
        if constexpr (Out::kInKeyOrder) {
            return mappingInKeyOrder(indent, out, depth);
        } else {
            if (!out_.beginMap(out)) return false;
            Scalar key;
            while (pos_ < lines_.size()) {
                const Line l = line(pos_);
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
    }

    // A member of a mapping read in key order: its key, what follows it on
    // its line, and its lines [line, end).
    struct Member {
        std::string_view name;
        std::string_view rest;
        std::uint32_t line;
        std::uint32_t end;
    };

    // The members' keys are looked at first, each value's lines passed over
    // by the next line indented no deeper; then each value is read in the
    // order of the keys. A value must take all its lines, as when read in
    // line order. Most mappings come in key order already.
    bool mappingInKeyOrder(size_t indent, Node& out, size_t depth) {
        while (members_.size() <= depth) members_.emplace_back();
        std::vector<Member>& members = members_[depth];
        members.clear();
        Scalar key;
        size_t at = pos_;
        bool ordered = true;
        while (at < lines_.size()) {
            const Line l = line(at);
            if (l.indent < indent) break;
            std::string_view rest;
            if (l.indent > indent || isItem(l.text()) || !splitKey(l.text(), key, rest)) return false;
            std::string_view name = keyName(key);
            if (!inInput(key)) name = ownedKeys_.emplace_back(name);
            size_t end = at + 1;
            while (end < lines_.size() && lines_[end].indent > indent) end = next_[end];
            ordered = ordered && (members.empty() || json::keyLess(members.back().name, name));
            members.push_back({name, rest, static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(end)});
            at = end;
        }
        if (!ordered) {
            const auto less = [](const Member& a, const Member& b) { return json::keyLess(a.name, b.name); };
            if (members.size() <= kSortedInPlace) {
                // A few members: sorted in place, without the room a merge takes.
                for (size_t i = 1; i < members.size(); ++i) {
                    for (size_t j = i; j > 0 && less(members[j], members[j - 1]); --j) {
                    std::swap(members[j], members[j - 1]);
                }
                }
            } else {
                std::stable_sort(members.begin(), members.end(), less);
            }
            // A key given twice is the full reading's error, as for the tree.
            auto same = [](const Member& a, const Member& b) { return a.name == b.name; };
            if (std::adjacent_find(members.begin(), members.end(), same) != members.end()) return false;
        }
        if (!out_.beginMap(out)) return false;
        for (const Member& m : members) {
            pos_ = m.line;
            auto read = [&](Node& value) {
                return m.rest.empty() ? below(indent, value, depth) : inlineValue(m.rest, value);
            };
            if (!out_.member(out, m.name, read) || pos_ != m.end) return false;
        }
        pos_ = at;
        return out_.endMap(out);
    }

    bool sequence(size_t indent, Node& out, size_t depth) {
        if (!out_.beginSeq(out)) return false;
        Scalar key;
        while (pos_ < lines_.size()) {
            const Line l = line(pos_);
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
                    shifted_ = {rest.data(), static_cast<std::uint32_t>(rest.size()),
                                static_cast<std::uint32_t>(l.indent + 1 + blanks)};
                    shiftedAt_ = pos_;
                    return node(item, depth + 1);
                }
                return inlineValue(rest, item);
            };
            if (!out_.item(out, read)) return false;
        }
        return out_.endSeq(out);
    }

    // The text of the literal block whose header is line at.
    const std::string* literalAt(size_t at) const {
        auto it = std::lower_bound(literals_.begin(), literals_.end(), at,
                                   [](const auto& literal, size_t line) { return literal.first < line; });
        return it != literals_.end() && it->first == at ? it->second : nullptr;
    }

    const std::vector<Line>& lines_;
    const std::vector<std::pair<size_t, const std::string*>>& literals_;
    const std::vector<std::uint32_t>& next_;
    const ReadOptions& opts_;
    Out& out_;
    size_t pos_ = 0;
    Line shifted_{};
    size_t shiftedAt_ = std::numeric_limits<size_t>::max();
    std::string resolvedKey_;
    Scalar scratch_;
    std::deque<std::vector<Member>> members_;  // by depth, for the mappings open (never moved)
    std::deque<std::string> ownedKeys_;         // keys that do not stand in the input
};

}  // namespace

std::optional<std::vector<json::Value>> readBlockShortcut(std::string_view input, const ReadOptions& opts) {
    auto d = block::splitDocuments(input);
    if (!d) return std::nullopt;
    std::vector<json::Value> out;
    out.reserve(d->docs.size());
    TreeOut tree;
    for (const auto& lines : d->docs) {
        json::Value doc;
        if (!BlockReader<TreeOut>(lines, opts, tree).document(doc)) return std::nullopt;
        out.push_back(std::move(doc));
    }
    return out;
}

struct BlockMappings::Lines {
    Documents d;
};

BlockMappings::BlockMappings(std::unique_ptr<Lines> lines) : lines_(std::move(lines)) {}
BlockMappings::BlockMappings(BlockMappings&&) noexcept = default;
BlockMappings& BlockMappings::operator=(BlockMappings&&) noexcept = default;
BlockMappings::~BlockMappings() = default;

std::optional<BlockMappings> BlockMappings::split(std::string_view input, size_t documents) {
    auto d = block::splitDocuments(input);
    if (!d || d->docs.size() != documents) return std::nullopt;
    for (DocLines& doc : d->docs) {
        if (isItem(doc.lines.front().text())) return std::nullopt;
        block::linkNext(doc);
    }
    return BlockMappings(std::make_unique<Lines>(Lines{std::move(*d)}));
}

bool BlockMappings::read(const ReadOptions& opts, std::span<json::Events* const> docs) const {
    if (docs.size() != lines_->d.docs.size()) return false;
    for (size_t i = 0; i < docs.size(); ++i) {
        EventsOut events(*docs[i]);
        EventsOut::Node node;
        if (!BlockReader<EventsOut>(lines_->d.docs[i], opts, events).document(node)) return false;
    }
    return true;
}

bool readBlockMappings(std::string_view input, const ReadOptions& opts, std::span<json::Events* const> docs) {
    auto lines = BlockMappings::split(input, docs.size());
    return lines && lines->read(opts, docs);
}

}  // namespace kivo::yaml
