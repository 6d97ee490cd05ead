// A side's listing and hash built from its documents' events against the
// ones built from the tree {"header", "body"}: the same text and hash, and
// no result for events no such tree gives.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "canonical/canonical.hpp"
#include "core/events_support.hpp"
#include "dualdoc/dualdoc.hpp"
#include "sync/listing.hpp"

namespace json = kivo::json;
namespace kt = kivo::testing;
using json::Value;
using kivo::sync::SideListing;

TEST(SideListing, ListsAndHashesAsTheTreeOfBothDocuments) {
    kt::RandomTrees r(2027);
    for (int round = 0; round < 3000; ++round) {
        const Value header = r.object(), body = r.object();
        SideListing side(r.below(3) == 0 ? 0 : r.below(4096));
        // The documents come in either order.
        if (round % 2 == 0) {
            ASSERT_TRUE(kt::walk(header, side.header()) && kt::walk(body, side.body()));
        } else {
            ASSERT_TRUE(kt::walk(body, side.body()) && kt::walk(header, side.header()));
        }
        auto done = side.finish();
        const Value tree = {{"header", header}, {"body", body}};
        ASSERT_TRUE(done) << json::write(tree);
        EXPECT_EQ(done->listing, json::write(tree, {.indent = 2, .escapeHTML = true}));
        EXPECT_EQ(done->hash, kivo::canonical::Hash(tree).value()) << json::write(tree);
        if (HasFailure()) break;
    }
}

TEST(SideListing, ListsAWorkingFileAsItsParsedDocuments) {
    // The path diff takes for a WORKING file: its events straight into the listing.
    const std::string text = kivo::dualdoc::EncodeBytes(
        {Value{{"id", 7}, {"kind", "flow"}},
         Value::parse(R"({"a": [1, -2.5, null, {}, []], "b": {"c": "x\ny\n", "d": "<&>"}, "e": 9007199254740993})")})
                                 .value();
    SideListing side;
    ASSERT_TRUE(kivo::dualdoc::StreamBytes(text, side.header(), side.body())) << text;
    auto done = side.finish();
    ASSERT_TRUE(done);
    auto doc = kivo::dualdoc::ParseBytes(text).value();
    const Value tree = {{"header", doc.Header}, {"body", doc.Body}};
    EXPECT_EQ(done->listing, json::write(tree, {.indent = 2, .escapeHTML = true}));
    EXPECT_EQ(done->hash, kivo::canonical::Hash(tree).value());
}

TEST(SideListing, NoResultForEventsNoPairOfMappingsGives) {
    using E = json::Events;
    const Value doc = Value::parse(R"({"a": 1, "b": [true, null]})");
    auto whole = [doc](E& e) { return kt::walk(doc, e); };
    auto none = [](E&) { return true; };
    const struct {
        const char* what;
        std::function<bool(E&)> header, body;
    } cases[] = {
        {"no header", none, whole},
        {"no body", whole, none},
        {"neither", none, none},
        {"a header left open", [](E& e) { return e.beginObject() && e.key("a") && e.integer(1); }, whole},
        {"a body left open", whole, [](E& e) { return e.beginObject() && e.key("a") && e.beginArray(); }},
        {"a key out of order", whole, [](E& e) { return e.beginObject() && e.key("b") && e.integer(1) && e.key("a"); }},
        {"a key twice", [](E& e) { return e.beginObject() && e.key("a") && e.null() && e.key("a"); }, whole},
        {"an inner key out of order", whole,
         [](E& e) { return e.beginObject() && e.key("m") && e.beginObject() && e.key("z") && e.null() && e.key("y"); }},
        {"NaN", whole,
         [](E& e) { return e.beginObject() && e.key("n") && e.number(std::numeric_limits<double>::quiet_NaN()); }},
        {"an infinity in a list", whole,
         [](E& e) { return e.beginObject() && e.key("l") && e.beginArray() && e.integer(1) &&
                           e.number(-std::numeric_limits<double>::infinity()); }},
        {"a scalar for a document", [](E& e) { return e.string("x"); }, whole},
        {"two documents to one receiver", whole, [&](E& e) { return whole(e) && whole(e); }},
    };
    for (const auto& c : cases) {
        SideListing side;
        // Events stop at the first one refused, as the readers stop.
        (void)c.header(side.header());
        (void)c.body(side.body());
        EXPECT_FALSE(side.finish()) << c.what;
    }
}
