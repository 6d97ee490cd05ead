// A side's listing and hash built from its documents' events against the
// ones built from the tree {"header", "body"}: the same text and hash, and
// no result for events no such tree gives.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "canonical/canonical.hpp"
#include "core/events_support.hpp"
#include "dualdoc/dualdoc.hpp"
#include "sync/listing.hpp"

namespace json = kivo::json;
namespace kt = kivo::testing;
using json::Value;
using kivo::sync::SideListing;

namespace {

// The listing and the hash of a side whose documents feed hands over (once
// for each).
struct Listed {
    std::optional<std::string> listing, hash;
};
Listed listed(const std::function<bool(json::Events&, json::Events&)>& feed, size_t sizeHint = 0) {
    Listed out;
    for (auto part : {SideListing::Part::Listing, SideListing::Part::Hash}) {
        SideListing side(part, sizeHint);
        // Events stop at the first one refused, as the readers stop.
        (void)feed(side.header(), side.body());
        (part == SideListing::Part::Listing ? out.listing : out.hash) = side.finish();
    }
    return out;
}

}  // namespace

TEST(SideListing, ListsAndHashesAsTheTreeOfBothDocuments) {
    kt::RandomTrees r(2027);
    for (int round = 0; round < 3000; ++round) {
        const Value header = r.object(), body = r.object();
        const bool headerFirst = round % 2 == 0;  // the documents come in either order
        auto done = listed([&](json::Events& h, json::Events& b) {
            return headerFirst ? kt::walk(header, h) && kt::walk(body, b) : kt::walk(body, b) && kt::walk(header, h);
        }, r.below(3) == 0 ? 0 : r.below(4096));
        const Value tree = {{"header", header}, {"body", body}};
        ASSERT_TRUE(done.listing && done.hash) << json::write(tree);
        EXPECT_EQ(*done.listing, json::write(tree, {.indent = 2, .escapeHTML = true}));
        EXPECT_EQ(*done.hash, kivo::canonical::Hash(tree).value()) << json::write(tree);
        if (HasFailure()) break;
    }
}

TEST(SideListing, ListsAWorkingFileAsItsParsedDocuments) {
    // The path diff takes for a WORKING file: its events, though the writer
    // laid its keys out in natural order (a2 before a10), come in the tree's.
    const std::string text = kivo::dualdoc::EncodeBytes(
        {Value{{"id", 7}, {"kind", "flow"}},
         Value::parse(R"({"a": [1, -2.5, null, {}, []], "b": {"c": "x\ny\n", "d": "<&>"}, "e": 9007199254740993,
                          "a2": {"k10": 1, "k9": 2}, "a10": "ten"})")})
                                 .value();
    ASSERT_LT(text.find("a2:"), text.find("a10:")) << text;
    ASSERT_LT(text.find("k9:"), text.find("k10:")) << text;
    auto done = listed([&](json::Events& h, json::Events& b) { return kivo::dualdoc::StreamBytes(text, h, b); });
    ASSERT_TRUE(done.listing && done.hash);
    auto doc = kivo::dualdoc::ParseBytes(text).value();
    const Value tree = {{"header", doc.Header}, {"body", doc.Body}};
    EXPECT_EQ(*done.listing, json::write(tree, {.indent = 2, .escapeHTML = true}));
    EXPECT_EQ(*done.hash, kivo::canonical::Hash(tree).value());
}

TEST(SideListing, NoResultForEventsNoPairOfMappingsGives) {
    using E = json::Events;
    const Value doc = Value::parse(R"({"a": 1, "b": [true, null]})");
    auto whole = [doc](E& e) { return kt::walk(doc, e); };
    auto none = [](E&) { return true; };
    const struct {
        const char* what;
        std::function<bool(E&)> header, body;
        bool listed = false;  // a listing can be made (only the hash refuses)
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
         [](E& e) {
             return e.beginObject() && e.key("n") && e.number(std::numeric_limits<double>::quiet_NaN()) &&
                    e.endObject();
         },
         true},
        {"an infinity in a list", whole,
         [](E& e) {
             return e.beginObject() && e.key("l") && e.beginArray() && e.integer(1) &&
                    e.number(-std::numeric_limits<double>::infinity()) && e.endArray() && e.endObject();
         },
         true},
        {"a scalar for a document", [](E& e) { return e.string("x"); }, whole},
        {"two documents to one receiver", whole, [&](E& e) { return whole(e) && whole(e); }},
    };
    for (const auto& c : cases) {
        auto done = listed([&](E& h, E& b) {
            (void)c.header(h);
            return c.body(b);
        });
        EXPECT_EQ(done.listing.has_value(), c.listed) << c.what;
        EXPECT_FALSE(done.hash) << c.what;
    }
}
