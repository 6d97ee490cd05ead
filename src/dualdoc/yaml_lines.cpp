#include "dualdoc/yaml_lines.hpp"

#include <algorithm>
#include <limits>

#include "core/linefeeds.hpp"
#include "core/text.hpp"

namespace kivo::yaml::block {
namespace {

// The lines of the input, one at a time, with a way back.
class RawLines {
public:
    explicit RawLines(std::string_view s) : s_(s) {
        feeds_.reserve(s.size() / 8 + 16);  // room never used costs no memory
        text::forEachLineFeed(s, [&](size_t feed) { feeds_.push_back(static_cast<std::uint32_t>(feed)); });
    }

    // The number of lines, the text after the last line feed included.
    size_t count() const { return feeds_.size() + 1; }

    // The next line without its line feed; false at the end. ended tells
    // whether a line feed closed it.
    bool next(std::string_view& line, bool& ended) {
        if (pos_ >= s_.size()) return false;
        ended = line_ < feeds_.size();
        const size_t end = ended ? feeds_[line_] : s_.size();
        line = s_.substr(pos_, end - pos_);
        pos_ = end + 1;
        ++line_;
        return true;
    }
    // Where the reading stands, to come back to.
    size_t pos() const { return line_; }
    void reset(size_t line) {
        line_ = line;
        pos_ = line == 0 ? 0 : feeds_[line - 1] + 1;
    }

private:
    std::string_view s_;
    std::vector<std::uint32_t> feeds_;
    size_t pos_ = 0;   // in s_
    size_t line_ = 0;  // the next line's index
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

}  // namespace

std::optional<Documents> splitDocuments(std::string_view input) {
    if (input.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    // One look at every byte first, so that a stream the shortcut leaves
    // alone costs little before the full reading: the characters it takes
    // (a loop without an exit, which the compiler runs many bytes at a
    // time), and no folded block scalar (": >", "- >").
    if (!text::printableExcept(input, "\n")) return std::nullopt;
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
    const size_t lines = raw.count();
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

void linkNext(DocLines& doc) {
    const auto& lines = doc.lines;
    doc.next.assign(lines.size(), static_cast<std::uint32_t>(lines.size()));
    std::vector<std::uint32_t> open;  // lines whose next one is still to come, shallower below
    for (size_t i = 0; i < lines.size(); ++i) {
        while (!open.empty() && lines[open.back()].indent >= lines[i].indent) {
            doc.next[open.back()] = static_cast<std::uint32_t>(i);
            open.pop_back();
        }
        open.push_back(static_cast<std::uint32_t>(i));
    }
}

}  // namespace kivo::yaml::block
