// Numbers from outside as machine integers: a table of values a server
// should never send, each range-checked rather than wrapped.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "core/number.hpp"

using namespace kivo;

TEST(Number, HostileValuesTable) {
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    struct Case {
        const char* json;
        // Set where the number is written as an integer that fits int64. 1.5e3 reads as a double
        // and gives nothing here, though its value is whole.
        std::optional<std::int64_t> exact;
        // The value cut toward zero, where that fits int64: -7.9 gives -7.
        std::optional<std::int64_t> whole;
        // Past int64 a double shows its own shortest digits, filled up with zeros:
        // 9223372036854775808.0 gives 9223372036854776000. What is no number gives 0.
        const char* text;
        // True for the integers here above 2^53 = 9007199254740992 in magnitude, where
        // neighbouring integers start to share a double. Rows that read as doubles are false
        // whatever their size.
        bool beyondExactDouble;
    } cases[] = {
        {"0", 0, 0, "0", false},
        {"-0.0", std::nullopt, 0, "0", false},
        {"42", 42, 42, "42", false},
        {"-7.9", std::nullopt, -7, "-7", false},
        {"1.5e3", std::nullopt, 1500, "1500", false},
        {"9007199254740992", 9007199254740992, 9007199254740992, "9007199254740992", false},
        {"9007199254740993", 9007199254740993, 9007199254740993, "9007199254740993", true},
        {"-9007199254740993", -9007199254740993, -9007199254740993, "-9007199254740993", true},
        {"9223372036854775807", kMax, kMax, "9223372036854775807", true},
        {"-9223372036854775808", kMin, kMin, "-9223372036854775808", true},
        // Beyond int64: nothing, and the text is the number as given.
        {"9223372036854775808", std::nullopt, std::nullopt, "9223372036854775808", true},
        {"18446744073709551615", std::nullopt, std::nullopt, "18446744073709551615", true},
        {"9223372036854775808.0", std::nullopt, std::nullopt, "9223372036854776000", false},
        {"-9.3e18", std::nullopt, std::nullopt, "-9300000000000000000", false},
        {"1e300", std::nullopt, std::nullopt, "1e+300", false},
        {"-1e300", std::nullopt, std::nullopt, "-1e+300", false},
        {"1.7976931348623157e308", std::nullopt, std::nullopt, "1.7976931348623157e+308", false},
        // -2^63 - 1 reads as the double -2^63, which int64 holds.
        {"-9223372036854775809", std::nullopt, kMin, "-9223372036854775808", false},
        // Not numbers.
        {"\"12\"", std::nullopt, std::nullopt, "0", false},
        {"true", std::nullopt, std::nullopt, "0", false},
        {"null", std::nullopt, std::nullopt, "0", false},
    };
    for (const auto& c : cases) {
        auto v = json::parse(c.json);
        ASSERT_TRUE(v) << c.json;
        EXPECT_EQ(number::exactInt64(*v), c.exact) << c.json;
        EXPECT_EQ(number::wholeInt64(*v), c.whole) << c.json;
        EXPECT_EQ(number::wholeText(*v), c.text) << c.json;
        EXPECT_EQ(number::beyondExactDouble(*v), c.beyondExactDouble) << c.json;
    }
    // JSON has no spelling for NaN or infinity, so the table cannot hold them and they are passed
    // as doubles.
    EXPECT_EQ(number::wholeInt64(std::numeric_limits<double>::quiet_NaN()), std::nullopt);
    EXPECT_EQ(number::wholeInt64(std::numeric_limits<double>::infinity()), std::nullopt);
    // int64 has no +2^63, so the magnitude of its minimum fits only the unsigned type.
    EXPECT_EQ(number::magnitude(kMin), std::uint64_t{1} << 63);
    EXPECT_EQ(number::magnitude(kMax), static_cast<std::uint64_t>(kMax));
    EXPECT_EQ(number::magnitude(-5), 5u);
}
