/*
 * Checks how command-line references become a kind and an id, and how these become folders, slugs
 * and file paths. parseResourceArg accepts both kind:id and the path form that workingPath
 * produces, so the two have to stay in step. Variables are the exception throughout: there is one
 * such document, its id is 1, and whatever follows the name is ignored. Error texts are compared
 * in full, so rewording a message means changing the tables here.
 */
#include <gtest/gtest.h>

#include "sync/resource.hpp"

using namespace kivo::sync;

TEST(ParseResourceArg, Accepted) {
    // Kind names are trimmed, lower-cased and mapped from plural to singular. In a path only the
    // first folder and the digits after "--" matter, with either slash. The last id is the largest
    // 64-bit signed value.
    struct Case { const char* in; const char* kind; std::int64_t id; } cases[] = {
        {"flow:12", "flow", 12},
        {"Flows:12", "flow", 12},
        {" FLOW:12 ", "flow", 12},
        {"dashboard:5", "app-dashboard", 5},
        {"dw-desks:7", "dw-desk", 7},
        {"widget:3", "widget", 3},
        {"variables", "variables", 1},
        {"VARIABLES", "variables", 1},
        {"variables:anything", "variables", 1},
        {"variables/tenant.yaml", "variables", 1},
        {"variables\\tenant.yaml", "variables", 1},
        {"flows/daily-sales--48241.yaml", "flow", 48241},
        {"flows\\daily-sales--48241.yaml", "flow", 48241},
        {"flow/48241", "flow", 48241},
        {"flows/sub/x--48241", "flow", 48241},
        {"flow:9223372036854775807", "flow", 9223372036854775807},
    };
    for (const auto& c : cases) {
        auto r = parseResourceArg(c.in);
        ASSERT_TRUE(r) << c.in << ": " << r.error().text();
        EXPECT_EQ(r->Kind, c.kind) << c.in;
        EXPECT_EQ(r->ID, c.id) << c.in;
    }
}

TEST(ParseResourceArg, Rejected) {
    const std::string kinds = "flow, table, app, credential, schedule, agent, dw-desk, bi-desk, deck, presentation";
    // The id is checked before the kind, so "bogus:abc" reports the id and only "bogus:3" the
    // kind. A drive letter is split at its colon like any kind, which makes the rest an invalid
    // id. Paths must start with the kind folder: "./" gives "." and a leading slash gives an empty
    // name.
    struct Case { std::string in; std::string err; } cases[] = {
        {"", "empty resource argument"},
        {"   ", "empty resource argument"},
        {"12", "missing kind prefix in \"12\" — pass <kind>:<id>, e.g. flow:12, app:12, table:12 (valid kinds: " + kinds + ")"},
        {"sales", "expected <kind>:<id> or path; got \"sales\""},
        {":12", "expected <kind>:<id> or path; got \":12\""},
        {"bogus:abc", "invalid id in \"bogus:abc\""},
        {"bogus:3", "unknown kind \"bogus\" (valid: " + kinds + ")"},
        {"flow:0", "invalid id in \"flow:0\""},
        {"flow:-4", "invalid id in \"flow:-4\""},
        {"flow:9223372036854775808", "invalid id in \"flow:9223372036854775808\""},
        {"C:\\work\\flows\\x--1.yaml", "invalid id in \"C:\\\\work\\\\flows\\\\x--1.yaml\""},
        {"./flows/x--1.yaml", "unknown kind folder \".\""},
        {"/abs/flows/x--1.yaml", "unknown kind folder \"\""},
        {"flows/.yaml", "could not extract id from \"flows/.yaml\""},
        {"widgets/x--1.yaml", "unknown kind folder \"widgets\""},
    };
    for (const auto& c : cases) {
        auto r = parseResourceArg(c.in);
        ASSERT_FALSE(r) << c.in;
        EXPECT_EQ(r.error().text(), c.err) << c.in;
    }
}

TEST(NormalizeKind, AliasesOnlyWhereDefined) {
    EXPECT_EQ(normalizeKind(" Apps "), "app");
    EXPECT_EQ(normalizeKind("presentations"), "presentation");
    // Unlisted names come back as they are; no plural "s" is stripped by rule.
    for (const char* k : {"widgets", "dashboards", "variable", "desks"}) EXPECT_EQ(normalizeKind(k), k);
}

TEST(ParseFromFlowArg, Cases) {
    // A bare number is enough here because the kind is known, whereas parseResourceArg refuses
    // "12" for its missing kind.
    EXPECT_EQ(*parseFromFlowArg("48241"), 48241);
    EXPECT_EQ(*parseFromFlowArg(" flow:48241 "), 48241);
    EXPECT_EQ(parseFromFlowArg("app:3").error().text(), "expected flow reference; got app");
    EXPECT_EQ(parseFromFlowArg("0").error().text(), "id must be > 0");
    EXPECT_EQ(parseFromFlowArg("").error().text(), "empty value");
}

TEST(KindFolder, TableAndFallback) {
    EXPECT_EQ(kindFolder("presentation"), "presentations");
    EXPECT_EQ(kindFolder("bi-desk"), "bi-desks");
    EXPECT_EQ(kindFolder("variables"), "variables");
    // A kind outside the table gets an "s" added.
    EXPECT_EQ(kindFolder("widget"), "widgets");
    EXPECT_EQ(workingPath("flow", "daily-sales", 48241), "flows/daily-sales--48241.yaml");
    // The variables path is fixed and uses neither the slug nor the id.
    EXPECT_EQ(workingPath("variables", "x", 1), "variables/tenant.yaml");
}

TEST(Slugify, Cases) {
    std::string sixty(60, 'a');
    // The slug would be 49 letters, a hyphen and "c", 51 in all. The cut at 50 leaves a trailing
    // hyphen, which is then removed, so 49 remain.
    std::string fiftySep = std::string(49, 'b') + " c";
    // Accents are reduced to their base letters, while spaces, dots, underscores and slashes
    // become hyphens, with runs joined into one. Other characters are dropped without a separator,
    // so "a!!b" gives "ab". A slug left empty becomes "untitled".
    struct Case { std::string in; std::string out; } cases[] = {
        {"Sales Overview", "sales-overview"},
        {"--Vendas  Q1!!", "vendas-q1"},
        {"Operação", "operacao"},
        {"a!!b", "ab"},
        {"!!!", "untitled"},
        {"", "untitled"},
        {sixty, std::string(50, 'a')},
        {fiftySep, std::string(49, 'b')},
        {"Straße 東京 v2.0", "strae-v2-0"},
        {"a\u00a0b\u3000c", "a-b-c"},
        {"ÀÉÎ_õü/x", "aei-ou-x"},
    };
    for (const auto& c : cases) EXPECT_EQ(slugify(c.in), c.out) << c.in;
}

TEST(ResourceRef, TextForm) {
    EXPECT_EQ((resourceRef{"flow", 48241}).String(), "flow:48241");
    EXPECT_EQ((resourceRef{"variables", 1}).String(), "variables");
}
