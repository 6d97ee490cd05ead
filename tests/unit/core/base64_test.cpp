// Base64 against the test vectors of RFC 4648 and known files, and the
// durations of the command line.
#include <gtest/gtest.h>

#include <chrono>

#include "core/base64.hpp"
#include "core/goduration.hpp"

namespace {

using namespace std::chrono_literals;

TEST(Base64, RFC4648Vectors) {
    // The last case needs an explicit length because it ends in a zero byte. Its bits, 11111111
    // 11111110 00000000, split into 63, 63, 56 and 0, which are the digits "//4A".
    const std::vector<std::pair<std::string, std::string>> vectors{
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        {std::string("\xff\xfe\x00", 3), "//4A"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(kivo::base64::encode(plain), encoded);
        auto back = kivo::base64::decode(encoded);
        ASSERT_TRUE(back.has_value()) << encoded;
        EXPECT_EQ(*back, plain);
    }
    // Line breaks inside the text are skipped, as in wrapped files; a space is not, as the next
    // test shows.
    EXPECT_EQ(kivo::base64::decode("Zm9v\r\nYmFy").value(), "foobar");
}

TEST(Base64, MalformedInputIsRefused) {
    // Padding is required, and nothing may follow it. In "Zh==" and "Zm9=" the last digit has bits
    // set that belong to no output byte: h is 33, binary 100001, and its low four bits must be
    // zero. "Zm-_" uses the URL alphabet.
    for (std::string bad : {"Zg", "Zg=", "Z===", "Zm9v!", "Zm9v Yg==", "Zg==Zg==", "Zh==", "Zm9=", "Zm-_", "=Zm9"}) {
        EXPECT_FALSE(kivo::base64::decode(bad).has_value()) << bad;
    }
    // Positions count from 0: the five characters of "iVBOR" are valid, so the first bad one is
    // byte 5.
    EXPECT_EQ(kivo::base64::decode("iVBOR!!").error().text(), "illegal base64 data at input byte 5");
}

// Decoding in pieces gives what decoding whole gives, wherever the pieces
// are cut, errors included.
TEST(Base64, DecodingInPiecesMatchesDecodingWhole) {
    std::string plain;
    // Multiplying by 7 gives 200 different byte values, zero and those above 127 included. As 200
    // is not a multiple of 3, the encoded text also ends in padding.
    for (int i = 0; i < 200; ++i) plain += static_cast<char>(i * 7);
    const std::vector<std::string> texts{kivo::base64::encode(plain), kivo::base64::encode("fooba"),
                                         "Zm9v\r\nYmFy", "Zg==Zg==", "Zm9v!", "Zh==", "Zg="};
    for (const auto& text : texts) {
        auto whole = kivo::base64::decode(text);
        // Sizes 1 to 5 put the cuts at different places within the four-digit groups, also between
        // the two padding signs and inside a line break.
        for (size_t piece = 1; piece <= 5; ++piece) {
            kivo::base64::Decoder d;
            std::string out;
            kivo::Status st;
            // Feeding stops at the first error, so the status compared below is that error and not
            // a later one.
            for (size_t at = 0; at < text.size() && st; at += piece) st = d.feed(text.substr(at, piece), out);
            // Only finish knows that no more input follows, so it is the step that can refuse a
            // last group cut short. It is not called after an error, which it would replace.
            if (st) st = d.finish();
            ASSERT_EQ(st.has_value(), whole.has_value()) << text << " in pieces of " << piece;
            if (whole) {
                EXPECT_EQ(out, *whole) << text;
            } else {
                // The message names a byte position, so the decoder has to count across pieces and
                // not within the current one.
                EXPECT_EQ(st.error().text(), whole.error().text()) << text;
            }
        }
    }
}

TEST(Duration, ParseAndFormat) {
    const std::vector<std::pair<std::string, std::chrono::nanoseconds>> parsed{
        {"60s", 60s}, {"15m", 15min}, {"1m30s", 90s}, {"1500ms", 1500ms}, {"1.5h", 90min},
        {"0", 0s},    {"-2s", -2s},   {"250us", 250us}, {"3ns", 3ns},
    };
    for (const auto& [text, want] : parsed) {
        auto got = kivo::duration::parse(text);
        ASSERT_TRUE(got.has_value()) << text << ": " << got.error().text();
        EXPECT_EQ(*got, want) << text;
    }
    // A number needs a unit: "15" is refused although "0" alone is accepted.
    for (std::string bad : {"", "15", "m", "1x", "--1s", "1.s5"}) {
        EXPECT_FALSE(kivo::duration::parse(bad).has_value()) << bad;
    }
    // Below the largest unit, zero parts are still written, as in "2h0m0s", while values under a
    // second use a smaller unit: 1500us is "1.5ms". 3723.5 seconds is 3600 + 120 + 3.5, hence
    // "1h2m3.5s".
    const std::vector<std::pair<std::chrono::nanoseconds, std::string>> formatted{
        {16min, "16m0s"}, {15min, "15m0s"}, {90s, "1m30s"}, {1500ms, "1.5s"}, {2h, "2h0m0s"},
        {0s, "0s"},       {1500us, "1.5ms"}, {-3s, "-3s"},  {3723s + 500ms, "1h2m3.5s"},
    };
    for (const auto& [d, want] : formatted) EXPECT_EQ(kivo::duration::format(d), want);
}

// Parses and then formats the same value. The text need not come back as typed: "60s" is shown as
// "1m0s" and "1.5m" as "1m30s".
TEST(Duration, CommandLineTable) {
    struct Case {
        std::string in;
        std::chrono::nanoseconds want;
        std::string shown;
    };
    std::vector<Case> cases = {
        {"60s", 60s, "1m0s"},       {"90s", 90s, "1m30s"},        {"15m", 15min, "15m0s"},
        {"16m", 16min, "16m0s"},    {"1h", 1h, "1h0m0s"},         {"1h2m3s", 1h + 2min + 3s, "1h2m3s"},
        {"1.5m", 90s, "1m30s"},     {"500ms", 500ms, "500ms"},    {"0", 0s, "0s"},
        {"2m0.5s", 120500ms, "2m0.5s"}, {"1500us", 1500us, "1.5ms"}, {"-2s", -2s, "-2s"},
    };
    for (const auto& c : cases) {
        auto got = kivo::duration::parse(c.in);
        ASSERT_TRUE(got) << c.in;
        EXPECT_EQ(*got, c.want) << c.in;
        EXPECT_EQ(kivo::duration::format(*got), c.shown) << c.in;
    }
    for (std::string bad : {"", "s", "10", "1x", "1.2.3s", "soon", "1 m"}) {
        EXPECT_FALSE(kivo::duration::parse(bad)) << bad;
    }
}

}  // namespace
