// The embedded schema files, the schema cache and issue formatting.
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "core/embedded.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "lint/lint.hpp"
#include "lint/schemas.hpp"
#include "support/lint_test_util.hpp"

namespace {

using kivo::json::Value;
using kivo::lint::Issue;
using kivo::lint::Severity;

// Collects every "$ref" value of a schema tree.
void collectRefs(const Value& v, std::vector<std::string>& out) {
    // Only objects and arrays recurse, so scalars end the walk. A "$ref" key whose value is not a
    // string is walked like any other key, which keeps nested references from being missed.
    if (v.is_object()) {
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (it.key() == "$ref" && it->is_string()) out.push_back(it->get<std::string>());
            else collectRefs(*it, out);
        }
    } else if (v.is_array()) {
        for (const auto& e : v) collectRefs(e, out);
    }
}

// Each schema must be addressable by the URI it is stored under, and each reference must lead to
// another embedded file or stay inside its own document.
TEST(LintSchemas, FilesDeclareDraftAndIdUnderTheBaseUri) {
    std::set<std::string> names;
    // All paths are gathered in a first pass because a schema may refer to a file that comes later
    // in the list.
    for (const auto& f : kivo::embedded::schemas()) names.insert(std::string(f.path));
    for (const auto& f : kivo::embedded::schemas()) {
        auto doc = kivo::json::parse(f.bytes);
        ASSERT_TRUE(doc) << f.path;
        EXPECT_EQ((*doc)["$schema"], "https://json-schema.org/draft/2020-12/schema") << f.path;
        EXPECT_EQ((*doc)["$id"], std::string(KIVO_SCHEMA_BASE_URI) + std::string(f.path)) << f.path;
        std::vector<std::string> refs;
        collectRefs(*doc, refs);
        for (const auto& r : refs) {
            // An absolute URI has a colon after its scheme, so finding no colon shows the
            // reference is relative.
            EXPECT_EQ(r.find(':'), std::string::npos) << f.path << ": " << r << " is not relative";
            // The part before '#' names the file: "shared.schema.json#/$defs/id" gives
            // "shared.schema.json", while "#/$defs/x" gives an empty name, meaning the same
            // document.
            auto file = r.substr(0, r.find('#'));
            EXPECT_TRUE(file.empty() || names.contains(file)) << f.path << ": " << r;
        }
    }
    // The total is one file for each of the thirteen kinds listed in lint_validate_test.cpp, plus
    // the shared one, so adding a kind changes both places.
    EXPECT_EQ(names.size(), 14u);
    EXPECT_TRUE(names.contains("shared.schema.json"));
}

TEST(LintSchemas, BaseUriIsHttpsWithSchemasV2Path) {
    // The trailing slash matters, because each "$id" is the base with the file path appended
    // directly.
    std::string base(kivo::lint::schemaBaseUri());
    EXPECT_TRUE(kivo::text::startsWith(base, "https://"));
    EXPECT_TRUE(kivo::text::endsWith(base, "/schemas/v2/"));
}

// "shared" has an embedded file but holds common definitions, so it must not be offered as a kind.
TEST(LintSchemas, SupportedKindsNeverShared) {
    auto kinds = kivo::lint::supportedKinds();
    EXPECT_TRUE(std::is_sorted(kinds.begin(), kinds.end()));
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), "desk"), kinds.end());
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), "app-dashboard"), kinds.end());
    EXPECT_EQ(std::find(kinds.begin(), kinds.end(), "shared"), kinds.end());
}

TEST(LintSchemas, SchemaJSON) {
    auto flow = kivo::lint::SchemaJSON("flow");
    ASSERT_TRUE(flow);
    // The file name is expected in the text because the schema's "$id" ends with it.
    EXPECT_NE(flow->find("flow.schema.json"), std::string_view::npos);
    auto none = kivo::lint::SchemaJSON("widget");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text(), "lint: no schema for kind \"widget\"");
}

// Taking the kinds from supportedKinds() makes a newly added kind part of this test without an
// edit here.
TEST(LintSchemas, EveryKindCompilesOnceAndIsCached) {
    for (const auto& kind : kivo::lint::supportedKinds()) {
        auto a = kivo::lint::loadSchema(kind);
        ASSERT_TRUE(a) << kind << ": " << a.error().text();
        auto b = kivo::lint::loadSchema(kind);
        ASSERT_TRUE(b);
        EXPECT_EQ(*a, *b) << kind;
    }
}

TEST(LintSchemas, ConcurrentValidationIsSafe) {
    Value header = {{"kind", "table"}, {"kivo", "v2"}, {"tenantId", 1}, {"id", 2}};
    Value body = lint_test::J(R"({"nome": "t", "table_type": "cloud", "columns": {}, "key_type": "unique"})");
    std::vector<std::jthread> threads;
    // One slot per thread is allocated up front, so the threads write to different elements and
    // need no lock.
    std::vector<size_t> counts(8, 0);
    for (size_t t = 0; t < counts.size(); ++t) {
        // The index is captured by value because the loop goes on changing t while the thread
        // runs; everything else is shared by reference, and header and body are only read.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                auto r = kivo::lint::ValidateDoc("", header, body);
                // A failed call adds nothing, so it shows up later as a count below 20.
                if (r) counts[t] += r->issues.size();
            }
        });
    }
    // Destroying a jthread joins it, so the counts are complete before they are read.
    threads.clear();
    // The body breaks one rule, key_type on a cloud table, so 20 runs with one issue each give 20.
    for (size_t c : counts) EXPECT_EQ(c, 20u);
}

TEST(LintSchemas, LoaderServesOnlyTheBaseUri) {
    auto other = kivo::lint::embeddedLoad("https://example.com/flow.schema.json");
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().text(), "lint: cannot fetch schema \"https://example.com/flow.schema.json\" (only " +
                                        std::string(KIVO_SCHEMA_BASE_URI) + "* is allowed)");
    auto missing = kivo::lint::embeddedLoad(std::string(KIVO_SCHEMA_BASE_URI) + "nope.json");
    ASSERT_FALSE(missing);
    // Only the start of the message is fixed here; the rest comes from the failed read.
    EXPECT_TRUE(kivo::text::startsWith(missing.error().text(), "lint: embed read nope.json: "));
    auto ok = kivo::lint::embeddedLoad(std::string(KIVO_SCHEMA_BASE_URI) + "shared.schema.json");
    ASSERT_TRUE(ok);
    EXPECT_TRUE(ok->contains("$defs"));
}

TEST(LintFormat, IssuesAndJson) {
    kivo::lint::Result r{"flow",
                         {{"/body", "missing property 'nome'", Severity::Error},
                          {"/body/nodes/Processors", "w", Severity::Warning}}};
    // Errors are marked with ✗ and warnings with !, and each issue ends with its own newline, the
    // last one included.
    EXPECT_EQ(kivo::lint::FormatIssues(&r, "flows/a--1.yaml"),
              "✗ flows/a--1.yaml [/body]: missing property 'nome'\n! flows/a--1.yaml [/body/nodes/Processors]: w\n");
    // A null result is accepted and prints nothing, just like a result without issues.
    EXPECT_EQ(kivo::lint::FormatIssues(nullptr, "x"), "");
    kivo::lint::Result empty;
    EXPECT_EQ(kivo::lint::FormatIssues(&empty, "x"), "");
    EXPECT_FALSE(empty.hasErrors());
    EXPECT_EQ(kivo::json::write(kivo::lint::issueToJson(r.issues[1])),
              R"({"path":"/body/nodes/Processors","message":"w","severity":"warning"})");
}

TEST(LintNormalize, NonMappingSectionsBecomeEmpty) {
    // A section that is not a mapping becomes an empty object, so validation then reports missing
    // properties instead of a wrong type.
    EXPECT_EQ(kivo::lint::normalizeSection(Value("x")), Value::object());
    EXPECT_EQ(kivo::lint::normalizeSection(Value(nullptr)), Value::object());
    Value m = {{"1", 2}};
    EXPECT_EQ(kivo::lint::normalizeSection(m), m);
}

}  // namespace
