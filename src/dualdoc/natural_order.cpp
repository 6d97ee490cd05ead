/*
 * Orders text keys so that the numbers inside them count by value. naturalLess walks two keys
 * together past equal characters and decides at the first difference, going back to the start of
 * the digit run when both sides have a digit there. sortNatural applies that comparison to a list
 * of views.
 */
#include "dualdoc/natural_order.hpp"

#include <algorithm>
#include <cstdint>

#include <utf8proc.h>

#include "core/text.hpp"

namespace kivo::yaml {
namespace {

bool isDigit(std::int32_t c) { return c >= '0' && c <= '9'; }

bool isLetter(std::int32_t c) {
    if (c < 0) return false;
    switch (utf8proc_category(c)) {
        case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
        case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO: return true;
        default: return false;
    }
}

// The code point at s[i]; an invalid byte sorts after every code point.
std::int32_t runeAt(std::string_view s, size_t i, size_t& len) {
    std::int32_t c = text::decodeRune(s, i, len);
    // 0x110000 is one past the last code point; adding the byte keeps different invalid bytes
    // distinct.
    if (c < 0) c = 0x110000 + static_cast<unsigned char>(s[i]);
    return c;
}

size_t runEnd(std::string_view s, size_t i) {
    while (i < s.size() && isDigit(static_cast<unsigned char>(s[i]))) ++i;
    return i;
}

// Compares two digit runs by value, then by length; 0 when identical.
int compareRuns(std::string_view x, std::string_view y) {
    // A run of zeros alone has no other character to find, so min turns npos into the length and
    // leaves an empty run, which stands for zero.
    std::string_view vx = x.substr(std::min(x.find_first_not_of('0'), x.size()));
    std::string_view vy = y.substr(std::min(y.find_first_not_of('0'), y.size()));
    // Without leading zeros the longer run is the larger number, so runs of any length compare
    // without conversion or overflow.
    if (vx.size() != vy.size()) return vx.size() < vy.size() ? -1 : 1;
    if (int c = vx.compare(vy); c != 0) return c < 0 ? -1 : 1;
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    return 0;
}

}  // namespace

bool naturalLess(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    bool afterDigit = false;
    while (i < a.size() && j < b.size()) {
        size_t la = 0, lb = 0;
        std::int32_t ca = runeAt(a, i, la);
        std::int32_t cb = runeAt(b, j, lb);
        if (ca == cb) {
            afterDigit = isDigit(ca);
            i += la;
            j += lb;
            continue;
        }
        bool letterA = isLetter(ca), letterB = isLetter(cb);
        if (letterA && letterB) return ca < cb;
        // For "v1b" and "v1-" the last equal character is a digit, so "v1-" comes first; for "vb"
        // and "v-" it is "vb".
        if (letterA != letterB) return afterDigit ? !letterA : letterA;
        if (isDigit(ca) && isDigit(cb)) {
            // The digits before the difference are common to both runs.
            size_t si = i, sj = j;
            while (si > 0 && isDigit(static_cast<unsigned char>(a[si - 1]))) --si, --sj;
            size_t ei = runEnd(a, i), ej = runEnd(b, j);
            // "a2" and "a10" differ at 2 against 1, but the whole runs are "2" and "10", so "a2"
            // comes first.
            int c = compareRuns(a.substr(si, ei - si), b.substr(sj, ej - sj));
            if (c != 0) return c < 0;
            i = ei;
            j = ej;
            afterDigit = true;
            continue;
        }
        return ca < cb;
    }
    // At least one key is used up here. Equal keys give 0 < 0, which is false, as a strict order
    // requires.
    return a.size() - i < b.size() - j;
}

void sortNatural(std::vector<std::string_view>& keys) {
    std::stable_sort(keys.begin(), keys.end(), [](std::string_view x, std::string_view y) { return naturalLess(x, y); });
}

}  // namespace kivo::yaml
