#pragma once
// A shortcut of the YAML reader for the form WORKING files usually have: the
// block mappings and sequences the writer lays out, one scalar per line or a
// literal block ("|" or "|-"). It reads such a stream in one pass over its
// lines, without the library, into the tree the library's reading gives.
// Whatever falls outside that form (other characters than printable ASCII,
// tabs, carriage returns, comments after content or indented, flow
// collections other than [] and {}, folded blocks, literal blocks with other
// indicators, multi-line plain or quoted scalars, anchors, aliases, tags,
// directives, document ends, empty documents, duplicate keys, deep nesting,
// anything malformed) makes it give up, and the caller reads the stream in
// full; so it never decides what is accepted or refused.
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/jsonevents.hpp"
#include "dualdoc/yaml_read.hpp"

namespace kivo::yaml {

// The documents of the stream, or nullopt when the stream is not of that form.
std::optional<std::vector<json::Value>> readBlockShortcut(std::string_view input, const ReadOptions& opts);

// The same reading handed over as events, for a stream of a given number of
// documents, each a mapping. Each mapping's members come in the order a tree
// keeps them (byte-wise by key), whatever order they were written in. The
// stream is split into lines once; then any number of readings, at once if
// need be, hand it over.
class BlockMappings {
public:
    // nullopt when the stream is not of that form or not of that many mappings.
    static std::optional<BlockMappings> split(std::string_view input, size_t documents);
    BlockMappings(BlockMappings&&) noexcept;
    BlockMappings& operator=(BlockMappings&&) noexcept;
    ~BlockMappings();

    // docs[i] receives document i. False when the stream is not of that
    // form (or docs is not one receiver a document) or a receiver stopped;
    // the receivers may then have had some events.
    bool read(const ReadOptions& opts, std::span<json::Events* const> docs) const;

private:
    struct Lines;
    explicit BlockMappings(std::unique_ptr<Lines> lines);
    std::unique_ptr<Lines> lines_;  // the input they point into outlives them
};

// One reading of a stream of exactly as many mappings as docs holds.
bool readBlockMappings(std::string_view input, const ReadOptions& opts, std::span<json::Events* const> docs);

}  // namespace kivo::yaml
