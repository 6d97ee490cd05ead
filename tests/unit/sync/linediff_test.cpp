#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include <unistd.h>

#include "sync/linediff.hpp"

using namespace kivo::sync;

TEST(LineDiff, ChangedValueRemovalBeforeAddition) {
    std::string left = "{\n  \"a\": 1,\n  \"b\": 2\n}";
    std::string right = "{\n  \"a\": 1,\n  \"b\": 3\n}";
    // Each line gets a two-character prefix before its own indentation, so "  \"b\": 2" becomes "-
    // \"b\": 2".
    EXPECT_EQ(unifiedDiff(left, right), "  {\n    \"a\": 1,\n-   \"b\": 2\n+   \"b\": 3\n  }\n");
    EXPECT_EQ(unifiedDiff("null", "{\n  \"x\": 1\n}"), "- null\n+ {\n+   \"x\": 1\n+ }\n");
    // Equal texts still list their lines as common; the result is not empty.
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
            // Of ten outcomes, 0 drops the line, 1 replaces it, 2 keeps it and adds one after it,
            // and the other seven keep it. The running number makes each new line unique, so the
            // common subsequence stays unique too.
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
        // Only four different lines exist, so equal lines abound and the two forms may rightly
        // pick different matches.
        for (int i = 0; i < 30; ++i) a.push_back(std::string(1, static_cast<char>('a' + rng() % 4)));
        for (int i = 0; i < 25; ++i) b.push_back(std::string(1, static_cast<char>('a' + rng() % 4)));
        auto table = lcsDiff(a, b);
        auto linear = lcsDiff(a, b, 0);
        std::vector<std::string> ra, rb;
        size_t commonT = 0, commonL = 0;
        // Leaving out additions must give back the left side, and leaving out removals the right
        // side.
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

namespace {

// Removed and added line counts of GNU diff's minimal listing of two texts.
std::pair<size_t, size_t> gnuDiffCounts(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    // The process id keeps test processes running at the same time out of each other's files.
    auto dir = std::filesystem::temp_directory_path() / ("linediff-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto write = [](const std::filesystem::path& p, const std::vector<std::string>& lines) {
        std::ofstream out(p, std::ios::binary);
        // Ending each line with a newline, the last included, keeps diff from adding its note
        // about a missing final newline.
        for (const auto& l : lines) out << l << '\n';
    };
    write(dir / "a", a);
    write(dir / "b", b);
    // Without --minimal, GNU diff may settle for a larger listing to save time, and the counts
    // would not be comparable. The quotes keep a path with spaces in one piece.
    std::string cmd = "diff --minimal '" + (dir / "a").string() + "' '" + (dir / "b").string() + "'";
    std::pair<size_t, size_t> counts{0, 0};
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        bool lineStart = true;
        while (std::fgets(buf, sizeof buf, p)) {
            if (lineStart && buf[0] == '<') ++counts.first;
            if (lineStart && buf[0] == '>') ++counts.second;
            // fgets returns at most 4095 characters, so a longer line arrives in pieces. Only a
            // piece that follows a newline may be counted, or a '<' inside the text could pass for
            // a marker.
            lineStart = std::strchr(buf, '\n') != nullptr;
        }
        ::pclose(p);
    }
    std::filesystem::remove_all(dir);
    return counts;
}

}  // namespace

TEST(LineDiff, LargeDocumentsAgreeWithGnuDiff) {
    // Documents shaped like indented JSON (many repeated lines) far beyond the
    // table's size, with a few or many random edits: the listing keeps both
    // texts and removes and adds as many lines as GNU diff's minimal listing.
    std::mt19937 rng(5);
    for (int edits : {3, 40, 800}) {
        std::vector<std::string> a;
        for (int i = 0; i < 12000; ++i) {
            // Key and value repeat together every 97 * 13 = 1261 lines: i = 0 and i = 1261 both
            // give "k0": 0. A full table for 12000 lines a side would need about 144 million
            // cells.
            a.push_back(i % 4 == 3 ? "  }," : "    \"k" + std::to_string(i % 97) + "\": " + std::to_string(i % 13));
        }
        std::vector<std::string> b = a;
        for (int e = 0; e < edits; ++e) {
            // The index is drawn from the current size, since earlier edits may have shortened or
            // lengthened b. At most 800 of 12000 lines can go, so b is never empty here.
            size_t at = rng() % b.size();
            switch (rng() % 3) {
                case 0: b.erase(b.begin() + static_cast<long>(at)); break;
                case 1: b.insert(b.begin() + static_cast<long>(at), "new " + std::to_string(e)); break;
                default: b[at] = "changed " + std::to_string(e); break;
            }
        }
        auto ops = lcsDiff(a, b);
        std::vector<std::string> ra, rb;
        size_t removed = 0, added = 0;
        for (const auto& op : ops) {
            if (op.kind != diffOpKind::Added) ra.push_back(op.line);
            if (op.kind != diffOpKind::Removed) rb.push_back(op.line);
            removed += op.kind == diffOpKind::Removed;
            added += op.kind == diffOpKind::Added;
        }
        ASSERT_EQ(ra, a) << edits;
        ASSERT_EQ(rb, b) << edits;
        // Edits can land on the same line, so their number does not predict the counts. In a
        // minimal listing, removals are a's size less the common length and additions b's size
        // less the same length, so the counts must agree even when the matched lines differ.
        auto [gnuRemoved, gnuAdded] = gnuDiffCounts(a, b);
        EXPECT_EQ(removed, gnuRemoved) << edits << " edits";
        EXPECT_EQ(added, gnuAdded) << edits << " edits";
    }
}

namespace {

// The textbook walk of a full LCS table, written apart from the code under
// test: a common line is kept at once, and on a tie the removal comes first.
std::vector<diffOp> referenceDiff(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    const size_t n = a.size(), m = b.size();
    std::vector<std::vector<size_t>> L(n + 1, std::vector<size_t>(m + 1, 0));
    for (size_t i = n; i-- > 0;) {
        for (size_t j = m; j-- > 0;) L[i][j] = a[i] == b[j] ? L[i + 1][j + 1] + 1 : std::max(L[i + 1][j], L[i][j + 1]);
    }
    std::vector<diffOp> ops;
    size_t i = 0, j = 0;
    while (i < n || j < m) {
        if (i < n && j < m && a[i] == b[j]) {
            ops.push_back({diffOpKind::Common, a[i]});
            ++i, ++j;
        } else if (i == n || (j < m && L[i + 1][j] < L[i][j + 1])) {
            ops.push_back({diffOpKind::Added, b[j++]});
        } else {
            ops.push_back({diffOpKind::Removed, a[i++]});
        }
    }
    return ops;
}

}  // namespace

TEST(LineDiff, SmallInputsMatchTheReferenceTableWalk) {
    // Few distinct lines, so that many listings are minimal and the choice
    // among them shows; common heads and tails of every length, empty sides
    // and empty lines included. The text form splits on newlines alone.
    std::mt19937 rng(3);
    auto randomLines = [&](size_t count) {
        std::vector<std::string> lines;
        for (size_t i = 0; i < count; ++i) {
            int r = static_cast<int>(rng() % 5);
            lines.push_back(r == 4 ? std::string() : std::string(1 + rng() % 2, static_cast<char>('a' + r)));
        }
        return lines;
    };
    auto joined = [](const std::vector<std::string>& lines) {
        std::string s;
        for (size_t i = 0; i < lines.size(); ++i) s += (i ? "\n" : "") + lines[i];
        return s;
    };
    for (int round = 0; round < 2000; ++round) {
        auto head = randomLines(rng() % 4), tail = randomLines(rng() % 4);
        auto a = randomLines(rng() % 12), b = randomLines(rng() % 12);
        a.insert(a.begin(), head.begin(), head.end());
        b.insert(b.begin(), head.begin(), head.end());
        a.insert(a.end(), tail.begin(), tail.end());
        b.insert(b.end(), tail.begin(), tail.end());
        auto want = referenceDiff(a, b);
        ASSERT_EQ(lcsDiff(a, b), want) << "round " << round;
        if (a.empty() || b.empty()) continue;  // an empty text still has one (empty) line
        std::string listing;
        for (const auto& op : want) {
            listing += op.kind == diffOpKind::Common ? "  " : op.kind == diffOpKind::Added ? "+ " : "- ";
            listing += op.line + "\n";
        }
        ASSERT_EQ(unifiedDiff(joined(a), joined(b)), listing) << "round " << round;
    }
}
