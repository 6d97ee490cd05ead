#include <gtest/gtest.h>

#include "core/json.hpp"

using kivo::json::Value;

TEST(JsonWriter, NumbersTable) {
    struct Case { double in; const char* out; } cases[] = {
        {3.0, "3"}, {-0.0, "0"}, {1.5, "1.5"}, {1e21, "1e+21"}, {1e20, "100000000000000000000"},
        {1e-7, "1e-7"}, {1e-6, "0.000001"}, {0.1, "0.1"}, {123456789.25, "123456789.25"},
        {9007199254740993.0, "9007199254740992"}, {-2.5e-9, "-2.5e-9"}, {1e100, "1e+100"},
    };
    for (const auto& c : cases) EXPECT_EQ(kivo::json::formatNumber(c.in), c.out) << c.in;
}

TEST(JsonWriter, EscapesAndIndent) {
    Value v = {{"b", "<a&b>\n\t\x01"}, {"a", Value::array({1, nullptr, true})}, {"c", Value::object()}};
    EXPECT_EQ(kivo::json::write(v), R"({"a":[1,null,true],"b":"<a&b>\n\t\u0001","c":{}})");
    EXPECT_EQ(kivo::json::write(v, {.indent = 2, .escapeHTML = true}),
              "{\n  \"a\": [\n    1,\n    null,\n    true\n  ],\n  \"b\": \"\\u003ca\\u0026b\\u003e\\n\\t\\u0001\",\n  \"c\": {}\n}");
}

TEST(JsonWriter, UnicodeSeparatorsAndInvalidUTF8) {
    std::string s = "x\xE2\x80\xA8y\xE2\x80\xA9z\xFFw\xC3\xA7";
    std::string out;
    kivo::json::appendString(out, s, false);
    EXPECT_EQ(out, "\"x\\u2028y\\u2029z\\ufffdw\xC3\xA7\"");
}

TEST(JsonWriter, RecordKeepsDeclarationOrderUnlessSorted) {
    kivo::json::Record r;
    r["z"] = 1;
    r["a"] = 2;
    EXPECT_EQ(kivo::json::write(r), R"({"z":1,"a":2})");
    EXPECT_EQ(kivo::json::write(r, {.sortKeys = true}), R"({"a":2,"z":1})");
}

#include "core/timefmt.hpp"

TEST(TimeFormat, ParseAndFormat) {
    using kivo::timefmt::parse;
    auto t = parse("2026-05-01T10:20:30.500+02:00");
    ASSERT_TRUE(t);
    EXPECT_EQ(kivo::timefmt::formatNano(t->instant), "2026-05-01T08:20:30.5Z");
    EXPECT_EQ(kivo::timefmt::formatNano(*t), "2026-05-01T10:20:30.5+02:00");
    EXPECT_EQ(kivo::timefmt::formatSeconds(t->instant, t->offsetSeconds), "2026-05-01T10:20:30+02:00");
    EXPECT_EQ(kivo::timefmt::formatMillisUTC(t->instant), "2026-05-01T08:20:30.500Z");
    auto zero = parse("0001-01-01T00:00:00Z");
    ASSERT_TRUE(zero);
    EXPECT_FALSE(zero->set);
    EXPECT_EQ(kivo::timefmt::formatNano(*zero), "0001-01-01T00:00:00Z");
    for (const char* bad : {"2026-13-01T00:00:00Z", "2026-05-01", "2026-05-01T10:20:30", "0500-01-01T00:00:00Z",
                            "2026-05-01T10:20:30.Z", "2026-05-01T10:20:30Zjunk"}) {
        EXPECT_FALSE(parse(bad)) << bad;
    }
}
