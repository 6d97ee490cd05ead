// File-name slugs of display names: accents stripped, lower case, ASCII
// letters and digits joined by single dashes, at most 50 characters.
#include <cstdlib>

#include <utf8proc.h>

#include "core/text.hpp"
#include "sync/resource.hpp"

namespace kivo::sync {

namespace {

// NFD, drop nonspacing marks, NFC. Gives nullopt when the text cannot be
// transformed (invalid UTF-8).
std::optional<std::string> stripMarks(std::string_view name) {
    // The library allocates this buffer, so it is released with std::free once the kept characters
    // are copied out.
    utf8proc_uint8_t* decomposed = nullptr;
    auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(name.data()),
                          static_cast<utf8proc_ssize_t>(name.size()), &decomposed, UTF8PROC_DECOMPOSE);
    if (n < 0) return std::nullopt;
    std::string kept;
    std::string_view d(reinterpret_cast<const char*>(decomposed), static_cast<size_t>(n));
    for (size_t i = 0; i < d.size();) {
        size_t len = 1;
        auto cp = text::decodeRune(d, i, len);
        // A decomposed "é" is "e" followed by U+0301; the mark is dropped and the plain "e" stays.
        // Sequences that do not decode are dropped too.
        if (cp >= 0 && utf8proc_category(cp) != UTF8PROC_CATEGORY_MN) kept.append(d.substr(i, len));
        i += len;
    }
    std::free(decomposed);
    // This call takes no length and reads up to the terminating zero, hence c_str().
    utf8proc_uint8_t* composed = utf8proc_NFC(reinterpret_cast<const utf8proc_uint8_t*>(kept.c_str()));
    if (!composed) return std::nullopt;
    std::string out(reinterpret_cast<const char*>(composed));
    std::free(composed);
    return out;
}

// Spaces beyond ASCII count too, so a no-break space between two words gives a dash instead of
// joining them.
bool isUnicodeSpace(std::int32_t cp) {
    switch (cp) {
        case '\t': case '\n': case '\v': case '\f': case '\r': case ' ': case 0x85: case 0xA0:
        case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: return true;
        default: return cp >= 0x2000 && cp <= 0x200A;
    }
}

}  // namespace

std::string slugify(std::string_view name) {
    if (name.empty()) return "untitled";
    // Text that cannot be transformed is used as it came; the loop then skips the bytes that do
    // not decode and keeps the ASCII letters and digits.
    std::string s = stripMarks(name).value_or(std::string(name));
    std::string out;
    bool sep = false;
    for (size_t i = 0; i < s.size();) {
        size_t len = 1;
        std::int32_t cp = text::decodeRune(s, i, len);
        i += len;
        if (cp < 0) continue;
        cp = utf8proc_tolower(cp);
        if ((cp >= 'a' && cp <= 'z') || (cp >= '0' && cp <= '9')) {
            out += static_cast<char>(cp);
            sep = false;
        } else if (cp == '-' || cp == '.' || cp == '/' || cp == '_' || isUnicodeSpace(cp)) {
            // Other characters vanish without touching sep, so "A & B" gives "a-b" while "R&D"
            // gives "rd". Requiring a non-empty out prevents a leading dash.
            if (!sep && !out.empty()) {
                out += '-';
                sep = true;
            }
        }
    }
    auto trimDashes = [](std::string& t) {
        size_t b = t.find_first_not_of('-');
        if (b == std::string::npos) {
            t.clear();
            return;
        }
        t = t.substr(b, t.find_last_not_of('-') - b + 1);
    };
    trimDashes(out);
    // A name without any usable letter or digit, such as "!!!", ends here.
    if (out.empty()) return "untitled";
    if (out.size() > 50) {
        // The output is pure ASCII, so cutting by bytes splits no character. The cut can leave a
        // dash at the end, which is removed next.
        out.resize(50);
        while (!out.empty() && out.back() == '-') out.pop_back();
    }
    return out;
}

}  // namespace kivo::sync
