/*
 * Checks the helpers that turn JSON values, counts, reference lists and strings into short display
 * text. Table-driven tests print the input beside a failure, so the broken row can be found.
 * Number style depends on the helper: three million is exponent text in a value but plain digits
 * in a row count.
 */
#include <gtest/gtest.h>

#include "sync/flowtext.hpp"

using namespace kivo::sync;
using kivo::json::Value;

// Fixed notation holds from 0.0001 up to 999999, and 1e6 and 0.00001 switch to an exponent.
// 1234567 keeps its seven digits, so precision is not cut to six.
TEST(FlowText, GeneralNumber) {
    // Expected values are those of the general (%g, shortest) form.
    struct Case { double in; const char* out; } cases[] = {
        {8124, "8124"},           {2500000, "2.5e+06"},  {123456, "123456"},      {1e6, "1e+06"},
        {1234567, "1.234567e+06"}, {0.0001, "0.0001"},   {0.00001, "1e-05"},      {3.14, "3.14"},
        {-2.5e-7, "-2.5e-07"},     {1e21, "1e+21"},      {120.0, "120"},          {0, "0"},
        {-42, "-42"},              {999999, "999999"},   {1.5e100, "1.5e+100"},
    };
    for (const auto& c : cases) EXPECT_EQ(generalNumber(c.in), c.out) << c.in;
}

TEST(FlowText, ValueTextAndCells) {
    // The cell form turns each tab, newline and carriage return into one space, because a raw one
    // would break the row. Null is "<nil>" as text but an empty cell. 9007199254740993 is 2^53 +
    // 1, which a double cannot hold, so it must print from the integer.
    struct Case { Value in; const char* text; const char* cell; } cases[] = {
        {Value("a\tb\nc\rd"), "a\tb\nc\rd", "a b c d"},
        {Value(true), "true", "true"},
        {Value(false), "false", "false"},
        {Value(8124), "8124", "8124"},
        {Value(2500000), "2.5e+06", "2.5e+06"},
        {Value(1.5), "1.5", "1.5"},
        {Value(1001203), "1.001203e+06", "1.001203e+06"},
        {Value(9007199254740993), "9007199254740993", "9007199254740993"},
        {Value(nullptr), "<nil>", ""},
        {Value::array({1, "x"}), "[1,\"x\"]", "[1,\"x\"]"},
        {Value{{"k", "v"}}, "{\"k\":\"v\"}", "{\"k\":\"v\"}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(valueText(c.in), c.text) << c.in.dump();
        EXPECT_EQ(tsvCell(&c.in), c.cell) << c.in.dump();
    }
    EXPECT_EQ(tsvCell(nullptr), "");
}

TEST(FlowText, RowsCount) {
    // Fractions are cut toward zero: 7.9 gives 7 and -3.5 gives -3.
    struct Case { Value in; const char* out; } cases[] = {
        {Value(nullptr), "?"},  {Value(120), "120"},     {Value(120.0), "120"}, {Value(7.9), "7"},
        {Value(true), "true"},  {Value("12"), "12"},     {Value(-3.5), "-3"},   {Value(3000000), "3000000"},
    };
    for (const auto& c : cases) EXPECT_EQ(fmtRowsCount(c.in), c.out) << c.in.dump();
}

TEST(FlowText, VariablesAndAffected) {
    // The string entry is skipped without leaving an empty ", " slot.
    Value vars = Value::array({Value{{"key", "LAST_ID"}, {"value", 42}}, Value{{"key", "MODE"}, {"value", "full"}},
                               Value("not a map"), Value{{"key", "FLAG"}, {"value", true}}});
    EXPECT_EQ(formatVariableEntries(vars), "LAST_ID=42, MODE=full, FLAG=true");
    EXPECT_EQ(formatVariableEntries(Value::array()), "");
    EXPECT_EQ(formatAffected({{"table", 7001}, {"flow", 9}}), "table:7001, flow:9");
    EXPECT_EQ(formatAffected({}), "");
}

TEST(FlowText, TruncateOneLine) {
    std::string hundred(100, 'a');
    // The limit counts characters, not bytes: 79 letters plus the ellipsis make 80, though the
    // ellipsis takes three bytes in UTF-8.
    EXPECT_EQ(truncateOneLine(hundred, 80), std::string(79, 'a') + "…");
    EXPECT_EQ(truncateOneLine(std::string(80, 'b'), 80), std::string(80, 'b'));
    EXPECT_EQ(truncateOneLine("line one\nline two\r\n", 80), "line one line two  ");
    EXPECT_EQ(truncateOneLine("", 80), "");
}

TEST(FlowText, LowerText) {
    EXPECT_EQ(lowerText("AGENTE NÃO RESPONDEU"), "agente não respondeu");
    EXPECT_EQ(lowerText("Fetch Failed"), "fetch failed");
    // The byte 0xff is not valid UTF-8 and must pass through unchanged. "B" is appended separately
    // because it is a hex digit and would otherwise extend the \xff escape.
    EXPECT_EQ(lowerText(std::string("a\xff") + "B"), std::string("a\xff") + "b");
}
