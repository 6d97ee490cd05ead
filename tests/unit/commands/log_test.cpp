/*
 * Checks how byte counts become text, which paths a backup leaves out, and how the sync log is
 * read, filtered and printed. The filter test builds its records in memory, so it needs no file.
 * The last test takes the whole path instead: it writes JSON lines to a temporary file, reads them
 * with readSyncLog while stderr is captured, and hands the surviving records to printSyncLog. A
 * malformed line must therefore show up as a warning and a missing row, not as a failed read.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include <stdlib.h>

#include "commands/log.hpp"

using namespace kivo;
using namespace kivo::cli;
using namespace kivo::sync;

namespace kivo::cli {
// Declared by hand, so the namespace and parameter types must match the definitions; a mismatch
// shows up at link time, not when this test compiles.
std::string humanBytes(std::uint64_t n);
bool shouldSkipBackup(const std::string& rel, bool excludeState);
}  // namespace kivo::cli

TEST(Backup, HumanBytes) {
    // Units step by 1024 with one decimal: 2000000 / 1048576 is 1.907, shown as 1.9 MiB. TiB is
    // the last unit, so 3 PiB prints as 3072.0 TiB.
    struct Case { std::uint64_t n; const char* out; } cases[] = {
        {0, "0 B"}, {1023, "1023 B"}, {1024, "1.0 KiB"}, {1536, "1.5 KiB"}, {2000000, "1.9 MiB"},
        {5ULL << 30, "5.0 GiB"}, {3ULL << 50, "3072.0 TiB"},
    };
    for (const auto& c : cases) EXPECT_EQ(humanBytes(c.n), c.out) << c.n;
}

TEST(Backup, Exclusions) {
    // The lock file is skipped even when state is kept; the state folder and sync.log are skipped
    // here with the flag on.
    EXPECT_TRUE(shouldSkipBackup(".kivo/.lock", false));
    EXPECT_FALSE(shouldSkipBackup(".kivo/state/flow/1.json", false));
    EXPECT_TRUE(shouldSkipBackup(".kivo/state", true));
    EXPECT_TRUE(shouldSkipBackup(".kivo/state/flow/1.json", true));
    EXPECT_TRUE(shouldSkipBackup(".kivo/sync.log", true));
    // Matching must respect path components: statex shares a prefix with state but is a different
    // entry.
    EXPECT_FALSE(shouldSkipBackup(".kivo/statex", true));
    EXPECT_FALSE(shouldSkipBackup(".kivo/index.json", true));
}

TEST(SyncLog, FilterKeepsOrderAndBoundaries) {
    auto rec = [](const char* ts, const char* op, const char* kind, std::int64_t id, const char* status, int code) {
        syncRecord r;
        // The parse result is dereferenced unchecked, so the literals passed to rec must be valid
        // timestamps.
        r.timestamp = *timefmt::parse(ts);
        r.operation = op;
        r.kind = kind;
        r.id = id;
        r.resultStatus = status;
        r.exitCode = code;
        return r;
    };
    std::vector<syncRecord> all = {
        rec("2026-05-01T10:00:00Z", "push", "flow", 7, "ok", 0),
        rec("2026-05-01T11:00:00Z", "push", "flow", 8, "skipped", 0),
        rec("2026-05-01T12:00:00Z", "pull", "flow", 7, "ok", 4),
    };
    LogFilter since{.since = timefmt::parse("2026-05-01T11:00:00Z")->instant};
    EXPECT_EQ(filterSyncLog(all, since).size(), 2u);  // a record at exactly --since is kept
    // Flow 7 matches the first and third records. Index 1 of the result must be the pull, which
    // shows that the input order survives the gap left by flow 8.
    LogFilter ref{.ref = resourceRef{"flow", 7}};
    auto byRef = filterSyncLog(all, ref);
    ASSERT_EQ(byRef.size(), 2u);
    EXPECT_EQ(byRef[1].operation, "pull");
    // The one match is the pull: its exit code 4 counts as an error although its status is "ok",
    // while "skipped" with exit code 0 does not.
    LogFilter errs{.errorsOnly = true};
    EXPECT_EQ(filterSyncLog(all, errs).size(), 1u);
}

// A record without a time says so; counts keep their value whatever their
// size, and a count too large for its field is a malformed line, never a
// wrapped number.
TEST(SyncLog, UnsetTimesAndLargeCounts) {
    char dirTemplate[] = "/tmp/kivo-log-XXXXXX";
    std::string dir = ::mkdtemp(dirTemplate);
    std::string path = dir + "/sync.log";
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // Three lines are good and three malformed. 4294967297 is 2^32 + 1 and would wrap to 1 in
        // 32 bits; 9007199254740993 is 2^53 + 1 and would lose its last digit if it passed through
        // a double.
        std::fputs(R"({"schemaVersion":1,"operation":"push","kind":"flow","id":7,"resultStatus":"ok","ignoredFields":3000000000})"
                   "\n"
                   R"({"schemaVersion":1,"timestamp":"0001-01-01T00:00:00Z","operation":"fetch","resultStatus":"ok"})"
                   "\n"
                   R"({"schemaVersion":1,"timestamp":"9999-12-31T12:00:00Z","operation":"pull","resultStatus":"ok","ignoredFields":9007199254740993})"
                   "\n"
                   R"({"schemaVersion":1,"timestamp":"2026-05-01T10:00:00Z","operation":"push","exitCode":4294967297})"
                   "\n"
                   R"({"schemaVersion":1,"timestamp":"2026-05-01T10:00:00Z","operation":"push","ignoredFields":1e300})"
                   "\n"
                   R"({"schemaVersion":1,"timestamp":"2026-05-01T10:00:00Z","operation":"push","ignoredFields":2.5})"
                   "\n",
                   f);
        std::fclose(f);
    }
    ::testing::internal::CaptureStderr();
    auto records = readSyncLog(path);
    std::string warnings = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(records) << records.error().text();
    ASSERT_EQ(records->size(), 3u);
    EXPECT_EQ((*records)[0].ignoredFields, 3000000000);
    EXPECT_EQ((*records)[2].ignoredFields, 9007199254740993);
    EXPECT_NE(warnings.find("cannot decode number 4294967297 into syncRecord.exitCode: out of range"),
              std::string::npos)
        << warnings;
    EXPECT_NE(warnings.find("cannot decode number 1e+300 into syncRecord.ignoredFields: out of range"),
              std::string::npos)
        << warnings;
    // This is the 2.5 line: a fraction is a type mismatch, not a range error, so the message
    // differs and leaves the value out.
    EXPECT_NE(warnings.find("cannot decode number into syncRecord.ignoredFields of type integer"), std::string::npos)
        << warnings;
    std::string table = printSyncLog(*records);
    std::vector<std::string> lines;
    // Only text ended by a line break becomes a line, so the count below also requires a break
    // after the last row.
    for (size_t start = 0, nl; (nl = table.find('\n', start)) != std::string::npos; start = nl + 1) {
        lines.push_back(table.substr(start, nl - start));
    }
    ASSERT_EQ(lines.size(), 3u) << table;
    EXPECT_EQ(lines[0], "(unset)              push   flow:7                   OK      3000000000 field(s) ignored");
    // The zero time 0001-01-01T00:00:00Z counts as unset, just like the absent timestamp in the
    // first row. A record without a kind is shown as (workspace).
    EXPECT_TRUE(lines[1].starts_with("(unset)              fetch  (workspace)")) << lines[1];
    // Year 9999 in local time (the test machine's zone may move it a day).
    EXPECT_TRUE(lines[2].starts_with("9999-12-3") || lines[2].starts_with("10000-01-01")) << lines[2];
    EXPECT_NE(lines[2].find("9007199254740993 field(s) ignored"), std::string::npos) << lines[2];
    std::filesystem::remove_all(dir);
}
