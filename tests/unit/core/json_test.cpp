/*
 * Pins down the exact text that the JSON writer, the time formatter and the text helpers produce,
 * and what the JSON and time parsers accept or refuse. Most tests are tables of an input and its
 * expected output, compared byte for byte, so a change of format shows up as a failed row. The
 * parser tests also cover hostile shapes, such as a million open brackets, and the wording of the
 * errors. The time tests go from parsing to an instant and back to text, out to the ends of the
 * range and past them.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/json.hpp"
#include "core/text.hpp"

using kivo::json::Value;

TEST(JsonWriter, NumbersTable) {
    // The rows sit on both sides of each change of form: 1e20 is written in full and 1e21 with an
    // exponent, 1e-6 in full and 1e-7 with an exponent. Negative zero loses its sign. The literal
    // 9007199254740993.0 is 2^53 + 1, which a double cannot hold, so it is already ...992 before
    // it is formatted.
    struct Case { double in; const char* out; } cases[] = {
        {3.0, "3"}, {-0.0, "0"}, {1.5, "1.5"}, {1e21, "1e+21"}, {1e20, "100000000000000000000"},
        {1e-7, "1e-7"}, {1e-6, "0.000001"}, {0.1, "0.1"}, {123456789.25, "123456789.25"},
        {9007199254740993.0, "9007199254740992"}, {-2.5e-9, "-2.5e-9"}, {1e100, "1e+100"},
        // Whole doubles beyond 2^53: the shortest digits, padded with zeros.
        {1152921504606846976.0, "1152921504606847000"}, {-18446744073709551616.0, "-18446744073709552000"},
        {9007199254740994.0, "9007199254740994"}, {999999999999999868928.0, "999999999999999900000"},
        {123456789012345678.0, "123456789012345680"}, {1.5e-300, "1.5e-300"}, {2.5e-10, "2.5e-10"},
        // No JSON form; shown as such.
        {std::numeric_limits<double>::quiet_NaN(), "NaN"}, {std::numeric_limits<double>::infinity(), "+Inf"},
        {-std::numeric_limits<double>::infinity(), "-Inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(kivo::json::formatNumber(c.in), c.out) << c.in;
}

TEST(JsonWriter, EscapesAndIndent) {
    // The keys are given as b, a, c and expected as a, b, c: a Value keeps its members sorted by
    // key.
    Value v = {{"b", "<a&b>\n\t\x01"}, {"a", Value::array({1, nullptr, true})}, {"c", Value::object()}};
    EXPECT_EQ(kivo::json::write(v), R"({"a":[1,null,true],"b":"<a&b>\n\t\u0001","c":{}})");
    // An empty object stays {} on one line even when indenting, and escapeHTML changes only how <,
    // > and & are written.
    EXPECT_EQ(kivo::json::write(v, {.indent = 2, .escapeHTML = true}),
              "{\n  \"a\": [\n    1,\n    null,\n    true\n  ],\n  \"b\": \"\\u003ca\\u0026b\\u003e\\n\\t\\u0001\",\n  \"c\": {}\n}");
}

TEST(JsonWriter, UnicodeSeparatorsAndInvalidUTF8) {
    std::string s = "x\xE2\x80\xA8y\xE2\x80\xA9z\xFFw\xC3\xA7";
    std::string out;
    kivo::json::appendString(out, s, false);
    EXPECT_EQ(out, "\"x\\u2028y\\u2029z\\ufffdw\xC3\xA7\"");
}

TEST(JsonWriter, LargeOutputMatchesTheLibrarysOwnWriter) {
    // Texts without escapes, integers, booleans and null: the library's dump
    // writes these as the writer does, through output that grows many times.
    Value list = Value::array();
    for (int i = 0; i < 5000; ++i) {
        list.push_back({{"id", i}, {"name", "step " + std::to_string(i)}, {"neg", -i}, {"on", i % 2 == 0},
                        {"none", nullptr}, {"nested", {{"empty", Value::array()}, {"obj", Value::object()}}}});
    }
    // The largest unsigned value does not fit a signed 64-bit integer, so it would come out wrong
    // if the writer took it as signed.
    Value v = {{"list", list}, {"n", std::numeric_limits<std::uint64_t>::max()}};
    EXPECT_EQ(kivo::json::write(v), v.dump());
    EXPECT_EQ(kivo::json::write(v, {.indent = 2}), v.dump(2));
}

TEST(JsonWriter, AppendStringKeepsWhatWasThere) {
    std::string out = "key=";
    kivo::json::appendString(out, "a\"b", false);
    // Each call adds its own pair of quotes after what is there, so two calls leave two quoted
    // texts side by side.
    kivo::json::appendString(out, std::string(5000, 'x'), false);
    EXPECT_EQ(out, "key=\"a\\\"b\"\"" + std::string(5000, 'x') + "\"");
}

TEST(JsonWriter, NonFiniteNumbersAreNull) {
    // formatNumber shows these values as NaN and -Inf, but a document has to stay valid JSON, so
    // write() puts null.
    Value v = {{"a", std::numeric_limits<double>::quiet_NaN()}, {"b", -std::numeric_limits<double>::infinity()}};
    EXPECT_EQ(kivo::json::write(v), R"({"a":null,"b":null})");
}

TEST(JsonParse, NestingIsLimitedWhileParsing) {
    // nested(3) is [[[]]], three levels with nothing inside.
    auto nested = [](size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    EXPECT_TRUE(kivo::json::parse(nested(kivo::json::kMaxDepth)));
    auto over = kivo::json::parse(nested(kivo::json::kMaxDepth + 1));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().text(), "nesting deeper than 520 levels");
    // Far too deep for any recursion: refused as it opens, without a crash.
    auto huge = kivo::json::parse(std::string(1000000, '['));
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().text(), "nesting deeper than 520 levels");
    // The limit is an argument too, and objects count like arrays: this text has three levels
    // against a limit of two.
    auto objects = kivo::json::parse(R"({"a":{"b":{"c":1}}})", 2);
    ASSERT_FALSE(objects);
    EXPECT_EQ(objects.error().text(), "nesting deeper than 2 levels");
    // Depth follows the longest path, not the number of containers: there are four here, but the
    // deepest path is the outer object, the list c and the object in it.
    EXPECT_TRUE(kivo::json::parse(R"({"a":{"b":1},"c":[{}]})", 3));
}

TEST(JsonParse, ErrorsDoNotEchoControlCharacters) {
    for (std::string bad : {std::string("\x1b]0;title\x07\x1b[2J"), std::string("{\"a\": \"x\x1by\"}"),
                            std::string("[1, \x9b" "2J]"), std::string("\xff\xfe")}) {
        auto r = kivo::json::parse(bad);
        ASSERT_FALSE(r) << bad;
        const std::string& msg = r.error().text();
        // The unsigned type matters: as a signed char, bytes from 0x80 up would be negative and
        // fail the comparison.
        for (unsigned char c : msg) EXPECT_TRUE(c >= 0x20 && c != 0x7f) << msg;
        // C2 9B is the UTF-8 form of the control U+009B. Both bytes pass the check above, so the
        // pair needs one of its own.
        EXPECT_EQ(msg.find("\xc2\x9b"), std::string::npos) << msg;
    }
}

TEST(JsonDepth, CountsContainers) {
    EXPECT_EQ(kivo::json::depth(Value(3)), 0u);
    EXPECT_EQ(kivo::json::depth(Value::object()), 1u);
    // The outer object is level one, the list b level two and the empty list inside it level
    // three; the scalars add nothing.
    EXPECT_EQ(kivo::json::depth(Value{{"a", 1}, {"b", Value::array({Value::array(), 2})}}), 3u);
    Value deep = Value::array();
    // Each round wraps the list in another one, so 10000 rounds around the first empty list give
    // 10001 levels, far past what parse() would let in.
    for (int i = 0; i < 10000; ++i) deep = Value::array({std::move(deep)});
    EXPECT_EQ(kivo::json::depth(deep), 10001u);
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
    // An instant alone is written in UTC, two hours earlier here, while the parsed time as a whole
    // keeps its own offset. formatNano drops trailing zeros of the fraction, formatSeconds drops
    // the fraction, and formatMillisUTC keeps three digits.
    EXPECT_EQ(kivo::timefmt::formatNano(t->instant), "2026-05-01T08:20:30.5Z");
    EXPECT_EQ(kivo::timefmt::formatNano(*t), "2026-05-01T10:20:30.5+02:00");
    EXPECT_EQ(kivo::timefmt::formatSeconds(t->instant, t->offsetSeconds), "2026-05-01T10:20:30+02:00");
    EXPECT_EQ(kivo::timefmt::formatMillisUTC(t->instant), "2026-05-01T08:20:30.500Z");
    auto zero = parse("0001-01-01T00:00:00Z");
    ASSERT_TRUE(zero);
    // The first moment of year 1 parses without error but counts as not set; one nanosecond later,
    // in the next test, is set.
    EXPECT_FALSE(zero->set);
    EXPECT_EQ(kivo::timefmt::formatNano(*zero), "0001-01-01T00:00:00Z");
    // In order: a month 13, no time, no offset, a five-digit year, a point without digits, text
    // after the end, an offset hour of 24, an offset minute of 60 and a negative year.
    for (const char* bad : {"2026-13-01T00:00:00Z", "2026-05-01", "2026-05-01T10:20:30", "10000-01-01T00:00:00Z",
                            "2026-05-01T10:20:30.Z", "2026-05-01T10:20:30Zjunk", "2026-05-01T10:20:30+24:00",
                            "2026-05-01T10:20:30+01:60", "-001-01-01T00:00:00Z"}) {
        EXPECT_FALSE(parse(bad)) << bad;
    }
}

TEST(TimeFormat, WholeRangeOfYears) {
    using namespace kivo::timefmt;
    // Every year RFC 3339 can write, far beyond the ±292 years of 64-bit
    // nanoseconds, reads and writes back unchanged.
    for (const char* text : {"0000-01-01T00:00:00Z", "0001-01-01T00:00:00.000000001Z", "1066-10-14T09:00:00Z",
                             "1677-09-21T00:12:43.145224191Z", "1678-01-01T00:00:00Z", "2262-04-11T23:47:16.854775808Z",
                             "2263-01-01T00:00:00Z", "9999-12-31T23:59:59.999999999Z", "0500-01-01T00:00:00Z"}) {
        auto t = parse(text);
        ASSERT_TRUE(t) << text;
        EXPECT_TRUE(t->set) << text;
        EXPECT_EQ(formatNano(t->instant), text);
        EXPECT_EQ(formatNano(*t), text);
    }
    auto early = parse("0000-01-01T00:00:00Z");
    auto late = parse("9999-12-31T23:59:59.999999999Z");
    EXPECT_EQ(early->instant, minTime());
    EXPECT_EQ(late->instant, maxTime());
    EXPECT_EQ(unixSeconds(early->instant), -62167219200);
    EXPECT_EQ(unixSeconds(late->instant), 253402300799);
    // The fraction is cut, not rounded; rounding .999999999 up would carry into the year 10000.
    EXPECT_EQ(formatMillisUTC(late->instant), "9999-12-31T23:59:59.999Z");
    EXPECT_EQ(formatDateUTC(early->instant), "0000-01-01");
    // Offsets move an instant just outside the range; it is still held and
    // written in the expanded form.
    auto west = parse("9999-12-31T23:00:00-05:00");
    ASSERT_TRUE(west);
    EXPECT_EQ(formatNano(*west), "9999-12-31T23:00:00-05:00");
    // 23:00 at five hours behind UTC is 04:00 the next day, which is already in the year 10000.
    EXPECT_EQ(formatNano(west->instant), "10000-01-01T04:00:00Z");
    auto east = parse("0000-01-01T00:00:00+01:00");
    ASSERT_TRUE(east);
    EXPECT_EQ(formatNano(east->instant), "-0001-12-31T23:00:00Z");
    // Arithmetic with any 64-bit number of seconds cannot overflow, and
    // clamping brings the result back into what RFC 3339 can write.
    SysTime far = now() + std::chrono::seconds(std::numeric_limits<std::int64_t>::max());
    EXPECT_GT(far, late->instant);
    EXPECT_EQ(clampToRange(far), maxTime());
    EXPECT_EQ(formatNano(clampToRange(far)), "9999-12-31T23:59:59.999999999Z");
    SysTime past = now() - std::chrono::seconds(std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(clampToRange(past), minTime());
    // Beyond what the calendar names, writing stops at its limits.
    EXPECT_EQ(formatNano(far).substr(0, 6), "32767-");
}

TEST(Text, TrimSpaceKnowsUnicodeWhiteSpace) {
    using kivo::text::isBlank;
    using kivo::text::trimSpace;
    struct Case { std::string in, out; } cases[] = {
        {" \t\n\v\f\rx\r\n", "x"},
        {"\xE3\x80\x80", ""},                        // U+3000 ideographic space
        {"\xE2\x80\x83" "col\xE2\x80\x83", "col"},        // U+2003 em space
        {"\xC2\xA0\xC2\x85" "a b\xE1\x9A\x80", "a b"},      // U+00A0, U+0085, U+1680
        {"\xE2\x80\xAFx\xE2\x81\x9F\xE2\x80\xA8\xE2\x80\xA9", "x"},  // U+202F, U+205F, U+2028, U+2029
        {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},          // U+200B zero width space is not white space
        {"a\xE3\x80\x80" "b", "a\xE3\x80\x80" "b"},
        {"\xFF x \xFF", "\xFF x \xFF"},               // bytes that are not UTF-8 are not blank
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trimSpace(c.in), c.out) << c.in;
        // A text is blank exactly when trimming leaves nothing, which includes the empty text.
        EXPECT_EQ(isBlank(c.in), c.out.empty()) << c.in;
    }
}

TEST(Text, EscapeControls) {
    struct Case { std::string in, out; } cases[] = {
        {"\x1b]0;title\x07\x1b[2J", "\\x1b]0;title\\a\\x1b[2J"},
        {"line\nforged\r\ttab", "line\\nforged\\r\\ttab"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
        {"del\x7f c1\xC2\x9B", "del\\x7f c1\\u009b"},
        {"bidi\xE2\x80\xAEtxt.exe", "bidi\\u202etxt.exe"},
        {"sep\xE2\x80\xA8", "sep\\u2028"},
        {"raw\xFF", "raw\\xff"},
        {"Área \"quoted\" back\\slash", "Área \"quoted\" back\\slash"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kivo::text::escapeControls(c.in), c.out) << c.in;
        // Escaping what is already escaped changes nothing.
        EXPECT_EQ(kivo::text::escapeControls(c.out), c.out);
    }
}
