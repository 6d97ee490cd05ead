// One text member of a JSON answer read as it arrives: what reaches the
// sink and what is left to parse, wherever the answer is cut.
#include <gtest/gtest.h>

#include "core/jsonstream.hpp"

namespace {

using kivo::json::Value;

struct Outcome {
    bool ok = false;
    bool found = false;
    std::string streamed;
    Value rest;
    std::string error;
};

Outcome readInPieces(const std::string& doc, size_t piece) {
    Outcome o;
    kivo::json::MemberStream m({"data", "base64"}, [&](std::string_view s) -> kivo::Status {
        o.streamed.append(s);
        return {};
    });
    kivo::Status st;
    for (size_t at = 0; at < doc.size() && st; at += piece) st = m.feed(std::string_view(doc).substr(at, piece));
    if (!st) {
        o.error = st.error().text();
        return o;
    }
    auto rest = m.finish();
    if (!rest) {
        o.error = rest.error().text();
        return o;
    }
    o.ok = true;
    o.found = m.found();
    o.rest = *rest;
    return o;
}

TEST(MemberStream, StreamsOnlyTheMemberAtThePath) {
    struct Case {
        std::string doc;
        bool found;
        std::string streamed;
        Value rest;
    };
    const std::vector<Case> cases{
        {R"({"status":"ok","data":{"app_id":1,"base64":"QUJD","filename":"a.png"}})", true, "QUJD",
         Value{{"status", "ok"}, {"data", {{"app_id", 1}, {"base64", ""}, {"filename", "a.png"}}}}},
        // Escaped slashes and a line feed, as some servers write Base64.
        {R"({"data":{"base64":"ab\/c\nd\u0041"}})", true, "ab/c\ndA", Value{{"data", {{"base64", ""}}}}},
        // The same name elsewhere is left in the document.
        {R"({"base64":"top","data":{"x":{"base64":"deep"},"list":["base64"],"base64":"Zg=="}})", true, "Zg==",
         Value{{"base64", "top"}, {"data", {{"x", {{"base64", "deep"}}}, {"list", {"base64"}}, {"base64", ""}}}}},
        // A key written with escapes is the same key.
        {R"({"da\u0074a":{"base\u0036\u0034":"QQ=="}})", true, "QQ==", Value{{"data", {{"base64", ""}}}}},
        // Not text: kept for the caller to see, nothing streamed.
        {R"({"data":{"base64":12,"filename":"a\"b"}})", false, "", Value{{"data", {{"base64", 12}, {"filename", "a\"b"}}}}},
        {R"({"data":{"filename":"x"}})", false, "", Value{{"data", {{"filename", "x"}}}}},
    };
    for (const auto& c : cases) {
        for (size_t piece : {1, 2, 3, 7, 1000}) {
            auto o = readInPieces(c.doc, piece);
            ASSERT_TRUE(o.ok) << c.doc << ": " << o.error;
            EXPECT_EQ(o.found, c.found) << c.doc;
            EXPECT_EQ(o.streamed, c.streamed) << c.doc << " in pieces of " << piece;
            EXPECT_EQ(o.rest, c.rest) << c.doc;
        }
    }
}

TEST(MemberStream, RefusesWhatIsNotOneJSONText) {
    for (const std::string doc : {R"({"data":{"base64":"QQ==","base64":"QQ=="}})", R"({"data":{"base64":"QQ)",
                                  "{\"data\":{\"base64\":\"Q\x01Q\"}}", R"({"data":{"base64":"Q\qQ"}})", R"({"data":)"}) {
        auto o = readInPieces(doc, 3);
        EXPECT_FALSE(o.ok) << doc;
    }
}

}  // namespace
