/*
 * Compiles a pattern for searching UTF-8 text by code point. The source is first scanned for
 * constructs the engine cannot run, so that the error can name them, and is then widened and
 * compiled. Searched text passes through the same toWide, so the pattern and the text are compared
 * in one encoding.
 */
#include "lint/ecma_regex.hpp"

#include <vector>

#include "core/text.hpp"

namespace kivo::lint::schema {

std::wstring toWide(std::string_view utf8) {
    std::wstring out;
    out.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
        size_t len = 1;
        std::int32_t cp = text::decodeRune(utf8, i, len);
        out.push_back(static_cast<wchar_t>(cp < 0 ? 0xFFFD : cp));
        i += len;
    }
    return out;
}

namespace {

// Returns the name of the first construct the standard engine cannot run,
// or an empty text. Escapes and character classes are skipped over so that
// "\(?<" or "[(?<]" do not count.
std::string unsupportedConstruct(std::string_view p) {
    bool inClass = false;
    for (size_t i = 0; i < p.size(); ++i) {
        char c = p[i];
        if (c == '\\' && i + 1 < p.size()) {
            char n = p[i + 1];
            if (n == 'p' || n == 'P') return "Unicode property escape \\" + std::string(1, n);
            if (n == 'k') return "named back-reference \\k";
            if (n == 'u' && i + 2 < p.size() && p[i + 2] == '{') return "code point escape \\u{...}";
            // Inside a class an escaped digit is no back-reference, and "\0" is not one anywhere.
            if (!inClass && n >= '1' && n <= '9') return "back-reference";
            // Steps over the escaped character too, so the bracket in "\[" does not open a class.
            ++i;
            continue;
        }
        if (inClass) {
            if (c == ']') inClass = false;
            continue;
        }
        if (c == '[') {
            inClass = true;
            if (i + 1 < p.size() && p[i + 1] == ']') ++i;  // "[]" is an empty class
            continue;
        }
        if (c == '(' && p.substr(i, 3) == "(?<") {
            // Lookbehind must be tested first, because it shares the "(?<" prefix with a named
            // group.
            if (p.substr(i, 4) == "(?<=" || p.substr(i, 4) == "(?<!") return "lookbehind";
            return "named group";
        }
    }
    return "";
}

}  // namespace

kivo::Result<Pattern> Pattern::compile(std::string_view source) {
    if (auto what = unsupportedConstruct(source); !what.empty())
        return fail(errorf("pattern {}: unsupported construct: {}", text::quote(source), what));
    Pattern p;
    p.source_ = std::string(source);
    try {
        // Copies of a Pattern share this one compiled expression, which is const and not changed
        // by a search.
        p.re_ = std::make_shared<const std::wregex>(
            toWide(source), std::regex_constants::ECMAScript | std::regex_constants::__polynomial);
    } catch (const std::regex_error& e) {
        return fail(errorf("pattern {}: {}", text::quote(source), e.what()));
    }
    return p;
}

bool Pattern::search(std::string_view utf8) const {
    std::wstring w = toWide(utf8);
    try {
        // Needs a Pattern made by compile; a default-constructed one has no expression to search
        // with.
        return std::regex_search(w, *re_);
    } catch (const std::regex_error&) {
        return false;  // the engine gave up: the text is not accepted
    }
}

}  // namespace kivo::lint::schema
