#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "canonical/canonical.hpp"
#include "dualdoc/dualdoc.hpp"
#include "sync/scan.hpp"
#include "sync/working.hpp"

using namespace kivo;
using namespace kivo::sync;
namespace fs = std::filesystem;

namespace {
struct TempRoot {
    TempRoot() {
        std::string t = (fs::temp_directory_path() / "kivo-working-XXXXXX").string();
        path = mkdtemp(t.data());
    }
    ~TempRoot() { fs::remove_all(path); }
    fs::path path;
};
std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
}  // namespace

TEST(WorkingFiles, ProjectHashRemove) {
    TempRoot root;
    json::Value header = {{"kind", "flow"}, {"id", 48241.0}, {"nome", "Daily <sales>"}};
    json::Value body = {{"nodes", json::Value::array({json::Value{{"id", 1.0}, {"sql", "\nselect 1"}}})},
                        {"rate", 2.5}, {"empty", nullptr}};
    ASSERT_TRUE(projectToYaml(root.path.string(), "flows/daily--48241.yaml", header, body));
    std::string bytes = slurp(root.path / "flows/daily--48241.yaml");
    EXPECT_NE(bytes.find("id: 48241\n"), std::string::npos) << bytes;  // whole doubles become integers
    EXPECT_NE(bytes.find("\n---\n"), std::string::npos);

    // The WORKING file hashes to the hash of the JSON payload it came from.
    auto h = hashYAML(bytes);
    ASSERT_TRUE(h) << h.error().text();
    json::Value whole = {{"header", header}, {"body", body}};
    EXPECT_EQ(*h, *canonical::Hash(whole));
    auto doc = dualdoc::ParseBytes(bytes);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->Body["nodes"][0]["sql"], "\nselect 1");

    ASSERT_TRUE(removeWorkingFile(root.path.string(), "flows/daily--48241.yaml"));
    EXPECT_FALSE(fs::exists(root.path / "flows/daily--48241.yaml"));
    EXPECT_TRUE(removeWorkingFile(root.path.string(), "flows/daily--48241.yaml"));  // already gone
    EXPECT_TRUE(removeWorkingFile(root.path.string(), ""));
}

TEST(WorkingFiles, HashIgnoresOrderCommentsAndQuoting) {
    auto a = hashYAML("# c\nkind: flow\nid: 3\n---\nb: [1, 2]\na: \"x\"\n");
    auto b = hashYAML("id: 3\nkind: 'flow'\n---\na: x\nb:\n  - 1\n  - 2\n  # trailing\n");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    auto c = hashYAML("id: 3\nkind: flow\n---\na: x\nb: [1, 2, null]\n");
    EXPECT_NE(*a, *c);
    EXPECT_FALSE(hashYAML("kind: flow\n"));
}

TEST(Status, HumanDuration) {
    using namespace std::chrono;
    struct Case { nanoseconds d; const char* out; } cases[] = {
        {duration_cast<nanoseconds>(duration<double>(59.9)), "59s"},
        {seconds(90), "1m"},
        {hours(23) + minutes(59), "23h"},
        {hours(24), "1d"},
        {hours(24 * 9 + 5), "9d"},
    };
    for (const auto& c : cases) EXPECT_EQ(humanDuration(c.d), c.out);
    // Spans between any two RFC 3339 times, far beyond 292 years of 64-bit
    // nanoseconds, do not wrap.
    auto at = [](const char* t) { return kivo::timefmt::parse(t)->instant; };
    EXPECT_EQ(humanDuration(at("9999-12-31T00:00:00Z") - at("0000-01-01T00:00:00Z")), "3652424d");
    EXPECT_EQ(humanDuration(at("2026-01-01T00:00:00Z") - at("1500-01-01T00:00:00Z")), "192118d");
}
