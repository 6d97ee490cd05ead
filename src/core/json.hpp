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

// A finite double in the shortest form that reads back to it: no fraction
// on whole values, exponent form only outside [1e-6, 1e21).
std::string formatNumber(double d);

// Appends s as a JSON string literal (quotes included).
void appendString(std::string& out, std::string_view s, bool escapeHTML);

// Parses JSON text; errors carry the parser's message.
Result<Value> parse(std::string_view text);

// Converts between the two object orders.
Record toRecord(const Value& v);
Value toValue(const Record& v);

// Member access helpers that never throw.
const Value* member(const Value& obj, std::string_view key);
std::string stringMember(const Value& obj, std::string_view key);

}  // namespace kivo::json
