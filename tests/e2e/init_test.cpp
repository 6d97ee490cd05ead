// Init of a tenant whose list answers hold summaries: every resource takes a
// detail request, a few at a time, and the workspace comes out as if they
// had been taken one by one.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "emulator.hpp"
#include "harness.hpp"
#include "session_fixture.hpp"

using namespace kivo::e2e;
using kivo::json::Value;
namespace fs = std::filesystem;

namespace {

constexpr int kFlows = 60;
constexpr std::int64_t kFirstFlow = 30000;

std::int64_t flowID(int i) { return kFirstFlow + i; }
std::string flowPath(int i) { return "flows/fluxo-" + std::to_string(i) + "--" + std::to_string(flowID(i)) + ".yaml"; }

// A tenant of many flows listed as summaries, and one table listed whole.
std::string manyFlowsSeed() {
    Value resources = Value::array();
    for (int i = 0; i < kFlows; ++i) {
        resources.push_back(Value{{"header", {{"kind", "flow"}, {"kivo", "v2"}, {"id", flowID(i)}, {"tenantId", 101}}},
                                  {"body", {{"nome", "Fluxo " + std::to_string(i)}, {"version", i}}}});
    }
    resources.push_back(Value{{"header", {{"kind", "table"}, {"kivo", "v2"}, {"id", 7001}, {"tenantId", 101}}},
                              {"body", {{"nome", "Fato"}}}});
    Value seed = {
        {"token_ttl_seconds", 86400},
        {"users", Value::array({Value{{"id", 1}, {"email", "demo@talix.example"}, {"password", "demo-password"},
                                      {"nome", "Demo"}, {"otp", ""}, {"tenants", Value::array({101})}}})},
        {"tenants", Value::array({Value{{"id", 101},
                                        {"nome", "Muitos fluxos"},
                                        {"partial_kinds", Value::array({"flow"})},
                                        {"resources", resources},
                                        {"variables", {{"header", {{"kind", "variables"}, {"kivo", "v2"}, {"tenantId", 101}}},
                                                       {"body", {{"items", Value::array()}}}}}}})},
    };
    return kivo::json::write(seed);
}

class InitTest : public SessionTest {
protected:
    InitTest() : SessionTest(manyFlowsSeed(), {"--latency-ms", "5"}) {}
    // The flows STATE holds, by id.
    std::set<std::int64_t> storedFlows() {
        std::set<std::int64_t> ids;
        if (!fs::exists(ws / ".kivo/state/flow")) return ids;
        for (const auto& e : fs::directory_iterator(ws / ".kivo/state/flow")) ids.insert(std::stoll(e.path().stem()));
        return ids;
    }
    // The flows the index maps, checked against their paths both ways.
    std::set<std::int64_t> indexedFlows() {
        auto idx = kivo::json::parse(readFile(ws / ".kivo/index.json"));
        EXPECT_TRUE(idx);
        std::set<std::int64_t> ids;
        for (int i = 0; i < kFlows; ++i) {
            const Value& refToPath = (*idx)["refToPath"];
            std::string key = "flow:" + std::to_string(flowID(i));
            if (!refToPath.contains(key)) continue;
            EXPECT_EQ(refToPath[key], flowPath(i));
            EXPECT_EQ((*idx)["pathToRef"][flowPath(i)]["id"], flowID(i));
            ids.insert(flowID(i));
        }
        return ids;
    }
};

}  // namespace

TEST_F(InitTest, SummaryRowsAreFetchedInDetailWithTheSameOutcome) {
    auto r = kivo({"init", "101", ws.string()}, tmp.path());
    ASSERT_EQ(r.status, 0) << r.err;
    // The kinds are told in their order, each once.
    EXPECT_NE(r.err.find("  [ok] 60 flows\n  [ok] 1 tables\n  [ok] 0 apps\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("  [ok] 0 presentations\n  [ok] 1 variables\n> Workspace initialized: " + ws.string() +
                         "\n> 62 resources cached\n"),
              std::string::npos)
        << r.err;
    for (int i = 0; i < kFlows; ++i) {
        SCOPED_TRACE(flowPath(i));
        EXPECT_EQ(emu->requestsTo("GET", "/flow/" + std::to_string(flowID(i))).size(), 1u);
        auto state = kivo::json::parse(readFile(ws / ".kivo/state/flow" / (std::to_string(flowID(i)) + ".json")));
        ASSERT_TRUE(state);
        EXPECT_EQ((*state)["linkPath"], flowPath(i));
        EXPECT_EQ((*state)["payload"]["body"]["version"], i);
        EXPECT_NE(readFile(ws / flowPath(i)).find("nome: Fluxo " + std::to_string(i) + "\n"), std::string::npos);
    }
    EXPECT_EQ(indexedFlows().size(), size_t{kFlows});
    // A table listed whole takes no detail request.
    EXPECT_TRUE(emu->requestsTo("GET", "/table/7001").empty());
    auto st = kivo({"status"});
    EXPECT_EQ(st.status, 0) << st.err;
    EXPECT_NE(st.out.find("Workspace is clean.\n(62 resources tracked)\n"), std::string::npos) << st.out;
}

TEST_F(InitTest, AFailedDetailRequestFailsInitAndKeepsWhatWasStored) {
    // Two rows fail; the earlier one in the list is the one told.
    for (int i : {10, 40}) {
        emu->addFault(Value{{"method", "GET"}, {"path", "/flow/" + std::to_string(flowID(i))}, {"status", 500},
                           {"body", R"({"code":"boom","message":"falha )" + std::to_string(i) + R"("})"}});
    }
    auto r = kivo({"init", "101", ws.string()}, tmp.path());
    EXPECT_EQ(r.status, 10) << r.err;
    EXPECT_NE(r.err.find("Error: get flow/" + std::to_string(flowID(10)) + ": falha 10\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("[ok] 60 flows"), std::string::npos) << r.err;
    // Every row before the failing one was stored, and the index knows
    // exactly what STATE holds.
    auto stored = storedFlows();
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(stored.count(flowID(i))) << i;
    EXPECT_FALSE(stored.count(flowID(10)));
    EXPECT_EQ(indexedFlows(), stored);
    for (auto id : stored) EXPECT_TRUE(fs::exists(ws / flowPath(static_cast<int>(id - kFirstFlow)))) << id;

    emu->clearFaults();  // the later row's fault may not have been reached
    auto again = kivo({"init", "101", "--recover"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.err.find("  [ok] 60 flows\n"), std::string::npos) << again.err;
    EXPECT_EQ(storedFlows().size(), size_t{kFlows});
    EXPECT_EQ(indexedFlows().size(), size_t{kFlows});
}

// An index entry (or a STATE entry) whose path leaves the workspace stops
// every command, whose error names the repair; `init --recover` repairs the
// metadata, keeps every edited file and says what it did.
TEST_F(InitTest, RecoverRepairsMetadataThatLeavesTheWorkspace) {
    init(101);
    fs::path victim = tmp.path() / "victim.yaml";
    writeFile(victim, "not yours\n");
    auto plant = [&](const fs::path& file, const std::string& from, const std::string& to) {
        std::string text = readFile(file);
        auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) text.replace(at, from.size(), to);
        writeFile(file, text);
        return text;
    };
    std::string edited = plant(ws / flowPath(1), "nome: Fluxo 1", "nome: Fluxo 1 editado");
    std::string editedToo = plant(ws / flowPath(2), "nome: Fluxo 2", "nome: Fluxo 2 editado");
    std::string outside = "../" + victim.filename().string();
    plant(ws / ".kivo/index.json", "\"" + flowPath(0) + "\": {", "\"" + outside + "\": {");
    plant(ws / ".kivo/state/flow" / (std::to_string(flowID(2)) + ".json"), "\"" + flowPath(2) + "\"",
          "\"/tmp/elsewhere.yaml\"");

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"status"}, {"pull"}, {"push"}, {"fetch"}}) {
        auto r = kivo(args);
        EXPECT_NE(r.status, 0) << args[0];
        EXPECT_NE(r.err.find("run `kivo init 101 --recover` in " + ws.string() + " to repair it"), std::string::npos)
            << args[0] << ": " << r.err;
    }

    auto rec = kivo({"init", "101", ".", "--recover"});
    ASSERT_EQ(rec.status, 0) << rec.err;
    EXPECT_NE(rec.err.find("> Repaired: dropped the index entry flow:" + std::to_string(flowID(0)) + " -> \"" +
                           outside + "\""),
              std::string::npos)
        << rec.err;
    EXPECT_NE(rec.err.find("> Repaired: STATE of flow:" + std::to_string(flowID(2)) +
                           " named the WORKING path \"/tmp/elsewhere.yaml\""),
              std::string::npos)
        << rec.err;
    EXPECT_NE(rec.err.find("> Repaired: the old index.json is in .kivo/quarantine/"), std::string::npos) << rec.err;
    EXPECT_EQ(readFile(ws / ".kivo/quarantine/.gitignore"), "*\n") << "the kept STATE holds secrets";
    EXPECT_EQ(readFile(victim), "not yours\n");
    EXPECT_EQ(readFile(ws / flowPath(1)), edited);
    EXPECT_EQ(readFile(ws / flowPath(2)), editedToo);
    EXPECT_EQ(indexedFlows().size(), size_t{kFlows});

    auto st = kivo({"status", "--format", "json"});
    ASSERT_EQ(st.status, 0) << st.err;
    Value data = (*kivo::json::parse(st.out))["data"];
    EXPECT_EQ(data["modified"], Value::array({flowPath(1), flowPath(2)})) << st.out;
    EXPECT_TRUE(data["untracked"].is_null()) << st.out;
    EXPECT_FALSE(data["incomplete"].get<bool>());
}

// An init stopped before it wrote anything but its folder is told as such,
// and `init --recover` finishes it; a file the folder already held that kivo
// did not write is kept.
TEST_F(InitTest, InterruptedInitIsNamedAndFinishedByRecover) {
    fs::create_directories(ws / ".kivo");
    std::string mine = "id: " + std::to_string(flowID(3)) + "\nkind: flow\n---\nnome: My own copy\n";
    writeFile(ws / flowPath(3), mine);
    auto st = kivo({"status"});
    EXPECT_EQ(st.status, 12);
    EXPECT_EQ(st.err, "Error: workspace: the .kivo/ at " + ws.string() +
                          " holds no workspace metadata: an init was interrupted before it wrote any (run `kivo init "
                          "<tenant-id> --recover` in " + ws.string() + " to finish it)\n");

    auto rec = kivo({"init", "101", ".", "--recover"});
    ASSERT_EQ(rec.status, 0) << rec.err;
    EXPECT_NE(rec.err.find("warning: " + flowPath(3) + " was already there and differs from the server's copy"),
              std::string::npos)
        << rec.err;
    EXPECT_EQ(readFile(ws / flowPath(3)), mine);
    auto after = kivo({"status", "--format", "json"});
    ASSERT_EQ(after.status, 0) << after.err;
    Value data = (*kivo::json::parse(after.out))["data"];
    EXPECT_EQ(data["modified"], Value::array({flowPath(3)})) << after.out;
    EXPECT_FALSE(data["incomplete"].get<bool>());
}

// The temporary files a killed write left are removed by the next command
// that holds the workspace lock; a reader leaves them.
TEST_F(InitTest, TemporaryFilesOfAKilledWriteAreRemovedUnderTheLock) {
    init(101);
    const std::vector<std::string> left = {".kivo/index.json.tmp.0123456789ab",
                                           ".kivo/state/flow/" + std::to_string(flowID(0)) + ".json.tmp.abcdef012345",
                                           flowPath(0) + ".tmp.fedcba987654"};
    for (const auto& f : left) writeFile(ws / f, "half");
    ASSERT_EQ(kivo({"status"}).status, 0);
    for (const auto& f : left) EXPECT_TRUE(fs::exists(ws / f)) << f;
    ASSERT_EQ(kivo({"fetch"}).status, 0);
    for (const auto& f : left) EXPECT_FALSE(fs::exists(ws / f)) << f;
}
