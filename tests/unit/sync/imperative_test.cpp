/*
 * Checks the text built around a direct command: the list of resources a mutation touched and the
 * log message that records it.
 */
#include <gtest/gtest.h>

#include "sync/imperative.hpp"

using namespace kivo::sync;

TEST(Imperative, MutationRefsCollapseDuplicates) {
    kivo::api::MutationResponse m;
    m.resource = {"flow", 42};
    m.affected = {{"table", 7}, {"flow", 42}, {"job", 1}, {"table", 7}, {"app", 3}};
    // The mutated resource comes first, then the affected ones in first-seen order, so the second
    // flow:42 and table:7 vanish.
    EXPECT_EQ(mutationRefs(m), (std::vector<std::string>{"flow:42", "table:7", "job:1", "app:3"}));
    kivo::api::MutationResponse none;
    // A default response still yields one entry, from an empty kind and id 0.
    EXPECT_EQ(mutationRefs(none), (std::vector<std::string>{":0"}));
}

TEST(Imperative, LogMessages) {
    // Variables drop the ":1" suffix that other kinds carry.
    struct Case { const char* change; ImperativeRequest req; const char* message; } cases[] = {
        {"modified", {.kind = "flow", .id = 42, .verb = "publish"}, "modified by flow publish flow:42"},
        {"created", {.kind = "flow", .id = 9, .verb = "clone"}, "created by flow clone flow:9"},
        {"removed", {.kind = "deck", .id = 5, .verb = "unpublish"}, "removed by deck unpublish deck:5"},
        {"modified", {.kind = "variables", .id = 1, .verb = "set"}, "modified by variables set variables"},
    };
    for (const auto& c : cases) EXPECT_EQ(imperativeLogMessage(c.change, c.req), c.message);
}
