/*
 * Handles UTF-8 text for output and comparison: escaping, padding, trimming, folding, splitting
 * and number parsing. The functions that look at characters walk the string with decodeRune(),
 * moving on by the len it reports. A byte that is not valid UTF-8 comes back as -1 with len 1, so
 * these loops get past it and the caller decides what it counts as. The ASCII helpers work on
 * bytes and leave the others as they are.
 */
#include "core/text.hpp"

#include <charconv>
#include <cstdlib>

#include <fmt/format.h>
#include <utf8proc.h>

namespace kivo::text {

// i must be inside s. For é at i the result is 0xE9 with len 2; for a stray 0xFF byte it is -1
// with len 1.
std::int32_t decodeRune(std::string_view s, size_t i, size_t& len) {
    utf8proc_int32_t cp = -1;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                              static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    if (n <= 0) {
        len = 1;
        return -1;
    }
    len = static_cast<size_t>(n);
    return cp;
}

void appendRune(std::string& out, std::uint32_t cp) {
    // Four bytes hold the longest UTF-8 form. Above 0x10FFFF nothing is encoded, n is 0 and out
    // stays as it was.
    utf8proc_uint8_t buf[4];
    auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

namespace {

bool isPrint(std::int32_t cp) {
    if (cp == ' ') return true;
    switch (utf8proc_category(cp)) {
        case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
        case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO: case UTF8PROC_CATEGORY_MN:
        case UTF8PROC_CATEGORY_MC: case UTF8PROC_CATEGORY_ME: case UTF8PROC_CATEGORY_ND:
        case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO: case UTF8PROC_CATEGORY_PC:
        case UTF8PROC_CATEGORY_PD: case UTF8PROC_CATEGORY_PS: case UTF8PROC_CATEGORY_PE:
        case UTF8PROC_CATEGORY_PI: case UTF8PROC_CATEGORY_PF: case UTF8PROC_CATEGORY_PO:
        case UTF8PROC_CATEGORY_SM: case UTF8PROC_CATEGORY_SC: case UTF8PROC_CATEGORY_SK:
        case UTF8PROC_CATEGORY_SO: return true;
        default: return false;
    }
}

}  // namespace

std::string quote(std::string_view s) {
    std::string out = "\"";
    size_t i = 0;
    while (i < s.size()) {
        size_t len = 1;
        std::int32_t cp = decodeRune(s, i, len);
        if (cp < 0) {
            out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
            i += 1;
            continue;
        }
        switch (cp) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\a': out += "\\a"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\v': out += "\\v"; break;
            default:
                if (isPrint(cp)) {
                    out.append(s.substr(i, len));
                } else if (cp < ' ' || cp == 0x7f) {
                    out += fmt::format("\\x{:02x}", cp);
                } else if (cp < 0x10000) {
                    out += fmt::format("\\u{:04x}", cp);
                } else {
                    out += fmt::format("\\U{:08x}", cp);
                }
        }
        i += len;
    }
    out += '"';
    return out;
}

size_t charCount(std::string_view s) {
    size_t n = 0;
    for (size_t i = 0; i < s.size();) {
        size_t len = 1;
        decodeRune(s, i, len);
        i += len;
        ++n;
    }
    return n;
}

namespace {
// s with blanks after it up to width, s itself being n wide.
std::string paddedTo(std::string_view s, size_t n, size_t width) {
    std::string out(s);
    // Text already wider is kept whole; the test also keeps the unsigned difference from wrapping.
    if (n < width) out.append(width - n, ' ');
    return out;
}
}  // namespace

std::string padRight(std::string_view s, size_t width) { return paddedTo(s, charCount(s), width); }

size_t displayWidth(std::string_view s) {
    size_t n = 0;
    for (size_t i = 0; i < s.size();) {
        size_t len = 1;
        std::int32_t cp = decodeRune(s, i, len);
        i += len;
        if (cp < 0) {
            ++n;
            continue;
        }
        int w = utf8proc_charwidth(cp);
        // Combining marks have width 0 and wide characters 2, so 日本 counts 4 columns where
        // charCount() gives 2.
        if (w > 0) n += static_cast<size_t>(w);
    }
    return n;
}

std::string padRightWidth(std::string_view s, size_t width) { return paddedTo(s, displayWidth(s), width); }

// Texts that differ in case, or in whether an accent is composed with its letter, fold to the same
// result. ß becomes ss, so the number of characters can change.
std::string foldCase(std::string_view s) {
    utf8proc_uint8_t* folded = nullptr;
    auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(s.data()), static_cast<utf8proc_ssize_t>(s.size()),
                          &folded, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD));
    // Invalid UTF-8 makes utf8proc fail, and ASCII lowering stands in. On success the buffer comes
    // from malloc and has to be freed here.
    if (n < 0) return toLowerASCII(s);
    std::string out(reinterpret_cast<const char*>(folded), static_cast<size_t>(n));
    std::free(folded);
    return out;
}

std::string padRightBytes(std::string_view s, size_t width) {
    std::string out(s);
    if (s.size() < width) out.append(width - s.size(), ' ');
    return out;
}

bool isSpace(std::int32_t cp) {
    switch (cp) {
        case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            // The -1 of an invalid byte ends up here and is no space, so trimSpace() keeps such a
            // byte.
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

std::string trimSpace(std::string_view s) {
    size_t b = 0;
    while (b < s.size()) {
        size_t len = 1;
        if (!isSpace(decodeRune(s, b, len))) break;
        b += len;
    }
    // Walk the rest forward, remembering where the last non-space ends.
    size_t e = b;
    for (size_t i = b; i < s.size();) {
        size_t len = 1;
        bool space = isSpace(decodeRune(s, i, len));
        i += len;
        if (!space) e = i;
    }
    // Take "x y" with two blanks on either side: b is 2, e becomes 3 after x and 5 after y, and
    // the last blanks leave it there, so 3 bytes are returned. When all is blank, e equals b and
    // the result is empty.
    return std::string(s.substr(b, e - b));
}

bool isBlank(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        size_t len = 1;
        if (!isSpace(decodeRune(s, i, len))) return false;
        i += len;
    }
    return true;
}

namespace {

bool isBidiControl(std::int32_t cp) {
    return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

// Makes text fit for one terminal line. Unlike quote() it adds no quotes and leaves backslashes
// alone, so the result is for showing and not for reading back.
std::string escapeControls(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        // Printable ASCII is copied a run at a time.
        size_t run = i;
        while (run < s.size() && static_cast<unsigned char>(s[run]) >= 0x20 && static_cast<unsigned char>(s[run]) < 0x7F) {
            ++run;
        }
        if (run > i) {
            out.append(s.substr(i, run - i));
            i = run;
            continue;
        }
        size_t len = 1;
        std::int32_t cp = decodeRune(s, i, len);
        if (cp < 0) {
            out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
        } else if (cp < 0x20 || cp == 0x7F) {
            switch (cp) {
                case '\a': out += "\\a"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\v': out += "\\v"; break;
                default: out += fmt::format("\\x{:02x}", cp);
            }
        } else if ((cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || isBidiControl(cp)) {
            out += fmt::format("\\u{:04x}", cp);
        } else {
            out.append(s.substr(i, len));
        }
        i += len;
    }
    return out;
}

std::string toLowerASCII(std::string_view s) {
    std::string out(s);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool equalFoldASCII(std::string_view a, std::string_view b) {
    // Unequal lengths are settled first, without making the two lowered copies.
    return a.size() == b.size() && toLowerASCII(a) == toLowerASCII(b);
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }
bool endsWith(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

std::vector<std::string> split(std::string_view s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    // The end of s acts as a last separator, so n separators give n + 1 parts: a,,b gives a, an
    // empty part and b, and an empty s gives one empty part.
    for (size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == sep) {
            out.emplace_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

std::optional<std::int64_t> parseInt64(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::string_view digits = s;
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty() || digits.front() == '+' || digits.front() == '-') {
        if (digits.empty() || digits.front() == '+') return std::nullopt;
    }
    std::int64_t v = 0;
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    // Both tests are needed: 9223372036854775808 is out of range and sets ec, while 12x gives 12
    // and stops short of the end.
    if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return std::nullopt;
    return v;
}

// kept must not be empty, and just its first and last characters are looked at, so it can name one
// or two. Bytes from 0x7F up fail even when named there.
bool printableExcept(std::string_view s, std::string_view kept) {
    const char a = kept.front(), b = kept.back();
    unsigned outside = 0;
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        // Bitwise operators in place of && and || keep branches out of the loop, which a compiler
        // can then turn into vector code.
        outside |= static_cast<unsigned>(c >= 0x7F) | (static_cast<unsigned>(c < 0x20) & (ch != a) & (ch != b));
    }
    return outside == 0;
}

}  // namespace kivo::text
