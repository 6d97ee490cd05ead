#include <gtest/gtest.h>

#include <random>

#include "sync/linediff.hpp"

using namespace kivo::sync;

TEST(LineDiff, ChangedValueRemovalBeforeAddition) {
    std::string left = "{\n  \"a\": 1,\n  \"b\": 2\n}";
    std::string right = "{\n  \"a\": 1,\n  \"b\": 3\n}";
    EXPECT_EQ(unifiedDiff(left, right), "  {\n    \"a\": 1,\n-   \"b\": 2\n+   \"b\": 3\n  }\n");
    EXPECT_EQ(unifiedDiff("null", "{\n  \"x\": 1\n}"), "- null\n+ {\n+   \"x\": 1\n+ }\n");
    EXPECT_EQ(unifiedDiff("same", "same"), "  same\n");
}

TEST(LineDiff, LinearMemoryFormMatchesTableWhenTheSubsequenceIsUnique) {
    // Documents of distinct lines (as indented JSON of distinct keys mostly is)
    // edited at random: both algorithms must list the same operations.
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        std::vector<std::string> a;
        for (int i = 0; i < 40; ++i) a.push_back("line " + std::to_string(i));
        std::vector<std::string> b;
        int next = 1000;
        for (const auto& l : a) {
            int r = static_cast<int>(rng() % 10);
            if (r == 0) continue;                                  // removed
            if (r == 1) b.push_back("new " + std::to_string(next++));  // replaced
            else b.push_back(l);
            if (r == 2) b.push_back("new " + std::to_string(next++));  // inserted
        }
        auto table = lcsDiff(a, b);
        auto linear = lcsDiff(a, b, 0);
        ASSERT_EQ(table, linear) << "round " << round;
    }
}

TEST(LineDiff, LinearMemoryFormIsAValidListing) {
    std::mt19937 rng(11);
    for (int round = 0; round < 100; ++round) {
        std::vector<std::string> a, b;
        for (int i = 0; i < 30; ++i) a.push_back(std::string(1, static_cast<char>('a' + rng() % 4)));
        for (int i = 0; i < 25; ++i) b.push_back(std::string(1, static_cast<char>('a' + rng() % 4)));
        auto table = lcsDiff(a, b);
        auto linear = lcsDiff(a, b, 0);
        std::vector<std::string> ra, rb;
        size_t commonT = 0, commonL = 0;
        for (const auto& op : linear) {
            if (op.kind != diffOpKind::Added) ra.push_back(op.line);
            if (op.kind != diffOpKind::Removed) rb.push_back(op.line);
            commonL += op.kind == diffOpKind::Common;
        }
        for (const auto& op : table) commonT += op.kind == diffOpKind::Common;
        EXPECT_EQ(ra, a);
        EXPECT_EQ(rb, b);
        EXPECT_EQ(commonL, commonT);  // both keep a longest common subsequence
    }
}
