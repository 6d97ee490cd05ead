// Decoding of stream events and write answers: a 64-bit member that no
// int64 holds makes the line raw (the answer no write answer) rather than
// wrap into another number.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "api/api.hpp"

namespace kivo::api {
namespace {

TEST(Decode, StreamEventNumbersTable) {
    struct Case {
        std::string members;  // the event's members after "type"
        bool raw;
        std::optional<std::int64_t> flowID, timestamp;
    } cases[] = {
        {R"("flow_id": 7, "timestamp": 1700000000000)", false, 7, 1700000000000},
        {R"("flow_id": 9223372036854775807)", false, 9223372036854775807, std::nullopt},
        {R"("flow_id": -9223372036854775808)", false, -9223372036854775807 - 1, std::nullopt},
        {R"("flow_id": null)", false, std::nullopt, std::nullopt},
        {R"("flow_id": 9223372036854775808)", true, std::nullopt, std::nullopt},
        {R"("flow_id": 18446744073709551615)", true, std::nullopt, std::nullopt},
        {R"("flow_id": -9223372036854775809)", true, std::nullopt, std::nullopt},
        {R"("flow_id": 1e300)", true, std::nullopt, std::nullopt},
        {R"("flow_id": 7.0)", true, std::nullopt, std::nullopt},
        {R"("timestamp": 9223372036854775808)", true, std::nullopt, std::nullopt},
        {R"("timestamp": -1e300)", true, std::nullopt, std::nullopt},
        {R"("affected": [{"kind": "table", "id": 9223372036854775808}])", true, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        std::string line = R"({"type": "success", )" + c.members + "}";
        StreamEvent ev = decodeStreamEvent(line);
        EXPECT_EQ(ev.type, c.raw ? "raw" : "success") << line;
        EXPECT_EQ(ev.flowID, c.flowID) << line;
        EXPECT_EQ(ev.timestamp, c.timestamp) << line;
        EXPECT_EQ(ev.raw, line);
    }
}

TEST(Decode, WriteAnswerNumbersTable) {
    struct Case {
        std::string answer;
        bool decodes;
    } cases[] = {
        {R"({"schemaVersion": 1, "resource": {"kind": "flow", "id": 9223372036854775807}})", true},
        {R"({"schemaVersion": 1, "resource": {"kind": "flow", "id": 9223372036854775808}})", false},
        {R"({"schemaVersion": 1, "affected": [{"kind": "table", "id": 1e300}]})", false},
        {R"({"schemaVersion": 1, "removed": [{"kind": "table", "id": 18446744073709551615}]})", false},
        // A version that an int would wrap to 0 or below still reads as the version it is.
        {R"({"schemaVersion": 4294967296})", true},
        {R"({"schemaVersion": 9223372036854775808})", false},
    };
    for (const auto& c : cases) {
        auto m = decodeMutationResponse(*json::parse(c.answer));
        EXPECT_EQ(m.has_value(), c.decodes) << c.answer;
        if (m) {
            EXPECT_GE(m->schemaVersion, 1) << c.answer;
        }
    }
}

}  // namespace
}  // namespace kivo::api
