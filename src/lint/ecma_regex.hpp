#pragma once
// ECMA-262 regular expressions of the "pattern" keyword, run on std::wregex
// (ECMAScript grammar) over code points, so "." and quantifiers count
// characters, not bytes. Matching is a search: the pattern is not anchored.
//
// Constructs the standard engine lacks are refused at compile time with a
// clear error: Unicode property escapes (\p, \P), named groups, lookbehind,
// code-point escapes \u{...}, and back-references (the engine runs in its
// polynomial mode, whose stack depth does not grow with the input).
#include <memory>
#include <regex>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace kivo::lint::schema {

class Pattern {
public:
    static kivo::Result<Pattern> compile(std::string_view source);

    const std::string& source() const { return source_; }
    bool search(std::string_view utf8) const;

private:
    std::string source_;
    std::shared_ptr<const std::wregex> re_;
};

// UTF-8 to UTF-32 in a wstring; invalid bytes become U+FFFD.
std::wstring toWide(std::string_view utf8);

}  // namespace kivo::lint::schema
