#include <gtest/gtest.h>

#include "commands/log.hpp"

using namespace kivo;
using namespace kivo::cli;
using namespace kivo::sync;

namespace kivo::cli {
std::string humanBytes(std::uint64_t n);
bool shouldSkipBackup(const std::string& rel, bool excludeState);
}  // namespace kivo::cli

TEST(Backup, HumanBytes) {
    struct Case { std::uint64_t n; const char* out; } cases[] = {
        {0, "0 B"}, {1023, "1023 B"}, {1024, "1.0 KiB"}, {1536, "1.5 KiB"}, {2000000, "1.9 MiB"},
        {5ULL << 30, "5.0 GiB"}, {3ULL << 50, "3072.0 TiB"},
    };
    for (const auto& c : cases) EXPECT_EQ(humanBytes(c.n), c.out) << c.n;
}

TEST(Backup, Exclusions) {
    EXPECT_TRUE(shouldSkipBackup(".kivo/.lock", false));
    EXPECT_FALSE(shouldSkipBackup(".kivo/state/flow/1.json", false));
    EXPECT_TRUE(shouldSkipBackup(".kivo/state", true));
    EXPECT_TRUE(shouldSkipBackup(".kivo/state/flow/1.json", true));
    EXPECT_TRUE(shouldSkipBackup(".kivo/sync.log", true));
    EXPECT_FALSE(shouldSkipBackup(".kivo/statex", true));
    EXPECT_FALSE(shouldSkipBackup(".kivo/index.json", true));
}

TEST(SyncLog, FilterKeepsOrderAndBoundaries) {
    auto rec = [](const char* ts, const char* op, const char* kind, std::int64_t id, const char* status, int code) {
        syncRecord r;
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
    logFilter since{.since = timefmt::parse("2026-05-01T11:00:00Z")->instant};
    EXPECT_EQ(filterSyncLog(all, since).size(), 2u);  // a record at exactly --since is kept
    logFilter ref{.ref = resourceRef{"flow", 7}};
    auto byRef = filterSyncLog(all, ref);
    ASSERT_EQ(byRef.size(), 2u);
    EXPECT_EQ(byRef[1].operation, "pull");
    logFilter errs{.errorsOnly = true};
    EXPECT_EQ(filterSyncLog(all, errs).size(), 1u);
}
