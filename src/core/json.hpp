#pragma once
// The one JSON writer of the program. Every JSON it emits (envelopes,
// workspace files, request bodies, canonical bytes) goes through write().
//
// Value is the decoded-JSON tree: objects keep their keys sorted byte-wise
// (std::map), integers stay integers, other numbers are doubles. Record is an
// insertion-ordered object, for records whose members have a declared order.
#include <cstdint>
#include <memory>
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

// The same writer fed a value piece by piece, in the order of its text, for
// a value that is never held whole: the calls that describe a tree give the
// bytes write() gives for it, once keys come in the order write() puts them.
// A member's key comes before its value. depth is the level the value sits
// at inside the text it goes into (its lines are indented as there). out
// holds the text once the writer is gone.
class Writer {
public:
    Writer(std::string& out, const WriteOptions& opts, int depth = 0);
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    ~Writer();

    void beginObject();
    void key(std::string_view name);
    void endObject();
    void beginArray();
    void endArray();
    void string(std::string_view s);
    void boolean(bool b);
    void null();
    void integer(std::int64_t n);
    void unsignedInteger(std::uint64_t n);
    void number(double d);
    // A value another Writer with the same options wrote at the depth where
    // this one goes.
    void raw(std::string_view written);
    // The bytes written since the last drain; drain hands them to to and
    // starts the text afresh, for a text taken piece by piece (out then
    // holds only what came after).
    size_t pending() const;
    template <class To>
    void drain(To&& to) {
        to(pendingText());
        clearPending();
    }

private:
    std::string_view pendingText() const;
    void clearPending();

    struct State;
    std::unique_ptr<State> s_;
};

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
