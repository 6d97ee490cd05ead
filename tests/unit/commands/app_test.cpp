// The pure pieces of the app, deck and presentation commands: query option
// values, the publish prediction and the reduction of server file names.
#include <gtest/gtest.h>

#include <map>

#include "commands/app/app.hpp"

using kivo::json::Value;
namespace cli = kivo::cli;

namespace {

TEST(AppQueryOptions, Filters) {
    struct Case {
        std::vector<std::string> values;
        Value want;
    };
    const std::vector<Case> cases{
        {{}, Value::array()},
        {{"891213:eq"}, Value::array()},  // two parts: dropped
        {{"891213"}, Value::array()},
        {{"891213:eq:2025"}, Value::array({Value{{"column_id", "891213"}, {"op", "eq"}, {"value", "2025"}}})},
        {{"5:in:a:b", "x::"}, Value::array({Value{{"column_id", "5"}, {"op", "in"}, {"value", "a:b"}},
                                            Value{{"column_id", "x"}, {"op", ""}, {"value", ""}}})},
    };
    for (const auto& c : cases) EXPECT_EQ(cli::parseQueryFilters(c.values), c.want) << Value(c.values).dump();
}

TEST(AppQueryOptions, OrderBy) {
    struct Case {
        std::string value;
        std::string column, direction;
    };
    const std::vector<Case> cases{
        {"891213", "891213", "ASC"},    {"891213:desc", "891213", "DESC"}, {"891213:Asc", "891213", "ASC"},
        {"891213:sideways", "891213", "SIDEWAYS"}, {"a:b:c", "a", "B:C"}, {":desc", "", "DESC"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cli::parseOrderBy({c.value}),
                  Value::array({Value{{"column_id", c.column}, {"direction", c.direction}}}))
            << c.value;
    }
}

TEST(AppQueryOptions, ListValuesSplitLikeCSV) {
    struct Case {
        std::vector<std::string> values;
        std::vector<std::string> want;
    };
    const std::vector<Case> cases{
        {{"1:SUM,2:AGP"}, {"1:SUM", "2:AGP"}},
        {{"1:SUM", "2:AGP,3:MAX"}, {"1:SUM", "2:AGP", "3:MAX"}},
        {{"\"7:in:a,b\",8:eq:x"}, {"7:in:a,b", "8:eq:x"}},
        {{"\"say \"\"hi\"\"\""}, {"say \"hi\""}},
        {{""}, {}},
        {{"a,"}, {"a", ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(cli::splitListValues(c.values), c.want) << Value(c.values).dump();
}

TEST(AppExportFiles, ServerNamesReduceToTheCurrentFolder) {
    struct Case {
        std::string server;
        std::string want;  // empty: refused
    };
    const std::vector<Case> cases{
        {"dash.png", "dash.png"},
        {"reports/dash.png", "dash.png"},
        {"/etc/passwd", "passwd"},
        {"..\\..\\evil.pdf", "evil.pdf"},
        {"a/b\\c.svg", "c.svg"},
        {"...png", "...png"},
        {"", ""},
        {".", ""},
        {"..", ""},
        {"reports/..", ""},
        {"reports/", ""},
        {"x\\..", ""},
        {std::string("nul\0.sh", 7), ""},
        {std::string("reports/a\0", 10), ""},
    };
    for (const auto& c : cases) {
        auto got = cli::exportFileName(c.server);
        if (c.want.empty()) {
            EXPECT_FALSE(got.has_value()) << c.server;
        } else {
            ASSERT_TRUE(got.has_value()) << c.server << ": " << got.error().text();
            EXPECT_EQ(*got, c.want);
        }
    }
}

TEST(AppPublishPrediction, Verdicts) {
    // The server's info bodies by app id; a missing id fails to load.
    struct Case {
        std::string name;
        std::map<std::int64_t, Value> info;
        std::int64_t desk;
        bool asNew;
        cli::PublishMode mode;
        std::string explanation;
        std::vector<std::int64_t> asked;
    };
    const std::vector<Case> cases{
        {"--new asks nothing", {}, 7, true, cli::PublishMode::New,
         "app publish app:5 --new -> NEW app on desk 7, side by side with any existing original. Nothing is merged "
         "or removed.",
         {}},
        {"info fails", {}, 7, false, cli::PublishMode::Unknown,
         "app publish app:5 -> could not confirm REPLACE or NEW (no info for 5). The server decides from its own "
         "record either way.",
         {5}},
        {"already on a desk", {{5, Value{{"deskId", 3.9}}}}, 7, false, cli::PublishMode::AlreadyPublished,
         "app publish app:5 -> app:5 already has a desk (id 3). The server only publishes a personal, unpublished app "
         "and will reject this call.",
         {5}},
        {"older backend", {{5, Value{{"deskId", nullptr}}}}, 7, false, cli::PublishMode::Unknown,
         "app publish app:5 -> could not confirm REPLACE or NEW: the server did not report cloned_from (older "
         "backend). The server decides from its own record either way.",
         {5}},
        {"not a clone", {{5, Value{{"deskId", 0}, {"cloned_from", nullptr}}}}, 7, false, cli::PublishMode::New,
         "app publish app:5 -> NEW app on desk 7 (app:5 is not a clone).", {5}},
        {"cloned_from of another type", {{5, Value{{"cloned_from", "9"}}}}, 7, false, cli::PublishMode::New,
         "app publish app:5 -> NEW app on desk 7 (app:5 is not a clone).", {5}},
        {"original unreadable", {{5, Value{{"cloned_from", 9}}}}, 7, false, cli::PublishMode::Unknown,
         "app publish app:5 -> app:5 is a clone of app:9, but could not confirm app:9's current desk (no info for "
         "9). The server decides from its own record either way.",
         {5, 9}},
        {"original on the desk", {{5, Value{{"cloned_from", 9.0}}}, {9, Value{{"deskId", 7}}}}, 7, false, cli::PublishMode::Replace,
         "app publish app:5 -> REPLACE app:9 (app:5 is a clone of app:9, already on desk 7; app:9 is updated in "
         "place and app:5 is removed).",
         {5, 9}},
        {"original elsewhere", {{5, Value{{"cloned_from", 9}}}, {9, Value{{"deskId", 7}}}}, 8, false, cli::PublishMode::New,
         "app publish app:5 -> NEW app on desk 8 (app:5 is a clone of app:9, but app:9 is not on desk 8; the "
         "original is left untouched).",
         {5, 9}},
        {"original personal", {{5, Value{{"cloned_from", 9}}}, {9, Value{{"deskId", "7"}}}}, 7, false, cli::PublishMode::New,
         "app publish app:5 -> NEW app on desk 7 (app:5 is a clone of app:9, but app:9 is not on desk 7; the "
         "original is left untouched).",
         {5, 9}},
    };
    for (const auto& c : cases) {
        std::vector<std::int64_t> asked;
        auto fetch = [&](std::int64_t id) -> kivo::Result<Value> {
            asked.push_back(id);
            auto it = c.info.find(id);
            if (it == c.info.end()) return kivo::fail(kivo::errorf("no info for {}", id));
            return it->second;
        };
        auto v = cli::predictAppPublish(5, c.desk, c.asNew, fetch);
        EXPECT_EQ(v.mode, c.mode) << c.name;
        EXPECT_EQ(v.explanation, c.explanation) << c.name;
        EXPECT_EQ(asked, c.asked) << c.name;
    }
}

}  // namespace
