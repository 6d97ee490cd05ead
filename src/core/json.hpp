#pragma once
// The one JSON writer of the program. Every JSON it emits (envelopes,
// workspace files, request bodies, canonical bytes) goes through write().
//
// Value is the decoded-JSON tree: objects keep their keys sorted byte-wise
// (std::map), integers stay integers, other numbers are doubles. Record is an
// insertion-ordered object, for records whose members have a declared order.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace kivo::json {

using Value = nlohmann::json;
using Record = nlohmann::ordered_json;

struct WriteOptions {
    int indent = 0;           // spaces per level; 0 writes compact JSON
    bool escapeHTML = false;  // write <, > and & as \u003c, \u003e, \u0026
    bool sortKeys = false;    // sort members of Record objects too
};

std::string write(const Value& v, const WriteOptions& opts = {});
std::string write(const Record& v, const WriteOptions& opts = {});

// Two-space indentation, no HTML escaping: the output form of commands.
inline WriteOptions pretty() { return WriteOptions{.indent = 2}; }

// A finite double in the shortest form that reads back to it: the shortest
// digits, laid out without a fraction on whole values and without an
// exponent inside [1e-6, 1e21) (2^60 is 1152921504606847000), in exponent
// form outside (1e+21, 1e-7). NaN and the infinities, which have no JSON
// form (write() gives null for them), read NaN, +Inf and -Inf.
std::string formatNumber(double d);

// Appends s as a JSON string literal (quotes included).
void appendString(std::string& out, std::string_view s, bool escapeHTML);

// How deeply a document may nest containers (a map or list inside another
// counts one level; a document that is a map of scalars has depth 1): the one
// limit on a resource's header and body and on each document of a WORKING
// file, applied by every reader and writer of documents.
inline constexpr size_t kMaxDocumentDepth = 512;
// The levels that files and answers put around a document: an answer's
// envelope, its list and its {"header","body"} item; a STATE file's entry and
// payload. A reader of such a form accepts the document limit plus these, so
// that any document within the limit reads back from wherever it was stored.
inline constexpr size_t kMaxWrapperDepth = 8;
inline constexpr size_t kMaxDepth = kMaxDocumentDepth + kMaxWrapperDepth;

// Parses JSON text. Containers nested deeper than maxDepth are refused while
// parsing ("nesting deeper than N levels"); other errors carry the parser's
// message, with control characters of the input escaped.
Result<Value> parse(std::string_view text, size_t maxDepth = kMaxDepth);

// The nesting depth of a value: 0 for a scalar, 1 for a map or list of
// scalars (empty ones included). Walks without recursion.
size_t depth(const Value& v);

// Converts between the two object orders.
Record toRecord(const Value& v);
Value toValue(const Record& v);

// Member access helpers that never throw.
const Value* member(const Value& obj, std::string_view key);
std::string stringMember(const Value& obj, std::string_view key);

}  // namespace kivo::json
