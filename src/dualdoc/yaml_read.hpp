#pragma once
// The generic YAML reader: a YAML stream becomes a list of documents, each a
// json::Value tree. The library only parses; scalar types are resolved here
// (YAML 1.2 core schema, explicit !!str/!!int/!!float/!!bool/!!null/!!map/!!seq
// tags honoured, other tags ignored). Anchors and aliases are resolved, merge
// keys get no special meaning, duplicate keys are an error, and map keys
// always become text (non-text scalar keys by their plain rendering: 1 -> "1").
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

namespace kivo::yaml {

struct ReadOptions {
    // Plain scalars in a YAML timestamp form become normalised text: the UTC
    // date when the time is midnight in its own offset (or absent), else
    // RFC 3339 in UTC with trimmed fractional seconds. Off: text as written.
    bool timestamps = false;
};

// Every document of the stream in order; an empty document reads as null.
// The whole stream is read or none of it: text that is not UTF-8, a raw
// control character (NUL included, even in a comment), a document nested
// deeper than json::kMaxDocumentDepth or any other fault is an error, never a
// shorter result. Errors read "yaml: line L, column C: reason".
// Streams in the plain block form the writer lays out are read without the
// library (yaml_block.hpp), to the same result.
Result<std::vector<json::Value>> readAll(std::string_view input, const ReadOptions& opts = {});

// readAll through the library alone.
Result<std::vector<json::Value>> readWithLibrary(std::string_view input, const ReadOptions& opts = {});

// A stream that holds at most one document; none reads as null.
Result<json::Value> readOne(std::string_view input, const ReadOptions& opts = {});

}  // namespace kivo::yaml
