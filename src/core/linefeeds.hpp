#pragma once
// The line feeds of a text, found many bytes at a time: for splitting texts
// of a megabyte or more into lines (a search for the next line feed from
// each line costs a call per line, and counting them byte by byte is no
// faster).
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kivo::text {

// Calls f(i) with the index of each line feed of s, in order.
template <class F>
void forEachLineFeed(std::string_view s, F&& f) {
    const char* p = s.data();
    const size_t n = s.size();
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i feed = _mm_set1_epi8('\n');
    for (; i + 64 <= n; i += 64) {
        std::uint64_t found = 0;
        for (int k = 0; k < 4; ++k) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16 * k));
            const auto bits = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, feed)));
            found |= static_cast<std::uint64_t>(bits) << (16 * k);
        }
        for (; found != 0; found &= found - 1) f(i + static_cast<size_t>(__builtin_ctzll(found)));
    }
#endif
    for (; i < n; ++i) {
        if (p[i] == '\n') f(i);
    }
}

// The lines of s as views into it, without their line feeds; the text after
// the last line feed is a line too (empty when s ends with one).
inline std::vector<std::string_view> lineViews(std::string_view s) {
    std::vector<std::string_view> lines;
    lines.reserve(s.size() / 8 + 16);  // room never used costs no memory
    size_t start = 0;
    forEachLineFeed(s, [&](size_t feed) {
        lines.emplace_back(s.data() + start, feed - start);
        start = feed + 1;
    });
    lines.emplace_back(s.data() + start, s.size() - start);
    return lines;
}

}  // namespace kivo::text
