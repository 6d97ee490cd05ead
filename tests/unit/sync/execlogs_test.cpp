/*
 * Checks the helpers behind a listing of execution logs: reading durations and time arguments,
 * building the query for one page, pulling entries out of differently shaped replies, and
 * formatting the heading and lines. The table-driven tests stream the input into each assertion,
 * so a failure names its case. Tests that resolve relative times pass a fixed now, which gives the
 * same instants on each run.
 */
#include <gtest/gtest.h>

#include "sync/execlogs.hpp"

using namespace kivo::sync;
using namespace std::chrono;
using kivo::json::Value;
namespace timefmt = kivo::timefmt;

namespace {

// Dereferences the parse result unchecked, so the text must be a valid timestamp.
timefmt::SysTime at(const char* text) { return timefmt::parse(text)->instant; }

// Rounds down to whole seconds and prints at offset 0, so expected values are compared in UTC
// without fractions.
std::string utc(timefmt::SysTime t) { return timefmt::formatSeconds(floor<seconds>(t), 0); }

}  // namespace

TEST(ExecLogs, ParseExtendedDuration) {
    struct Case { const char* in; std::int64_t secs; } ok[] = {
        {"90m", 5400}, {"2w", 14 * 86400}, {"7d", 7 * 86400}, {"24h", 86400}, {"45s", 45},
        {"1h30m", 60}, {"+3h", 10800},     {"0s", 0},
    };
    for (const auto& c : ok) {
        auto d = parseExtendedDuration(c.in);
        // ASSERT leaves the test on failure, which keeps the next line from reading a count out of
        // a result that holds an error.
        ASSERT_TRUE(d) << c.in << ": " << d.error().text();
        EXPECT_EQ(d->count(), c.secs) << c.in;
    }
    // The quoted number is the text before the last character, hence yesterda. 90x has a readable
    // number, so the error names its unit instead. A minus sign is refused, although +3h is
    // accepted above.
    struct Bad { const char* in; const char* err; } bad[] = {
        {"", "too short"},      {"d", "too short"},           {"90x", "unknown unit \"x\""},
        {"xd", "bad number \"x\""}, {"-3d", "bad number \"-3\""}, {"yesterday", "bad number \"yesterda\""},
    };
    for (const auto& c : bad) {
        auto d = parseExtendedDuration(c.in);
        ASSERT_FALSE(d) << c.in;
        EXPECT_EQ(d.error().text(), c.err) << c.in;
    }
}

TEST(ExecLogs, ParseSinceArg) {
    auto now = at("2025-03-10T12:00:00Z");
    // Durations count back from now, and surrounding blanks are ignored. Timestamps keep their own
    // offset, so midnight at -03:00 is 03:00 UTC.
    struct Case { const char* in; const char* out; } ok[] = {
        {"7d", "2025-03-03T12:00:00Z"},
        {" 24h ", "2025-03-09T12:00:00Z"},
        {"2025-03-01T00:00:00-03:00", "2025-03-01T03:00:00Z"},
        {"2025-03-01T00:00:00.250Z", "2025-03-01T00:00:00Z"},
    };
    for (const auto& c : ok) {
        auto t = parseSinceArg(c.in, now);
        ASSERT_TRUE(t) << c.in;
        EXPECT_EQ(utc(*t), c.out) << c.in;
    }
    // Blank input has its own error; the other two quote the whole argument rather than the
    // duration parser's reason.
    EXPECT_EQ(parseSinceArg("  ", now).error().text(), "empty");
    EXPECT_EQ(parseSinceArg("90x", now).error().text(), "not an ISO timestamp or duration: \"90x\"");
    EXPECT_EQ(parseSinceArg("yesterday", now).error().text(), "not an ISO timestamp or duration: \"yesterday\"");
}

TEST(ExecLogs, BuildLogsQuery) {
    auto now = at("2025-03-10T12:00:00Z");
    flowLogsOpts o{.Since = "7d", .Until = "2025-03-09T00:00:00-03:00", .Success = true};
    auto q = buildLogsQuery(o, 3, now);
    EXPECT_EQ(q["page"], std::vector<std::string>{"3"});
    EXPECT_EQ(q["per_page"], std::vector<std::string>{"500"});
    EXPECT_EQ(q["success"], std::vector<std::string>{"true"});
    EXPECT_EQ(q["start_date"], std::vector<std::string>{"2025-03-03T12:00:00Z"});
    EXPECT_EQ(q["end_date"], std::vector<std::string>{"2025-03-09T03:00:00Z"});

    // Times that do not read are left out; --failed sends success=false.
    auto q2 = buildLogsQuery({.Since = "90x", .Until = "yesterday", .Failed = true}, 1, now);
    EXPECT_FALSE(q2.contains("start_date"));
    EXPECT_FALSE(q2.contains("end_date"));
    EXPECT_EQ(q2["success"], std::vector<std::string>{"false"});
    // With neither Success nor Failed set, the key is absent and no status filter is sent.
    EXPECT_FALSE(buildLogsQuery({}, 1, now).contains("success"));
}

TEST(ExecLogs, ExtractLogEntries) {
    Value a = Value{{"n", 1}}, b = Value{{"n", 2}};
    // A lista with entries wins over logs, giving 2 in the first case, while an empty one falls
    // back to logs, giving 1. A bare array is itself the list. Other shapes yield no entries
    // rather than an error.
    struct Case { Value data; size_t count; } cases[] = {
        {Value{{"lista", {a, b}}, {"logs", {a}}}, 2},
        {Value{{"lista", Value::array()}, {"logs", {a}}}, 1},
        {Value{{"logs", {a, b}}}, 2},
        {Value::array({a, b, a}), 3},
        {Value{{"other", {a}}}, 0},
        {Value("text"), 0},
        {Value(), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(extractLogEntries(c.data).size(), c.count) << c.data.dump();
}

TEST(ExecLogs, LogStatus) {
    // A boolean success outranks status, so false with "ok" is an error. The text "true" is not a
    // boolean and is ignored. Status words match in either case, and an unrecognised one such as
    // cancelled gives an empty status.
    struct Case { Value entry; const char* status; } cases[] = {
        {Value{{"success", false}, {"status", "ok"}}, "error"},
        {Value{{"success", true}, {"status", "failed"}}, "success"},
        {Value{{"status", "QUEUED"}}, "running"},
        {Value{{"status", "Running"}}, "running"},
        {Value{{"status", "finished"}}, "success"},
        {Value{{"status", "OK"}}, "success"},
        {Value{{"status", "failed"}}, "error"},
        {Value{{"status", "cancelled"}}, ""},
        {Value{{"success", "true"}}, ""},
        {Value::object(), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(logStatus(c.entry), c.status) << c.entry.dump();
}

TEST(ExecLogs, PrintedLines) {
    EXPECT_EQ(executionLogsHeading("flow:7", 0), "flow:7 logs (0 entry/entries):\n  (no entries in this window)\n");
    EXPECT_EQ(executionLogsHeading("flow:7", 2), "flow:7 logs (2 entry/entries):\n");
    Value e{{"finishedWhen", "2025-03-01T10:00:00Z"}, {"success", true}, {"message", "ok\nthen"}};
    // The time takes 25 columns and the status 10, gaps included. The newline in the message
    // becomes a space, keeping the entry on one line.
    EXPECT_EQ(executionLogLine(e, false), "  [ok] 2025-03-01T10:00:00Z     success   ok then\n");
    EXPECT_EQ(executionLogLine(e, true), "  ✓ 2025-03-01T10:00:00Z     success   ok then\n");
    // timestamp is preferred to created_at; the next entry has only created_at and uses that.
    Value running{{"timestamp", "t1"}, {"created_at", "t2"}, {"status", "queued"}};
    EXPECT_EQ(executionLogLine(running, false), "  [..] t1                       running   \n");
    // A message that is not text prints as nothing, and an entry without a status gets the dot and
    // blank padding.
    Value other{{"created_at", "t2"}, {"message", 5}};
    EXPECT_EQ(executionLogLine(other, true), "  · t2                                 \n");
    // The 100 characters are cut to 79 plus the ellipsis, 80 in all. The missing time leaves its
    // column blank, so the status stays aligned.
    Value failed{{"success", false}, {"message", std::string(100, 'x')}};
    EXPECT_EQ(executionLogLine(failed, false),
              "  [!]                          error     " + std::string(79, 'x') + "…\n");
}
