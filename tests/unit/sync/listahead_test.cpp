/*
 * Checks how ListAhead fetches lists before they are taken, against a scripted server whose
 * answers are slow enough to overlap. Each scripted answer runs a hook that counts the requests
 * under way and keeps their peak. The tests script the answers first, then build the ListAhead,
 * take lists by index from 0 up, and read the number of requests sent to tell what was fetched
 * unasked.
 */
#include "sync/listahead.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "scripted_transport.hpp"

using kivo::sync::ListAhead;
using kivo::testing::ScriptedTransport;

namespace {

using namespace std::chrono_literals;

// A server whose list answers take a while, counting the requests on their
// way at once.
struct SlowLists {
    std::shared_ptr<ScriptedTransport> server = ScriptedTransport::make();
    std::atomic<int> inFlight{0}, most{0};

    void answer(const std::string& kind, std::string body) {
        server->expect({.method = "GET", .path = "/" + kind, .answer = std::move(body), .meanwhile = [this] {
                            const int now = ++inFlight;
                            // A failed exchange reloads m, so the loop ends once this thread's
                            // count is stored or another thread has stored one at least as high.
                            for (int m = most.load(); now > m && !most.compare_exchange_weak(m, now);) {}
                            std::this_thread::sleep_for(20ms);
                            --inFlight;
                        }});
    }
    size_t asked() const { return server->sent().size(); }
    // Waits (a while at most) until n requests came.
    void waitFor(size_t n) const {
        // Gives up after 300 rounds of 10 ms, about 3 s, without failing: callers check the count
        // themselves.
        for (int waited = 0; asked() < n && waited < 300; ++waited) std::this_thread::sleep_for(10ms);
    }
};

std::string rows(int id) { return R"({"data":[{"id":)" + std::to_string(id) + "}]}"; }

TEST(ListAhead, AsksForTheNextListsAsEachComesInAFewAtATime) {
    SlowLists s;
    std::vector<std::string> kinds;
    for (int i = 0; i < 10; ++i) {
        kinds.push_back("k" + std::to_string(i));
        s.answer(kinds.back(), rows(i));
    }
    auto client = s.server->client();
    ListAhead lists(client, kinds, 3);
    auto first = lists.take(0);
    ASSERT_TRUE(first) << first.error().text();
    // While the first kind is worked on, every other list comes in, three at
    // a time.
    s.waitFor(kinds.size());
    EXPECT_EQ(s.asked(), kinds.size());
    EXPECT_LE(s.most.load(), 4) << "three ahead, beside the one taken";
    for (size_t i = 1; i < kinds.size(); ++i) {
        auto list = lists.take(i);
        ASSERT_TRUE(list) << list.error().text();
        EXPECT_EQ(list->text->text(), rows(static_cast<int>(i)));
    }
}

TEST(ListAhead, AsksForNothingBesideALargeAnswerUntilTheNextIsTaken) {
    SlowLists s;
    // The filler alone is kLargeList bytes, so the whole answer lies just above that size.
    const std::string large = R"({"data":[{"id":1,"x":")" + std::string(kivo::sync::kLargeList, 'x') + "\"}]}";
    s.answer("a", rows(0));
    s.answer("b", large);
    s.answer("c", rows(2));
    s.answer("d", rows(3));
    auto client = s.server->client();
    ListAhead lists(client, {"a", "b", "c", "d"}, 1);
    ASSERT_TRUE(lists.take(0));
    s.waitFor(2);
    // Five times the 20 ms an answer takes: a request for c sent too early would be counted by
    // now.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(s.asked(), 2u) << "b came in large: c waits";
    auto b = lists.take(1);
    ASSERT_TRUE(b) << b.error().text();
    EXPECT_GE(b->bytes(), kivo::sync::kLargeList);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(s.asked(), 2u) << "b is worked on: c waits";
    ASSERT_TRUE(lists.take(2));
    ASSERT_TRUE(lists.take(3));
    EXPECT_EQ(s.asked(), 4u);
}

}  // namespace
