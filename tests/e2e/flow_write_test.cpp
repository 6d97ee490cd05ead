// The writes of the flow group through the built binary against the
// emulator: clone and publish (the imperative write path and its bookkeeping
// in STATE, WORKING, the index and the sync log) and sync-table.
#include <gtest/gtest.h>

#include "flow_fixture.hpp"

using namespace kivo::e2e;
using kivo::json::Value;
namespace fs = std::filesystem;

namespace {

// Runs the kivo binary's flow clone, publish and sync-table commands against an emulated server
// and checks what they print, what they send and what they leave on disk. A typical test works out
// the ids or paths it will need, runs a command, then compares the emulator's copy of a resource
// with its STATE entry, its WORKING file, both directions of the index and the sync log. The
// helpers set up drift from either side: serverEdit changes the server's copy and editWorking the
// local file. Order matters in the tests, because ids must be predicted before the command that
// creates them and paths read before the command that drops them from the index.
class FlowWriteTest : public FlowFixture {
protected:
    // The id the emulator gives the next resource it creates.
    std::int64_t nextServerID() {
        // Ids come from one sequence shared by tenants and kinds, so the highest is taken over
        // everything: if that is 900, the result is 901, and with no resources it is 1. The answer
        // holds only until something is created, so call this before the clone or sync whose ids
        // you want.
        std::int64_t top = 0;
        Value st = emu->state();
        for (const auto& t : st["tenants"]) {
            for (const auto& r : t["resources"]) top = std::max(top, r["id"].get<std::int64_t>());
        }
        return top + 1;
    }
    // Checks that one resource agrees in four places: the file on disk, the hash in STATE against
    // the server's current version, the path stored in STATE, and the index read from ref to path
    // and back from path to ref.
    void expectMirrored(const std::string& kind, std::int64_t id) {
        std::string ref = kind + ":" + std::to_string(id);
        std::string path = pathOf(ref);
        // This has to stop the helper and not just record a failure: with an empty path, ws / path
        // is the workspace directory itself, which exists, so the next check would pass for
        // nothing. The assertion leaves only this helper; the calling test carries on.
        ASSERT_FALSE(path.empty()) << ref << " not in the index";
        EXPECT_TRUE(fs::exists(ws / path)) << path;
        Value entry = stateEntry(kind, id);
        EXPECT_EQ(entry["hash"], server(kind, id)["version"]) << ref;
        EXPECT_EQ(entry["linkPath"], path);
        EXPECT_EQ(index()["pathToRef"][path], (Value{{"kind", kind}, {"id", id}}));
    }
    // The old path is a parameter because the index can no longer supply it once the resource is
    // gone. Callers read it with pathOf before running the command that removes the resource.
    void expectGone(const std::string& kind, std::int64_t id, const std::string& oldPath) {
        std::string ref = kind + ":" + std::to_string(id);
        EXPECT_FALSE(hasState(kind, id)) << ref;
        EXPECT_FALSE(fs::exists(ws / oldPath)) << oldPath;
        EXPECT_EQ(pathOf(ref), "") << ref << " still in the index";
        EXPECT_FALSE(index()["pathToRef"].contains(oldPath)) << oldPath;
    }
    // Plays another writer on the server. Members given here replace those of the same name
    // directly under body, nested values included, while the other members and the header are sent
    // back as they were. Local STATE is not touched, so it now lags behind the server.
    void serverEdit(const std::string& kind, std::int64_t id, const Value& bodyMembers) {
        Value doc = server(kind, id);
        for (auto it = bodyMembers.begin(); it != bodyMembers.end(); ++it) doc["body"][it.key()] = it.value();
        emu->putResource(kFlowTenant, kind, id, Value{{"header", doc["header"]}, {"body", doc["body"]}});
    }
    // Replaces the first occurrence of from in a WORKING file.
    std::string editWorking(const std::string& ref, const std::string& from, const std::string& to) {
        fs::path p = ws / pathOf(ref);
        std::string text = readFile(p);
        auto at = text.find(from);
        // An EXPECT is used because the fatal ASSERT macros need a function returning void. A
        // missing text therefore fails the test but still writes the file back unchanged and
        // returns it.
        EXPECT_NE(at, std::string::npos) << from << " not in\n" << text;
        if (at != std::string::npos) text.replace(at, from.size(), to);
        writeFile(p, text);
        // The full new text is returned so that a test can later prove the file survived byte for
        // byte.
        return text;
    }
    // sync-table prints the schema's capture time in local time, so the zone is pinned for tests
    // that compare that text: 2025-03-07T14:05:00Z has to come out as 07/03 14:05 on any machine.
    RunResult utc(const std::vector<std::string>& args) { return kivoWith(args, {{"TZ", "UTC"}}); }
};

}  // namespace

TEST_F(FlowWriteTest, CloneMirrorsTheNewFlowAndItsTables) {
    // The emulator creates the flow first and its table right after it, so the table takes the
    // following id.
    std::int64_t flowID = nextServerID(), tableID = flowID + 1;
    auto r = kivo({"flow", "clone", "flow:100", "--name", "Vendas teste"});
    ASSERT_EQ(r.status, 0) << r.err;
    expectMirrored("flow", flowID);
    expectMirrored("table", tableID);
    std::string flowPath = pathOf("flow:" + std::to_string(flowID));
    EXPECT_EQ(flowPath, "flows/vendas-teste--" + std::to_string(flowID) + ".yaml");
    EXPECT_EQ(r.out, "[ok] flow clone flow:" + std::to_string(flowID) + "\n\nCreated:\n  flow:" +
                         std::to_string(flowID) + "  (" + flowPath + ")\n  table:" + std::to_string(tableID) +
                         "  (" + pathOf("table:" + std::to_string(tableID)) + ")\n\n");

    // The name option travels as nome, and the request carries no version to match: cloning does
    // not alter the source flow, unlike publish, which sends the STATE hash.
    auto posts = requests("POST", "/flow/100/clone");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0]["body"], (Value{{"nome", "Vendas teste"}}));
    EXPECT_EQ(posts[0]["if_match"], "") << "clone is not guarded";

    auto log = syncLog();
    // One record per created resource, flow before table. The message names the source flow:100,
    // while id and path are those of the new resource.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0]["operation"], "flow_clone");
    EXPECT_EQ(log[0]["kind"], "flow");
    EXPECT_EQ(log[0]["id"], flowID);
    EXPECT_EQ(log[0]["path"], flowPath);
    EXPECT_EQ(log[0]["resultStatus"], "ok");
    EXPECT_EQ(log[0]["message"], "created by flow clone flow:100");
    EXPECT_EQ(log[1]["kind"], "table");
    EXPECT_EQ(log[1]["message"], "created by flow clone flow:100");

    // JSON, and a clone without a name (the body is empty).
    auto j = kivo({"flow", "clone", "flow:100", "--format", "json"});
    ASSERT_EQ(j.status, 0) << j.err;
    Value out = *kivo::json::parse(j.out);
    // The second clone's id is taken from the answer, then checked against the created list, the
    // index and the server.
    std::int64_t second = out["resource"]["id"];
    EXPECT_EQ(out["command"], "flow clone");
    EXPECT_EQ(out["status"], "success");
    EXPECT_EQ(out["exitCode"], 0);
    EXPECT_EQ(out["resource"], (Value{{"kind", "flow"}, {"id", second}}));
    ASSERT_EQ(out["created"].size(), 2u);
    EXPECT_EQ(out["created"][0], (Value{{"kind", "flow"}, {"id", second}, {"path", pathOf("flow:" + std::to_string(second))}}));
    EXPECT_FALSE(out.contains("modified"));
    // Index 1 is the second clone request of this test; index 0 was the named one. With no name
    // sent, the server picks one by adding a suffix to the source's name.
    EXPECT_EQ(requests("POST", "/flow/100/clone")[1]["body"], Value::object());
    EXPECT_EQ(server("flow", second)["body"]["nome"], "Vendas (cópia)");
}

TEST_F(FlowWriteTest, DryRunsNeedNeitherServerNorWorkspace) {
    auto clone = kivo({"flow", "clone", "flow:100", "--dry-run", "--name", "x", "--format", "json"}, tmp.path());
    ASSERT_EQ(clone.status, 0) << clone.err;
    EXPECT_EQ(*kivo::json::parse(clone.out), (Value{{"schemaVersion", 1},
                                                    {"command", "flow clone"},
                                                    {"status", "dry-run"},
                                                    {"exitCode", 0},
                                                    {"resource", {{"kind", "flow"}, {"id", 100}}},
                                                    {"details", {{"name", "x"}}}}));
    auto text = kivo({"flow", "clone", "flow:100", "--dry-run"}, tmp.path());
    EXPECT_EQ(text.status, 0);
    // In text form a dry run leaves stdout empty; the plan appears only with the JSON format.
    EXPECT_EQ(text.out, "");
    auto publish = kivo({"flow", "publish", "flow:100", "--desk", "9", "--dry-run", "--format", "json"});
    ASSERT_EQ(publish.status, 0) << publish.err;
    // The plan spells out the options left at their defaults, copy_data and new as false. The real
    // request leaves them out, as the body check in PublishRefreshesWhatItTouched shows.
    EXPECT_EQ((*kivo::json::parse(publish.out))["details"], (Value{{"copy_data", false}, {"desk", 9}, {"new", false}}));
    EXPECT_EQ(serviceRequestCount(), 0u);
}

TEST_F(FlowWriteTest, PublishGuards) {
    // Refusals made from the arguments alone. A desk of 0 counts as not given, and that check
    // comes before the dry run takes effect, so --dry-run does not hide it. The request count
    // further down covers these cases too.
    struct Case { std::vector<std::string> args; int status; std::string err; } cases[] = {
        {{"flow", "publish", "flow:100"}, 2, "Error: --desk is required\n"},
        {{"flow", "publish", "flow:100", "--desk", "0", "--dry-run"}, 2, "Error: --desk is required\n"},
        {{"flow", "publish", "app:300", "--desk", "801"}, 2, "Error: publish is only valid for flows; got app\n"},
        {{"flow", "clone", "table:200"}, 2, "Error: clone is only valid for flows; got table\n"},
    };
    for (const auto& c : cases) {
        auto r = kivo(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[2];
        EXPECT_EQ(r.err, c.err);
    }
    // A guarded write needs the STATE entry; nothing is sent without it.
    fs::remove(ws / ".kivo/state/flow/102.json");
    auto noState = kivo({"flow", "publish", "flow:102", "--desk", "801"});
    EXPECT_EQ(noState.status, 12);
    EXPECT_EQ(noState.err, "Error: no STATE for flow:102; run `kivo fetch` first\n");
    EXPECT_EQ(serviceRequestCount(), 0u);

    // A flow changed on the server since the last fetch: refused, nothing local changes.
    std::string before = readFile(ws / pathOf("flow:100"));
    // Copies of the file and the STATE entry are taken before the server edit. The request must
    // carry this old hash, and after the refusal both must be exactly as they were, with no sync
    // log created.
    Value stateBefore = stateEntry("flow", 100);
    serverEdit("flow", 100, {{"descricao", "mudou"}});
    auto stale = kivo({"flow", "publish", "flow:100", "--desk", "801"});
    EXPECT_EQ(stale.status, 9);
    EXPECT_TRUE(stale.err.starts_with("Error: publish flow:100: flow changed on the server since version ")) << stale.err;
    EXPECT_EQ(requests("POST", "/flow/100/publish")[0]["if_match"], stateBefore["hash"]);
    EXPECT_EQ(readFile(ws / pathOf("flow:100")), before);
    EXPECT_EQ(stateEntry("flow", 100), stateBefore);
    EXPECT_FALSE(fs::exists(ws / ".kivo/sync.log"));

    // An application desk is refused by the server.
    ASSERT_EQ(kivo({"fetch", "flow:100"}).status, 0);
    auto biDesk = kivo({"flow", "publish", "flow:100", "--desk", "802"});
    EXPECT_EQ(biDesk.status, 9);
    EXPECT_EQ(biDesk.err, "Error: publish flow:100: desk 802 is not a data desk\n");
}

TEST_F(FlowWriteTest, PublishRefreshesWhatItTouched) {
    std::string flowPath = pathOf("flow:100"), tablePath = pathOf("table:200");
    auto r = kivo({"flow", "publish", "flow:100", "--desk", "801"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Only flow:100 was named on the command line. The table appears because publishing touched it
    // as well, and it gets the same refresh and its own log record.
    EXPECT_EQ(r.out, "[ok] flow publish flow:100\n\nModified:\n  flow:100  (" + flowPath + ")\n  table:200  (" +
                         tablePath + ")\n\n");
    expectMirrored("flow", 100);
    expectMirrored("table", 200);
    // The desk must arrive in both local copies: the payload kept in STATE and the YAML in
    // WORKING.
    EXPECT_EQ(stateEntry("flow", 100)["payload"]["body"]["deskId"], 801);
    EXPECT_NE(readFile(ws / flowPath).find("deskId: 801"), std::string::npos);
    auto posts = requests("POST", "/flow/100/publish");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0]["body"], (Value{{"deskId", 801}}));
    auto log = syncLog();
    ASSERT_EQ(log.size(), 2u);
    for (const auto& rec : log) {
        EXPECT_EQ(rec["operation"], "flow_publish");
        EXPECT_EQ(rec["message"], "modified by flow publish flow:100");
    }
    EXPECT_EQ(log[0]["kind"], "flow");
    EXPECT_EQ(log[1]["path"], tablePath);
    // A clean status shows that the refreshed files and STATE agree, so the user is not told of
    // edits they did not make.
    auto status = kivo({"status"});
    EXPECT_NE(status.out.find("Workspace is clean."), std::string::npos) << status.out;
}

TEST_F(FlowWriteTest, PublishReplaceMergesTheCloneIntoItsTarget) {
    // Both ids are worked out before the clone runs; afterwards nextServerID would point past
    // them.
    std::int64_t cloneID = nextServerID(), cloneTable = cloneID + 1;
    ASSERT_EQ(kivo({"flow", "clone", "flow:100", "--name", "Vendas v2"}).status, 0);
    // An app reads the clone's table: the merge re-points it.
    Value app = server("app", 300);
    // The tables map is keyed by the table id as a string and repeats the id inside as a number.
    // After the merge the key must be "200", the target's table, in place of the clone's.
    app["body"]["config"]["tables"] = Value{{std::to_string(cloneTable), {{"tableId", cloneTable}, {"tipo", nullptr}}}};
    // Written straight to the emulator, so the local app:300 is behind the server from here on.
    // Publish has to bring it up to date even though no one fetched it.
    emu->putResource(kFlowTenant, "app", 300, Value{{"header", app["header"]}, {"body", app["body"]}});
    // Paths of the two resources about to be removed, read while the index still has them.
    std::string clonePath = pathOf("flow:" + std::to_string(cloneID));
    std::string cloneTablePath = pathOf("table:" + std::to_string(cloneTable));
    // Drops the records the clone wrote, so the log counted below holds those of the publish
    // alone.
    fs::remove(ws / ".kivo/sync.log");

    auto r = kivo({"flow", "publish", "flow:" + std::to_string(cloneID), "--desk", "801", "--copy-data"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The headline names flow:100, the flow that took the merge, and not the clone given on the
    // command line. The clone and its table are listed as removed with the paths they had.
    EXPECT_EQ(r.out, "[ok] flow publish flow:100\n\nModified:\n  app:300  (" + pathOf("app:300") +
                         ")\n  flow:100  (" + pathOf("flow:100") + ")\n  table:200  (" + pathOf("table:200") +
                         ")\n\nRemoved:\n  flow:" + std::to_string(cloneID) + "  (" + clonePath + ")\n  table:" +
                         std::to_string(cloneTable) + "  (" + cloneTablePath + ")\n\n");
    EXPECT_EQ(requests("POST", "/publish")[0]["body"], (Value{{"deskId", 801}, {"copy_data", true}}));
    expectGone("flow", cloneID, clonePath);
    expectGone("table", cloneTable, cloneTablePath);
    expectMirrored("flow", 100);
    expectMirrored("app", 300);
    EXPECT_TRUE(stateEntry("app", 300)["payload"]["body"]["config"]["tables"].contains("200"));
    auto log = syncLog();
    // Three modified records, app, flow and table, come first, then two removed ones, so index 3
    // is the cloned flow. The removal message names the flow given on the command line.
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[3]["message"], "removed by flow publish flow:" + std::to_string(cloneID));
    EXPECT_EQ(log[3]["kind"], "flow");
    EXPECT_EQ(log[3]["path"], clonePath);
    auto status = kivo({"status"});
    EXPECT_NE(status.out.find("Workspace is clean."), std::string::npos) << status.out;
}

TEST_F(FlowWriteTest, ARemovedResourceWithLocalEditsKeepsItsFile) {
    // The merged clone was edited locally: the server's removal leaves the
    // file as an orphan (reported and warned about), the unedited table goes.
    std::int64_t cloneID = nextServerID(), cloneTable = cloneID + 1;
    std::string clone = "flow:" + std::to_string(cloneID);
    ASSERT_EQ(kivo({"flow", "clone", "flow:100", "--name", "Vendas v2"}).status, 0);
    std::string clonePath = pathOf(clone), cloneTablePath = pathOf("table:" + std::to_string(cloneTable));
    // Only the flow's file is edited. Its table stays as fetched and serves as the contrast: same
    // removal on the server, but its file may go.
    std::string edited = editWorking(clone, "Vendas v2", "Vendas v2 (editado)");

    auto r = kivo({"flow", "publish", clone, "--desk", "801", "--format", "json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(ws / clonePath), edited);
    EXPECT_NE(r.err.find("warning: " + clonePath + " holds local edits and was kept"), std::string::npos) << r.err;
    Value out = *kivo::json::parse(r.out);
    // The resource is reported as removed because it is gone from the server, even though its file
    // stays. The warning, on stderr and in the JSON, is what tells the user about the file.
    EXPECT_EQ(out["removed"][0], (Value{{"kind", "flow"}, {"id", cloneID}, {"path", clonePath}}));
    ASSERT_EQ(out["warnings"].size(), 1u) << r.out;
    EXPECT_NE(out["warnings"][0]["message"].get<std::string>().find(clonePath), std::string::npos);
    // STATE loses the entry while the index keeps the path. Status then reports the file as
    // orphaned.
    EXPECT_FALSE(hasState("flow", cloneID));
    EXPECT_EQ(pathOf(clone), clonePath) << "the kept file stays in the index";
    expectGone("table", cloneTable, cloneTablePath);

    auto status = kivo({"status", "--format", "json"});
    ASSERT_EQ(status.status, 0) << status.err;
    EXPECT_EQ((*kivo::json::parse(status.out))["data"]["orphaned"], Value::array({clonePath})) << status.out;
    // Pull keeps the edited orphan until told to discard it.
    EXPECT_EQ(kivo({"pull", "--prune"}).status, 4);
    EXPECT_EQ(readFile(ws / clonePath), edited);
    ASSERT_EQ(kivo({"pull", "--prune", "--discard-local"}).status, 0);
    expectGone("flow", cloneID, clonePath);
}

TEST_F(FlowWriteTest, PublishNewKeepsTheClone) {
    std::int64_t cloneID = nextServerID();
    ASSERT_EQ(kivo({"flow", "clone", "flow:100", "--name", "Lado a lado"}).status, 0);
    auto r = kivo({"flow", "publish", "flow:" + std::to_string(cloneID), "--desk", "801", "--new", "--format", "json"});
    ASSERT_EQ(r.status, 0) << r.err;
    Value out = *kivo::json::parse(r.out);
    // With --new the clone itself is the published resource, so its own id is reported, where a
    // replacing publish reports the target. Nothing is removed and the clone stays mirrored.
    EXPECT_EQ(out["resource"], (Value{{"kind", "flow"}, {"id", cloneID}}));
    EXPECT_FALSE(out.contains("removed"));
    expectMirrored("flow", cloneID);
    EXPECT_EQ(requests("POST", "/publish")[0]["body"], (Value{{"deskId", 801}, {"new", true}}));
}

TEST_F(FlowWriteTest, LocallyEditedFilesAreKeptWithAWarning) {
    // Local edits of the flow and of a table the publish touches survive the
    // refresh byte for byte; STATE takes the server's copy.
    std::string flowText = editWorking("flow:100", "Pedidos do ERP", "Pedidos do ERP (editado)");
    std::string tableText = editWorking("table:200", "Pedido", "Pedido (editado)");
    auto r = kivo({"flow", "publish", "flow:100", "--desk", "801"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(ws / pathOf("flow:100")), flowText);
    EXPECT_EQ(readFile(ws / pathOf("table:200")), tableText);
    // STATE must follow the server even when the file is kept, so that the difference from the
    // file is exactly the user's edits.
    EXPECT_EQ(stateEntry("flow", 100)["hash"], server("flow", 100)["version"]);
    // For each kept file stderr must give its path and the exact command that would drop the
    // edits.
    for (const std::string ref : {"flow:100", "table:200"}) {
        EXPECT_NE(r.err.find(pathOf(ref)), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("kivo pull --discard-local " + ref), std::string::npos) << r.err;
    }

    // The same for a clone whose answer names a locally edited resource.
    std::string again = editWorking("flow:100", "Grava fato_vendas", "Grava fato_vendas (editado)");
    // A real clone would name a new flow. This prepared answer names flow:100 as the created
    // resource, which forces the refresh onto a file with local edits.
    emu->addFault(Value{{"method", "POST"}, {"path", "/flow/100/clone"}, {"status", 201},
                        {"body", Value{{"schemaVersion", 1}, {"status", "created"},
                                       {"resource", {{"kind", "flow"}, {"id", 100}}}, {"affected", Value::array()}}}});
    auto c = kivo({"flow", "clone", "flow:100"});
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(readFile(ws / pathOf("flow:100")), again);
    EXPECT_NE(c.err.find("kivo pull --discard-local flow:100"), std::string::npos) << c.err;
}

TEST_F(FlowWriteTest, ImperativeAnswersThatAreNotEnvelopes) {
    // A success status alone is not enough. The body lacks the envelope's members, so the command
    // fails with status 1 and logs nothing, since it cannot tell what changed.
    emu->addFault(Value{{"method", "POST"}, {"path", "/flow/100/clone"}, {"status", 200},
                        {"body", Value{{"status", "ok"}}}});
    auto r = kivo({"flow", "clone", "flow:100"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: clone flow:100: server returned no mutation envelope\n");
    EXPECT_FALSE(fs::exists(ws / ".kivo/sync.log"));

    // Unknown kinds in "affected" leave no trace; a resource named twice is read once;
    // a removed resource without STATE is listed with an empty path.
    emu->addFault(Value{{"method", "POST"}, {"path", "/flow/100/clone"}, {"status", 201},
                        {"body", Value{{"schemaVersion", 1}, {"status", "created"},
                                       {"resource", {{"kind", "flow"}, {"id", 100}}},
                                       {"affected", {{{"kind", "job"}, {"id", 5}}, {{"kind", "flow"}, {"id", 100}},
                                                     {{"kind", "table"}, {"id", 999}}}},
                                       {"removed", {{{"kind", "flow"}, {"id", 4242}}}}}}});
    auto odd = kivo({"flow", "clone", "flow:100", "--format", "json"});
    ASSERT_EQ(odd.status, 0) << odd.err;
    Value out = *kivo::json::parse(odd.out);
    // The envelope says created, yet flow:100 was already mirrored here, so it is listed as
    // modified and the created member is absent. In the removed list below, the missing path shows
    // as a member left out, not as an empty string.
    EXPECT_EQ(out["modified"], (Value::array({Value{{"kind", "flow"}, {"id", 100}, {"path", pathOf("flow:100")}}})));
    EXPECT_EQ(out["removed"], (Value::array({Value{{"kind", "flow"}, {"id", 4242}}})));
    EXPECT_FALSE(out.contains("created"));
    // The mutation has already been accepted when table:999 cannot be read back, so the failure is
    // a warning and the exit status stays 0.
    EXPECT_EQ(odd.err, "warning: could not refresh table:999 after mutation: get table:999 after create: table 999 not found\n");
    // flow:100 stands both as the resource and in affected, but is fetched a single time. The
    // unknown kind job is not requested at all.
    EXPECT_EQ(requests("GET", "/flow/100").size(), 1u);
    EXPECT_TRUE(requests("GET", "/job/5").empty());
}

TEST_F(FlowWriteTest, SyncTableRederivesAnExistingTable) {
    std::string tablePath = pathOf("table:200");
    // Re-deriving table:200 can lose rows, so without a terminal to ask on the command wants
    // explicit consent and sends no request until it has it.
    auto noForce = kivo({"flow", "sync-table", "flow:100", "--no-input"});
    EXPECT_EQ(noForce.status, 2);
    EXPECT_EQ(noForce.err,
              "Error: --force (or --yes / -y) is required in non-interactive mode for destructive sync-table "
              "(re-deriving an existing table drops its rows)\n");
    EXPECT_TRUE(requests("POST", "/table/create-from-flow").empty());

    auto r = utc({"flow", "sync-table", "flow:100", "-y"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The brackets hold the columns gained and lost: valor and loja are new, antiga is dropped.
    EXPECT_EQ(r.out, "Tabela table:200 sincronizada (schema de 07/03 14:05): +[valor, loja] -[antiga]\n");
    auto posts = requests("POST", "/table/create-from-flow");
    ASSERT_EQ(posts.size(), 1u);
    // Neither node was named on the command line: dw is the flow's table-writing node and src the
    // node whose captured schema is used. No name is sent, because the table exists already.
    EXPECT_EQ(posts[0]["body"], (Value{{"flowId", 100}, {"nodeInternalId", "src"}, {"targetNodeId", "dw"}}));
    expectMirrored("table", 200);
    expectMirrored("flow", 100);
    EXPECT_NE(readFile(ws / tablePath).find("valor"), std::string::npos);

    auto log = syncLog();
    // The table's record comes first, then one for the flow that was refreshed with it. The
    // operation keeps the hyphen of sync-table after the underscore.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0]["operation"], "flow_sync-table");
    EXPECT_EQ(log[0]["kind"], "table");
    EXPECT_EQ(log[0]["id"], 200);
    EXPECT_EQ(log[0]["path"], tablePath);
    EXPECT_EQ(log[0]["hashAfter"], stateEntry("table", 200)["hash"]);
    EXPECT_EQ(log[0]["message"], "sync-table from flow:100");
    EXPECT_EQ(log[1]["kind"], "flow");
    EXPECT_EQ(log[1]["hashAfter"], stateEntry("flow", 100)["hash"]);
    EXPECT_EQ(log[1]["message"], "sync-table triggered on flow:100");

    // Again: nothing left to change. JSON form.
    auto j = utc({"flow", "sync-table", "flow:100", "--force", "--format", "json"});
    ASSERT_EQ(j.status, 0) << j.err;
    EXPECT_EQ(*kivo::json::parse(j.out),
              (Value{{"schemaVersion", 1},
                     {"command", "flow sync-table"},
                     {"resource", {{"kind", "flow"}, {"id", 100}}},
                     {"data", {{"table_id", 200}, {"created", false}, {"synced", false}, {"unchanged", true},
                               {"added", Value::array()}, {"removed", Value::array()},
                               {"executed_when", "2025-03-07T14:05:00Z"}}}}));
    // Member order is checked on the raw text rather than on the parsed value, which also fixes
    // the indentation.
    EXPECT_NE(j.out.find("\"table_id\": 200,\n    \"created\""), std::string::npos) << "members in order";
}

TEST_F(FlowWriteTest, SyncTableCreatesATable) {
    // A name is given here, so the only obstacle is that src2 has no captured schema yet. The
    // message names the exact run-node command to use.
    auto notRun = kivo({"flow", "sync-table", "flow:102", "--name", "fato novo"});
    EXPECT_EQ(notRun.status, 2);
    EXPECT_EQ(notRun.err,
              "Error: o nó src2 ainda não foi executado — rode `kivo flow run-node flow:102 --node src2` e tente de "
              "novo\n");
    // Running the node removes the first obstacle, so the next attempt gets as far as the missing
    // name.
    ASSERT_EQ(kivo({"flow", "run-node", "flow:102", "--node", "src2"}).status, 0);
    auto noName = kivo({"flow", "sync-table", "flow:102"});
    EXPECT_EQ(noName.status, 2);
    EXPECT_EQ(noName.err, "Error: --name é obrigatório ao criar a tabela\n");

    std::int64_t tableID = nextServerID();
    // No --force is needed despite --no-input: the table is new, so there are no rows to lose.
    auto r = utc({"flow", "sync-table", "flow:102", "--name", "fato novo", "--no-input"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Only the start is compared, because the capture time that follows comes from the run-node
    // just made and differs between runs.
    EXPECT_TRUE(r.out.starts_with("Tabela table:" + std::to_string(tableID) +
                                  " criada a partir do schema capturado em "))
        << r.out;
    expectMirrored("table", tableID);
    expectMirrored("flow", 102);
    // Creating the table also changes the flow: its writing node, the second processor, now holds
    // the new table's id. That is why flow:102 must be mirrored again as well.
    EXPECT_EQ(stateEntry("flow", 102)["payload"]["body"]["nodes"]["Processors"][1]["options"]["TableID"], tableID);
    EXPECT_EQ(requests("POST", "/table/create-from-flow")[0]["body"],
              (Value{{"flowId", 102}, {"nodeInternalId", "src2"}, {"targetNodeId", "dw2"}, {"name", "fato novo"}}));
}

TEST_F(FlowWriteTest, SyncTablePreconditions) {
    // Each case stops before a POST is sent. Consent does not lift the rule on published flows, as
    // the --force on flow:101 shows. flow:999 fails with status 5 on the missing local entry,
    // unlike the usage errors, which give 2.
    struct Case { std::vector<std::string> args; int status; std::string err; } cases[] = {
        {{"flow", "sync-table", "flow:101", "--force"}, 2, "Error: flow publicado — clone antes (kivo flow clone …)\n"},
        {{"flow", "sync-table", "flow:103"}, 2, "Error: passe --node <internalId> (há mais de um InsertDatawarehouse)\n"},
        {{"flow", "sync-table", "flow:103", "--node", "dw_b"}, 2,
         "Error: --node \"dw_b\" não é um InsertDatawarehouse válido neste flow\n"},
        {{"flow", "sync-table", "flow:104"}, 2, "Error: flow has no InsertDatawarehouse node\n"},
        {{"flow", "sync-table", "flow:999"}, 5, "Error: no local entry for flow:999; run `kivo fetch flow:999` first\n"},
        {{"flow", "sync-table", "table:200"}, 2, "Error: sync-table is only valid for flows; got table\n"},
    };
    for (const auto& c : cases) {
        auto r = kivo(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[2];
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_TRUE(requests("POST", "").empty());
}

TEST_F(FlowWriteTest, SyncTablePushesLocalEditsFirst) {
    editWorking("flow:100", "Grava fato_vendas", "Grava a fato de vendas");
    auto r = utc({"flow", "sync-table", "flow:100", "--force"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("-> flow:100 pushed (local changes synced to server)\n")) << r.out;
    // The unfiltered list is needed because the order between two different requests is being
    // tested, so paths appear here in full.
    auto reqs = emu->requests();
    // Positions are stored plus one so that 0 can mean not seen: a PUT at index 0 is stored as 1.
    // If the POST were missing, post would stay 0 and the comparison below would fail too.
    size_t put = 0, post = 0;
    for (size_t i = 0; i < reqs.size(); ++i) {
        if (reqs[i]["method"] == "PUT" && reqs[i]["path"] == "/cli/v2/flow/100") put = i + 1;
        if (reqs[i]["method"] == "POST" && reqs[i]["path"] == "/cli/v2/table/create-from-flow") post = i + 1;
    }
    ASSERT_GT(put, 0u);
    EXPECT_LT(put, post);
    EXPECT_EQ(server("flow", 100)["body"]["nodes"]["Processors"][1]["description"], "Grava a fato de vendas");

    // A push that fails stops the command with its status; nothing else is sent.
    editWorking("flow:100", "Grava a fato de vendas", "Grava outra coisa");
    serverEdit("flow", 100, {{"descricao", "outro escritor"}});
    // Clears the successful POST of the first half, which would otherwise make the final emptiness
    // check fail.
    emu->clearRequests();
    auto drift = kivo({"flow", "sync-table", "flow:100", "--force"});
    EXPECT_EQ(drift.status, 3) << drift.err;
    EXPECT_NE(drift.err.find("auto-push before sync-table failed — fix the push issue and retry"), std::string::npos)
        << drift.err;
    EXPECT_TRUE(requests("POST", "/table/create-from-flow").empty());
}

// The writers of the group wait for the workspace lock and give up while
// another run holds it: nothing is sent and nothing local changes. Once the
// lock is free the same write goes through.
TEST_F(FlowWriteTest, WritersWaitForTheWorkspaceLock) {
    std::vector<std::vector<std::string>> writers = {
        {"flow", "clone", "flow:100"},
        {"flow", "publish", "flow:100", "--desk", "801"},
        {"flow", "run-node", "flow:100", "--node", "src"},
        {"flow", "sync-table", "flow:100", "--force"},
    };
    // STATE and index are kept as raw text, so that even a rewrite with equal meaning but
    // different bytes would be noticed.
    std::string flowState = readFile(ws / ".kivo/state/flow/100.json");
    std::string indexBefore = readFile(ws / ".kivo/index.json");
    {
        // The lock lasts as long as this object, so the inner braces matter: it is released at
        // their end, before the publish that must succeed.
        HeldLock held(ws);
        for (const auto& args : writers) {
            auto r = kivo(args);
            EXPECT_NE(r.status, 0) << args[1];
            EXPECT_NE(r.err.find("workspace is in use"), std::string::npos) << args[1] << ": " << r.err;
            EXPECT_EQ(r.out, "") << args[1];
        }
    }
    // Counted once after the loop, so a single request from any of the four writers fails the
    // test.
    EXPECT_EQ(serviceRequestCount(), 0u);
    EXPECT_FALSE(fs::exists(ws / ".kivo/sync.log"));
    EXPECT_EQ(readFile(ws / ".kivo/state/flow/100.json"), flowState);
    EXPECT_EQ(readFile(ws / ".kivo/index.json"), indexBefore);

    auto unlocked = kivo({"flow", "publish", "flow:100", "--desk", "801"});
    EXPECT_EQ(unlocked.status, 0) << unlocked.err;
    EXPECT_EQ(requests("POST", "/flow/100/publish").size(), 1u);
}

// On a terminal, re-deriving an existing table asks first. The end of input
// (Ctrl-D) is no consent: exit status 2 naming the options that skip the
// question, nothing sent. Another word is a refusal; yes proceeds.
TEST_F(FlowWriteTest, SyncTableAsksOnATerminal) {
    const std::string question = "Type 'yes' to confirm: ";
    // Runs the command on a terminal and types the answer when the question appears. Without the
    // question in the output, there is nothing to answer.
    auto answered = [&](const std::string& answer) {
        RunResult r = runOnTerminal({"flow", "sync-table", "flow:100"}, options(), {{question, answer}});
        // A terminal turns each line end into carriage return plus newline. Removing the carriage
        // returns lets the checks look for plain text such as "aborted\n".
        std::erase(r.out, '\r');
        return r;
    };
    auto eof = answered("\x04");
    EXPECT_EQ(eof.status, 2) << eof.out;
    EXPECT_NE(eof.out.find("About to RE-DERIVE table:200 from flow:100."), std::string::npos) << eof.out;
    EXPECT_NE(eof.out.find("pass --force (or --yes / -y) to proceed"), std::string::npos) << eof.out;
    // End of input must not look like a refusal: it gives status 2 and no "aborted", while typing
    // no gives status 0 and the word.
    EXPECT_EQ(eof.out.find("aborted"), std::string::npos) << eof.out;

    auto no = answered("no\n");
    EXPECT_EQ(no.status, 0) << no.out;
    EXPECT_NE(no.out.find("aborted\n"), std::string::npos) << no.out;
    EXPECT_TRUE(requests("POST", "/table/create-from-flow").empty());
    EXPECT_FALSE(fs::exists(ws / ".kivo/sync.log"));

    auto yes = answered("yes\n");
    EXPECT_EQ(yes.status, 0) << yes.out;
    EXPECT_NE(yes.out.find("Tabela table:200 sincronizada"), std::string::npos) << yes.out;
    // The count covers the three runs together, so exactly one request shows that only the yes
    // went through.
    EXPECT_EQ(requests("POST", "/table/create-from-flow").size(), 1u);
}
