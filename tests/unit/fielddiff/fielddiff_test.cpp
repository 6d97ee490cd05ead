/*
 * Checks a three-way comparison of JSON documents: what was sent (intent), what the server then
 * holds (final) and the earlier snapshot (before). Differences land in four lists, accepted,
 * ignored, normalized and augmented, as entries keyed by a path such as "nodes[0].cfg.x". The
 * tests parse literal text into optional values, run the comparison and mostly compare the whole
 * result as one line of JSON, so a stray entry in another list fails too. Further tests cover the
 * path exclusions, the order of entries and the conversion of results to and from JSON.
 */
#include <gtest/gtest.h>

#include <optional>

#include "fielddiff/fielddiff.hpp"

namespace fd = kivo::fielddiff;
using kivo::json::Value;

namespace {

// "-" stands for an absent value.
std::optional<Value> doc(std::string_view text) {
    // Tested before parsing, because "-" alone is not valid JSON. It also keeps an absent document
    // (nullopt) apart from the text "null", which parses to a present value holding null.
    if (text == "-") return std::nullopt;
    auto v = kivo::json::parse(text);
    // EXPECT is used because GoogleTest's ASSERT macros need a function returning void. A bad
    // literal therefore marks the test as failed, and the run goes on with a default Value.
    EXPECT_TRUE(v) << text;
    return v.value_or(Value());
}

// Turns the result into text, so a comparison also covers the order of the members and the way an
// empty list is written, which is null and not [].
std::string compact(const fd::Result& r) { return kivo::json::write(r.toJSON()); }

// "[]" in a pattern matches an element at any index, and a pattern also covers whatever lies below
// its path. "body.dashboards[].header" thus hides body.dashboards[12].header.id.
const std::vector<std::string> kPushExclusions = {"header.kivo", "header.tenantId", "body.dashboards[].header"};

// The rows follow these rules. Accepted: final equals intent and both differ from before. Ignored:
// final lacks a value that was sent, or still equals before although intent differs. Normalized:
// final holds a value unlike both others, at least one of which is present. Augmented: final holds
// a value where the others have none. For example, intent "0 0 * * *", before "x" and final
// "@daily" give a normalized entry. Null counts as absent throughout, so an entry for a cleared
// field has no "intent" member.
TEST(Compute, ClassificationTable) {
    struct Case {
        const char* name;
        const char* intent;
        const char* final_;
        const char* before;
        const char* want;  // the compact JSON of the result
    } cases[] = {
        {"identical", R"({"header":{"id":1},"body":{"nome":"A","n":[1,2]}})",
         R"({"header":{"id":1},"body":{"nome":"A","n":[1,2]}})", R"({"header":{"id":1},"body":{"nome":"A","n":[1,2]}})",
         R"({"accepted":null,"ignored":null,"normalized":null,"augmented":null})"},
        {"accepted rename", R"({"body":{"nome":"B"}})", R"({"body":{"nome":"B"}})", R"({"body":{"nome":"A"}})",
         R"({"accepted":[{"path":"body.nome","from":"A","to":"B"}],"ignored":null,"normalized":null,"augmented":null})"},
        {"accepted new field", R"({"body":{"x":1}})", R"({"body":{"x":1}})", R"({"body":{}})",
         R"({"accepted":[{"path":"body.x","to":1}],"ignored":null,"normalized":null,"augmented":null})"},
        {"dropped by server", R"({"body":{"descricao":"d"}})", R"({"body":{}})", R"({"body":{}})",
         R"({"accepted":null,"ignored":[{"path":"body.descricao","intent":"d"}],"normalized":null,"augmented":null})"},
        {"server kept its value", R"({"body":{"nome":"B"}})", R"({"body":{"nome":"A"}})", R"({"body":{"nome":"A"}})",
         R"({"accepted":null,"ignored":[{"path":"body.nome","intent":"B","final":"A"}],"normalized":null,"augmented":null})"},
        {"normalized", R"({"body":{"cron":"0 0 * * *"}})", R"({"body":{"cron":"@daily"}})", R"({"body":{"cron":"x"}})",
         R"({"accepted":null,"ignored":null,"normalized":[{"path":"body.cron","intent":"0 0 * * *","final":"@daily"}],"augmented":null})"},
        {"augmented", R"({"body":{}})", R"({"body":{"updated_at":"t2"}})", R"({"body":{}})",
         R"({"accepted":null,"ignored":null,"normalized":null,"augmented":[{"path":"body.updated_at","value":"t2"}]})"},
        {"server field already known", R"({"body":{"updated_at":"t1"}})", R"({"body":{"updated_at":"t1"}})",
         R"({"body":{"updated_at":"t1"}})", R"({"accepted":null,"ignored":null,"normalized":null,"augmented":null})"},
        // A field the snapshot has and the intent lacks was removed by the user:
        // the server keeping it is an ignored edit.
        {"known server field missing from the intent", R"({"body":{}})", R"({"body":{"updated_at":"t1"}})",
         R"({"body":{"updated_at":"t1"}})",
         R"({"accepted":null,"ignored":[{"path":"body.updated_at","final":"t1"}],"normalized":null,"augmented":null})"},
        {"integer sent, double returned", R"({"body":{"n":5,"m":[1,2]}})", R"({"body":{"n":5.0,"m":[1.0,2.0]}})",
         R"({"body":{"n":5.0,"m":[1,2]}})", R"({"accepted":null,"ignored":null,"normalized":null,"augmented":null})"},
        {"list grows on server", R"({"l":[1,2]})", R"({"l":[1,2,3]})", R"({"l":[1,2]})",
         R"({"accepted":null,"ignored":null,"normalized":null,"augmented":[{"path":"l[2]","value":3}]})"},
        {"list shrinks on server", R"({"l":[1,2,3]})", R"({"l":[1,2]})", R"({"l":[1,2,3]})",
         R"({"accepted":null,"ignored":[{"path":"l[2]","intent":3}],"normalized":null,"augmented":null})"},
        {"null compares equal to absent", R"({"a":null,"b":1})", R"({"a":null,"b":1})", R"({"b":1})",
         R"({"accepted":null,"ignored":null,"normalized":null,"augmented":null})"},
        // A member set to null is the same as a missing one (as in the canonical
        // hash), so neither side reports a change for it.
        {"null member sent, dropped by server", R"({"a":null})", R"({})", R"({})",
         R"({"accepted":null,"ignored":null,"normalized":null,"augmented":null})"},
        // Removing a field is a change, reported when the server removed it too
        // (null on the server is the same as absent).
        {"field removed, server nulls it", R"({})", R"({"a":null})", R"({"a":1})",
         R"({"accepted":[{"path":"a","from":1}],"ignored":null,"normalized":null,"augmented":null})"},
        {"field removed, server removes it", R"({"b":2})", R"({"b":2})", R"({"a":"x","b":2})",
         R"({"accepted":[{"path":"a","from":"x"}],"ignored":null,"normalized":null,"augmented":null})"},
        {"object removed", R"({})", R"({})", R"({"c":{"x":1}})",
         R"({"accepted":[{"path":"c","from":{"x":1}}],"ignored":null,"normalized":null,"augmented":null})"},
        {"list element removed", R"({"l":[1]})", R"({"l":[1]})", R"({"l":[1,2]})",
         R"({"accepted":[{"path":"l[1]","from":2}],"ignored":null,"normalized":null,"augmented":null})"},
        {"field removed, server keeps it", R"({})", R"({"a":1})", R"({"a":1})",
         R"({"accepted":null,"ignored":[{"path":"a","final":1}],"normalized":null,"augmented":null})"},
        // Clearing a field to null is a change too.
        {"cleared to null, server keeps its value", R"({"deskId":null,"n":"B"})", R"({"deskId":801,"n":"B"})",
         R"({"deskId":801,"n":"A"})",
         R"({"accepted":[{"path":"n","from":"A","to":"B"}],"ignored":[{"path":"deskId","final":801}],"normalized":null,"augmented":null})"},
        {"cleared to null, accepted", R"({"d":null})", R"({"d":null})", R"({"d":"text"})",
         R"({"accepted":[{"path":"d","from":"text"}],"ignored":null,"normalized":null,"augmented":null})"},
        {"cleared to null, server stores another value", R"({"d":null})", R"({"d":"x"})", R"({"d":"text"})",
         R"({"accepted":null,"ignored":null,"normalized":[{"path":"d","final":"x"}],"augmented":null})"},
        {"changed, server drops the field", R"({"d":2})", R"({})", R"({"d":1})",
         R"({"accepted":null,"ignored":[{"path":"d","intent":2}],"normalized":null,"augmented":null})"},
        {"unchanged, server changes it", R"({"u":0})", R"({"u":1})", R"({"u":0})",
         R"({"accepted":null,"ignored":null,"normalized":[{"path":"u","intent":0,"final":1}],"augmented":null})"},
        {"absent intent", "-", R"({"a":1,"b":{"c":2}})", "-",
         R"({"accepted":null,"ignored":null,"normalized":null,"augmented":[{"path":"a","value":1},{"path":"b.c","value":2}]})"},
        {"map sent, scalar kept", R"({"a":{"b":1}})", R"({"a":7})", R"({"a":7})",
         R"({"accepted":null,"ignored":[{"path":"a.b","intent":1}],"normalized":null,"augmented":null})"},
        {"nested list of maps", R"({"nodes":[{"id":1,"cfg":{"x":"a"}}]})", R"({"nodes":[{"id":1,"cfg":{"x":"b"}}]})",
         R"({"nodes":[{"id":1,"cfg":{"x":"a"}}]})",
         R"({"accepted":null,"ignored":null,"normalized":[{"path":"nodes[0].cfg.x","intent":"a","final":"b"}],"augmented":null})"},
        {"scalar roots", "1", "2", "0",
         R"({"accepted":null,"ignored":null,"normalized":[{"path":"","intent":1,"final":2}],"augmented":null})"},
    };
    for (const auto& c : cases) {
        // The argument order is intent, final, before, the same as the columns of a row. No path
        // in the table matches an exclusion, so the patterns must leave these results untouched.
        fd::Result r = fd::Compute(doc(c.intent), doc(c.final_), doc(c.before), kPushExclusions);
        // A mismatch does not stop the loop, so one run reports each failing row by its name.
        EXPECT_EQ(compact(r), c.want) << c.name;
    }
}

TEST(Compute, PredicatesFollowTheLists) {
    fd::Result same = fd::Compute(doc(R"({"a":1})"), doc(R"({"a":1})"), doc(R"({"a":1})"), {});
    EXPECT_TRUE(same.IsEmpty());
    EXPECT_FALSE(same.HasIgnored());
    // The field was sent but is missing from both final and before, which gives one ignored entry.
    // That makes the result non-empty as well.
    fd::Result dropped = fd::Compute(doc(R"({"a":1})"), doc("{}"), doc("{}"), {});
    EXPECT_FALSE(dropped.IsEmpty());
    EXPECT_TRUE(dropped.HasIgnored());
}

TEST(Compute, ExcludedPathsNeverAppear) {
    auto intent = doc(R"({"header":{"kivo":"v2","tenantId":1,"id":9},
        "body":{"dashboards":[{"header":{"id":1,"x":"a"},"nome":"d0"},{"header":{"id":2},"nome":"d1"}]}})");
    // Differs from intent in header.kivo, header.tenantId and several dashboard headers, all
    // excluded. The third dashboard is new but has only a header, so it must not show up as
    // augmented either.
    auto final_ = doc(R"({"header":{"kivo":"v3","tenantId":2,"id":9},
        "body":{"dashboards":[{"header":{"id":10,"x":"b"},"nome":"d0"},{"header":{"id":20,"extra":1},"nome":"D1"},
        {"header":{"id":30}}]}})");
    auto before = doc(R"({"header":{"kivo":"v2","tenantId":1,"id":9},
        "body":{"dashboards":[{"header":{"id":1},"nome":"d0"},{"header":{"id":2},"nome":"d1"}]}})");
    fd::Result r = fd::Compute(intent, final_, before, kPushExclusions);
    // Only the change from "d1" to "D1" lies outside the excluded paths. The index in the reported
    // path stays concrete, since "[]" serves matching only.
    EXPECT_EQ(compact(r),
              R"({"accepted":null,"ignored":null,)"
              R"("normalized":[{"path":"body.dashboards[1].nome","intent":"d1","final":"D1"}],"augmented":null})");
}

TEST(Compute, EntriesSortedByteWiseByPath) {
    auto final_ = doc(R"({"l":[0,1,2,3,4,5,6,7,8,9,10]})");
    // Eleven elements are needed to reach a two-digit index, where byte order and numeric order
    // part ways.
    fd::Result r = fd::Compute(doc(R"({"l":[]})"), final_, doc(R"({"l":[]})"), {});
    // Stops the test on a wrong size, because the lines below index into the list.
    ASSERT_EQ(r.augmented.size(), 11u);
    EXPECT_EQ(r.augmented[0].path, "l[0]");
    // "l[10]" comes before "l[1]" because the fourth byte decides: '0' (0x30) is less than ']'
    // (0x5D).
    EXPECT_EQ(r.augmented[1].path, "l[10]");
    EXPECT_EQ(r.augmented[2].path, "l[1]");

    fd::Result manual;
    manual.accepted = {fd::Entry{.path = "b"}, fd::Entry{.path = "a[0]"}, fd::Entry{.path = "a.b"}, fd::Entry{.path = "B"}};
    // A result filled by hand has to be sorted explicitly. In byte order 'B' (0x42) precedes 'a'
    // (0x61), and '.' (0x2E) precedes '[' (0x5B), hence B, a.b, a[0], b.
    manual.sort();
    std::vector<std::string> paths;
    for (const auto& e : manual.accepted) paths.push_back(e.path);
    EXPECT_EQ(paths, (std::vector<std::string>{"B", "a.b", "a[0]", "b"}));
}

TEST(Exclusion, PatternsTable) {
    struct Case {
        const char* path;
        bool excluded;
    } cases[] = {
        {"", false},
        {"header.kivo", true},
        {"header.kivo.x", true},
        {"header.kivo[3]", true},
        {"header.kivoX", false},
        {"header", false},
        {"body.dashboards[2].header", true},
        {"body.dashboards[12].header.id", true},
        {"body.dashboards[2].headers", false},
        {"body.dashboards[2].nome", false},
        {"body.dashboards.header", false},
    };
    // A match must end at the end of the path, at '.' or at '['. So "header.kivo[3]" is excluded
    // while "header.kivoX" is not, and neither is the parent "header". "body.dashboards.header"
    // fails for want of an index.
    for (const auto& c : cases) EXPECT_EQ(fd::isExcluded(c.path, kPushExclusions), c.excluded) << c.path;
    // An empty pattern excludes nothing, not even the root path, which is itself the empty string.
    EXPECT_FALSE(fd::isExcluded("", {""}));
    // Indices in the pattern are normalized as well: "a[3]" becomes "a[]", which covers "a[7].b"
    // read as "a[].b".
    EXPECT_TRUE(fd::isExcluded("a[7].b", {"a[3]"}));
}

TEST(Exclusion, NormalizeArrayIndices) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a[12].b[0]", "a[].b[]"}, {"a[]", "a[]"}, {"a[1x]", "a[1x]"}, {"[3]", "[]"}, {"a[", "a["}, {"a.b", "a.b"},
    };
    // Only a closed bracket pair with nothing but digits inside is emptied. "[1x]" and the
    // unclosed "a[" pass through unchanged, and so does "a[]", so normalizing twice does no harm.
    for (const auto& c : cases) EXPECT_EQ(fd::normalizeArrayIndices(c.in), c.out) << c.in;
}

TEST(ResultJSON, MembersAndRoundTrip) {
    // Sets each member at once to pin their order in the output. The false in final_ must still be
    // written, under the key "final", because only null or unset values are left out.
    fd::Entry full{.path = "body.x",
                   .from = Value(1),
                   .to = Value{{"k", "<v>"}},
                   .intent = Value::array({1}),
                   .final_ = Value(false),
                   .value = Value("v"),
                   .reason = "server rule"};
    EXPECT_EQ(kivo::json::write(full.toJSON()),
              R"({"path":"body.x","from":1,"to":{"k":"<v>"},"intent":[1],"final":false,"value":"v","reason":"server rule"})");
    // A member holding null is dropped just like an unset one, in line with null counting as
    // absent in the comparison.
    EXPECT_EQ(kivo::json::write(fd::Entry{.path = "p", .from = Value(nullptr)}.toJSON()), R"({"path":"p"})");

    fd::Result r;
    r.normalized.push_back(full);
    r.augmented.push_back(fd::Entry{.path = "y", .value = Value(2)});
    // Two lists are filled and two stay empty, so the round trip also has to turn the written null
    // back into an empty list.
    auto back = fd::Result::fromJSON(kivo::json::toValue(r.toJSON()));
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(compact(*back), compact(r));
    EXPECT_TRUE(back->accepted.empty());
    ASSERT_EQ(back->normalized.size(), 1u);
    EXPECT_EQ(back->normalized[0].reason, "server rule");
    EXPECT_EQ(back->normalized[0].to, (Value{{"k", "<v>"}}));

    // Lists that are null or missing altogether both read as empty.
    auto empty = fd::Result::fromJSON(*kivo::json::parse(R"({"accepted":null})"));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->IsEmpty());
    // Wrong shapes are rejected and not skipped: first an object where a list belongs, then a path
    // that is a number.
    EXPECT_FALSE(fd::Result::fromJSON(*kivo::json::parse(R"({"ignored":{"path":"x"}})")));
    EXPECT_FALSE(fd::Result::fromJSON(*kivo::json::parse(R"({"ignored":[{"path":3}]})")));
}

}  // namespace
