#pragma once
// ECMA-262 regular expressions of the "pattern" keyword, run on PCRE2 in UTF
// mode, so "." and quantifiers count characters, not bytes. Matching is a
// search: the pattern is not anchored.
//
// The options bring PCRE2 close to ECMA-262: \uXXXX and \u{...} escapes, "$"
// only at the very end, "[]" as the empty class, an unset back-reference
// matching the empty text, and \d, \w, \b on ASCII only. The engine keeps its
// backtracking on the heap, within limits, so a long text cannot exhaust the
// stack; a text that would need more than the limits allow is not accepted.
#include <memory>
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
    struct Code;
    std::string source_;
    std::shared_ptr<const Code> code_;
};

}  // namespace kivo::lint::schema
