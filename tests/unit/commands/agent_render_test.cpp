// The pure pieces of the agent views: timeline cells, sparkline levels,
// memory and drift forms, id lists, status labels and the event filter.
#include <gtest/gtest.h>

#include "commands/agent/agent.hpp"

using namespace kivo;
using namespace kivo::cli;

namespace {

TEST(AgentRender, TimelineCells) {
    struct Case {
        std::vector<std::string> states;
        bool glyphs;
        std::string want;
    };
    std::vector<Case> cases = {
        {{}, true, ""},
        {{"up", "degraded", "offline"}, false, "|:."},
        {{"up", "UP", "", "down", "degraded"}, false, "|...:"},
        {{"up"}, true, "\x1b[32m█\x1b[0m"},
        {{"degraded"}, true, "\x1b[33m▓\x1b[0m"},
        {{"gone"}, true, "\x1b[90m░\x1b[0m"},
    };
    for (const auto& c : cases) EXPECT_EQ(renderTimeline(c.states, c.glyphs), c.want) << c.want;
}

TEST(AgentRender, SparklineLevels) {
    struct Case {
        std::vector<std::pair<double, double>> points;
        std::string want;
    };
    std::vector<Case> cases = {
        {{}, ""},
        {{{0, 5}}, "▁"},
        {{{0, 3}, {1, 3}, {2, 3}}, "▁▁▁"},
        {{{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}}, "▁▂▃▄▅▆▇█"},
        {{{0, 10}, {1, 0}}, "█▁"},
        {{{0, 0}, {1, 99}, {2, 100}}, "▁▇█"},   // 6.93 rounds down
        {{{0, -4}, {1, 0}, {2, 4}}, "▁▄█"},    // 3.5 rounds down
        // A span beyond the largest double still gives every point its level.
        {{{0, -1e308}, {1, 0}, {2, 1e308}}, "▁▄█"},
        {{{0, -1.7976931348623157e308}, {1, 1.7976931348623157e308}, {2, 0}}, "▁█▄"},
        {{{0, 5e-324}, {1, 0}}, "█▁"},
    };
    for (const auto& c : cases) EXPECT_EQ(renderSparkline(c.points), c.want) << c.want;
}

TEST(AgentRender, HumanMemory) {
    struct Case {
        double bytes;
        std::string want;
    };
    std::vector<Case> cases = {
        {0, "0 B"},           {512, "512 B"},         {1023, "1023 B"},
        {1024, "1.0 KB"},     {1536, "1.5 KB"},       {1048576, "1.0 MB"},
        {838860800, "800.0 MB"}, {1073741824.0 * 3.5, "3.5 GB"}, {1125899906842624.0 * 2048, "2048.0 PB"},
    };
    for (const auto& c : cases) EXPECT_EQ(humanMemBytes(c.bytes), c.want) << c.bytes;
}

TEST(AgentRender, Drift) {
    struct Case {
        std::string minutes;  // as the server writes it
        std::string want;
    };
    std::vector<Case> cases = {
        {"null", "—"},
        {"0", "0m"},
        {"45", "45m"},
        {"-45", "45m"},
        {"60", "1h"},
        {"120", "2h"},
        {"-90", "1h 30m"},
        {"61", "1h 1m"},
        {"90.9", "1h 30m"},
        // Numbers no server should send: sizes beyond int64 never wrap.
        {"-9223372036854775808", "153722867280912930h 8m"},
        {"9223372036854775807", "153722867280912930h 7m"},
        {"18446744073709551615", "307445734561825860h 15m"},
        {"-9223372036854775809", "153722867280912930h 8m"},  // reads as the double -2^63
        {"-9.3e18", "9300000000000000000m"},
        {"1e300", "1e+300m"},
        {"-1e300", "1e+300m"},
    };
    for (const auto& c : cases) {
        json::Value minutes = *json::parse(c.minutes);
        EXPECT_EQ(fmtDriftMin(minutes), c.want) << c.minutes;
        EXPECT_EQ(renderEventsTable(1, {decodeAgentEvent(json::Value{{"driftMin", minutes}, {"open", true}})}, false),
                  "agent:1 — 1 evento(s)\n" + std::string(18, ' ') + std::string(28, ' ') + "  — → —  drift=" + c.want +
                      "\n")
            << c.minutes;
    }
}

TEST(AgentRender, StatusLabels) {
    EXPECT_EQ(colorStatus("missed", false), "Não executado ");
    EXPECT_EQ(colorStatus("CRASHED", false), "Falha fatal   ");
    EXPECT_EQ(colorStatus("Error", false), "Erro          ");
    EXPECT_EQ(colorStatus("LATE", false), "Atrasado      ");
    EXPECT_EQ(colorStatus("SKIPPED", false), "SKIPPED       ");
    EXPECT_EQ(colorStatus("LATE", true), "\x1b[38;5;214mAtrasado      \x1b[0m");
    EXPECT_EQ(colorStatus("ERROR", true), "\x1b[33mErro          \x1b[0m");
    EXPECT_EQ(colorStatus("MISSED", true), "\x1b[31mNão executado \x1b[0m");
    EXPECT_EQ(colorStatus("other", true), "\x1b[90mother         \x1b[0m");
}

TEST(AgentRender, ShortTimesNeedRFC3339) {
    EXPECT_EQ(fmtShortTS(""), "—");
    EXPECT_EQ(fmtShortTS("ontem"), "—");
    EXPECT_EQ(fmtShortTS("2025-06-01"), "—");
    EXPECT_NE(fmtShortTS("2025-06-01T02:30:00.5Z"), "—");
}

TEST(AgentIDList, Parses) {
    struct Case {
        std::string in;
        std::vector<std::int64_t> want;
        std::string err;
    };
    std::vector<Case> cases = {
        {"", {}, ""},
        {"   ", {}, ""},
        {"48241,48242", {48241, 48242}, ""},
        {" 3 , 1,3 ,", {3, 1, 3}, ""},
        {"12abc,7", {12, 7}, ""},
        {"1,x", {}, "invalid id \"x\" (need positive integer)"},
        {"0", {}, "invalid id \"0\" (need positive integer)"},
        {"-5", {}, "invalid id \"-5\" (need positive integer)"},
        {"99999999999999999999", {}, "invalid id \"99999999999999999999\" (need positive integer)"},
    };
    for (const auto& c : cases) {
        auto got = parseIDList(c.in);
        if (c.err.empty()) {
            ASSERT_TRUE(got) << c.in << ": " << got.error().text();
            EXPECT_EQ(*got, c.want) << c.in;
        } else {
            ASSERT_FALSE(got) << c.in;
            EXPECT_EQ(got.error().text(), c.err);
        }
    }
}

TEST(AgentEvents, Filter) {
    auto event = [](const char* name, const char* status, const char* expected, bool open, bool ack,
                    const char* recovered) {
        return decodeAgentEvent(json::Value{{"name", name},
                                            {"status", status},
                                            {"expected", expected},
                                            {"open", open},
                                            {"acknowledged", ack},
                                            {"recoveredAt", recovered}});
    };
    std::vector<agentEvent> events = {
        event("a", "MISSED", "2025-06-01T02:00:00Z", true, false, ""),
        event("b", "late", "2025-06-01T08:00:00.5Z", false, true, ""),
        event("c", "CRASHED", "whenever", false, false, "2025-06-01T09:00:00Z"),
        event("d", "ERROR", "2025-05-30T00:00:00Z", false, false, ""),
    };
    auto now = timefmt::parse("2025-06-02T00:00:00Z")->instant;
    struct Case {
        agentEventsOpts opts;
        std::string want;
    };
    std::vector<Case> cases = {
        {{}, "a"},
        {{.Acknowledged = true}, "ab"},
        {{.Recovered = true}, "ac"},
        {{.All = true}, "abcd"},
        {{.Status = {"LATE", "ERROR"}, .All = true}, "bd"},
        {{.Since = "2025-06-01T05:00:00Z", .All = true}, "bc"},
        {{.Since = "30h", .All = true}, "abc"},
        {{.Until = "2025-06-01T05:00:00Z", .All = true}, "acd"},
        {{.Since = "garbage", .Until = " ", .All = true}, "abcd"},
    };
    for (const auto& c : cases) {
        std::string got;
        for (const auto& e : filterAgentEvents(events, c.opts, now)) got += e.name;
        EXPECT_EQ(got, c.want);
    }
}

}  // namespace
