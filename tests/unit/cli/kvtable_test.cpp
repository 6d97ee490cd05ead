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
