// A recording of a value's events handed on sorted against the tree: the
// members of every object come in the order the tree keeps them, whatever
// order they were recorded in.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/events_support.hpp"
#include "core/jsonrecording.hpp"

namespace json = kivo::json;
namespace kt = kivo::testing;
using json::Value;

namespace {

// v's events with each object's members in a random order.
bool walkShuffled(const Value& v, json::Events& e, std::mt19937_64& rng) {
    if (v.is_object()) {
        std::vector<std::pair<const std::string*, const Value*>> members;
        for (auto it = v.begin(); it != v.end(); ++it) members.emplace_back(&it.key(), &it.value());
        std::shuffle(members.begin(), members.end(), rng);
        if (!e.beginObject()) return false;
        for (const auto& [k, m] : members) {
            if (!e.key(*k) || !walkShuffled(*m, e, rng)) return false;
        }
        return e.endObject();
    }
    if (v.is_array()) {
        if (!e.beginArray()) return false;
        for (const auto& item : v) {
            if (!walkShuffled(item, e, rng)) return false;
        }
        return e.endArray();
    }
    return kt::walk(v, e);
}

// The keys of every object, in the order events brought them.
struct KeyOrderSeen : kt::TreeBuilder {
    std::vector<std::string> keys;
    bool key(std::string_view name) override {
        keys.emplace_back(name);
        return kt::TreeBuilder::key(name);
    }
};

}  // namespace

TEST(JsonRecording, HandsOnEveryObjectSortedAsTheTreeKeepsIt) {
    kt::RandomTrees r(91);
    std::mt19937_64 rng(5);
    for (int round = 0; round < 3000; ++round) {
        const Value tree = r.below(4) == 0 ? r.value() : r.object();
        json::Recording rec(r.below(2) ? 0 : 64, r.below(2) ? 0 : 256);
        ASSERT_TRUE(walkShuffled(tree, rec, rng));
        KeyOrderSeen sorted, inOrder;
        ASSERT_TRUE(rec.replaySorted(sorted)) << json::write(tree);
        ASSERT_TRUE(kt::walk(tree, inOrder));
        EXPECT_TRUE(kt::identical(sorted.value(), tree)) << json::write(tree);
        EXPECT_EQ(sorted.keys, inOrder.keys) << json::write(tree);
        // Several replays of one recording give the same.
        KeyOrderSeen again;
        ASSERT_TRUE(rec.replaySorted(again));
        EXPECT_EQ(again.keys, sorted.keys);
        if (HasFailure()) break;
    }
}

TEST(JsonRecording, KeepsKeysGivenTwiceInTheirOrderAndRefusesWhatIsNoValue) {
    json::Recording twice;
    ASSERT_TRUE(twice.beginObject() && twice.key("b") && twice.integer(1) && twice.key("a") && twice.integer(2) &&
                twice.key("b") && twice.integer(3) && twice.endObject());
    KeyOrderSeen seen;
    ASSERT_TRUE(twice.replaySorted(seen));
    EXPECT_EQ(seen.keys, (std::vector<std::string>{"a", "b", "b"}));

    using E = json::Events;
    const struct {
        const char* what;
        bool (*events)(E&);
    } cases[] = {
        {"nothing", [](E&) { return true; }},
        {"left open", [](E& e) { return e.beginObject() && e.key("a") && e.beginArray(); }},
    };
    for (const auto& c : cases) {
        json::Recording rec;
        (void)c.events(rec);
        kt::TreeBuilder out;
        EXPECT_FALSE(rec.replaySorted(out)) << c.what;
    }
    // Events that no value has are refused as they come.
    json::Recording rec;
    EXPECT_FALSE(rec.key("a"));
    EXPECT_FALSE(rec.endObject());
    ASSERT_TRUE(rec.beginArray());
    EXPECT_FALSE(rec.key("a"));
    EXPECT_FALSE(rec.endObject());
    ASSERT_TRUE(rec.endArray());
    EXPECT_FALSE(rec.string("after the value"));
}
