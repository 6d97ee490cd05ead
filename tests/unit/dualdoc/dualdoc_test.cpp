// The YAML reader and writer and the two-document WORKING-file form.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "dualdoc/dualdoc.hpp"
#include "dualdoc/natural_order.hpp"
#include "dualdoc/yaml_read.hpp"
#include "dualdoc/yaml_scalar.hpp"
#include "dualdoc/yaml_write.hpp"

using kivo::json::Value;
namespace yaml = kivo::yaml;
namespace dualdoc = kivo::dualdoc;

namespace {

// Reads a text of one document for the tests below. A refusal is recorded as a failure and null is
// returned, so the calling test goes on with its other checks.
Value readOne(std::string_view text, bool timestamps = false) {
    auto v = yaml::readOne(text, {.timestamps = timestamps});
    EXPECT_TRUE(v.has_value()) << (v ? "" : v.error().text()) << "\n" << text;
    return v ? *v : Value();
}

// Returns the message of a text that must be refused. The refusal itself is checked here, so
// callers that do not care about the wording drop the result.
std::string readError(std::string_view text) {
    auto v = yaml::readAll(text);
    EXPECT_FALSE(v.has_value()) << text;
    return v ? "" : v.error().text();
}

}  // namespace

// ---- reader -----------------------------------------------------------------

TEST(YamlRead, PlainScalarsFollowTheCoreSchema) {
    // Octal needs the prefix 0o: 0o17 is 8 + 7 = 15, while 0123 is decimal 123. A prefix or
    // exponent without valid digits, such as 0x, 0o8 or 1e, leaves the scalar as text, and so do
    // the words yes and on.
    struct Case { const char* in; Value want; } cases[] = {
        {"~", nullptr}, {"null", nullptr}, {"Null", nullptr}, {"NULL", nullptr}, {"", nullptr},
        {"true", true}, {"True", true}, {"FALSE", false}, {"yes", "yes"}, {"on", "on"}, {"tRue", "tRue"},
        {"0", 0}, {"-12", -12}, {"+7", 7}, {"0123", 123}, {"0o17", 15}, {"0x1F", 31}, {"0xff", 255},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
        {"1.5", 1.5}, {"-.5", -0.5}, {"+1.", 1.0}, {"1e3", 1000.0}, {"6.02E+23", 6.02e23}, {"1_000", "1_000"},
        {"0x", "0x"}, {"0o8", "0o8"}, {"1e", "1e"}, {".", "."}, {"2026-05-01", "2026-05-01"},
        {"12:30", "12:30"}, {"a b", "a b"},
        // text that starts like a typed scalar, and text that cannot be one
        {"nope", "nope"}, {"Nil", "Nil"}, {"tru", "tru"}, {"f", "f"}, {"F1", "F1"}, {"~x", "~x"}, {"+x", "+x"},
        {"-x", "-x"}, {".x", ".x"}, {"0b1", "0b1"}, {"x12", "x12"}, {"_12", "_12"}, {"Zulu", "Zulu"}, {"e3", "e3"},
        {"inf", "inf"}, {"NaN", "NaN"}, {"x2026-05-01", "x2026-05-01"},
    };
    for (const auto& c : cases) {
        // Reading the scalar as a member's value lets the empty entry stand for a key with nothing
        // after it, which is null.
        Value got = readOne(std::string("v: ") + c.in)["v"];
        EXPECT_EQ(got, c.want) << c.in;
        // The type is compared as well as the value, so that 1e3 read as the integer 1000 instead
        // of the double 1000.0 fails here.
        EXPECT_EQ(got.type(), c.want.type()) << c.in;
    }
}

TEST(YamlRead, SpecialFloatsAndWideIntegers) {
    // Integers too wide for 64 bits turn into the nearest double instead of wrapping or staying
    // text: e is 2^65 - 1, one bit more than uint64 holds.
    Value v = readOne("a: .inf\nb: -.Inf\nc: .NaN\nd: 123456789012345678901234\ne: 0x1FFFFFFFFFFFFFFFF\n");
    EXPECT_TRUE(std::isinf(v["a"].get<double>()) && v["a"].get<double>() > 0);
    EXPECT_TRUE(std::isinf(v["b"].get<double>()) && v["b"].get<double>() < 0);
    EXPECT_TRUE(std::isnan(v["c"].get<double>()));
    ASSERT_TRUE(v["d"].is_number_float());
    EXPECT_DOUBLE_EQ(v["d"].get<double>(), 1.23456789012345678901234e23);
    ASSERT_TRUE(v["e"].is_number_float());
    EXPECT_DOUBLE_EQ(v["e"].get<double>(), 36893488147419103231.0);
}

TEST(YamlRead, QuotedAndBlockScalarsStayText) {
    Value v = readOne("a: '1'\nb: \"true\"\nc: |\n  null\nd: >-\n  12\ne: '2026-05-01'\n", true);
    // The block style decides the line feed at the end: | keeps one, so c is "null\n", and >-
    // strips it, so d is "12". Neither is then read as a null or a number.
    EXPECT_EQ(v, (Value{{"a", "1"}, {"b", "true"}, {"c", "null\n"}, {"d", "12"}, {"e", "2026-05-01"}}));
}

TEST(YamlRead, ExplicitTagsAreHonouredOthersIgnored) {
    Value v = readOne(
        "a: !!str 12\nb: !!int \"12\"\nc: !!float 3\nd: !!bool \"true\"\ne: !!null ''\n"
        "f: !!map {x: 1}\ng: !!seq [1]\nh: !custom 12\ni: ! 12\nj: !!str\n");
    EXPECT_EQ(v["a"], "12");
    EXPECT_EQ(v["b"], 12);
    // The type is checked apart from the value, since 3 without its tag would be an integer.
    EXPECT_TRUE(v["c"].is_number_float());
    EXPECT_EQ(v["c"], 3.0);
    EXPECT_EQ(v["d"], true);
    EXPECT_TRUE(v["e"].is_null());
    EXPECT_EQ(v["f"], (Value{{"x", 1}}));
    EXPECT_EQ(v["g"], Value::array({1}));
    // A tag the reader does not know is dropped, but the scalar under it stays text: 12 is not
    // resolved to a number. The bare ! does the same, and !!str with nothing after it is an empty
    // text, not null.
    EXPECT_EQ(v["h"], "12");
    EXPECT_EQ(v["i"], "12");
    EXPECT_EQ(v["j"], "");
    EXPECT_NE(readError("a: !!int abc\n").find("!!int"), std::string::npos);
    // A tag that contradicts the kind of its node is an error too: a mapping tag on a scalar, and
    // a text tag on a list.
    readError("a: !!map x\n");
    readError("a: !!str [1]\n");
}

TEST(YamlRead, AnchorsAndAliasesWithoutMergeKeys) {
    Value v = readOne("base: &b {x: 1}\ncopy: *b\nlist: [&s one, *s]\nmerged:\n  <<: *b\n  y: 2\n");
    EXPECT_EQ(v["copy"], (Value{{"x", 1}}));
    EXPECT_EQ(v["list"], Value::array({"one", "one"}));
    // The key << is kept as an ordinary member with the aliased mapping as its value. Code that
    // reads merged["x"] finds nothing there, as x is one level further down.
    EXPECT_EQ(v["merged"], (Value{{"<<", {{"x", 1}}}, {"y", 2}}));
    EXPECT_NE(readError("a: *missing\n").find("unknown anchor \"missing\""), std::string::npos);
}

TEST(YamlRead, AliasBombIsRefused) {
    // a0 holds ten texts and each later list names the one before it ten times, so a8 would stand
    // for 10^9 texts from a document of well under a thousand bytes. The reader has to stop by
    // counting expansions, not by the size of the input.
    std::string doc = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
    for (int i = 1; i < 9; ++i) {
        doc += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
        for (int k = 0; k < 10; ++k) doc += (k ? ", *a" : "*a") + std::to_string(i - 1);
        doc += "]\n";
    }
    EXPECT_NE(readError(doc).find("too many alias expansions"), std::string::npos);
}

TEST(YamlRead, DeepNestingIsRefused) {
    std::string deep(100000, '[');
    deep += std::string(100000, ']');
    // The 513th bracket is the first one past the limit and stands at column 513, so the error
    // points at it and not at the end of the 100000. The text of 512 brackets below shows that the
    // limit itself is still allowed.
    EXPECT_EQ(readError(deep), "yaml: line 1, column 513: nesting deeper than 512 levels");
    std::string fine(512, '[');
    fine += std::string(512, ']');
    EXPECT_TRUE(yaml::readAll(fine).has_value());
    // Block style counts the same way.
    std::string block;
    // Line i is indented by i spaces, which makes each k the value of the k above it: 513 lines
    // give 513 nested mappings, one too many.
    for (int i = 0; i < 513; ++i) block += std::string(static_cast<size_t>(i), ' ') + "k:\n";
    EXPECT_NE(readError(block).find("nesting deeper than 512 levels"), std::string::npos);
}

// A file that does not decode cleanly is refused whole, never read short:
// the parser would stop at such bytes (or drop them) without an error.
TEST(YamlRead, TextThatIsNotCleanUtf8IsAnError) {
    // The input is a std::string because two rows contain a zero byte, where a C string would end.
    // Those rows give their length, 30 and 14, which has to be changed together with the text. ED
    // A0 80 would encode a surrogate, which UTF-8 does not allow, while C2 80 is valid UTF-8 and
    // is refused as the control character U+0080.
    struct Case {
        std::string in;
        const char* err;
    } cases[] = {
        {"a: \xC1rea\nb: 2\n---\nc: 3\n", "yaml: line 1, column 4: invalid UTF-8 (byte 0xc1)"},
        {"a: x\n# coment\xE1rio\nb: 2\n", "yaml: line 2, column 9: invalid UTF-8 (byte 0xe1)"},
        {"a: \"caf\xE9\"\n", "yaml: line 1, column 8: invalid UTF-8 (byte 0xe9)"},
        {"a: |\n  x\xC1\n", "yaml: line 2, column 4: invalid UTF-8 (byte 0xc1)"},
        {"a: \xED\xA0\x80\n", "yaml: line 1, column 4: invalid UTF-8 (byte 0xed)"},
        {std::string("a: 1 # co\0mment\nb: 2\n---\nc: 3\n", 30),
         "yaml: line 1, column 10: control character U+0000 is not allowed (write it as an escape inside double "
         "quotes)"},
        {std::string("a: 1\r\nb: \"x\0\"\n", 14),
         "yaml: line 2, column 6: control character U+0000 is not allowed (write it as an escape inside double "
         "quotes)"},
        {"a: x\x01y\n", "yaml: line 1, column 5: control character U+0001 is not allowed (write it as an escape "
                        "inside double quotes)"},
        {"a: x\x7fy\n", "yaml: line 1, column 5: control character U+007F is not allowed (write it as an escape "
                        "inside double quotes)"},
        {"a: x\xC2\x80y\n", "yaml: line 1, column 5: control character U+0080 is not allowed (write it as an "
                            "escape inside double quotes)"},
    };
    for (const auto& c : cases) EXPECT_EQ(readError(c.in), c.err) << c.in;
    // The same characters written as escapes are fine, and so are a tab and
    // a byte-order mark.
    EXPECT_EQ(readOne("a: \"\\0\\x01\\x7f\\x80\\xC1\"\n")["a"], std::string("\0\x01\x7f\xC2\x80\xC3\x81", 7));
    EXPECT_EQ(readOne("\xEF\xBB\xBF" "a: \"x\ty\"\n")["a"], "x\ty");
    auto doc = dualdoc::ParseBytes("kind: flow\n---\nnome: \xC1rea\n");
    ASSERT_FALSE(doc);
    EXPECT_EQ(doc.error().text(), "dualdoc: parse error: yaml: line 3, column 7: invalid UTF-8 (byte 0xc1)");
}

TEST(YamlRead, KeysBecomeText) {
    // A plain key is resolved as a scalar first and then turned into text, so 0x10 becomes "16"
    // and ~ becomes "null". The value yes stays a text, as it does elsewhere.
    Value v = readOne("1: one\ntrue: yes\n1.5: x\n~: n\n0x10: hex\n\"q\": quoted\n");
    EXPECT_EQ(v, (Value{{"1", "one"}, {"true", "yes"}, {"1.5", "x"}, {"null", "n"}, {"16", "hex"}, {"q", "quoted"}}));
}

TEST(YamlRead, DuplicateAndComplexKeysAreErrors) {
    EXPECT_EQ(readError("a: 1\nb: 2\na: 3\n"), "yaml: line 3, column 1: duplicate key \"a\"");
    // Duplicates are found after keys have become text, so the number 1 and the quoted "1" are the
    // same key.
    EXPECT_NE(readError("1: a\n\"1\": b\n").find("duplicate key \"1\""), std::string::npos);
    EXPECT_NE(readError("? [a, b]\n: c\n").find("mapping key is a mapping or a sequence"), std::string::npos);
    // Column 3 is where the key itself starts, after the question mark and the space.
    EXPECT_NE(readError("? {a: b}\n: c\n").find("line 1, column 3"), std::string::npos);
}

TEST(YamlRead, SyntaxErrorsAreOneLineAndNothingIsPrinted) {
    ::testing::internal::CaptureStderr();
    std::string err = readError("a: [1, 2\nb: 3\n");
    std::string err2 = readError("a: b: c\n");
    std::string printed = ::testing::internal::GetCapturedStderr();
    // Both readings ran while stderr was captured, so a message printed during parsing would show
    // here. Errors are to reach the caller as the returned text alone.
    EXPECT_EQ(printed, "");
    EXPECT_TRUE(err.starts_with("yaml: line ")) << err;
    EXPECT_EQ(err.find('\n'), std::string::npos) << err;
    EXPECT_EQ(err2, "yaml: line 1, column 5: invalid nested block mapping on the same line");
}

TEST(YamlRead, StreamOfDocuments) {
    auto docs = yaml::readAll("# only a comment\n---\na: 1\n---\n---\n- x\n...\n");
    ASSERT_TRUE(docs.has_value()) << docs.error().text();
    // The comment before the first separator makes no document, two separators in a row enclose a
    // null one, and the closing ... does not open another. That leaves the mapping, the null and
    // the list.
    ASSERT_EQ(docs->size(), 3u);
    EXPECT_EQ((*docs)[0], (Value{{"a", 1}}));
    EXPECT_TRUE((*docs)[1].is_null());
    EXPECT_EQ((*docs)[2], Value::array({"x"}));
    auto none = yaml::readAll("");
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
    // Two documents are an error for readOne, which does not quietly take the first.
    EXPECT_FALSE(yaml::readOne("a: 1\n---\nb: 2\n").has_value());
}

TEST(YamlRead, TimestampsNormalisedOnlyWhenAsked) {
    // With a zone the time is moved to UTC: 10:00 at -03:00 is 13:00Z. A time written as exact
    // midnight leaves the date alone, taken after the move: 00:00 at +05:00 is 19:00Z of the day
    // before, hence 2026-04-30. One microsecond past midnight is enough to keep the time, and
    // zeros at the end of a fraction are dropped, so .500 becomes .5.
    struct Case { const char* in; const char* want; } cases[] = {
        {"2026-05-01", "2026-05-01"},
        {"2026-05-01 00:00:00 +05:00", "2026-04-30"},
        {"2026-05-01T00:00:00-03:00", "2026-05-01"},
        {"2026-05-01T10:00:00-03:00", "2026-05-01T13:00:00Z"},
        {"2026-05-01t10:00:00.500Z", "2026-05-01T10:00:00.5Z"},
        {"2026-05-01 10:00:00", "2026-05-01T10:00:00Z"},
        {"2026-5-1 9:05:07.123456789 +1", "2026-05-01T08:05:07.123456789Z"},
        {"2026-05-01T00:00:00.000001Z", "2026-05-01T00:00:00.000001Z"},
        {"2026-5-1", "2026-5-1"},            // a date alone needs two-digit month and day
        {"2026-02-30", "2026-02-30"},        // no such day: stays text
        {"2026-05-01T25:00:00Z", "2026-05-01T25:00:00Z"},
        {"T2026-05-01", "T2026-05-01"},      // text before or after a timestamp
        {"d2026-05-01", "d2026-05-01"},
        {"2026-05-01Z", "2026-05-01Z"},
        {"2026-05-01 x", "2026-05-01 x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(readOne(std::string("t: ") + c.in, true)["t"], c.want) << c.in;
        EXPECT_EQ(readOne(std::string(c.in) + ": 1", true).begin().key(), c.want) << c.in;  // as a key
        // With the option off the same scalar stays exactly as written, even where it is a valid
        // timestamp.
        EXPECT_EQ(readOne(std::string("t: ") + c.in, false)["t"], c.in) << c.in;
    }
    // Quotes make it a text, so the zone is kept although the option is on.
    EXPECT_EQ(readOne("t: '2026-05-01T10:00:00-03:00'\n", true)["t"], "2026-05-01T10:00:00-03:00");
    EXPECT_EQ(readOne("- 2026-05-01T10:00:00-03:00\n", true), Value::array({"2026-05-01T13:00:00Z"}));
}

TEST(YamlRead, TimestampsOfEveryYear) {
    // Far from 1970 (beyond the ±292 years of 64-bit nanoseconds) dates and
    // times read as they were written, never wrapped around.
    struct Case { const char* in; const char* want; } cases[] = {
        {"9999-12-31", "9999-12-31"},
        {"0000-01-01", "0000-01-01"},
        {"1677-01-01", "1677-01-01"},
        {"2263-06-30", "2263-06-30"},
        {"1500-02-28T12:00:00Z", "1500-02-28T12:00:00Z"},
        {"9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59.999999999Z"},
        {"9999-12-31 00:00:00 +05:00", "9999-12-30"},
        {"0001-01-01T00:00:00Z", "0001-01-01"},
        // The UTC instant lies outside 0000..9999: no RFC 3339 form, so the
        // text stays as written.
        {"9999-12-31T23:00:00-05:00", "9999-12-31T23:00:00-05:00"},
        {"0000-01-01T00:30:00+01:00", "0000-01-01T00:30:00+01:00"},
    };
    // In the last two rows UTC falls outside four-digit years: 23:00 at -05:00 on the last day of
    // 9999 is 04:00Z in the year 10000, and 00:30 at +01:00 on the first day of 0000 is 23:30Z of
    // the year before.
    for (const auto& c : cases) EXPECT_EQ(readOne(std::string("t: ") + c.in, true)["t"], c.want) << c.in;
    // The writer's quoting test sees the same: each reads back as the text.
    for (const auto& c : cases) {
        // Both columns are written, since the input forms are the ones that would change if they
        // were left unquoted: 9999-12-31 00:00:00 +05:00 would come back as 9999-12-30.
        for (const char* s : {c.in, c.want}) {
            std::string text = yaml::emit(Value{{"t", s}});
            EXPECT_EQ(readOne(text, true)["t"], s) << text;
        }
    }
}

// ---- natural order ------------------------------------------------------------

TEST(NaturalOrder, Comparator) {
    // Runs of digits compare by their value, so a2 comes before a10 and v007 before v8; with equal
    // values the one without the leading zero goes first, x1 before x01. At the start of a key
    // letters, é included, come before digits and the underscore, but right after a digit the
    // underscore comes before a letter: a1_ before a1b.
    struct Case { const char* less; const char* more; } cases[] = {
        {"a2", "a10"}, {"id", "nome"}, {"a", "ab"}, {"", "a"}, {"a9b", "a10b"}, {"x1", "x01"},
        {"a", "_a"}, {"a", "1"}, {"a1_", "a1b"}, {"a10", "a1b"}, {"A", "a"}, {"a", "é"}, {"é", "_"},
        {"v007", "v8"}, {"item2x", "item12"}, {"b-1", "b-2"}, {"a-b", "a_b"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(yaml::naturalLess(c.less, c.more)) << c.less << " < " << c.more;
        // The reversed pair must be false, and so must a key against itself below: a sort needs a
        // strict order, and a comparator that says true both ways breaks it.
        EXPECT_FALSE(yaml::naturalLess(c.more, c.less)) << c.more << " !< " << c.less;
    }
    EXPECT_FALSE(yaml::naturalLess("abc", "abc"));
    std::vector<std::string_view> keys = {"nome", "a10", "id", "a2", "_x", "a1", "B", "3"};
    yaml::sortNatural(keys);
    EXPECT_EQ(keys, (std::vector<std::string_view>{"B", "a1", "a2", "a10", "id", "nome", "3", "_x"}));
}

// ---- writer -----------------------------------------------------------------

TEST(YamlWrite, LayoutOfNestedValues) {
    // The members are given out of order on purpose. The output must be in natural order, with
    // node2 before node10, whatever order they were built in.
    Value v = {{"nome", "Vendas"},
               {"id", 7},
               {"tags", Value::array({"a", Value::array({1, 2}), {{"k", "v"}, {"j", Value::array()}}})},
               {"node10", {{"x", nullptr}}},
               {"node2", Value::object()},
               {"script", "select 1\nfrom t\n"},
               {"empty", Value::array()}};
    // A list or mapping inside a list starts on the line of its dash, and its further lines are
    // indented to match. Empty ones are written as [] and {}, because a key with nothing after it
    // would read back as null.
    EXPECT_EQ(yaml::emit(v),
              "empty: []\n"
              "id: 7\n"
              "node2: {}\n"
              "node10:\n"
              "  x: null\n"
              "nome: Vendas\n"
              "script: |\n"
              "  select 1\n"
              "  from t\n"
              "tags:\n"
              "  - a\n"
              "  - - 1\n"
              "    - 2\n"
              "  - j: []\n"
              "    k: v\n");
}

TEST(YamlWrite, NumbersAndQuoting) {
    // Whole doubles up to 2^53 lose their fraction, so 3.0 is written 3 and -0.0 is written 0. The
    // next double, 9007199254740994.0, keeps an exponent and so reads back as a double. The key n
    // is quoted because YAML 1.1 readers may take it for a boolean.
    Value v = {{"f", 3.0}, {"g", -0.0}, {"h", 2.5}, {"i", 1e21}, {"j", 9007199254740994.0}, {"k", 1e-7},
               {"l", std::numeric_limits<double>::infinity()}, {"m", "123"}, {"n", "a: b"}, {"o", "\ttab"},
               {"p", "ção"}, {"q", 9007199254740992.0}, {"r", 0.0001}};
    EXPECT_EQ(yaml::emit(v),
              "f: 3\ng: 0\nh: 2.5\ni: 1e+21\nj: 9.007199254740994e+15\nk: 1e-07\nl: .inf\nm: \"123\"\n"
              "\"n\": \"a: b\"\no: \"\\ttab\"\np: ção\nq: 9007199254740992\nr: 0.0001\n");
    // With this option off the fraction stays, so the value reads back as a double.
    EXPECT_EQ(yaml::emit(Value{{"f", 3.0}}, {.wholeFloatsAsIntegers = false}), "f: 3.0\n");
    EXPECT_EQ(yaml::emit(Value("x")), "x\n");
    EXPECT_EQ(yaml::emit(Value::object()), "{}\n");
    EXPECT_EQ(yaml::emitStream({Value{{"a", 1}}, Value::array({1})}), "a: 1\n---\n- 1\n");
}

TEST(YamlWrite, LiteralBlockIndicators) {
    // The sign after the bar tells what follows the last line: - for no line feed, none for
    // exactly one, + for more than one.
    EXPECT_EQ(yaml::emit(Value{{"a", "x\ny"}}), "a: |-\n  x\n  y\n");
    EXPECT_EQ(yaml::emit(Value{{"a", "x\n\n"}}), "a: |+\n  x\n\n");
    // The text starts with spaces, so a reader could not tell them from the indentation. The 2
    // says that two spaces belong to the block, and the other two are text.
    EXPECT_EQ(yaml::emit(Value{{"a", "  x\ny\n"}}), "a: |2\n    x\n  y\n");
    // A text that starts with a line feed gets double quotes instead of a block.
    EXPECT_EQ(yaml::emit(Value{{"a", "\nx"}}), "a: \"\\nx\"\n");
    EXPECT_EQ(yaml::emit(Value::array({"x\n"})), "- |\n  x\n");
}

namespace {

// Whole doubles within 2^53 read back as integers; everything else as is.
Value expectedAfterRoundTrip(const Value& v) {
    if (v.is_number_float()) {
        double d = v.get<double>();
        // This must follow the writer's own limit of 2^53: 3.0 is expected as the integer 3 and
        // -0.0 as 0, while 9007199254740994.0 stays a double. Infinity is ruled out first, and
        // within the limit the cast to int64 is exact.
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) <= 9007199254740992.0) {
            return static_cast<std::int64_t>(d);
        }
        return v;
    }
    if (v.is_structured()) {
        Value out = v;
        for (auto it = out.begin(); it != out.end(); ++it) *it = expectedAfterRoundTrip(*it);
        return out;
    }
    return v;
}

// Stricter than ==: a double does not match an integer of the same value, and 0.0 does not match
// -0.0, while NaN matches NaN. It lets the round trip notice a changed type that a plain
// comparison could miss.
bool identical(const Value& a, const Value& b) {
    // This comes before the comparison of types because an index stored from a size_t is unsigned
    // and may come back signed, which counts as the same.
    if (a.is_number_integer() && b.is_number_integer()) return a == b;  // signed or unsigned storage
    if (a.type() != b.type()) return false;
    if (a.is_number_float()) {
        double x = a.get<double>(), y = b.get<double>();
        return (std::isnan(x) && std::isnan(y)) || (x == y && std::signbit(x) == std::signbit(y));
    }
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        for (auto it = a.begin(); it != a.end(); ++it) {
            auto o = b.find(it.key());
            // With equal sizes it is enough that each key of a is found in b; the order of members
            // plays no part.
            if (o == b.end() || !identical(*it, *o)) return false;
        }
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i) {
            if (!identical(a[i], b[i])) return false;
        }
        return true;
    }
    return a == b;
}

// Texts that would change or break the document if written bare: ones that look like another type,
// start with a YAML indicator, have blanks at an edge, or contain line feeds or control
// characters. The 1205-character one is longer than the 1024 characters YAML allows for a key on
// one line, and it is used as a key too. A new quoting rule in the writer should get its text
// here.
const std::vector<std::string> kTrickyTexts = {
    "123", "true", "True", "null", "~", "", " x", "x ", "a: b", "a #b", "a#b", "#x", "- x", "-x", "-", "?", ":",
    "a:", "2026-05-01", "2026-05-01T10:00:00-03:00", "2026-05-01 10:00:00", "0x1F", "0o7", ".inf", "-.INF",
    ".nan", "1e3", "+1", ".5", "yes", "off", "<<", "---", "...", "...x", "--- x", "@at", "`tick", "%pct",
    "!bang", "&amp", "*star", "|pipe", ">gt", "'q'", "\"dq\"", "{a}", "[a]", "a, b", "ção e ü 中文 🙂",
    "multi\nline", "multi\nline\n", "multi\nline\n\n\n", "trailing blanks  \nnext  ", "  lead\nx",
    "\nleading line feed", "\n\nleading blank lines", "x\n  \ny", "x\n \n", "ends with blank line\n \n",
    "tab\there", "\tlead tab", "x\n\ty", "cr\r\nlf", "ctrl\x01\x02\x7f", "nel\xC2\x85x", "ls\xE2\x80\xA8x",
    "bom\xEF\xBB\xBFx", "back\\slash", "quote\"inside", "a\n---\nb", "a\n...\nb", "\xC2\xA0nbsp",
    "long " + std::string(1200, 'k'), "\\", "0", "-0", "00", "1_000", "12:30:00", "=", "a\n\n\nb",
};

}  // namespace

TEST(YamlWrite, RoundTripOfTrickyValues) {
    Value tree = Value::object();
    Value list = Value::array();
    for (size_t i = 0; i < kTrickyTexts.size(); ++i) {
        const std::string& s = kTrickyTexts[i];
        tree["v" + std::to_string(i)] = s;
        if (s.find('\n') == std::string::npos) tree[s] = i;  // the same texts as keys
        // The same text again at other depths, as a member inside a list and as an item of nested
        // lists, where the indentation of a block text is different.
        list.push_back(Value{{"text", s}, {"nested", Value::array({s, Value::array({s})})}});
    }
    tree["list"] = list;
    // 2^53 and the next double above it lie on the two sides of the limit for writing whole
    // doubles as integers. 5e-324 is the smallest positive double, which must not turn into 0.
    tree["numbers"] = Value::array({3.0, 9007199254740992.0, 9007199254740994.0, 2.5, 1e21, -0.0, 1e-7, 0.1,
                                    -1.5e300, 123456.789, std::numeric_limits<double>::infinity(),
                                    -std::numeric_limits<double>::infinity(), 5e-324, 1.0e16, 12, -3,
                                    std::numeric_limits<std::int64_t>::min(),
                                    std::numeric_limits<std::uint64_t>::max()});
    tree["empties"] = {{"m", Value::object()}, {"l", Value::array()}, {"ll", Value::array({Value::array()})},
                       {"lm", Value::array({Value::object()})}};
    tree["mixed"] = Value::array({nullptr, true, false, Value::array({{{"a", {{"b", Value::array({1})}}}}})});

    std::string text = yaml::emit(tree);
    // Read both ways, since texts that look like timestamps are at risk only when the conversion
    // is on.
    for (bool timestamps : {false, true}) {
        auto back = yaml::readOne(text, {.timestamps = timestamps});
        ASSERT_TRUE(back.has_value()) << back.error().text() << "\n" << text;
        Value want = expectedAfterRoundTrip(tree);
        // Members are compared one by one so that a failure names its key and not the whole tree.
        // The loop sees only the keys wanted, so the comparison of sizes after it is what catches
        // extra ones.
        for (auto it = want.begin(); it != want.end(); ++it) {
            auto got = back->find(it.key());
            ASSERT_NE(got, back->end()) << "missing key " << it.key() << "\n" << text;
            EXPECT_TRUE(identical(*got, *it))
                << "key " << kivo::json::write(Value(it.key())) << "\n got: " << kivo::json::write(*got)
                << "\nwant: " << kivo::json::write(*it);
        }
        EXPECT_EQ(back->size(), want.size());
    }
    // Each text alone as a top-level document, too.
    for (const auto& s : kTrickyTexts) {
        // Without a key in front other texts become critical: --- and ... would be document
        // markers, and an empty text written bare would leave no document at all.
        auto back = yaml::readOne(yaml::emit(Value(s)), {.timestamps = true});
        ASSERT_TRUE(back.has_value()) << back.error().text() << "\n" << yaml::emit(Value(s));
        EXPECT_EQ(*back, Value(s)) << yaml::emit(Value(s));
    }
}

TEST(YamlWrite, InvalidUtf8IsReplacedNotWrittenRaw) {
    std::string text = yaml::emit(Value{{"a", std::string("x\xFFy")}});
    EXPECT_EQ(text, "a: \"x\\uFFFDy\"\n");
    // EF BF BD is U+FFFD in UTF-8. The original byte cannot be recovered from the file.
    EXPECT_EQ(readOne(text)["a"], "x\xEF\xBF\xBDy");
}

// ---- dualdoc ----------------------------------------------------------------

TEST(Dualdoc, DocumentCounting) {
    // A null err means that the wording is the parser's own and just the prefix is checked. Where
    // a list is followed by two mappings the list is reported and not the count of three, so the
    // kinds of the documents are checked before their number.
    struct Case { const char* in; const char* err; } cases[] = {
        {"", "dualdoc: empty file"},
        {"# just a comment\n", "dualdoc: empty file"},
        {"---\n...\n", "dualdoc: empty file"},
        {"kind: flow\nid: 1\n", "dualdoc: missing body document (expected `---` separator after header)"},
        {"a: 1\n---\nb: 2\n---\nc: 3\n", "dualdoc: too many documents (3); expected exactly 2"},
        {"a: 1\n---\n- x\n", "dualdoc: parse error: document 2 is a list, not a mapping"},
        {"- x\n---\na: 1\n---\nb: 2\n", "dualdoc: parse error: document 1 is a list, not a mapping"},
        {"just text\n---\na: 1\n", "dualdoc: parse error: document 1 is a text, not a mapping"},
        {"a: [1\n---\nb: 1\n", nullptr},
    };
    for (const auto& c : cases) {
        auto d = dualdoc::ParseBytes(c.in);
        ASSERT_FALSE(d.has_value()) << c.in;
        if (c.err != nullptr) {
            EXPECT_EQ(d.error().text(), c.err) << c.in;
        } else {
            EXPECT_TRUE(d.error().text().starts_with("dualdoc: parse error: yaml: line ")) << d.error().text();
        }
    }
}

TEST(Dualdoc, EmptyAndNullDocumentsAreSkipped) {
    // Null documents are dropped before header and body are told apart, so stray separators and a
    // ~ between the two do no harm. The last input has a byte-order mark and CRLF line ends.
    for (const char* in : {"---\n---\nkind: flow\n---\nnome: x\n", "---\nkind: flow\n---\n~\n---\nnome: x\n",
                           "kind: flow # comment\n# between\n---\n# before\nnome: x\n",
                           "\xEF\xBB\xBFkind: flow\r\n---\r\nnome: x\r\n"}) {
        auto d = dualdoc::ParseBytes(in);
        ASSERT_TRUE(d.has_value()) << d.error().text() << "\n" << in;
        EXPECT_EQ(d->Header, (Value{{"kind", "flow"}}));
        EXPECT_EQ(d->Body, (Value{{"nome", "x"}}));
    }
    // An explicit empty mapping is a document: an empty body is valid.
    auto d = dualdoc::ParseBytes("kind: flow\n---\n{}\n");
    ASSERT_TRUE(d.has_value()) << d.error().text();
    EXPECT_EQ(d->Body, Value::object());
}

TEST(Dualdoc, TimesAndKeysOnReading) {
    // Timestamps are converted in the header, in the body and inside lists, without an option to
    // ask for it. Midnight at +05:00 becomes the day before, midnight UTC leaves its date alone,
    // and the quoted time keeps its zone.
    auto d = dualdoc::ParseBytes(
        "kind: flow\ncreated: 2026-05-01T10:00:00-03:00\n---\nday: 2026-05-01\nshifted: 2026-05-01 00:00:00 +05:00\n"
        "quoted: \"2026-05-01T10:00:00-03:00\"\n1: one\nlist: [2026-05-01T00:00:00Z]\n");
    ASSERT_TRUE(d.has_value()) << d.error().text();
    EXPECT_EQ(d->Header["created"], "2026-05-01T13:00:00Z");
    EXPECT_EQ(d->Body["day"], "2026-05-01");
    EXPECT_EQ(d->Body["shifted"], "2026-04-30");
    EXPECT_EQ(d->Body["quoted"], "2026-05-01T10:00:00-03:00");
    EXPECT_EQ(d->Body["1"], "one");
    EXPECT_EQ(d->Body["list"], Value::array({"2026-05-01"}));
}

TEST(Dualdoc, EncodeOfJsonOriginNumbers) {
    // Each number has a fraction in the JSON, so all four arrive as doubles and it is the writer
    // that decides which become integers.
    auto body = kivo::json::parse(R"({"a": 3.0, "b": 9007199254740992.0, "c": 9007199254740994.0, "d": 2.5})");
    ASSERT_TRUE(body.has_value());
    dualdoc::Document doc{Value{{"kind", "table"}, {"id", 12.0}}, *body};
    auto bytes = dualdoc::EncodeBytes(doc);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(*bytes, "id: 12\nkind: table\n---\na: 3\nb: 9007199254740992\nc: 9.007199254740994e+15\nd: 2.5\n");
    auto back = dualdoc::ParseBytes(*bytes);
    ASSERT_TRUE(back.has_value()) << back.error().text();
    // The trip is not neutral for types: a went in as the double 3.0 and comes back as an integer.
    // Past 2^53, c keeps both its type and its value.
    EXPECT_TRUE(back->Body["a"].is_number_integer());
    EXPECT_TRUE(back->Body["b"].is_number_integer());
    EXPECT_TRUE(back->Body["c"].is_number_float());
    EXPECT_EQ(back->Body["c"].get<double>(), 9007199254740994.0);
    EXPECT_EQ(back->Body["d"], 2.5);
    // The document given is not changed.
    EXPECT_TRUE(doc.Header["id"].is_number_float());
}

TEST(Dualdoc, RoundTripKeepsLeadingLineFeedAndEmptyBody) {
    // The empty body must be written as {}: written as nothing it would be a null document, which
    // the reader skips, and the file would then be refused for its missing body.
    dualdoc::Document doc{Value{{"kind", "flow"}, {"id", 3}, {"nome", "\nstarts with a line feed"}},
                          Value::object()};
    std::ostringstream out;
    ASSERT_TRUE(dualdoc::Encode(out, doc).has_value());
    std::istringstream in(out.str());
    auto back = dualdoc::Parse(in);
    ASSERT_TRUE(back.has_value()) << back.error().text() << "\n" << out.str();
    EXPECT_EQ(back->Header, doc.Header);
    EXPECT_EQ(back->Body, Value::object());
}

TEST(Dualdoc, WriterAndReaderAcceptTheSameNesting) {
    // Builds from the inside out: nested(1) is {} and nested(3) is {"k": {"k": {}}}, so the
    // argument is the number of mappings.
    auto nested = [](size_t levels) {
        Value v = Value::object();  // level 1
        for (size_t i = 1; i < levels; ++i) v = Value{{"k", std::move(v)}};
        return v;
    };
    // The deepest document the reader takes is written and read back.
    dualdoc::Document deepest{Value{{"kind", "flow"}}, nested(kivo::json::kMaxDocumentDepth)};
    // Header and body are measured separately, so a body at the full 512 levels passes beside its
    // header.
    EXPECT_TRUE(dualdoc::checkNesting(deepest));
    auto bytes = dualdoc::EncodeBytes(deepest);
    ASSERT_TRUE(bytes) << bytes.error().text();
    auto back = dualdoc::ParseBytes(*bytes);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(back->Body, deepest.Body);
    // One level more is refused by the writer as by the reader.
    dualdoc::Document over{Value{{"kind", "flow"}}, nested(kivo::json::kMaxDocumentDepth + 1)};
    auto refused = dualdoc::EncodeBytes(over);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "dualdoc: encode body: nested deeper than 512 levels");
    auto check = dualdoc::checkNesting(over);
    ASSERT_FALSE(check);
    EXPECT_EQ(check.error().text(), "body nested deeper than 512 levels");
    // The header has the same limit. 512 levels inside a list inside a mapping make 514.
    auto header = dualdoc::checkNesting({Value{{"l", Value::array({nested(512)})}}, Value::object()});
    ASSERT_FALSE(header);
    EXPECT_EQ(header.error().text(), "header nested deeper than 512 levels");
    std::string text = "kind: flow\n---\n";
    // The same text as in the reader's nesting test, here as a body: 513 mappings, refused on
    // reading as they are on writing.
    for (size_t i = 0; i < 513; ++i) text += std::string(i, ' ') + "k:\n";
    auto read = dualdoc::ParseBytes(text);
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().text().find("nesting deeper than 512 levels"), std::string::npos);
}

TEST(Dualdoc, EncodeRefusesNonMappings) {
    auto r = dualdoc::EncodeBytes(dualdoc::Document{Value::array({1}), Value::object()});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "dualdoc: encode header: a list instead of a mapping");
    auto r2 = dualdoc::EncodeBytes(dualdoc::Document{Value::object(), Value("x")});
    ASSERT_FALSE(r2.has_value());
    EXPECT_EQ(r2.error().text(), "dualdoc: encode body: a text instead of a mapping");
    // Null, unlike a list or a text, stands for an empty mapping here. It is written as {} so that
    // the file still has its two documents when it is read back.
    auto r3 = dualdoc::EncodeBytes(dualdoc::Document{Value(), Value()});
    ASSERT_TRUE(r3.has_value());
    EXPECT_EQ(*r3, "{}\n---\n{}\n");
}
