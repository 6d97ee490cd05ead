// Runs the draft 2020-12 cases of the public JSON-Schema-Test-Suite (the
// keywords the validator implements) and checks each valid/invalid verdict.
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "lint/validator.hpp"

namespace {

namespace fs = std::filesystem;
using kivo::json::Value;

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

// The suite's files, sorted. Only the names are read when the test program
// starts; each file is parsed by its own test.
std::vector<std::string> suiteFiles() {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(kSuiteDir, ec))
        if (e.path().extension() == ".json") files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<Case> loadCases(const std::string& file) {
    std::vector<Case> cases;
    auto groups = kivo::json::parse(readFile(kSuiteDir / file));
    if (!groups) return cases;
    for (size_t g = 0; g < groups->size(); ++g) {
        const Value& group = (*groups)[g];
        for (const auto& t : group["tests"]) {
            Case c{file, group["description"].get<std::string>(), t["description"].get<std::string>(),
                   g, group["schema"], t["data"], t["valid"].get<bool>(), ""};
            for (const auto& key : {file + "/" + c.group, file + "/" + c.group + "/" + c.description})
                if (auto it = kSkips.find(key); it != kSkips.end()) c.skip = it->second;
            cases.push_back(std::move(c));
        }
    }
    return cases;
}

// One test per file of the suite; every case of the file is checked and a
// failing one is named by file, group and description.
class SchemaSuite : public testing::TestWithParam<std::string> {};

TEST_P(SchemaSuite, Verdicts) {
    auto cases = loadCases(GetParam());
    ASSERT_FALSE(cases.empty()) << "no case read from " << GetParam();
    int skipped = 0;
    for (const Case& c : cases) {
        if (!c.skip.empty()) {
            ++skipped;
            continue;
        }
        kivo::lint::schema::Compiler compiler;
        std::string uri = "https://suite.kivo.invalid/" + c.file + "/" + std::to_string(c.groupIndex) + ".json";
        ASSERT_TRUE(compiler.addResource(uri, c.schema)) << c.file << " / " << c.group;
        auto compiled = compiler.compile(uri);
        ASSERT_TRUE(compiled) << c.file << " / " << c.group << ": " << compiled.error().text();
        auto err = compiled->validate(c.data);
        EXPECT_EQ(!err.has_value(), c.valid) << c.file << " / " << c.group << " / " << c.description;
    }
    if (skipped > 0) RecordProperty("skipped", skipped);
}

std::string fileName(const testing::TestParamInfo<std::string>& info) {
    std::string name = info.param.substr(0, info.param.size() - 5);
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Draft2020, SchemaSuite, testing::ValuesIn(suiteFiles()), fileName);

// The suite folder must be found, or the parameterised test would run nothing.
TEST(SchemaSuiteData, IsPresent) { EXPECT_GT(suiteFiles().size(), 20u) << kSuiteDir; }

// Every skip names a group or case that exists, so none outlives its reason.
TEST(SchemaSuiteData, SkipsNameRealCases) {
    std::set<std::string> keys;
    for (const auto& f : suiteFiles())
        for (const auto& c : loadCases(f)) {
            keys.insert(c.file + "/" + c.group);
            keys.insert(c.file + "/" + c.group + "/" + c.description);
        }
    for (const auto& [key, reason] : kSkips) EXPECT_TRUE(keys.count(key)) << key;
}

}  // namespace
