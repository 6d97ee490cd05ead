// Runs the draft 2020-12 cases of the public JSON-Schema-Test-Suite (the
// keywords the validator implements) and checks each valid/invalid verdict.
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "lint/validator.hpp"

namespace {

namespace fs = std::filesystem;
using kivo::json::Value;

// The path comes from a macro set at compile time. Both the case loader and the IsPresent check
// read it, so they look at the same folder.
const fs::path kSuiteDir = fs::path(KIVO_SOURCE_DIR) / "tests/data/json-schema-test-suite/draft2020-12";

// Cases not run, with the reason. Keys are "file/group" (every case of the
// group) or "file/group/case".
const std::map<std::string, std::string> kSkips = {
    {"defs.json/validate definition against metaschema",
     "needs the draft 2020-12 meta-schema, a remote document; the validator never fetches"},
    {"ref.json/remote ref, containing refs itself",
     "needs the draft 2020-12 meta-schema, a remote document; the validator never fetches"},
    {"ref.json/ref creates new scope when adjacent to keywords",
     "uses unevaluatedProperties, which the validator does not implement (no embedded schema uses it)"},
    {"not.json/collect annotations inside a 'not', even if collection is disabled",
     "uses unevaluatedProperties, which the validator does not implement (no embedded schema uses it)"},
    {"pattern.json/pattern with Unicode property escape requires unicode mode",
     "uses \\p{Letter}: Unicode property escapes are not supported by the regular-expression engine"},
};

// One test of the suite, flattened out of its group. The group's schema is copied into each of its
// cases, so a case can be run by itself.
struct Case {
    std::string file, group, description;
    size_t groupIndex = 0;
    Value schema, data;
    bool valid = false;
    std::string skip;  // reason, empty when the case runs
};

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<Case> loadCases() {
    std::vector<Case> cases;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(kSuiteDir))
        if (e.path().extension() == ".json") files.push_back(e.path());
    // directory_iterator gives files in no fixed order. Sorting keeps the index in each test's
    // name the same from run to run while the data is unchanged.
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
        auto groups = kivo::json::parse(readFile(f));
        if (!groups) continue;
        std::string file = f.filename().string();
        for (size_t g = 0; g < groups->size(); ++g) {
            const Value& group = (*groups)[g];
            for (const auto& t : group["tests"]) {
                // The values follow the declaration order of Case, so a new or moved field must be
                // matched here. The last one leaves skip empty, meaning the case runs.
                Case c{file, group["description"].get<std::string>(), t["description"].get<std::string>(),
                       g, group["schema"], t["data"], t["valid"].get<bool>(), ""};
                // The group key is looked up first and the case key second, so a reason given for
                // a single case replaces the one for its group.
                for (const auto& key : {file + "/" + c.group, file + "/" + c.group + "/" + c.description})
                    if (auto it = kSkips.find(key); it != kSkips.end()) c.skip = it->second;
                cases.push_back(std::move(c));
            }
        }
    }
    return cases;
}

// GoogleTest finds this overload through the namespace of Case and uses it to name the parameter
// in place of a dump of its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.file << " / " << c.group << " / " << c.description; }

class SchemaSuite : public testing::TestWithParam<Case> {};

// A new compiler per case keeps schemas registered by one case from being seen by another.
TEST_P(SchemaSuite, Verdict) {
    const Case& c = GetParam();
    if (!c.skip.empty()) GTEST_SKIP() << c.skip;
    kivo::lint::schema::Compiler compiler;
    // The group index keeps groups of one file apart: the third group of not.json ends in
    // "not.json/2.json".
    std::string uri = "https://suite.kivo.invalid/" + c.file + "/" + std::to_string(c.groupIndex) + ".json";
    ASSERT_TRUE(compiler.addResource(uri, c.schema));
    auto compiled = compiler.compile(uri);
    ASSERT_TRUE(compiled) << compiled.error().text();
    // validate returns an error only on a mismatch, so "no error" is compared with the expected
    // verdict.
    auto err = compiled->validate(c.data);
    EXPECT_EQ(!err.has_value(), c.valid) << c.file << " / " << c.group << " / " << c.description;
}

// GoogleTest needs unique names made of letters, digits and underscores. The five characters of
// ".json" are cut, which loadCases guarantees are there, and the index is added: "a-b.json" at
// index 12 becomes "a_b_12".
std::string caseName(const testing::TestParamInfo<Case>& info) {
    std::string name = info.param.file.substr(0, info.param.file.size() - 5) + "_" + std::to_string(info.index);
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Draft2020, SchemaSuite, testing::ValuesIn(loadCases()), caseName);

// The suite folder must be found, or the parameterised test would run nothing.
TEST(SchemaSuiteData, IsPresent) { EXPECT_FALSE(loadCases().empty()) << kSuiteDir; }

}  // namespace
