#pragma once
// The one YAML writer of the program: block style, two-space indentation,
// UTF-8 as is, mapping keys in natural order (natural_order.hpp), {} and []
// for empty containers. Every text is written so that the reader
// (yaml_read.hpp) gives it back unchanged: plain when that is safe, a literal
// block for multi-line text, double quotes with escapes otherwise.
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace kivo::yaml {

struct EmitOptions {
    // A whole double with |v| <= 2^53 is written as an integer (3.0 -> 3,
    // -0 -> 0), so numbers that came from JSON read back as integers. Off:
    // such doubles keep a fraction (3.0) and read back as floats.
    bool wholeFloatsAsIntegers = true;
};

// One YAML document, ending with a line feed.
std::string emit(const json::Value& doc, const EmitOptions& opts = {});

// Several documents, each after the first preceded by a "---" line.
std::string emitStream(const std::vector<json::Value>& docs, const EmitOptions& opts = {});

// How a text scalar is written.
enum class ScalarStyle { Plain, DoubleQuoted, Literal };
ScalarStyle chooseStyle(std::string_view s, bool isKey);

}  // namespace kivo::yaml
