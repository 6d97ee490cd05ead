// The YAML reader against the YAML test suite: every valid case must read to
// the data of its in.json, every case marked with an error file must be
// rejected.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "dualdoc/yaml_read.hpp"

namespace fs = std::filesystem;
using kivo::json::Value;

namespace {

const fs::path kSuiteDir = fs::path(KIVO_SOURCE_DIR) / "tests/data/yaml-test-suite";

// Cases the reader cannot pass, with the reason. Keep this list short and
// explain every entry.
const std::map<std::string, std::string> kSkipped = {
};

struct SuiteCase {
    std::string name;  // "229Q" or "2G84_01" for a variant folder
    fs::path dir;
};

std::vector<SuiteCase> findCases() {
    std::vector<SuiteCase> cases;
    if (!fs::is_directory(kSuiteDir)) return cases;
    for (const auto& entry : fs::recursive_directory_iterator(kSuiteDir)) {
        if (!entry.is_regular_file() || entry.path().filename() != "in.yaml") continue;
        fs::path dir = entry.path().parent_path();
        std::string name = fs::relative(dir, kSuiteDir).generic_string();
        std::replace(name.begin(), name.end(), '/', '_');
        cases.push_back({name, dir});
    }
    std::sort(cases.begin(), cases.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return cases;
}

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// in.json holds one JSON value per YAML document, concatenated.
std::vector<Value> readExpected(const fs::path& p) {
    std::istringstream in(readFile(p));
    std::vector<Value> docs;
    while (in >> std::ws, in.peek() != std::char_traits<char>::eof()) {
        Value v;
        in >> v;
        docs.push_back(std::move(v));
    }
    return docs;
}

// Structural equality with numbers compared by value (1 == 1.0).
bool sameData(const Value& a, const Value& b) {
    if (a.is_number() && b.is_number()) {
        if (a.is_number_float() || b.is_number_float()) {
            double x = a.get<double>(), y = b.get<double>();
            return x == y || (std::isnan(x) && std::isnan(y));
        }
        return a == b;
    }
    if (a.type() != b.type()) return false;
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        for (auto it = a.begin(); it != a.end(); ++it) {
            auto other = b.find(it.key());
            if (other == b.end() || !sameData(it.value(), *other)) return false;
        }
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i) {
            if (!sameData(a[i], b[i])) return false;
        }
        return true;
    }
    return a == b;
}

class YamlSuite : public ::testing::TestWithParam<SuiteCase> {};

TEST_P(YamlSuite, Case) {
    const SuiteCase& c = GetParam();
    if (auto skip = kSkipped.find(c.name); skip != kSkipped.end()) GTEST_SKIP() << skip->second;
    std::string input = readFile(c.dir / "in.yaml");
    auto docs = kivo::yaml::readAll(input);
    if (fs::exists(c.dir / "error")) {
        EXPECT_FALSE(docs.has_value()) << "invalid YAML was accepted:\n" << input;
        return;
    }
    ASSERT_TRUE(docs.has_value()) << docs.error().text() << "\n" << input;
    std::vector<Value> expected = readExpected(c.dir / "in.json");
    ASSERT_EQ(docs->size(), expected.size()) << input;
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_TRUE(sameData((*docs)[i], expected[i]))
            << "document " << i << "\n got: " << kivo::json::write((*docs)[i])
            << "\nwant: " << kivo::json::write(expected[i]) << "\n" << input;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, YamlSuite, ::testing::ValuesIn(findCases()),
                         [](const ::testing::TestParamInfo<SuiteCase>& p) { return p.param.name; });

TEST(YamlSuiteData, IsPresent) {
    // The parameterised cases above vanish silently when the folder is missing.
    EXPECT_GT(findCases().size(), 300u) << kSuiteDir;
}

}  // namespace
