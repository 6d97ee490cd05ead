/*
 * Checks the line-feed scan and the line splitter against a plain byte loop over random texts. The
 * positions that loop finds are compared with the scan first and then cut the text into the lines
 * expected of the splitter.
 */
#include "core/linefeeds.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

TEST(LineFeeds, FindsEveryLineFeedWhereverItFallsInTheBlocksScanned) {
    // Texts of every length around the blocks the scan takes (64 bytes),
    // line feeds dense and sparse, against a byte-by-byte split.
    std::mt19937 rng(5);
    for (int round = 0; round < 3000; ++round) {
        const size_t size = rng() % 300;
        const unsigned density = 1 + rng() % 40;
        std::string s;
        // A density of 1 makes every byte a line feed, and the random bytes can be line feeds too,
        // so the expected positions are read from the finished text.
        for (size_t i = 0; i < size; ++i) s += rng() % density == 0 ? '\n' : static_cast<char>(rng() % 256);
        std::vector<size_t> want, got;
        for (size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '\n') want.push_back(i);
        }
        kivo::text::forEachLineFeed(s, [&](size_t i) { got.push_back(i); });
        ASSERT_EQ(got, want) << "round " << round;
        std::vector<std::string_view> lines;
        size_t start = 0;
        for (size_t feed : want) lines.emplace_back(s.data() + start, feed - start), start = feed + 1;
        // The piece after the last feed counts even when empty: n feeds give n + 1 lines.
        lines.emplace_back(s.data() + start, s.size() - start);
        ASSERT_EQ(kivo::text::lineViews(s), lines) << "round " << round;
    }
    EXPECT_EQ(kivo::text::lineViews(""), std::vector<std::string_view>{""});
    EXPECT_EQ(kivo::text::lineViews("a\n"), (std::vector<std::string_view>{"a", ""}));
}

}  // namespace
