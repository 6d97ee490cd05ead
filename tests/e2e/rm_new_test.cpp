// kivo rm and kivo new through the built binary against the emulator's demo
// tenant: the workspace, the server and the sync log stay consistent.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <thread>

#include "core/json.hpp"
#include "emulator.hpp"
#include "harness.hpp"
#include "hostile.hpp"
#include "session_fixture.hpp"

using namespace kivo::e2e;
namespace fs = std::filesystem;
using kivo::json::Value;

namespace {

// The demo tenant's resource kind:id on the server, when it exists.
std::optional<Value> serverResource(const Value& state, const std::string& kind, std::int64_t id) {
    // Returns a copy of the matching entry, because callers pass the temporary from emu->state()
    // and a reference into it would dangle once the call's full expression ends. A missing tenant
    // or resource gives nullopt, so tests use the result directly as "exists".
    for (const auto& t : state["tenants"]) {
        if (t["id"] != 101) continue;
        for (const auto& r : t["resources"]) {
            if (r["kind"] == kind && r["id"] == id) return r;
        }
    }
    return std::nullopt;
}

Value readJSON(const fs::path& p) {
    auto v = kivo::json::parse(readFile(p));
    // Unparsable JSON is raised as an exception that names the file. GoogleTest reports it as a
    // failure of the running test, so callers can use the value without checking it.
    if (!v) throw std::runtime_error("parse " + p.string() + ": " + v.error().text());
    return *v;
}

// Without a newline find gives npos, and substr(0, npos) is then the whole string, so a one-line
// file without a final newline works too.
std::string firstLine(const std::string& s) { return s.substr(0, s.find('\n')); }

// Each test starts from a workspace initialised for tenant 101, with flow 60000 added to the demo
// data and an empty request record. Tests can therefore assert that nothing was sent, or count
// requests exactly.
class RmNewTest : public SessionTest {
protected:
    // Set in the constructor because GoogleTest builds the fixture before calling SetUp, so the
    // variable is in place before init runs.
    RmNewTest() { extraEnv = {{"TZ", "UTC"}}; }
    void SetUp() override {
        // A fatal failure inside a called function only returns from that function. The wrapper
        // makes SetUp stop as well, instead of going on with an emulator that may not be there.
        ASSERT_NO_FATAL_FAILURE(SessionTest::SetUp());
        // A flow whose warehouse node writes to no table yet.
        emu->putResource(101, "flow", 60000,
                         Value{{"header", {{"kind", "flow"}}},
                               {"body",
                                {{"nome", "Metas"},
                                 {"load_type", "Total"},
                                 {"nodes",
                                  {{"Connections", {{{"from", "src"}, {"to", "dw_metas"}}}},
                                   {"Processors",
                                    {{{"internalId", "src"}, {"kind", "SqlQuery"}},
                                     {{"internalId", "dw_metas"},
                                      {"kind", "InsertDatawarehouse"},
                                      {"inputs", {"src"}},
                                      {"options", Value::object()}}}}}}}}});
        // init has to come after putResource: tests read the state entry and working file of flow
        // 60000 before they run any other command, so init must already find it on the server.
        ASSERT_NO_FATAL_FAILURE(init(101));
        // Drops the requests init made. Without this, every check for an empty record or a fixed
        // number of requests would count them too.
        emu->clearRequests();
    }
    // Reads the local record of one resource; flow 60000, for example, is at
    // .kivo/state/flow/60000.json. It reads the file anew on each call, so a value needed from
    // before a command must be fetched before that command runs.
    Value stateEntry(const std::string& kind, std::int64_t id) {
        return readJSON(ws / ".kivo/state" / kind / (std::to_string(id) + ".json"));
    }
};

// ---- new ------------------------------------------------------------------

TEST_F(RmNewTest, NewCreatesEveryKindConsistently) {
    // commentStart is only a prefix of the generated file's first line, so text after it on that
    // line is not checked.
    struct Case {
        std::vector<std::string> args;
        std::string kind;
        std::string commentStart;
    };
    // The order matters: the request checks after the loop address the first three cases by
    // position, as posts[0] flow, posts[1] table and posts[2] app. The app case names one table by
    // bare id and one as table:7003, to cover both spellings.
    const Case cases[] = {
        {{"new", "flow", "--name", "daily sales"}, "flow", "# Created by `kivo new flow --name \"daily sales\"`."},
        {{"new", "table", "--name", "fato metas", "--from-flow", "flow:60000", "--node", "dw_metas"}, "table",
         "# Table derived from flow:60000 node dw_metas."},
        {{"new", "app", "--name", "Painel Metas", "--table", "7001", "--table", "table:7003"}, "app",
         "# Created by `kivo new app --name \"Painel Metas\"`."},
        {{"new", "credential", "--name", "erp2", "--type", "postgres"}, "credential",
         "# Created by `kivo new credential --name \"erp2\" --type postgres`."},
        {{"new", "schedule", "--name", "madrugada"}, "schedule", "# Created by `kivo new schedule --name \"madrugada\"`."},
        {{"new", "dw-desk", "--name", "Financeiro"}, "dw-desk", "# dw-desk created by `kivo new dw-desk --name \"Financeiro\"`."},
        {{"new", "bi-desk", "--name", "Lojas"}, "bi-desk", "# bi-desk created by `kivo new bi-desk --name \"Lojas\"`."},
        {{"new", "deck", "--name", "Trimestre"}, "deck", "# Created by `kivo new deck --name \"Trimestre\"`."},
        {{"new", "presentation", "--name", "TV 2"}, "presentation",
         "# Created by `kivo new presentation --name \"TV 2\"`."},
    };
    // A set drops duplicates, so a final size of nine shows that no two creations were given the
    // same id, even across kinds.
    std::set<std::int64_t> ids;
    for (const auto& c : cases) {
        auto r = kivo(c.args);
        ASSERT_EQ(r.status, 0) << c.kind << ": " << r.err;
        // "[ok] new <kind> <kind>:<id>  (<path>)"
        std::string head = "[ok] new " + c.kind + " " + c.kind + ":";
        ASSERT_TRUE(r.out.starts_with(head)) << r.out;
        // stoll stops at the first character that is not a digit. From a rest such as "60001
        // (flows/x--60001.yaml)" it takes 60001 and ignores the path.
        std::int64_t id = std::stoll(r.out.substr(head.size()));
        ids.insert(id);
        // The offset 3 skips the two spaces and the opening parenthesis, and the next line cuts at
        // the closing one. What remains is the workspace-relative path, which the index, the state
        // entry and the log must all repeat.
        std::string path = r.out.substr(r.out.find("  (") + 3);
        path = path.substr(0, path.find(')'));
        EXPECT_NE(r.out.find("Created:\n  " + c.kind + ":" + std::to_string(id) + "  (" + path + ")\n"),
                  std::string::npos)
            << r.out;

        auto server = serverResource(emu->state(), c.kind, id);
        // Fatal, because the optional is dereferenced just below.
        ASSERT_TRUE(server) << c.kind << ":" << id << " not on the server";
        Value entry = stateEntry(c.kind, id);
        // The stored hash is the server's version string. A later rm sends it as If-Match, so a
        // mismatch here would make the resource undeletable without a pull.
        EXPECT_EQ(entry["hash"], (*server)["version"]) << c.kind;
        EXPECT_EQ(entry["linkPath"], path);
        EXPECT_TRUE(firstLine(readFile(ws / path)).starts_with(c.commentStart)) << readFile(ws / path);
        // The index holds two maps that mirror each other, reference to path and path to
        // reference. Both are checked because a command that updates one alone would leave them in
        // disagreement.
        Value index = readJSON(ws / ".kivo/index.json");
        EXPECT_EQ(index["refToPath"][c.kind + ":" + std::to_string(id)], path);
        EXPECT_EQ(index["pathToRef"][path], (Value{{"kind", c.kind}, {"id", id}}));
        // The newest entry is the last one. For the table case it must be the table's own entry,
        // even though that command also refreshes the flow.
        Value last = Emulator::syncLog(ws).back();
        EXPECT_EQ(last["operation"], "new");
        EXPECT_EQ(last["kind"], c.kind);
        EXPECT_EQ(last["id"], id);
        EXPECT_EQ(last["path"], path);
        EXPECT_EQ(last["hashAfter"], entry["hash"]);
        EXPECT_EQ(last["resultStatus"], "ok");
    }
    EXPECT_EQ(ids.size(), 9u);

    // What was sent: minimal bodies, no If-Match.
    auto posts = emu->requestsTo("POST", "");
    // Fatal, since the entries are indexed below. Nine posts for nine commands also shows that no
    // creation was sent twice.
    ASSERT_EQ(posts.size(), 9u);
    EXPECT_EQ(posts[0]["path"], "/cli/v2/flow");
    EXPECT_EQ(posts[0]["body"]["body"]["load_type"], "Total");
    EXPECT_EQ(posts[1]["path"], "/cli/v2/table/create-from-flow");
    EXPECT_EQ(posts[1]["body"], (Value{{"flowId", 60000}, {"nodeInternalId", "dw_metas"}, {"nome", "fato metas"}}));
    // Both spellings of a table reference end up as a plain numeric tableId, in the order given on
    // the command line.
    EXPECT_EQ(posts[2]["body"]["tables"],
              (Value{{{"tableId", 7001}, {"tipo", "dimension"}}, {{"tableId", 7003}, {"tipo", "dimension"}}}));
    // A creation has no earlier version to compare with, so the header must be absent on all of
    // them, the derived table included.
    for (const auto& p : posts) EXPECT_EQ(p["if_match"], "");

    // The table creation bound the flow's node; the flow was refreshed.
    auto flow = serverResource(emu->state(), "flow", 60000);
    // Binding the node gave the flow a new version on the server. Equal hashes show that the
    // command read the flow back; otherwise the next write to it would be refused as stale.
    EXPECT_EQ(stateEntry("flow", 60000)["hash"], (*flow)["version"]);

    auto status = kivo({"status"});
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_NE(status.out.find("Workspace is clean."), std::string::npos) << status.out;
    auto log = kivo({"log", "--operation", "new"});
    // One line per entry and no heading, so nine newlines mean nine creations. The refresh of the
    // flow does not add another "new" entry.
    EXPECT_EQ(std::count(log.out.begin(), log.out.end(), '\n'), 9) << log.out;
}

TEST_F(RmNewTest, NewJSONOutput) {
    auto r = kivo({"new", "deck", "--name", "Semana", "--format", "json"});
    ASSERT_EQ(r.status, 0) << r.err;
    Value out = *kivo::json::parse(r.out);
    std::int64_t id = out["resource"]["id"];
    // The file name is the slug of the name, two hyphens and the id. The id comes from the output
    // itself, so the test does not depend on which one the emulator hands out.
    std::string path = "decks/semana--" + std::to_string(id) + ".yaml";
    // Compares the whole document, so an unexpected extra field fails the test just as a missing
    // one does.
    EXPECT_EQ(out, (Value{{"schemaVersion", 1},
                          {"command", "new deck"},
                          {"status", "success"},
                          {"exitCode", 0},
                          {"resource", {{"kind", "deck"}, {"id", id}, {"path", path}}},
                          {"created", {{{"kind", "deck"}, {"id", id}, {"path", path}}}}}));
    // Parsing discards layout, so the raw text is checked as well: two-space indent, and the
    // schema version followed by the command at the top.
    EXPECT_TRUE(r.out.starts_with("{\n  \"schemaVersion\": 1,\n  \"command\": \"new deck\""));
}

TEST_F(RmNewTest, NewOptionErrorsSendNothing) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Each case is refused from its arguments alone. An empty --name counts as missing, --node and
    // --from-node are two spellings of one option that clash when their values differ, and a
    // reference of the wrong kind is rejected by its prefix.
    const Case cases[] = {
        {{"new", "flow"}, "--name is required"},
        {{"new", "flow", "--name", "x", "--load-type", "Full"},
         "--load-type must be Total, Incremental or Temporal; got \"Full\""},
        {{"new", "table", "--name", "t", "--from-flow", "48241", "--node", "n1", "--from-node", "n2"},
         "--node and --from-node both set with different values; pass only one"},
        {{"new", "table", "--name", "t", "--node", "n1"},
         "--from-flow and --node must be supplied together (workflow C). See `kivo new table --help`."},
        {{"new", "table", "--name", "t", "--from-flow", "app:3", "--node", "n1"},
         "--from-flow: expected flow reference; got app"},
        {{"new", "app", "--name", "a", "--table", "flow:3"}, "--table expects a table (table:<id>), got \"flow:3\""},
        {{"new", "credential", "--name", "c"}, "--name and --type are required"},
        {{"new", "schedule"}, "--name is required"},
        {{"new", "dw-desk"}, "--name is required"},
        {{"new", "bi-desk", "--name", ""}, "--name is required"},
        {{"new", "deck"}, "--name is required"},
        {{"new", "presentation"}, "--name is required"},
    };
    for (const auto& c : cases) {
        auto r = kivo(c.args);
        // Non-fatal checks, so one wrong message does not hide the results of the later cases;
        // args[1], the kind, labels the failure.
        EXPECT_EQ(r.status, 2) << c.args[1] << ": " << r.err;
        EXPECT_EQ(r.err, "Error: " + c.message + "\n") << c.args[1];
        EXPECT_EQ(r.out, "");
    }
    // Checked once after the loop, which covers every case, because the record was last cleared in
    // SetUp.
    EXPECT_TRUE(emu->requests().empty());
    EXPECT_FALSE(fs::exists(ws / ".kivo/sync.log"));
}

TEST_F(RmNewTest, NewRefusedByServerIsClassified) {
    auto r = kivo({"new", "app", "--name", "a", "--table", "999"});
    // The reference is well formed, so it passes the option checks and the refusal comes from the
    // server. That is why the status is 9 here and not the 2 of a usage error.
    EXPECT_EQ(r.status, 9) << r.err;
    EXPECT_EQ(r.err, "Error: create app: table 999 not found\n");
    // Counts directory entries: the one app file of the demo tenant and none for the refused app.
    EXPECT_EQ(std::distance(fs::directory_iterator(ws / "apps"), fs::directory_iterator()), 1);
    EXPECT_FALSE(fs::exists(ws / ".kivo/sync.log"));
}

TEST_F(RmNewTest, ServerNameChangeMovesTheWorkingFile) {
    // The table that dw_vendas already writes to is renamed by the derivation.
    std::string oldPath = "tables/fato-vendas--7001.yaml";
    // Makes the later check that this path is gone meaningful; it would pass trivially if the file
    // had never existed.
    ASSERT_TRUE(fs::exists(ws / oldPath));
    // The node already has table 7001, so the derivation keeps that id and changes only the name.
    // The slug goes from fato-vendas to fato-vendas-2026 while the --7001 suffix stays.
    auto r = kivo({"new", "table", "--name", "Fato Vendas 2026", "--from-flow", "48241", "--from-node", "dw_vendas"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string newPath = "tables/fato-vendas-2026--7001.yaml";
    EXPECT_NE(r.err.find("note: table:7001 renamed (server changed nome): " + oldPath + " -> " + newPath + "\n"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(ws / oldPath));
    EXPECT_TRUE(firstLine(readFile(ws / newPath)).starts_with("# Table derived from flow:48241 node dw_vendas."));
    Value index = readJSON(ws / ".kivo/index.json");
    // The old key has to be removed as well as the new one added, or two paths would lead to the
    // same table.
    EXPECT_FALSE(index["pathToRef"].contains(oldPath));
    EXPECT_EQ(index["refToPath"]["table:7001"], newPath);
    EXPECT_EQ(stateEntry("table", 7001)["linkPath"], newPath);
    auto status = kivo({"status"});
    EXPECT_NE(status.out.find("Workspace is clean."), std::string::npos) << status.out;
}

TEST_F(RmNewTest, NewKeepsWorkingFilesWithLocalEdits) {
    // Builds the exact expected text. The same warning serves both a refreshed resource (the flow)
    // and the created one (the table).
    auto warning = [](const std::string& path, const std::string& ref) {
        return "warning: " + path + " holds local edits and was kept as it is; STATE now holds the server's copy of " +
               ref + " (take it with `kivo pull --discard-local " + ref + "`)\n";
    };
    // A derivation changes the flow on the server (it is "affected").
    std::string flowPath = "flows/metas--60000.yaml";
    // The edit has a comment and a real key. The key makes the content differ from the server's,
    // and the comment would be lost if the file were parsed and written again.
    std::string flow = readFile(ws / flowPath) + "# my note\nextra: 1\n";
    writeFile(ws / flowPath, flow);
    // Taken before the command, which overwrites the hash in the state entry.
    std::string flowHashBefore = stateEntry("flow", 60000)["hash"];
    auto r = kivo({"new", "table", "--name", "metas", "--from-flow", "60000", "--node", "dw_metas"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(ws / flowPath), flow);  // byte for byte
    EXPECT_NE(r.err.find(warning(flowPath, "flow:60000")), std::string::npos) << r.err;
    Value state = stateEntry("flow", 60000);
    EXPECT_NE(state["hash"], flowHashBefore);  // STATE holds the server's copy
    // hash and baseHash part here: hash follows the server's new version, while baseHash keeps the
    // version the edited file started from. Moving both would make the local edits look as if they
    // were based on the newer flow.
    EXPECT_EQ(state["baseHash"], flowHashBefore);  // the file's base stays
    EXPECT_EQ(state["linkPath"], flowPath);

    // A rename on read-back leaves an edited file where it is.
    std::string tablePath = "tables/fato-vendas--7001.yaml";
    std::string table = readFile(ws / tablePath) + "extra: 2\n";
    writeFile(ws / tablePath, table);
    auto renamed = kivo({"new", "table", "--name", "Fato Vendas 2026", "--from-flow", "48241", "--node", "dw_vendas"});
    ASSERT_EQ(renamed.status, 0) << renamed.err;
    EXPECT_EQ(readFile(ws / tablePath), table);
    // The stored payload already has the new name, yet the file and its linkPath keep the old
    // slug. Moving the file would have meant touching one that holds local edits.
    EXPECT_FALSE(fs::exists(ws / "tables/fato-vendas-2026--7001.yaml"));
    EXPECT_NE(renamed.err.find(warning(tablePath, "table:7001")), std::string::npos) << renamed.err;
    EXPECT_EQ(stateEntry("table", 7001)["linkPath"], tablePath);
    EXPECT_EQ(stateEntry("table", 7001)["payload"]["body"]["nome"], "Fato Vendas 2026");
    auto st = kivo({"status", "--format", "json"});
    // The match includes the brackets, so the two edited files must be the complete list of
    // modified paths, flow first.
    EXPECT_NE(st.out.find("\"modified\": [\n      \"" + flowPath + "\",\n      \"" + tablePath + "\"\n    ]"),
              std::string::npos)
        << st.out;

    // The way out the warning names.
    auto take = kivo({"pull", "--discard-local", "table:7001"});
    EXPECT_EQ(take.status, 0) << take.err;
    EXPECT_EQ(readFile(ws / tablePath).find("extra: 2"), std::string::npos);
}

TEST_F(RmNewTest, GeneratedFirstLinesStayOneCommentLine) {
    // Values that would break the comment line are refused before anything is sent.
    auto cred = kivo({"new", "credential", "--name", "erp", "--type", "pg\nhost: x"});
    // The type goes into the first-line comment without quotes. A line break in it would end the
    // comment and turn "host: x" into YAML content, so it is refused as a usage error, with the
    // break shown escaped in the message.
    EXPECT_EQ(cred.status, 2);
    EXPECT_EQ(cred.err, "Error: --type must be one line of printable text; got \"pg\\nhost: x\"\n");
    auto node = kivo({"new", "table", "--name", "t", "--from-flow", "60000", "--node", "dw\rkind: x"});
    // The node id is unquoted in the comment too, and a carriage return alone is also a line break
    // in YAML.
    EXPECT_EQ(node.status, 2);
    EXPECT_TRUE(emu->requestsTo("POST", "").empty());

    // A name is quoted: line breaks of every kind stay inside the comment.
    auto r = kivo({"new", "flow", "--name", "linha\nkind: x\u2028y\r"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto st = kivo({"status"});
    EXPECT_EQ(st.status, 0) << st.err;
    // A clean status shows that the file still reads back as what the server holds. Had any of the
    // three breaks split the comment, "kind: x" or "y" would have become content and the file
    // would count as modified.
    EXPECT_NE(st.out.find("Workspace is clean."), std::string::npos) << st.out;
}

TEST_F(RmNewTest, DegradedSlugWarnsAndStillWrites) {
    auto r = kivo({"new", "flow", "--name", "!!!"});
    ASSERT_EQ(r.status, 0) << r.err;
    // "!!!" leaves nothing usable for a slug, so the fallback "untitled" is used. The fixed path
    // relies on the emulator giving 60001 to the first resource created after flow 60000.
    EXPECT_EQ(r.err, "warning: name \"!!!\" produced a degraded slug \"untitled\"; flows/untitled--60001.yaml may not "
                     "match the resource intent\n");
    EXPECT_TRUE(fs::exists(ws / "flows/untitled--60001.yaml"));
}

TEST_F(RmNewTest, ReadBackFailures) {
    // An affected resource that cannot be read back is only a warning.
    emu->addFault(Value{{"method", "GET"}, {"path", "/flow/60000"}, {"status", 500}, {"body", {{"message", "boom"}}}});
    // The fault hits only the read of the flow. The creation and the read-back of the table itself
    // succeed, so the command still ends with status 0.
    auto r = kivo({"new", "table", "--name", "metas", "--from-flow", "60000", "--node", "dw_metas"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "warning: could not refresh flow:60000 after create: get flow:60000 after create: boom\n");

    // The created resource itself failing to read back fails the command;
    // it stays on the server for a later fetch.
    emu->addFault(Value{{"method", "GET"}, {"path", "/deck/*"}, {"status", 503}, {"body", {{"message", "busy"}}}});
    // Here the read that fails is the one that supplies the content for the new file, so there is
    // nothing to write locally and the command has to fail.
    auto d = kivo({"new", "deck", "--name", "Semana"});
    EXPECT_EQ(d.status, 10) << d.err;
    EXPECT_TRUE(d.err.starts_with("Error: get deck:")) << d.err;
    EXPECT_NE(d.err.find(" after create: busy"), std::string::npos) << d.err;
    // The id is 60002 because the table created above took 60001.
    EXPECT_FALSE(fs::exists(ws / "decks/semana--60002.yaml"));
    // The creation is not rolled back, so running the command again would create a second deck.
    EXPECT_TRUE(serverResource(emu->state(), "deck", 60002));
}

// Only a write answer confirms a creation, and a run that cannot take the
// workspace lock sends nothing: in both cases nothing changes locally.
TEST_F(RmNewTest, NewNeedsAWriteAnswerAndTheLock) {
    auto flowFiles = [&] { return std::distance(fs::directory_iterator(ws / "flows"), fs::directory_iterator()); };
    const auto files = flowFiles();
    // Kept as raw text, so any change to the index shows up, whichever entry it touches.
    const std::string index = readFile(ws / ".kivo/index.json");
    auto unchanged = [&] {
        EXPECT_EQ(flowFiles(), files);
        EXPECT_EQ(readFile(ws / ".kivo/index.json"), index);
        EXPECT_FALSE(fs::exists(ws / ".kivo/sync.log"));
    };
    // All three arrive with HTTP 200: a login page, an empty body and a JSON null. The status code
    // alone must not count as a creation.
    for (const char* body : {"<html>login</html>", "", "null"}) {
        SCOPED_TRACE(body);
        emu->addFault(Value{{"method", "POST"}, {"path", "/flow"}, {"status", 200}, {"body", body}});
        auto r = kivo({"new", "flow", "--name", "metas 2"});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err, "Error: create flow: server returned no mutation envelope\n");
        EXPECT_EQ(r.out, "");
        unchanged();
    }

    // The faulted attempts above were sent and recorded; clearing them makes the empty check below
    // speak for the locked run alone.
    emu->clearRequests();
    // Declared outside the block so that the result can be examined after the lock's scope has
    // ended.
    RunResult locked;
    {
        HeldLock lock(ws);
        // Without this check a lock that was not obtained would let the command run normally, and
        // the failures below would point at the wrong cause.
        ASSERT_TRUE(lock.held());
        locked = kivo({"new", "flow", "--name", "metas 2"});
    }
    EXPECT_NE(locked.status, 0);
    EXPECT_NE(locked.err.find("workspace is in use"), std::string::npos) << locked.err;
    // An empty record shows that the lock is taken before the first request. The other order could
    // create a flow on the server that the workspace never records.
    EXPECT_TRUE(emu->requests().empty());
    unchanged();
}

// ---- rm -------------------------------------------------------------------

TEST_F(RmNewTest, RmDryRunSendsNothingAndChangesNothing) {
    std::string path = "flows/vendas-diarias--48241.yaml";
    std::string before = readFile(ws / path);
    auto r = kivo({"rm", "flow:48241", "--dry-run", "--format", "json"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Compared as complete text, which fixes key order and indentation too. The status "dry-run"
    // is what tells a script that the entries under "removed" still exist.
    EXPECT_EQ(r.out,
              "{\n  \"schemaVersion\": 1,\n  \"command\": \"rm\",\n  \"status\": \"dry-run\",\n  \"exitCode\": 0,\n"
              "  \"resource\": {\n    \"kind\": \"flow\",\n    \"id\": 48241\n  },\n"
              "  \"removed\": [\n    {\n      \"kind\": \"flow\",\n      \"id\": 48241,\n      \"path\": \"" +
                  path +
                  "\"\n    }\n  ],\n  \"details\": {\n    \"cascade\": false\n  }\n}\n");
    // An empty error stream also means that no question was asked: a dry run needs neither --force
    // nor an answer.
    EXPECT_EQ(r.err, "");
    // Not even a read is sent; the preview is built from local data.
    EXPECT_TRUE(emu->requests().empty());
    EXPECT_EQ(readFile(ws / path), before);
    EXPECT_TRUE(fs::exists(ws / ".kivo/state/flow/48241.json"));
    EXPECT_FALSE(fs::exists(ws / ".kivo/sync.log"));
    // The text form says that nothing was removed.
    auto text = kivo({"rm", "flow:48241", "--dry-run"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, "Dry run: nothing was sent or changed.\n\nWould remove:\n  flow:48241  (" + path + ")\n\n");
    EXPECT_TRUE(emu->requests().empty());
    EXPECT_EQ(readFile(ws / path), before);
}

TEST_F(RmNewTest, RmConfirmationRules) {
    std::string path = "agents/agente-matriz--61.yaml";
    // --no-input without force refuses before any request.
    auto refused = kivo({"--no-input", "rm", "agent:61"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err, "Error: --force (or --yes / -y) is required with --no-input for destructive rm\n");
    // Anything but "yes" aborts with status 0.
    for (const char* answer : {"y\n", "\n", "no\n"}) {
        // The last argument is the text on standard input. A bare "y" and an empty line count as a
        // refusal, just like "no".
        auto r = kivoWith({"rm", "agent:61"}, {}, answer);
        EXPECT_EQ(r.status, 0) << r.err;
        // The prompt does not end in a newline, so "aborted" follows it on the same line. Both go
        // to the error stream, which keeps standard output free for the result.
        EXPECT_EQ(r.err, "About to DELETE agent:61 on the server. Type 'yes' to confirm: aborted\n");
    }
    // JSON output does not make rm non-interactive.
    auto json = kivoWith({"rm", "agent:61", "--format", "json"}, {}, "nope\n");
    EXPECT_EQ(json.status, 0);
    EXPECT_NE(json.err.find("aborted"), std::string::npos);
    // Covers the refused run, the three aborted ones and the JSON one together.
    EXPECT_TRUE(emu->requests().empty());
    EXPECT_TRUE(fs::exists(ws / path));

    // The answer is compared without surrounding blanks and without regard to case, so "  YES " is
    // accepted as yes.
    auto yes = kivoWith({"rm", "agent:61"}, {}, "  YES \n");
    EXPECT_EQ(yes.status, 0) << yes.err;
    EXPECT_EQ(yes.out, "[ok] rm agent:61\n\nRemoved:\n  agent:61  (" + path + ")\n\n");
    EXPECT_FALSE(serverResource(emu->state(), "agent", 61));
    EXPECT_FALSE(fs::exists(ws / path));
}

// No answer at all (standard input empty, as with </dev/null) is no consent:
// nothing is sent or removed, and the error names the option that skips the
// question.
TEST_F(RmNewTest, RmWithoutAnAnswerDeletesNothing) {
    std::string path = "flows/vendas-diarias--48241.yaml";
    std::string before = readFile(ws / path);
    std::string index = readFile(ws / ".kivo/index.json");
    for (const char* format : {"text", "json"}) {
        SCOPED_TRACE(format);
        // End of input differs from an empty line: "\n" is an answer and aborts with status 0,
        // while no input at all is a usage error with status 2. A script without a terminal
        // therefore cannot mistake it for success.
        auto r = kivoWith({"rm", "flow:48241", "--format", format}, {}, "");
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find("--force (or --yes / -y)"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("aborted"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(emu->requests().empty());
    EXPECT_TRUE(serverResource(emu->state(), "flow", 48241));
    EXPECT_EQ(readFile(ws / path), before);
    EXPECT_TRUE(fs::exists(ws / ".kivo/state/flow/48241.json"));
    EXPECT_EQ(readFile(ws / ".kivo/index.json"), index);
    EXPECT_FALSE(fs::exists(ws / ".kivo/sync.log"));
}

TEST_F(RmNewTest, RmForcedUnderNoInputShowsNoPrompt) {
    auto r = kivo({"--no-input", "rm", "bi-desk:802", "-y"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The prompt would appear on the error stream, so an empty one proves that -y suppressed it.
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(serverResource(emu->state(), "bi-desk", 802));
}

TEST_F(RmNewTest, RmRemovesEverywhereAndLogs) {
    std::string path = "presentations/tv-da-loja--4501.yaml";
    // Must be read first, because rm deletes the state entry that holds it.
    std::string hash = stateEntry("presentation", 4501)["hash"];
    // Names the resource by its working file; the checks below use kind and id, so they also cover
    // the lookup from path to reference.
    auto r = kivo({"rm", "presentations/tv-da-loja--4501.yaml", "--force"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto deletes = emu->requestsTo("DELETE", "");
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0]["path"], "/cli/v2/presentation/4501");
    // Sending the known hash lets the server refuse the deletion when its copy has changed since,
    // as the stale-hash test shows.
    EXPECT_EQ(deletes[0]["if_match"], hash);
    EXPECT_EQ(deletes[0]["query"], "");
    EXPECT_FALSE(serverResource(emu->state(), "presentation", 4501));
    EXPECT_FALSE(fs::exists(ws / path));
    EXPECT_FALSE(fs::exists(ws / ".kivo/state/presentation/4501.json"));
    Value index = readJSON(ws / ".kivo/index.json");
    EXPECT_FALSE(index["pathToRef"].contains(path));
    EXPECT_FALSE(index["refToPath"].contains("presentation:4501"));
    auto log = Emulator::syncLog(ws);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["operation"], "rm");
    EXPECT_EQ(log[0]["kind"], "presentation");
    EXPECT_EQ(log[0]["id"], 4501);
    EXPECT_EQ(log[0]["path"], path);
    // A deletion logs the version it removed as hashBefore, where a creation logs hashAfter.
    EXPECT_EQ(log[0]["hashBefore"], hash);
    EXPECT_EQ(log[0]["resultStatus"], "ok");

    auto status = kivo({"status", "--format", "json"});
    EXPECT_EQ(status.out.find("presentation"), std::string::npos) << status.out;
    auto shown = kivo({"log", "--operation", "rm"});
    EXPECT_NE(shown.out.find("rm     presentation:4501"), std::string::npos) << shown.out;

    auto again = kivo({"rm", "presentation:4501", "--force"});
    // The second attempt already fails at the lookup in STATE, with a status of its own, because
    // the first run removed the entry.
    EXPECT_EQ(again.status, 5);
    EXPECT_EQ(again.err, "Error: presentation:4501 not in STATE — nothing to remove\n");
}

TEST_F(RmNewTest, RmStaleHashIsRefusedAndKeepsEverything) {
    // Replaces the credential on the server only. The workspace still has the hash from init, so
    // the If-Match it sends no longer fits.
    emu->putResource(101, "credential", 3002,
                    Value{{"header", Value::object()},
                          {"body", {{"nome", "CRM API"}, {"type", "http"}, {"config", {{"host", "crm2.example"}}}}}});
    std::string path = "credentials/crm-api--3002.yaml";
    // --force skips the question and --cascade allows dependents to go; the test passes both to
    // show that neither overrides the version check.
    auto r = kivo({"rm", "credential:3002", "--force", "--cascade"});
    EXPECT_EQ(r.status, 9) << r.err;
    EXPECT_TRUE(r.err.starts_with("Error: delete credential:3002: credential changed on the server")) << r.err;
    EXPECT_TRUE(serverResource(emu->state(), "credential", 3002));
    EXPECT_TRUE(fs::exists(ws / path));
    EXPECT_TRUE(fs::exists(ws / ".kivo/state/credential/3002.json"));
    EXPECT_FALSE(fs::exists(ws / ".kivo/sync.log"));
}

TEST_F(RmNewTest, RmDependentsNeedCascade) {
    auto r = kivo({"rm", "deck:4001", "--force"});
    // --force answers the confirmation but does not stand in for --cascade. The dependent is
    // presentation 4501, which the second run removes along with the deck.
    EXPECT_EQ(r.status, 13) << r.err;
    EXPECT_EQ(r.err, "Error: deck:4001 has dependents. Pass --cascade to delete them too.\n");
    EXPECT_TRUE(serverResource(emu->state(), "deck", 4001));
    EXPECT_TRUE(fs::exists(ws / ".kivo/state/deck/4001.json"));

    // The refused run may have left its own DELETE in the record, which would spoil the count of
    // one below.
    emu->clearRequests();
    auto c = kivo({"rm", "deck:4001", "--force", "--cascade"});
    ASSERT_EQ(c.status, 0) << c.err;
    auto deletes = emu->requestsTo("DELETE", "");
    // A single DELETE with cascade=true is enough: the server removes the presentation itself, and
    // the client sends no request for it.
    ASSERT_EQ(deletes.size(), 1u);
    EXPECT_EQ(deletes[0]["query"], "cascade=true");
    Value state = emu->state();
    EXPECT_FALSE(serverResource(state, "deck", 4001));
    EXPECT_FALSE(serverResource(state, "presentation", 4501));
    EXPECT_FALSE(fs::exists(ws / "decks/resultados-do-mes--4001.yaml"));
    EXPECT_FALSE(fs::exists(ws / ".kivo/state/deck/4001.json"));
}

// The dependents a cascade removed are listed; their files stay, as orphans.
TEST_F(RmNewTest, RmCascadeListsTheRemovedDependents) {
    std::string presentation = "presentations/tv-da-loja--4501.yaml";
    // The edit lets the test tell a file that was left alone from one that was deleted and written
    // again.
    std::string edited = readFile(ws / presentation) + "# my note\n";
    writeFile(ws / presentation, edited);
    auto c = kivo({"rm", "deck:4001", "--force", "--cascade"});
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(c.out,
              "[ok] rm deck:4001\n\nRemoved:\n  deck:4001  (decks/resultados-do-mes--4001.yaml)\n"
              "  presentation:4501  (" + presentation + ")\n\n"
              "Warnings:\n  - the WORKING files of the removed dependents are kept (as orphans); `kivo pull "
              "--prune` drops them\n\n");
    EXPECT_EQ(readFile(ws / presentation), edited);
    // The state entry goes although the file stays, and that is what turns the file into an orphan
    // that status still lists.
    EXPECT_FALSE(fs::exists(ws / ".kivo/state/presentation/4501.json"));
    auto status = kivo({"status"});
    EXPECT_NE(status.out.find(presentation), std::string::npos) << status.out;
    auto log = Emulator::syncLog(ws);
    // One entry per removed resource, the deck first and its dependent second, with a message that
    // names the cause.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1]["kind"], "presentation");
    EXPECT_EQ(log[1]["message"], "removed on the server with deck:4001");
}

// Only a write answer, or an empty 204, confirms a deletion.
TEST_F(RmNewTest, RmNeedsADeleteAnswer) {
    std::string path = "agents/agente-matriz--61.yaml";
    std::string before = readFile(ws / path);
    std::string index = readFile(ws / ".kivo/index.json");
    // A proxy page, an empty body, an empty object, a null data field and truncated JSON. Each
    // comes with status 200 and must leave the workspace as it was, since nothing in it says the
    // agent was deleted.
    const Value bodies[] = {"<html><body>Proxy login</body></html>", "", Value::object(), Value{{"data", nullptr}},
                            "{\"schemaVersion\": 1,"};
    for (const auto& b : bodies) {
        SCOPED_TRACE(kivo::json::write(b));
        emu->addFault(Value{{"method", "DELETE"}, {"path", "/agent/61"}, {"status", 200}, {"body", b}});
        auto r = kivo({"rm", "agent:61", "-y"});
        EXPECT_EQ(r.status, 7) << r.err;
        EXPECT_NE(r.err.find("is not a delete answer"), std::string::npos) << r.err;
        EXPECT_EQ(readFile(ws / path), before);
        EXPECT_TRUE(fs::exists(ws / ".kivo/state/agent/61.json"));
        EXPECT_EQ(readFile(ws / ".kivo/index.json"), index);
        EXPECT_FALSE(fs::exists(ws / ".kivo/sync.log"));
    }
    EXPECT_TRUE(serverResource(emu->state(), "agent", 61));

    // The same empty body that was refused with 200 is accepted with 204, because that status by
    // definition carries no content.
    emu->addFault(Value{{"method", "DELETE"}, {"path", "/agent/61"}, {"status", 204}, {"body", ""}});
    auto r = kivo({"rm", "agent:61", "-y"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(ws / path));
    EXPECT_FALSE(fs::exists(ws / ".kivo/state/agent/61.json"));
}

TEST_F(RmNewTest, RmDependentsMessageInAnyCase) {
    // The dependents case is recognised from the message text, so the upper-case word tests that
    // case is ignored. "times" lets the one fault answer both runs below.
    Value fault = {{"method", "DELETE"},
                   {"path", "/agent/61"},
                   {"status", 409},
                   {"times", 2},
                   {"body", {{"code", "conflict"}, {"message", "agent has DEPENDENTS running"}}}};
    emu->addFault(fault);
    auto r = kivo({"rm", "agent:61", "-y"});
    EXPECT_EQ(r.status, 13) << r.err;
    auto c = kivo({"rm", "agent:61", "-y", "--cascade"});
    // With --cascade already given, advice to pass it would lead nowhere, so the same answer is
    // reported as an ordinary conflict with the server's own message.
    EXPECT_EQ(c.status, 9) << c.err;
    EXPECT_EQ(c.err, "Error: delete agent:61: agent has DEPENDENTS running\n");
    EXPECT_TRUE(fs::exists(ws / ".kivo/state/agent/61.json"));
}

TEST_F(RmNewTest, RmWithoutWorkingFileAndBadReference) {
    fs::remove(ws / "dw-desks/data-desk-comercial--801.yaml");
    auto r = kivo({"rm", "dw-desk:801", "--force"});
    // rm works from STATE, so a working file that is already gone is not an error and the rest is
    // still cleaned up.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(ws / ".kivo/state/dw-desk/801.json"));

    auto bad = kivo({"rm", "flow:abc"}, tmp.path());  // parsed before the workspace is looked for
    EXPECT_EQ(bad.status, 2) << bad.err;
    auto none = kivo({"rm"});
    // A wrong number of arguments ends with status 1 and the usage text, unlike a malformed
    // reference, which gives 2.
    EXPECT_EQ(none.status, 1);
    EXPECT_TRUE(none.err.starts_with("Error: accepts 1 arg(s), received 0\nUsage:\n  kivo rm ")) << none.err;
}

}  // namespace
