#pragma once
// The block shortcut's first step (yaml_block.hpp): a stream of the form it
// takes split into the lines of its documents, and the texts of their
// literal blocks read aside. Internal to the YAML reading.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kivo::yaml::block {

// A line with content: its indentation and the rest, without trailing
// blanks (the text of a literal block is kept beside the lines). Small, as
// there is one per line.
struct Line {
    const char* data;
    std::uint32_t size;
    std::uint32_t indent;

    std::string_view text() const { return {data, size}; }
};

// The lines of one document, and the texts of its literal blocks by the
// index of their header line, in order. For readings in key order, each
// line's next one indented no deeper: where what the line opens ends.
struct DocLines {
    std::vector<Line> lines;
    std::vector<std::pair<size_t, const std::string*>> literals;
    std::vector<std::uint32_t> next;
};

// The lines of each document of a stream of that form, and the texts of its
// literal blocks; nullopt for a stream outside it.
struct Documents {
    std::vector<DocLines> docs;
    std::deque<std::string> literals;
};

// "-" or "- ...": a sequence item.
inline bool isItem(std::string_view s) { return s == "-" || s.starts_with("- "); }

inline size_t leadingBlanks(std::string_view s) {
    size_t n = 0;
    while (n < s.size() && s[n] == ' ') ++n;
    return n;
}

std::optional<Documents> splitDocuments(std::string_view input);

// Each line's next one indented no deeper (the count of lines where none is).
void linkNext(DocLines& doc);

}  // namespace kivo::yaml::block
