#include <gtest/gtest.h>

#include "cli/kvtable.hpp"

using namespace kivo::cli;
using kivo::json::Value;

TEST(KVTable, Listing) {
    Value v = *kivo::json::parse(R"({
      "state": "idle", "queue_depth": 2, "last_result": {"success": true, "message": null},
      "tags": ["a", "b"], "empty": [], "cloned_from": 12, "z": 1.5})");
    EXPECT_EQ(renderKVTable("", v),
              "  cloned_from          12 (this app is a clone of app 12)\n"
              "  empty: []\n"
              "  last_result:\n"
              "    message              (null)\n"
              "    success              true\n"
              "  queue_depth          2\n"
              "  state                idle\n"
              "  tags: 2 item(s)\n"
              "  z                    1.5\n");
}

TEST(KVTable, AgentInstances) {
    Value v = *kivo::json::parse(R"({"instances": [
      {"stableId": "abc", "ip": "10.0.0.1", "status": {"OperatingSystem": "linux", "Executing": [1, 2], "CurrentQueue": [3]}},
      {"macAddress": "00:11", "status": {}},
      {}]})");
    EXPECT_EQ(renderKVTable("", v),
              "  instances:\n"
              "    - abc @ 10.0.0.1\n"
              "        os=linux  version=\n"
              "        executing=2  queued=1  triggers=0  checking=0\n"
              "    - 00:11\n"
              "        executing=0  queued=0  triggers=0  checking=0\n"
              "    - (unknown)\n");
}

TEST(KVTable, NotesAndDurations) {
    EXPECT_EQ(clonedFromNote(nullptr), "not reported by server (older backend, clone lineage unknown)");
    Value null = nullptr;
    EXPECT_EQ(clonedFromNote(&null), "null (this app is not a clone)");
    using std::chrono::milliseconds;
    EXPECT_EQ(humanShortDuration(milliseconds(250)), "250ms");
    EXPECT_EQ(humanShortDuration(milliseconds(-45'000)), "45s");
    EXPECT_EQ(humanShortDuration(milliseconds(125'000)), "2m");
    EXPECT_EQ(humanShortDuration(milliseconds(5'400'000)), "1.5h");
}

// Times and ids no 64-bit integer holds are shown as the server gave them;
// the ones it holds, however far out, are computed without wrapping.
TEST(KVTable, NumbersBeyondInt64) {
    struct Case {
        const char* lastSeen;
        std::string want;  // the instance line, before any "(... ago)"
    } cases[] = {
        {"1e300", "- a  lastSeen 1e+300"},
        {"18446744073709551615", "- a  lastSeen 18446744073709551615"},
        {"9223372036854775807", "- a  lastSeen 292278994-08-17 07:12:55Z ("},
        {"1.5", "- a  lastSeen 1970-01-01 00:00:00Z ("},
        {"-1e300", "- a"},
        {"0", "- a"},
    };
    for (const auto& c : cases) {
        Value inst = *kivo::json::parse(std::string(R"({"stableId": "a", "lastSeen": )") + c.lastSeen + "}");
        std::string out = renderKVTable("", Value{{"instances", Value::array({inst})}});
        std::string line = out.substr(out.find("- a"));
        EXPECT_TRUE(line.starts_with(c.want)) << c.lastSeen << ": " << line;
        if (c.want.ends_with("(")) {
            EXPECT_TRUE(line.ends_with(" ago)\n")) << line;
        } else {
            EXPECT_EQ(line, c.want + "\n") << c.lastSeen;
        }
    }
    for (const char* n : {"1e300", "18446744073709551615"}) {
        Value v = *kivo::json::parse(n);
        std::string shown = kivo::json::write(v);
        EXPECT_EQ(clonedFromNote(&v), shown + " (this app is a clone of app " + shown + ")");
    }
    Value app = *kivo::json::parse(R"({"tables": [{"nome": "t", "tableId": 1e300, "columns": [{"id": 9223372036854775808}]}]})");
    EXPECT_NE(renderAppFull(app).find("(table_id 1e+300, tipo )\n        9223372036854775808"), std::string::npos)
        << renderAppFull(app);
}
