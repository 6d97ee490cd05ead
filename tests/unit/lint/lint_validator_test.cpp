// The validator itself: leaf messages, the error tree, references and
// patterns, on small schemas.
#include <gtest/gtest.h>

#include <limits>

#include "core/json.hpp"
#include "lint/ecma_regex.hpp"
#include "lint/uri.hpp"
#include "lint/validator.hpp"
#include "lint/validator_messages.hpp"
#include "support/lint_test_util.hpp"

namespace {

using kivo::json::Value;
using lint_test::J;
namespace schema = kivo::lint::schema;

// "path: message" of every leaf, in order.
std::vector<std::string> leaves(std::string_view schemaText, std::string_view instance) {
    // Each call builds its own Compiler, so the one fixed address can serve a different schema
    // every time.
    schema::Compiler c;
    EXPECT_TRUE(c.addResource("https://t.invalid/s.json", J(schemaText)));
    auto compiled = c.compile("https://t.invalid/s.json");
    EXPECT_TRUE(compiled) << (compiled ? "" : compiled.error().text());
    std::vector<std::string> out;
    if (!compiled) return out;
    auto err = compiled->validate(J(instance));
    // An empty result means the instance was accepted, so V{} is the expected value for valid
    // data. A schema that does not compile also yields an empty list, and only the failed EXPECT
    // above tells the two apart.
    if (!err) return out;
    std::vector<const schema::ValidationError*> ls;
    err->collectLeaves(ls);
    for (const auto* l : ls) {
        // Path tokens are joined as they are, without JSON Pointer escaping: the key "b~/c"
        // followed by index 1 reads "/b~/c/1".
        std::string p;
        for (const auto& t : l->instancePath) p += "/" + t;
        // The root has no tokens and is written as "/", so its messages start with "/: ". The text
        // is copied here while err, which the bare pointers come from, is still alive.
        out.push_back((p.empty() ? "/" : p) + ": " + l->message);
    }
    return out;
}

using V = std::vector<std::string>;

TEST(LintValidator, LeafMessages) {
    // The wanted types are listed in a fixed order, not in the schema's: string, null, integer
    // comes out as null, integer, string.
    EXPECT_EQ(leaves(R"({"type": ["string", "null", "integer"]})", "1.5"), V{"/: got number, want null or integer or string"});
    // A number with a zero fraction counts as an integer, even when it is written 2.0.
    EXPECT_EQ(leaves(R"({"type": "integer"})", "2.0"), V{});
    // An object constant is not printed; the message names only the keyword. Scalars such as null
    // and true are shown in the message.
    EXPECT_EQ(leaves(R"({"const": {"a": 1}})", "{}"), V{"/: 'const' failed"});
    EXPECT_EQ(leaves(R"({"const": null})", "1"), V{"/: value must be <nil>"});
    EXPECT_EQ(leaves(R"({"enum": [true]})", "1"), V{"/: value must be true"});
    // Inside the list, strings get single quotes with inner ones escaped, an array is replaced by
    // the word "value", and numbers stay bare.
    EXPECT_EQ(leaves(R"({"enum": ["it's", [1], 2.5, 3]})", "1"), V{"/: value must be one of 'it\\'s', value, 2.5, 3"});
    EXPECT_EQ(leaves(R"({"pattern": "^a\"b$"})", R"("x\"y")"), V{"/: 'x\"y' does not match pattern '^a\"b$'"});
    EXPECT_EQ(leaves(R"({"minimum": 1e-7})", "-1234567"), V{"/: minimum: got -1.234567e+06, want 1e-07"});
    EXPECT_EQ(leaves(R"({"maximum": 123456})", "123456.5"), V{"/: maximum: got 123456.5, want 123456"});
    // The instance equals the bound, which an exclusive limit rejects, so both numbers in the
    // message are the same.
    EXPECT_EQ(leaves(R"({"exclusiveMinimum": 0.5})", "0.5"), V{"/: exclusiveMinimum: got 0.5, want 0.5"});
    // Length is counted in code points: the text has 4 of them but takes 6 bytes in UTF-8.
    EXPECT_EQ(leaves(R"({"maxLength": 2})", R"("ção!")"), V{"/: maxLength: got 4, want 2"});
    // The leaf is the rejected name itself, reported at the object's path; the maxLength failure
    // behind it is not listed. "c" fits the limit and gives no message.
    EXPECT_EQ(leaves(R"({"propertyNames": {"maxLength": 1}})", R"({"ab": 1, "c": 2})"), V{"/: invalid propertyName 'ab'"});
    EXPECT_EQ(leaves(R"({"not": {}})", "1"), V{"/: 'not' failed"});
    // All three subschemas accept "a", but the message names only the first two that matched.
    EXPECT_EQ(leaves(R"({"oneOf": [{"type": "string"}, {}, {"minLength": 1}]})", R"("a")"),
              V{"/: 'oneOf' failed, subschemas 0, 1 matched"});
    EXPECT_EQ(leaves("false", "1"), V{"/: false schema"});
    // Missing names share one message and keep the order of the required list; they are not
    // sorted.
    EXPECT_EQ(leaves(R"({"required": ["b", "a"]})", "{}"), V{"/: missing properties 'b', 'a'"});
}

// The value 5 is not in the enum either, yet only the type message appears: once the type is
// wrong, the other keywords of that schema add no leaves.
TEST(LintValidator, TypeMismatchStopsTheSchema) {
    EXPECT_EQ(leaves(R"({"type": "string", "enum": ["a"], "minLength": 3})", "5"), V{"/: got number, want string"});
}

TEST(LintValidator, TreeLeavesOfEveryFailedBranch) {
    // The value 3 fails both anyOf branches, and the second branch fails twice, being below 5 and
    // above 1. That makes three leaves for "/a". The last leaf shows that a path follows the
    // instance and not the $ref that led to the schema.
    auto got = leaves(R"({"properties": {"a": {"anyOf": [{"type": "string"}, {"allOf": [{"minimum": 5}, {"maximum": 1}]}]},
                                         "b~/c": {"$ref": "#/$defs/x"}},
                         "$defs": {"x": {"items": {"type": "boolean"}}}})",
                      R"({"a": 3, "b~/c": [true, 1]})");
    EXPECT_EQ(got, (V{"/a: got number, want string", "/a: minimum: got 3, want 5", "/a: maximum: got 3, want 1",
                      "/b~/c/1: got number, want boolean"}));
}

TEST(LintValidator, RelativeReferencesAcrossDocuments) {
    schema::Compiler c;
    ASSERT_TRUE(c.addResource("https://h.invalid/v2/a.json", J(R"({"$id": "https://h.invalid/v2/a.json", "$ref": "b.json#/$defs/n"})")));
    // The inner "#/$defs/m" has to resolve against b.json, where it stands. Resolved against
    // a.json, the document being compiled, it would find no $defs at all.
    ASSERT_TRUE(c.addResource("https://h.invalid/v2/b.json", J(R"({"$defs": {"n": {"$ref": "#/$defs/m"}, "m": {"type": "null"}}})")));
    auto compiled = c.compile("https://h.invalid/v2/a.json");
    ASSERT_TRUE(compiled) << compiled.error().text();
    // validate returns the error, if there is one, so a false result means that the instance is
    // valid.
    EXPECT_FALSE(compiled->validate(Value(nullptr)));
    EXPECT_TRUE(compiled->validate(Value(1)));
}

TEST(LintValidator, UnknownDocumentGoesToTheLoaderOrFails) {
    schema::Compiler c;
    ASSERT_TRUE(c.addResource("https://h.invalid/a.json", J(R"({"$ref": "missing.json"})")));
    auto r = c.compile("https://h.invalid/a.json");
    ASSERT_FALSE(r);
    // The error must give the resolved address, not the relative "missing.json" that the schema
    // contains.
    EXPECT_NE(r.error().text().find("https://h.invalid/missing.json"), std::string::npos) << r.error().text();

    schema::Compiler d;
    std::vector<std::string> asked;
    // The loader records each address it is asked for and supplies a string schema. It has to be
    // set before compile, which is where the missing document is needed.
    d.setLoader([&](const std::string& uri) -> kivo::Result<Value> {
        asked.push_back(uri);
        return Value{{"type", "string"}};
    });
    ASSERT_TRUE(d.addResource("https://h.invalid/a.json", J(R"({"$ref": "missing.json"})")));
    auto ok = d.compile("https://h.invalid/a.json");
    ASSERT_TRUE(ok);
    // One request with the absolute address: the reference is resolved before the loader sees it,
    // and a.json, which was added by hand, is not asked for.
    EXPECT_EQ(asked, V{"https://h.invalid/missing.json"});
}

// A keyword without support makes compile fail instead of being ignored, since ignoring it would
// accept data that the schema forbids. addResource still succeeds; the refusal comes from compile.
TEST(LintValidator, UnsupportedKeywordsAreRefused) {
    for (const char* s : {R"({"format": "date"})", R"({"unevaluatedProperties": false})", R"({"contains": {}})"}) {
        schema::Compiler c;
        ASSERT_TRUE(c.addResource("https://t.invalid/s.json", J(s)));
        EXPECT_FALSE(c.compile("https://t.invalid/s.json")) << s;
    }
}

// The schema refers to itself, so compiling must not expand the reference without end. Validation
// ends because each pass through the reference goes one array level deeper, down to null or an
// empty array.
TEST(LintValidator, RecursiveSchemaTerminates) {
    EXPECT_EQ(leaves(R"({"$defs": {"v": {"anyOf": [{"type": "null"}, {"type": "array", "items": {"$ref": "#/$defs/v"}}]}},
                         "$ref": "#/$defs/v"})",
                     "[[null], [[]]]"),
              V{});
}

TEST(LintPattern, EcmaSyntaxOnCodePoints) {
    struct Case {
        const char* pattern;
        const char* text;
        bool matches;
    };
    // The search is unanchored unless the pattern says otherwise. The first text has 3 code points
    // in 5 bytes, so "." must step by code point. In "$12" the lookbehind bars the 1, and the 2
    // has no word boundary before it. The literal before "cole" is split because the hex escape
    // would otherwise take the "c" as a further digit.
    for (const Case& c : std::initializer_list<Case>{
             {"^.{3}$", "ção", true},
             {"^.{3}$", "ab", false},
             {"\\d", "x1", true},
             {"\\d", "\xD9\xA3", false},  // ARABIC-INDIC DIGIT THREE is not \d
             {"^\\w+$", "caf\xC3\xA9", false},  // \w is ASCII only
             {"abc$", "abc\n", false},            // "$" only at the very end
             {"^a.c$", "a\nc", false},
             {"\\u0041\\u{1F600}", "A\xF0\x9F\x98\x80", true},
             {"^\\p{Lu}\\p{Ll}+$", "\xC3\x89" "cole", true},
             {"^(?<y>\\d{4})-\\k<y>$", "2024-2024", true},
             {"^(?<y>\\d{4})-\\k<y>$", "2024-2025", false},
             {"(?<=\\$)\\d+", "cost $12", true},
             {"(?<!\\$)\\b\\d+", "$12", false},
             {"^(a)|\\1b$", "b", true},  // an unset back-reference matches the empty text
             {"[]", "anything", false},    // the empty class matches nothing
             {"[(?<]\\(?<", "((<", true},
             {"x", "\xFFx", true},  // invalid UTF-8 in the text is not an error
         }) {
        auto p = schema::Pattern::compile(c.pattern);
        ASSERT_TRUE(p) << c.pattern << ": " << p.error().text();
        EXPECT_EQ(p->search(c.text), c.matches) << c.pattern << " on " << c.text;
    }
    // A group left open, a repeat whose minimum exceeds its maximum and an unknown property name
    // must each come back as an error result.
    for (const char* bad : {"(unclosed", "a{2,1}", "\\p{NoSuchProperty}"})
        EXPECT_FALSE(schema::Pattern::compile(bad)) << bad;
}

TEST(LintPattern, LongInputAndDeepPatternsStayOffTheStack) {
    // Long texts through a repeated group: a recursive matcher would exhaust
    // the stack here.
    auto p = schema::Pattern::compile("^X?\\d+(:[A-Za-z0-9_]+)+$");
    ASSERT_TRUE(p);
    std::string text = "1";
    // The text grows to 400,001 characters, and the group has to repeat 200,000 times to cover it.
    for (int i = 0; i < 200000; ++i) text += ":a";
    EXPECT_TRUE(p->search(text));
    // No part of the pattern can match "!", so this search reaches the end of the long text and
    // then has to fail.
    EXPECT_FALSE(p->search(text + "!"));
    auto alt = schema::Pattern::compile("^(a|b)*$");
    ASSERT_TRUE(alt);
    EXPECT_TRUE(alt->search(std::string(1'000'000, 'a')));
    // Deep nesting in the pattern is refused, not compiled recursively.
    std::string deep = std::string(100000, '(') + "a" + std::string(100000, ')');
    EXPECT_FALSE(schema::Pattern::compile(deep));
    // Catastrophic backtracking ends at the engine's limit: not accepted.
    auto evil = schema::Pattern::compile("^(a+)+$");
    ASSERT_TRUE(evil);
    // The 64 letters can be split between the inner and outer repeat in 2^63 ways, far too many to
    // try. Search returns a plain bool, so reaching the limit looks like "no match", which is also
    // the right answer for this text.
    EXPECT_FALSE(evil->search(std::string(64, 'a') + "!"));
}

TEST(LintUri, Resolution) {
    using schema::resolveUri;
    // The last path segment of the base is replaced, and the fragment of the reference is kept as
    // written.
    EXPECT_EQ(resolveUri("https://h/schemas/v2/flow.schema.json", "shared.schema.json#/$defs/id"),
              "https://h/schemas/v2/shared.schema.json#/$defs/id");
    EXPECT_EQ(resolveUri("https://h/a/b.json", "#x"), "https://h/a/b.json#x");
    // "c.json" is dropped first, then ".." removes "b", which leaves "/a/" for the new name.
    EXPECT_EQ(resolveUri("https://h/a/b/c.json", "../d.json"), "https://h/a/d.json");
    // A leading slash replaces the whole path; only the scheme and host of the base remain.
    EXPECT_EQ(resolveUri("https://h/a/b.json", "/x.json"), "https://h/x.json");
    // A urn base has no folders to resolve in, but a reference that is only a fragment is still
    // appended to it.
    EXPECT_EQ(resolveUri("urn:uuid:1234", "#/$defs/a"), "urn:uuid:1234#/$defs/a");
    EXPECT_EQ(resolveUri("https://h/a.json", "urn:x:y"), "urn:x:y");
    // "%25" and "%22" decode to a percent sign and a quote, while "%zz" is not hexadecimal and
    // stays as it is.
    EXPECT_EQ(schema::percentDecode("a%25b%22%zz"), "a%b\"%zz");
}

TEST(LintMessages, ShortestNumber) {
    using schema::msg::shortestNumber;
    EXPECT_EQ(shortestNumber(1e14), "1e+14");
    EXPECT_EQ(shortestNumber(0), "0");
    EXPECT_EQ(shortestNumber(1095), "1095");
    EXPECT_EQ(shortestNumber(100000), "100000");
    // Between 100000 and 1000000 the form switches to an exponent, which has a sign and at least
    // two digits. For small values the switch comes between 0.0001 and 0.00001.
    EXPECT_EQ(shortestNumber(1000000), "1e+06");
    EXPECT_EQ(shortestNumber(0.0001), "0.0001");
    EXPECT_EQ(shortestNumber(0.00001), "1e-05");
    EXPECT_EQ(shortestNumber(-2.5), "-2.5");
    EXPECT_EQ(shortestNumber(65535), "65535");
    EXPECT_EQ(shortestNumber(std::numeric_limits<double>::quiet_NaN()), "NaN");
    EXPECT_EQ(shortestNumber(std::numeric_limits<double>::infinity()), "+Inf");
    EXPECT_EQ(shortestNumber(-std::numeric_limits<double>::infinity()), "-Inf");
}

// NaN and the infinities are numbers for the schema; a bound or a message
// about them never stops the run.
TEST(LintValidator, NaNAndInfinitiesAreNumbers) {
    // JSON text cannot express these values, so the test passes doubles straight to validate and
    // cannot go through leaves().
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Comparisons such as "value < bound" are false for NaN, so a bound check written that way
    // would let it pass; the rows require NaN to fail all four bounds. Infinity is compared
    // normally: it satisfies a minimum of 0 and breaks a maximum of 100.
    struct Case {
        const char* schema;
        double value;
        V want;
    } cases[] = {
        {R"({"type": "number"})", nan, V{}},
        {R"({"type": "number"})", -inf, V{}},
        {R"({"type": "integer"})", inf, V{"/: got number, want integer"}},
        {R"({"type": "integer"})", nan, V{"/: got number, want integer"}},
        {R"({"minimum": 0})", nan, V{"/: minimum: got NaN, want 0"}},
        {R"({"maximum": 100})", nan, V{"/: maximum: got NaN, want 100"}},
        {R"({"exclusiveMinimum": 0})", nan, V{"/: exclusiveMinimum: got NaN, want 0"}},
        {R"({"exclusiveMaximum": 1e300})", nan, V{"/: exclusiveMaximum: got NaN, want 1e+300"}},
        {R"({"maximum": 100})", inf, V{"/: maximum: got +Inf, want 100"}},
        {R"({"minimum": 0})", -inf, V{"/: minimum: got -Inf, want 0"}},
        {R"({"minimum": 0})", inf, V{}},
        {R"({"exclusiveMinimum": 0, "exclusiveMaximum": 1e308})", inf, V{"/: exclusiveMaximum: got +Inf, want 1e+308"}},
        {R"({"multipleOf": 5})", nan, V{"/: NaN not multipleOf 5"}},
        {R"({"multipleOf": 0.5})", -inf, V{"/: -Inf not multipleOf 0.5"}},
        {R"({"enum": [1, 2]})", nan, V{"/: value must be one of 1, 2"}},
        {R"({"const": 3})", inf, V{"/: value must be 3"}},
    };
    for (const auto& c : cases) {
        schema::Compiler comp;
        ASSERT_TRUE(comp.addResource("https://t.invalid/n.json", J(c.schema)));
        auto compiled = comp.compile("https://t.invalid/n.json");
        ASSERT_TRUE(compiled) << c.schema;
        auto err = compiled->validate(Value(c.value));
        V got;
        if (err) {
            std::vector<const schema::ValidationError*> ls;
            err->collectLeaves(ls);
            // Every instance here is a bare number at the root, so the path is written as a
            // constant.
            for (const auto* l : ls) got.push_back("/: " + l->message);
        }
        EXPECT_EQ(got, c.want) << c.schema << " " << c.value;
    }
    // The value itself is shown the same way where a message quotes it.
    EXPECT_EQ(schema::msg::display(Value(nan)), "NaN");
    EXPECT_EQ(schema::msg::display(Value(-inf)), "-Inf");
}

}  // namespace
