#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "canonical/canonical.hpp"

namespace canonical = kivo::canonical;
using kivo::json::Value;

namespace {

Value parsed(std::string_view text) {
    auto v = kivo::json::parse(text);
    EXPECT_TRUE(v) << text;
    return v.value_or(Value());
}

std::string bytesOf(const Value& v) {
    auto c = canonical::Canonicalize(v);
    EXPECT_TRUE(c) << (c ? "" : c.error().text());
    return c.value_or("");
}

std::string hashOf(const Value& v) {
    auto h = canonical::Hash(v);
    EXPECT_TRUE(h) << (h ? "" : h.error().text());
    return h.value_or("");
}

TEST(Canonicalize, BytesTable) {
    struct Case {
        Value in;
        std::string out;
    } cases[] = {
        {parsed(R"({"header":{"id":1},"body":{"a":null,"b":[1,null,2]}})"),
         R"({"body":{"b":[1,null,2]},"header":{"id":1}})"},
        {parsed(R"({"z":{"y":null},"a":[{"k":null}]})"), R"({"a":[{}],"z":{}})"},
        {parsed(R"({"b":1,"B":2,"a":3,"é":4,"z":5})"), "{\"B\":2,\"a\":3,\"b\":1,\"z\":5,\"\xC3\xA9\":4}"},
        {Value("<a href=\"x\">&</a>"), R"("<a href=\"x\">&</a>")"},
        {Value("tab\tline\ncr\r\x01"), R"("tab\tline\ncr\r\u0001")"},
        {Value("x\xE2\x80\xA8y\xE2\x80\xA9z"), R"("x\u2028y\u2029z")"},
        {Value("bad\xFFutf8"), R"("bad\ufffdutf8")"},
        {Value(3.0), "3"},
        {Value(-0.0), "0"},
        {Value(2.5), "2.5"},
        {Value(1e21), "1e+21"},
        {Value(1e20), "100000000000000000000"},
        {Value(1e-7), "1e-7"},
        {Value(0.000001), "0.000001"},
        {Value(true), "true"},
        {Value(nullptr), "null"},
        {Value::object(), "{}"},
        {Value::array(), "[]"},
        {parsed("[null,null]"), "[null,null]"},
    };
    for (const auto& c : cases) EXPECT_EQ(bytesOf(c.in), c.out) << c.out;
}

TEST(Hash, KnownVectorAndForm) {
    EXPECT_EQ(hashOf(Value::object()), "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a");
    // SHA-256 of the four bytes "null".
    EXPECT_EQ(hashOf(Value(nullptr)), "74234e98afe7498fb5daf1f36ac2d78acc339464f950703b8c019892f982b90b");
}

TEST(Hash, NullMemberEqualsMissingButListNullsCount) {
    EXPECT_EQ(hashOf(parsed(R"({"header":{"id":1},"body":{"a":null}})")),
              hashOf(parsed(R"({"header":{"id":1},"body":{}})")));
    EXPECT_NE(hashOf(parsed("[1,null,2]")), hashOf(parsed("[1,2]")));
}

TEST(Hash, IntegersAndWholeDoublesAgree) {
    // The same content decoded from YAML (integers) and from JSON (doubles).
    Value fromYaml = {{"header", {{"id", 48241}}}, {"body", {{"n", 3}, {"big", std::int64_t{1} << 53}}}};
    Value fromJson = {{"header", {{"id", 48241.0}}}, {"body", {{"n", 3.0}, {"big", 9007199254740992.0}}}};
    EXPECT_EQ(hashOf(fromYaml), hashOf(fromJson));
    // Whole doubles that fit 64 bits print exactly like the integer.
    for (std::int64_t n : {std::int64_t{1} << 60, std::int64_t{123456789012345680}, -(std::int64_t{1} << 62)}) {
        EXPECT_EQ(bytesOf(Value(static_cast<double>(n))), bytesOf(Value(n))) << n;
    }
    EXPECT_NE(hashOf(Value(3)), hashOf(Value(3.5)));
}

TEST(Hash, SourceLayoutDoesNotMatter) {
    Value a = parsed(R"({"header": {"kind": "flow", "id": 1}, "body": {"nodes": [{"b": 1, "a": 2}]}})");
    Value b = parsed("{\n  \"body\":{\"nodes\":[{\"a\":2,\"b\":1.0}]},\n\"header\":{\"id\":1,\"kind\":\"flow\"}}");
    EXPECT_EQ(hashOf(a), hashOf(b));
}

TEST(Canonicalize, NonFiniteNumbersFail) {
    for (double d : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        Value v = {{"body", {{"list", Value::array({1, d})}}}};
        auto c = canonical::Canonicalize(v);
        EXPECT_FALSE(c) << d;
        EXPECT_FALSE(canonical::Hash(v)) << d;
    }
}

}  // namespace
