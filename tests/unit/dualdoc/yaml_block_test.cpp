// The reader's shortcut for plain block YAML against the library's reading:
// whatever the shortcut reads must read the same through the library, and
// the forms it leaves alone (or that are not YAML) must reach the library.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <fstream>
#include <sstream>
#include <string>

#include "canonical/canonical.hpp"
#include "canonical/stream.hpp"
#include "core/events_support.hpp"
#include "core/json.hpp"
#include "dualdoc/dualdoc.hpp"
#include "dualdoc/yaml_block.hpp"
#include "dualdoc/yaml_read.hpp"
#include "dualdoc/yaml_write.hpp"

namespace fs = std::filesystem;
using kivo::json::Value;
namespace yaml = kivo::yaml;

namespace {

// The shortcut's result equals the library's, type for type: written with
// whole floats kept as floats, an integer 1 and a float 1.0 differ, and NaN
// is written like NaN.
void expectSameAsLibrary(std::string_view text, bool timestamps, bool wantTaken, const std::string& what) {
    auto fast = yaml::readBlockShortcut(text, {.timestamps = timestamps});
    EXPECT_EQ(fast.has_value(), wantTaken) << what;
    if (!fast) return;
    auto full = yaml::readWithLibrary(text, {.timestamps = timestamps});
    ASSERT_TRUE(full.has_value()) << what << ": the library refuses it: " << full.error().text();
    ASSERT_EQ(fast->size(), full->size()) << what;
    for (size_t i = 0; i < fast->size(); ++i) {
        EXPECT_EQ(yaml::emit((*fast)[i], {.wholeFloatsAsIntegers = false}),
                  yaml::emit((*full)[i], {.wholeFloatsAsIntegers = false}))
            << what;
    }
}

// Scalars written plain, single- and double-quoted, as mapping values, as
// sequence items and as keys, with and without timestamp normalisation.
const char* const kScalarTexts[] = {
    // timestamps and near misses
    "2026-05-01", "2026-5-1", "2026-05-1", "2026-13-01", "2026-02-30", "2026-05-01T10:00:00Z",
    "2026-05-01t10:00:00.120+03:00", "2026-05-01 10:00:00", "2026-05-01 00:00:00 +05:00", "2026-05-01T10:00",
    "2026-05-01T25:00:00Z", "2026-05-01T10:00:00+24:00", "20260501", "2026-05-01x", "9999-12-31T23:59:59-01:00",
    "0000-01-01", "1.2.3", "12:30", "12:30:45",
    // numbers and near misses
    "0", "-0", "+7", "0123", "0o17", "0o8", "0x1F", "0xg", "1_000", "1.5", "-.5", "+1.", ".", "1e3", "1e", "6.02E+23",
    ".inf", "-.Inf", ".NaN", ".nan", "9223372036854775808", "-9223372036854775809", "123456789012345678901234",
    "999999999999999999", "-999999999999999999", "+000000000000000001", "1000000000000000000", "+", "+-1",
    // nulls, booleans and text
    "~", "null", "Null", "NULL", "nULL", "true", "False", "yes", "off", "SELECT 1", "a b  c", "x:y", "http://a/b?c=d",
    "SQLProcessor|n1", "a, b", "a]b", "#x", "a#b", "-1", "-x", "?x", ":x", "a'b", "a\"b", "n%1", "a\\b",
};

// Streams in the writer's layout and in others, and whether the shortcut takes them.
struct BlockCase {
    const char* text;
    bool taken;
};
const BlockCase kBlockCases[] = {
    // taken: block mappings and sequences, one scalar per line
    {"a: 1\n", true},
    {"a: 1\n---\nb: 2\n", true},
    {"---\na: 1\n---\nb: 2\n", true},
    {"# head\n\n---\na: 1\n---\nb: 2\n", true},
    {"a: 1\nb:\n  c: x\n  d:\n    - 1\n    - - 2\n      - - 3\n        -   - k: 4\n    - 5\n", true},
    {"a:\n  - k: 1\n    l: 2\n  - k: 3\n  -\n    m: 4\n  -\n  - []\n  - {}\n", true},
    {"a:\n  -   k: 1\n      l: 2\n", true},
    {"a:\n- 1\n", false},  // a sequence at its key's column
    {"a: 1   \nb:    2\n\n\nc: \"x y\"  \n", true},
    {"\"y\": 1\n'n': 2\n\"\": 3\n", true},
    {"a: \"l1\\nl2\\t\\\"q\\\" \\\\ \\r\"\n", true},
    {"a: 'it''s'\n", true},
    {"a:\nb: ~\n", true},
    {"a: 1\n# note\nb: 2\n", true},
    {"a:\n# note\n  b: 1\n", true},
    {"a: 1\nb: 2", true},
    // left to the library (valid YAML)
    {"a: 1 # note\n", false},
    {"a: 1\n  # note\nb: 2\n", false},
    {"a: b\n  c\n", false},
    {"a:\n  b\n  c\n", false},
    {"a: x | y > z\nb: SQLProcessor|n1\nc: '- >'\n", false},  // looks like a block scalar
    {"a: x | y > z\nb: SQLProcessor|n1\n", true},
    // literal block scalars
    {"a: |\n  x\n  y\n", true},
    {"a: |-\n  x\n\n  y\nb: 1\n", true},
    {"- |\n  x\n- |-\n   y\n-  z\n", true},
    {"a:\n  - k: |\n      SELECT 1\n        FROM t\n    l: 2\n  - - |-\n      x\n", true},
    {"a: |\n  x\n\n\nb: 1\n", true},
    {"a: |\n\n  x\n", true},
    {"a: |\n  # not a comment\n  x:  y  \n# a comment\nb: |\n  ---\n", true},
    {"a: |\n  x\n---\nb: |-\n  y\n", true},
    {"a: |\n    x\n  y\n", false},
    {"a: |\nb: 1\n", false},
    {"a: |\n  x", false},
    {"a: |\n  x\n   \nb: 1\n", false},
    {"a: |+\n  x\n\n", false},
    {"a: |2\n   x\n", false},
    {"a: | # c\n  x\n", false},
    {"a: |\n  x\ty\n", false},
    {"a:\n  |\n  x\n", false},
    {"a: b: |\n  x\n", false},
    {"a: >\n  x\n", false},
    {"a: >-\n  x\n", false},
    {"a: [1, 2]\n", false},
    {"a: {b: 1}\n", false},
    {"a: &x 1\nb: *x\n", false},
    {"a: !!str 1\n", false},
    {"%YAML 1.2\n---\na: 1\n", false},
    {"a: 1\n...\n", false},
    {"a: 1\n---   \nb: 2\n", true},
    {"a: 1\n---\n", false},
    {"a: 1\n---\n---\nb: 2\n", false},
    {"", false},
    {"# only a comment\n", false},
    {"  a: 1\n", false},
    {"a: \"x\n  y\"\n", false},
    {"a: \"\\u00e9\"\n", false},
    {"a: \xc3\xa9\n", false},
    {"a: 1\r\nb: 2\r\n", false},
    {"a:\t1\n", false},
    {"? a\n: 1\n", false},
    {"a: 'x' y\n", false},
    {"1: a\n", true},
    {"1.0: a\ntrue: b\n~: c\n", true},
    // not YAML, or not a tree: always the library's error
    {"a: 1\na: 2\n", false},
    {"a: 1\n1: 2\n\"1\": 3\n", false},
    {"a: 1\n b: 2\n", false},
    {"a:\n    b: 1\n  c: 2\n", false},
    {"a:\n  - 1\n  b: 2\n", false},
    {"a: b: c\n", false},
    {"a: - 1\n", false},
    {"- 1\na: 2\n", false},
    {"a: 'x\n", false},
    {"a: \"x\\\"\n", false},
    {"a\n", false},
    {"a: 1\nb\n", false},
    {"a: 1\x01\n", false},
    {"a: \x7f\n", false},
};

// A few characters deleted, inserted or replaced by ones that matter to YAML.
template <class Rng>
void damage(std::string& text, Rng& rng) {
    const std::string_view alphabet = " \n:-|#'\"abcxy01[]{}>.\\";
    for (int edits = 1 + static_cast<int>(rng() % 3); edits > 0; --edits) {
        const size_t at = rng() % (text.size() + 1);
        const char c = alphabet[rng() % alphabet.size()];
        switch (rng() % 3) {
            case 0: if (at < text.size()) text.erase(at, 1); break;
            case 1: text.insert(at, 1, c); break;
            default: if (at < text.size()) text[at] = c;
        }
    }
}

}  // namespace

TEST(YamlBlockShortcut, ScalarsThatLookLikeOtherTypesResolveAsTheLibraryDoes) {
    for (bool timestamps : {false, true}) {
        for (const char* v : kScalarTexts) {
            std::string s(v);
            bool plainOk = s.front() != '#';
            expectSameAsLibrary("v: " + s + "\n", timestamps, plainOk, "value " + s);
            expectSameAsLibrary("- " + s + "\n", timestamps, plainOk, "item " + s);
            expectSameAsLibrary(s + ": 1\n", timestamps, plainOk, "key " + s);
            std::string single = "'";
            for (char c : s) single += c == '\'' ? std::string("''") : std::string(1, c);
            single += "'";
            expectSameAsLibrary("v: " + single + "\n", timestamps, true, "single-quoted " + s);
            expectSameAsLibrary(single + ": 1\n", timestamps, true, "single-quoted key " + s);
            std::string dbl = "\"";
            for (char c : s) dbl += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
            dbl += "\"";
            expectSameAsLibrary("v: " + dbl + "\n", timestamps, true, "double-quoted " + s);
        }
    }
}

TEST(YamlBlockShortcut, TakesTheWritersLayoutAndLeavesOtherFormsToTheLibrary) {
    for (const auto& c : kBlockCases) expectSameAsLibrary(c.text, true, c.taken, c.text);
}

TEST(YamlBlockShortcut, NestingBeyondTheShortcutsDepthGoesToTheLibrary) {
    auto nested = [](size_t levels) {
        std::string s;
        for (size_t i = 0; i < levels; ++i) s += std::string(2 * i, ' ') + "a:\n";
        return s + std::string(2 * levels, ' ') + "b: 1\n";
    };
    expectSameAsLibrary(nested(100), false, true, "100 levels");
    expectSameAsLibrary(nested(kivo::json::kMaxDocumentDepth + 1), false, false, "beyond the limit");
    EXPECT_FALSE(yaml::readAll(nested(kivo::json::kMaxDocumentDepth + 1)).has_value());
}

TEST(YamlBlockShortcut, ReadsWhatTheWriterWrote) {
    Value body = kivo::json::parse(R"({"nome": "Big", "n": 3.0, "f": 2.5, "neg": -1, "big": 1e300, "t": true,
        "empty": "", "quoted": "true", "date": "2026-05-01", "colon": "a: b", "hash": "a #b", "lf": "\nx",
        "sql": "SELECT 1\n  FROM t\n\nWHERE x # y\n", "strip": "a\n\nb", "nested": [{"q": "x\ny"}, "p\nq\n"],
        "list": [1, "two", null, [], {}, [[1]], {"k": [{"x": 1, "y": 2}]}], "deep": {"z": {"y": {}}},
        "keys": {"1": 1, "y": 2, "-": 3, "a b": 4}})")
                     .value();
    kivo::dualdoc::Document doc{Value{{"kind", "flow"}, {"id", 1}}, body};
    std::string text = kivo::dualdoc::EncodeBytes(doc).value();
    auto fast = yaml::readBlockShortcut(text, {.timestamps = true});
    ASSERT_TRUE(fast.has_value()) << text;
    expectSameAsLibrary(text, true, true, text);
}

TEST(YamlBlockShortcut, AgreesWithTheLibraryOverTheYamlTestSuite) {
    const fs::path dir = fs::path(KIVO_SOURCE_DIR) / "tests/data/yaml-test-suite";
    size_t taken = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (!entry.is_regular_file() || entry.path().filename() != "in.yaml") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        std::string text = ss.str();
        bool isTaken = yaml::readBlockShortcut(text, {}).has_value();
        taken += isTaken;
        expectSameAsLibrary(text, false, isTaken, entry.path().string());
    }
    EXPECT_GT(taken, 0u);
}

TEST(YamlBlockShortcut, AgreesWithTheLibraryOnMutatedDocuments) {
    // A WORKING file in the writer's layout and a hand-edited one, with a few
    // characters deleted, inserted or replaced by ones that matter to YAML:
    // whatever the shortcut still reads, the library reads alike.
    const std::string seeds[] = {
        "id: 1\nkind: flow\n---\nnodes:\n  Processors:\n    - complete_id: SQLProcessor|n1\n      description: step 1\n"
        "      inputs: []\n      options:\n        Query: |-\n          SELECT 1\n            FROM t\n\n          WHERE a > 1\n"
        "      x: 1\n      \"y\": 2\n    - - a\n      - 'b c'\n    -\n      k: \"q\\n\"\n  e: {}\n# c\nz: 2026-05-01\n",
        "a: |\n  x\n  # y\n\nb:\n- 1\nc: -1.5e3\nd: ~\n'e': 'it''s'\n",
    };
    std::mt19937 rng(11);
    size_t taken = 0;
    for (int round = 0; round < 4000; ++round) {
        std::string text = seeds[rng() % 2];
        damage(text, rng);
        const bool isTaken = yaml::readBlockShortcut(text, {.timestamps = true}).has_value();
        taken += isTaken;
        expectSameAsLibrary(text, true, isTaken, text);
    }
    EXPECT_GT(taken, 100u);
}

namespace {

// StreamBytes against ParseBytes: the events it hands over build ParseBytes'
// documents, type for type, in the order the tree keeps their keys (a
// reader that refuses keys out of that order makes their canonical bytes),
// and only a stream the shortcut reads as two mappings is handed over.
// Gives whether the stream was handed over.
bool expectStreamedAsParsed(std::string_view text, const std::string& what) {
    kivo::testing::TreeBuilder header, body;
    if (!kivo::dualdoc::StreamBytes(text, header, body)) return false;
    auto fast = yaml::readBlockShortcut(text, {.timestamps = true});
    EXPECT_TRUE(fast && fast->size() == 2 && (*fast)[0].is_object() && (*fast)[1].is_object()) << what;
    auto doc = kivo::dualdoc::ParseBytes(text);
    EXPECT_TRUE(doc) << what << ": ParseBytes refuses it: " << doc.error().text();
    if (!doc) return true;
    EXPECT_TRUE(header.whole() && body.whole()) << what;
    EXPECT_TRUE(kivo::testing::identical(header.value(), doc->Header))
        << what << "\nevents: " << kivo::json::write(header.value()) << "\nparsed: " << kivo::json::write(doc->Header);
    EXPECT_TRUE(kivo::testing::identical(body.value(), doc->Body))
        << what << "\nevents: " << kivo::json::write(body.value()) << "\nparsed: " << kivo::json::write(doc->Body);
    std::string headerBytes, bodyBytes;
    bool canonical = false;
    {
        kivo::json::Writer headerOut(headerBytes, {}), bodyOut(bodyBytes, {});
        kivo::canonical::Stream h(headerOut), b(bodyOut);
        canonical = kivo::dualdoc::StreamBytes(text, h, b);
    }
    auto parsedHeader = kivo::canonical::Canonicalize(doc->Header);
    auto parsedBody = kivo::canonical::Canonicalize(doc->Body);
    // Only a number with no canonical form stops that reader.
    EXPECT_EQ(canonical, parsedHeader && parsedBody) << what;
    if (canonical && parsedHeader && parsedBody) {
        EXPECT_EQ(headerBytes, *parsedHeader) << what;
        EXPECT_EQ(bodyBytes, *parsedBody) << what;
    }
    return true;
}

}  // namespace

TEST(YamlBlockStream, HandsOverOnlyWhatParsesAlikeAmongTheShortcutsCases) {
    size_t streamed = 0;
    auto check = [&](const std::string& text) {
        streamed += expectStreamedAsParsed(text, text);
        streamed += expectStreamedAsParsed("header: 1\n---\n" + text, "after a header: " + text);
        streamed += expectStreamedAsParsed(text + "\n---\nz: 1\n", "before a body: " + text);
    };
    for (const auto& c : kBlockCases) check(c.text);
    for (const char* v : kScalarTexts) {
        check(std::string("v: ") + v + "\n");
        check(std::string("l:\n  - ") + v + "\n");
        check(std::string(v) + ": 1\n");
    }
    EXPECT_GT(streamed, 100u);
}

TEST(YamlBlockStream, HandsOverTwoMappingsEachKeyOnce) {
    const struct {
        const char* text;
        bool streamed;
    } cases[] = {
        {"a: 1\n---\nb: 2\n", true},
        {"---\na: 1\n---\nb: 2\n", true},
        {"# c\na: 1\n---\nb: |\n  x\n  y\nc: []\nd: {}\ne:\n  - f: 1\n    g: ~\n", true},
        {"a: 2026-05-01\n---\nb: 2026-05-01T10:00:00Z\nc: '2026-05-01'\n", true},
        {"10: a\n2: b\n---\n1.0: c\n~: d\n", true},
        // one document, three, a list or a scalar for a document, an empty one
        {"a: 1\n", false},
        {"a: 1\n---\n", false},
        {"a: 1\n---\nb: 2\n---\nc: 3\n", false},
        {"a: 1\n---\nnull\n---\nb: 2\n", false},
        {"- 1\n---\nb: 2\n", false},
        {"a: 1\n---\n- 1\n- 2\n", false},
        {"a: 1\n---\nx\n", false},
        {"{}\n---\nb: 1\n", false},
        // keys in another order than the tree's are handed over in the tree's
        {"b: 1\na: 2\n---\nc: 1\n", true},
        {"a: 1\n---\nm:\n  b: 1\n  a: 2\n", true},
        {"2: a\n10: b\n---\nc: 1\n", true},
        {"a: 1\n---\nk9: |\n  x\n  y\nk10: 2\nk1:\n  z: 1\n  a: |-\n    t\n", true},
        {"a: 1\n---\nl:\n  - z: 1\n    a:\n      - - y: |\n            t\n          b: 2\n      - c\n    m: x\n  - b: ~\n", true},
        {"a: 1\n---\nb:\n  y: 1\n  x: 2\n   z: 3\n", false},
        // keys given twice
        {"b: 1\na: 1\nb: 2\n---\nc: 1\n", false},
        {"a: 1\na: 2\n---\nb: 1\n", false},
        {"a: 1\n'a': 2\n---\nb: 1\n", false},
        {"a: 1\n---\nl:\n  - b: 1\n    b: 2\n", false},
        {"a: 1\n---\n1: a\n1.0: b\n", false},
        {"a: 1\n---\nm:\n  a: 1\nm: 2\n", false},
        {"a: 1\n---\nm:\n  a: 1\nn:\n  a: 1\n", true},
        // forms the shortcut leaves to the library
        {"a: 1\n---\nb: 1 # c\n", false},
        {"a: [1]\n---\nb: 2\n", false},
        {"a: 1\n---\nb: 2\n...\n", false},
        {"a: 1\n---\nb: >\n  x\n", false},
        {"a: 1\n---\nb: &x 1\nc: *x\n", false},
        {"a: 1\n---\nb: \"\\u00e9\"\n", false},
        {"a: 1\r\n---\r\nb: 2\r\n", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(expectStreamedAsParsed(c.text, c.text), c.streamed) << c.text;
    }
    // Mappings of many members out of key order (k2 before k10), and one of
    // them given twice.
    for (int members : {5, 40, 200}) {
        std::string text = "a: 1\n---\n";
        for (int i = 1; i <= members; ++i) text += "k" + std::to_string(i) + ": " + std::to_string(i) + "\n";
        EXPECT_TRUE(expectStreamedAsParsed(text, text)) << text;
        EXPECT_FALSE(expectStreamedAsParsed(text + "k3: 0\n", "k3 twice")) << text;
    }
}

TEST(YamlBlockStream, HandsOverWhatTheWriterWroteAsParsed) {
    // Random header and body trees as the writer lays them out: handed over
    // whenever the shortcut reads them, and equal to ParseBytes' documents;
    // the same texts damaged are handed over only as ParseBytes reads them.
    kivo::testing::RandomTrees r(7);
    size_t streamed = 0, damagedStreamed = 0;
    for (int round = 0; round < 2000; ++round) {
        r.asciiOnly = round % 4 != 0;
        kivo::dualdoc::Document doc{r.object(), r.object()};
        auto text = kivo::dualdoc::EncodeBytes(doc);
        ASSERT_TRUE(text) << text.error().text();
        auto fast = yaml::readBlockShortcut(*text, {.timestamps = true});
        const bool read = expectStreamedAsParsed(*text, *text);
        EXPECT_EQ(read, fast.has_value()) << *text;
        streamed += read;
        std::string damaged = *text;
        damage(damaged, r.rng);
        damagedStreamed += expectStreamedAsParsed(damaged, damaged);
        if (HasFailure()) break;
    }
    EXPECT_GT(streamed, 500u);
    EXPECT_GT(damagedStreamed, 100u);
}
