// Decoding list answers: a "data" that is not a list is an error, never an
// empty kind.
#include <gtest/gtest.h>

#include "sync/serverdoc.hpp"

using namespace kivo;
using namespace kivo::sync;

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
    auto empty = decodeListAnswer(*json::parse(R"({"status":"ok","data":[]})"));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->rows.empty());
    EXPECT_FALSE(empty->partial);
    auto partial = decodeListAnswer(*json::parse(R"({"data":[{"header":{"id":1}}],"partial":true})"));
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->rows.size(), 1u);
    EXPECT_TRUE(partial->partial);
}
