// Decoding list answers: a "data" that is not a list is an error, never an
// empty kind.
#include <gtest/gtest.h>

#include "api/spool.hpp"
#include "sync/serverdoc.hpp"

using namespace kivo;
using namespace kivo::sync;

// Each wrong shape has its own message: null is told apart from a missing "data", and
// "partial":true does not excuse an object in place of the list.
TEST(ListAnswer, DataMustBeAList) {
    struct Case { const char* answer; const char* error; } bad[] = {
        {R"({"status":"ok","data":{}})", R"("data" is object, not a list)"},
        {R"({"status":"ok","data":"oops"})", R"("data" is string, not a list)"},
        {R"({"status":"ok","data":{},"partial":true})", R"("data" is object, not a list)"},
        {R"({"status":"ok","data":null})", R"("data" is null, not a list)"},
        {R"({"status":"ok"})", R"(answer has no "data")"},
        {R"([])", "answer is array, not an object"},
    };
    for (const auto& c : bad) {
        auto r = decodeListAnswer(*json::parse(c.answer));
        ASSERT_FALSE(r) << c.answer;
        EXPECT_EQ(r.error().text(), c.error);
    }
    // An empty list is a valid answer, and a missing "partial" reads as false.
    auto empty = decodeListAnswer(*json::parse(R"({"status":"ok","data":[]})"));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->rows.empty());
    EXPECT_FALSE(empty->partial);
    auto partial = decodeListAnswer(*json::parse(R"({"data":[{"header":{"id":1}}],"partial":true})"));
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->rows.size(), 1u);
    EXPECT_TRUE(partial->partial);
}

namespace {

// A list answer read from a spool that received text in pieces of the size
// given (the bytes of one arriving answer, split anywhere).
Result<ListText> decodeText(std::string_view text, size_t piece = std::string_view::npos) {
    auto spool = api::Spool::make();
    if (!spool) return fail(spool.error());
    // With piece at npos, substr takes the whole text and at becomes npos, which ends the loop
    // after one round. Empty text appends nothing.
    for (size_t at = 0; at < text.size(); at += piece) EXPECT_TRUE((*spool)->append(text.substr(at, piece)));
    (*spool)->close();
    return decodeListText(*spool);
}

// The rows of a list answer handed on a batch at a time, gathered.
json::Value gatherRows(const ListText& list, size_t batch) {
    json::Value rows = json::Value::array();
    // The callback gets the batch as a changeable vector, so rows are moved out of it; returning
    // true asks for the next batch.
    auto read = list.forEachBatch(batch, [&](std::vector<json::Value>& b) {
        EXPECT_LE(b.size(), batch);
        for (auto& r : b) rows.push_back(std::move(r));
        return true;
    });
    EXPECT_TRUE(read) << read.error().text();
    return rows;
}

// For example, nested(2) is "[[]]".
std::string nested(size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

}  // namespace

// An answer read from its text, row by row, however its bytes arrived, gives
// what decoding the whole answer gives: the same rows, partial flag and
// errors.
TEST(ListText, ReadsAsTheWholeAnswer) {
    // No outcome is written beside the answers, since decoding the whole text serves as the
    // reference. In the last two, the object and the data list add two levels: nested(kMaxDepth)
    // goes two past kMaxDepth, and nested(kMaxDepth - 2) lands exactly on it.
    const std::string answers[] = {
        R"({"status":"ok","data":[]})",
        R"({"partial":true,"data":[{"header":{"id":1}},{"header":{"id":2},"body":{"nome":"x"}}]})",
        R"({"data":[{"header":{"id":1}}],"partial":true})",
        R"({"data":[{"header":{"id":1}}],"partial":"yes"})",
        R"({"partial":true,"partial":false,"data":[]})",
        R"({"partial":true,"data":[],"partial":{}})",
        R"({"data":[1,"two",null,true,2.5,[3],{"a":{"b":[]}},{}]})",
        R"({"data":[{"header":{"id":1}}],"data":[{"header":{"id":2}},{"header":{"id":3}}]})",
        R"({"data":{},"data":[{"header":{"id":4}}]})",
        R"({"data":[{"header":{"id":4}}],"data":{}})",
        R"({"data":[{"header":{"id":4}}],"data":null})",
        R"({"meta":{"data":[9]},"data":[{"header":{"id":5},"body":{"data":[7],"partial":true}}],"x":[[1]]})",
        R"({"status":"ok","data":{}})",
        R"({"status":"ok","data":"oops"})",
        R"({"status":"ok","data":null})",
        R"({"status":"ok"})",
        R"([])",
        R"([{"data":[]}])",
        R"("text")",
        R"(null)",
        R"({"data":[]} trailing)",
        R"({"data":[{"header":)",
        R"({"data":[{"header":{"id":1}},]})",
        "",
        "{\"data\":[\"\x01\"]}",
        "{\"data\":[" + nested(json::kMaxDepth) + "]}",
        "{\"data\":[" + nested(json::kMaxDepth - 2) + "]}",
    };
    std::vector<std::pair<std::string, size_t>> cases;
    for (const auto& text : answers) {
        // Pieces of one byte split every token, pieces of five split at shifting places, and npos
        // hands over the text at once.
        for (size_t piece : {size_t{1}, size_t{5}, std::string::npos}) cases.emplace_back(text, piece);
    }
    for (const auto& [text, piece] : cases) {
        SCOPED_TRACE(text.substr(0, 80) + " in pieces of " + std::to_string(piece));
        auto streamed = decodeText(text, piece);
        auto whole = json::parse(text);
        if (!whole) {
            ASSERT_FALSE(streamed);
            // Broken JSON carries the "api: decode response: " prefix before the parser's message,
            // while a well-formed answer of the wrong shape, checked below, carries none.
            EXPECT_EQ(streamed.error().text(), "api: decode response: " + whole.error().text());
            continue;
        }
        auto expected = decodeListAnswer(*whole);
        if (!expected) {
            ASSERT_FALSE(streamed);
            EXPECT_EQ(streamed.error().text(), expected.error().text());
            continue;
        }
        ASSERT_TRUE(streamed) << streamed.error().text();
        EXPECT_EQ(streamed->partial, expected->partial);
        EXPECT_EQ(streamed->size(), expected->rows.size());
        // The batch size must not change the rows or their order, down to one row at a time.
        for (size_t batch : {size_t{1}, size_t{2}, kListBatch}) EXPECT_EQ(gatherRows(*streamed, batch), expected->rows);
    }
}

// The expected rows are spelled out here, so this rule holds even if both ways of decoding changed
// together.
TEST(ListText, RepeatedMembersCountTheirLastOccurrence) {
    auto list = decodeText(R"({"data":[1],"partial":true,"data":[2,3],"partial":false})");
    ASSERT_TRUE(list);
    EXPECT_FALSE(list->partial);
    EXPECT_EQ(gatherRows(*list, 8), json::Value::parse("[2,3]"));
}

// A callback that returns false ends the reading early, and that is not an error.
TEST(ListText, StopsWhenAsked) {
    auto list = decodeText(R"({"data":[1,2,3,4,5]})");
    ASSERT_TRUE(list);
    std::vector<int> seen;
    auto read = list->forEachBatch(2, [&](std::vector<json::Value>& b) {
        for (const auto& v : b) seen.push_back(v.get<int>());
        // The first batch brings seen to 2 rows, so this is false at once and 3, 4 and 5 are never
        // handed over.
        return seen.size() < 2;
    });
    EXPECT_TRUE(read);
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
}
