// kivo schedule against the emulator: run (no If-Match, nothing refreshed),
// pause and resume (If-Match with the STATE hash, the schedule's STATE and
// WORKING refreshed, a stale hash refused with nothing changed) and logs.
#include <gtest/gtest.h>

#include "platform_fixture.hpp"

using namespace kivo;
using namespace kivo::e2e;

namespace {

// Adds nothing to PlatformFixture; TEST_F takes the suite name from the class, so this gives the
// schedule tests a suite of their own.
class ScheduleTest : public PlatformFixture {};

// Follows one hash through both commands: pause sends the hash held in STATE, the server's new
// version is stored there, and resume must send that new version. A pause that failed to refresh
// STATE would show up in the resume request.
TEST_F(ScheduleTest, PauseAndResumeSwitchAtivoAndRefreshTheFiles) {
    std::string path = pathOf("schedule:5001");
    ASSERT_FALSE(path.empty());
    // Read before the pause, which rewrites this entry; read afterwards it would already be the
    // new hash and could not be compared with the header sent.
    std::string hash = stateEntry("schedule", 5001)["hash"].get<std::string>();

    auto r = kivo({"--format", "json", "schedule", "pause", "schedule:5001"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto out = json::parse(r.out);
    ASSERT_TRUE(out) << r.out;
    EXPECT_EQ((*out)["command"], "schedule pause");
    // The extra parentheses are needed because the macro would otherwise split the braced list at
    // its commas.
    EXPECT_EQ((*out)["resource"], (json::Value{{"kind", "schedule"}, {"id", 5001}}));
    EXPECT_EQ((*out)["modified"],
              json::Value::array({{{"kind", "schedule"}, {"id", 5001}, {"path", path}}}));
    auto posts = requests("POST", "/schedule/5001/pause");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0]["if_match"], hash);
    // The request carries an empty JSON object; the action is named by the URL alone.
    EXPECT_EQ(posts[0]["body"], json::Value::object());

    // Fetched between pause and resume, so its version is the one STATE must hold now and the one
    // resume must send later.
    json::Value srv = server("schedule", 5001);
    EXPECT_EQ(srv["body"]["ativo"], false);
    json::Value entry = stateEntry("schedule", 5001);
    EXPECT_EQ(entry["hash"], srv["version"]);
    // WORKING is checked as text at the path found before the command, so the refresh has to
    // rewrite the same file.
    EXPECT_NE(readFile(ws / path).find("ativo: false"), std::string::npos) << readFile(ws / path);
    auto log = syncLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back()["operation"], "pause");
    EXPECT_EQ(log.back()["kind"], "schedule");
    EXPECT_EQ(log.back()["id"], 5001);
    EXPECT_EQ(log.back()["resultStatus"], "ok");

    // resume carries the refreshed hash and switches it back.
    auto back = kivo({"schedule", "resume", "schedule:5001"});
    ASSERT_EQ(back.status, 0) << back.err;
    // Index 0 is the first resume request of this test, since the earlier request went to the
    // pause path.
    EXPECT_EQ(requests("POST", "/schedule/5001/resume")[0]["if_match"], srv["version"]);
    EXPECT_EQ(server("schedule", 5001)["body"]["ativo"], true);
    EXPECT_NE(readFile(ws / path).find("ativo: true"), std::string::npos);
    EXPECT_NE(back.out.find("schedule:5001"), std::string::npos) << back.out;
    EXPECT_EQ(syncLog().back()["operation"], "resume");
}

TEST_F(ScheduleTest, AStaleHashIsRefusedAndNothingChanges) {
    std::string path = pathOf("schedule:5001");
    json::Value changed = server("schedule", 5001);
    changed["body"]["nome"] = "Carga noturna (web)";
    // Changes the schedule directly in the emulator, so the workspace knows nothing of it and
    // STATE keeps the old hash. The header is passed back as it was; only nome differs.
    emu->putResource(kPlatformTenant, "schedule", 5001,
                     json::Value{{"header", changed["header"]}, {"body", changed["body"]}});
    std::string stateBefore = readFile(ws / ".kivo/state/schedule/5001.json");
    std::string workingBefore = readFile(ws / path);
    size_t logBefore = syncLog().size();

    auto r = kivo({"schedule", "pause", "schedule:5001"});
    // The refusal ends with 9, the same status as for an unknown schedule.
    EXPECT_EQ(r.status, 9);
    EXPECT_NE(r.err.find("schedule pause schedule:5001: "), std::string::npos) << r.err;
    EXPECT_EQ(server("schedule", 5001)["body"]["ativo"], true);
    // Whole file contents are compared with the copies taken before the command, so even a rewrite
    // of a single field would be noticed.
    EXPECT_EQ(readFile(ws / ".kivo/state/schedule/5001.json"), stateBefore);
    EXPECT_EQ(readFile(ws / path), workingBefore);
    EXPECT_EQ(syncLog().size(), logBefore);
}

TEST_F(ScheduleTest, RunFiresOnceWithoutIfMatch) {
    std::string stateBefore = readFile(ws / ".kivo/state/schedule/5001.json");
    auto r = kivo({"--format", "json", "schedule", "run", "schedule:5001"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto out = json::parse(r.out);
    ASSERT_TRUE(out) << r.out;
    EXPECT_EQ((*out)["command"], "schedule run");
    // Either form is accepted for a command that refreshed nothing: the key may be left out or be
    // null.
    EXPECT_TRUE(!out->contains("modified") || (*out)["modified"].is_null()) << r.out;
    auto posts = requests("POST", "/schedule/5001/run");
    ASSERT_EQ(posts.size(), 1u);
    // An empty string here stands for a request without the If-Match header.
    EXPECT_EQ(posts[0]["if_match"], "");
    EXPECT_EQ(readFile(ws / ".kivo/state/schedule/5001.json"), stateBefore);
    EXPECT_EQ(server("schedule", 5001)["body"]["ativo"], true);
    // A run leaves STATE alone but is still recorded in the sync log.
    EXPECT_EQ(syncLog().back()["operation"], "run");

    // The trigger shows in the schedule's history.
    auto logs = kivo({"--format", "json", "schedule", "logs", "schedule:5001", "--tail", "1"});
    ASSERT_EQ(logs.status, 0) << logs.err;
    auto doc = json::parse(logs.out);
    ASSERT_TRUE(doc) << logs.out;
    // With --tail 1 the single entry returned must be the run just fired, so the history has to
    // give the newest entry first.
    EXPECT_EQ((*doc)["data"]["lista"][0]["trigger"], "manual");
    EXPECT_EQ((*doc)["data"]["lista"][0]["flows"], json::Value::array({100, 101}));
}

TEST_F(ScheduleTest, WithoutAStateEntryNoIfMatchIsSent) {
    // Added after the fixture's setup and never pulled, so the server has the schedule but STATE
    // has no hash to send. The pause must still take effect, without a precondition.
    emu->putResource(kPlatformTenant, "schedule", 5003,
                     json::Value{{"header", json::Value::object()}, {"body", {{"nome", "Nova"}, {"ativo", true}}}});
    auto r = kivo({"schedule", "pause", "schedule:5003"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(requests("POST", "/schedule/5003/pause")[0]["if_match"], "");
    EXPECT_EQ(server("schedule", 5003)["body"]["ativo"], false);
}

// A 2xx answer that is not the write's answer (a login page, an empty body,
// null) confirms nothing: the command fails and STATE, WORKING and the sync
// log stay as they were.
TEST_F(ScheduleTest, WritesAnsweredWithoutAConfirmationChangeNothing) {
    std::string path = pathOf("schedule:5001");
    ASSERT_FALSE(path.empty());
    std::string stateBefore = readFile(ws / ".kivo/state/schedule/5001.json");
    std::string workingBefore = readFile(ws / path);
    size_t logBefore = syncLog().size();
    for (const char* verb : {"pause", "resume", "run"}) {
        // Three verbs with three bodies make nine runs, all with status 200, so the command has to
        // judge the body and not just the status.
        for (const json::Value& body : {json::Value("<html>login</html>"), json::Value(""), json::Value("null")}) {
            // Set again on each pass because it covers one request only.
            answerOnce("POST", std::string("/schedule/5001/") + verb, 200, body);
            auto r = kivo({"schedule", verb, "schedule:5001"});
            EXPECT_NE(r.status, 0) << verb << " " << body << "\n" << r.err;
            EXPECT_NE(r.err.find(std::string("schedule ") + verb + " schedule:5001: "), std::string::npos) << r.err;
            EXPECT_EQ(r.out, "") << verb;
            EXPECT_EQ(readFile(ws / ".kivo/state/schedule/5001.json"), stateBefore) << verb;
            EXPECT_EQ(readFile(ws / path), workingBefore) << verb;
            EXPECT_EQ(syncLog().size(), logBefore) << verb;
        }
    }
    EXPECT_EQ(server("schedule", 5001)["body"]["ativo"], true);

    // The same pause answered by the server goes through.
    auto r = kivo({"schedule", "pause", "schedule:5001"});
    // Succeeds only if the nine failed attempts left a usable hash in STATE.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(server("schedule", 5001)["body"]["ativo"], false);
    EXPECT_NE(readFile(ws / path).find("ativo: false"), std::string::npos);
}

TEST_F(ScheduleTest, LogsEscapeServerText) {
    // The hostile text is put in two fields, the time and the message, because they are printed in
    // different places and each needs escaping.
    json::Value entry = {{"executionId", 72}, {"finishedWhen", "2025-06-01T02:41:00Z" + kHostileText},
                         {"success", false},  {"message", kHostileText}};
    answerOnce("GET", "/schedule/5001/logs", 200,
               json::Value{{"status", "ok"}, {"data", {{"lista", json::Value::array({entry})}}}});
    auto r = kivo({"schedule", "logs", "schedule:5001"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(hasRawControls(r.out)) << r.out;
    // rfind with position 0 can match only at the start, so this is a prefix test. An entry with
    // success false is marked [!].
    EXPECT_EQ(r.out.rfind("schedule:5001 logs (1 entry/entries):\n  [!] 2025-06-01T02:41:00Z" + kHostileShown, 0), 0u)
        << r.out;
    EXPECT_NE(r.out.find("error     " + kHostileShown + "\n"), std::string::npos) << r.out;
}

TEST_F(ScheduleTest, LogsTextJsonAndQuery) {
    auto r = kivo({"schedule", "logs", "schedule:5001"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "schedule:5001 logs (2 entry/entries):\n"
                     "  [ok] 2025-05-31T02:41:00Z     success   2 fluxo(s) concluído(s)\n"
                     "  [!] 2025-05-30T02:31:00Z     error     agente não respondeu\n");
    // Takes the last request because this test calls the same path several times. Without options
    // no query is sent.
    EXPECT_EQ(requests("GET", "/schedule/5001/logs").back()["query"], "");

    auto q = kivo({"schedule", "logs", "schedule:5001", "--since", "7d", "--tail", "20"});
    ASSERT_EQ(q.status, 0) << q.err;
    EXPECT_EQ(requests("GET", "/schedule/5001/logs").back()["query"], "since=7d&tail=20");
    auto zero = kivo({"schedule", "logs", "schedule:5001", "--tail", "0", "--since", "2025-05-31T00:00:00Z"});
    ASSERT_EQ(zero.status, 0) << zero.err;
    // A tail of 0 is left out of the query rather than sent, and the colons are percent-encoded:
    // 00:00:00 becomes 00%3A00%3A00.
    EXPECT_EQ(requests("GET", "/schedule/5001/logs").back()["query"], "since=2025-05-31T00%3A00%3A00Z");

    auto empty = kivo({"schedule", "logs", "schedule:5002"});
    ASSERT_EQ(empty.status, 0) << empty.err;
    // A schedule without history is not an error: the status is 0 and a line says so.
    EXPECT_EQ(empty.out, "schedule:5002 logs (0 entry/entries):\n  (no entries in this window)\n");

    auto js = kivo({"--format", "json", "schedule", "logs", "schedule:5001"});
    ASSERT_EQ(js.status, 0) << js.err;
    auto doc = json::parse(js.out);
    ASSERT_TRUE(doc) << js.out;
    EXPECT_EQ((*doc)["schemaVersion"], 1);
    EXPECT_EQ((*doc)["command"], "schedule logs");
    EXPECT_EQ((*doc)["resource"], (json::Value{{"kind", "schedule"}, {"id", 5001}}));
    EXPECT_EQ((*doc)["data"]["lista"].size(), 2u);

    auto bad = kivo({"schedule", "logs", "schedule:5001", "--since", "yesterday"});
    // A bad --since value gives 9, not the usage status 2 that a wrong kind gives.
    EXPECT_EQ(bad.status, 9);
    EXPECT_NE(bad.err.find("schedule logs schedule:5001: since: "), std::string::npos) << bad.err;
}

TEST_F(ScheduleTest, UsageAndServerFailures) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    std::vector<Case> cases = {
        {{"schedule", "run", "flow:100"}, 2, "schedule run is only valid for schedules; got flow"},
        {{"schedule", "pause", "agent:61"}, 2, "schedule pause is only valid for schedules; got agent"},
        {{"schedule", "resume", "credential:3001"}, 2, "schedule resume is only valid for schedules; got credential"},
        {{"schedule", "logs", "table:1"}, 2, "schedule logs is only valid for schedules; got table"},
        {{"schedule", "run", "schedule:"}, 2, ""},
        {{"schedule", "run", "schedule:9999"}, 9, "schedule run schedule:9999: schedule 9999 not found"},
    };
    for (const auto& c : cases) {
        auto r = kivo(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[2] << "\n" << r.err;
        // An empty message is found in any text, so the row for "schedule:" checks only the
        // status.
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_EQ(requests("POST", "/schedule/9999/run").size(), 1u);
    // The only request is the one for schedule 9999, which shows that the wrong kinds and the
    // empty id were refused before anything was sent.
    EXPECT_EQ(emu->requests().size(), 1u);

    // Outside a workspace there is no client.
    auto outside = kivo({"schedule", "run", "schedule:5001"}, tmp.path());
    // The second argument replaces the working folder with the parent of ws; HOME stays the same,
    // so only the missing workspace causes status 12.
    EXPECT_EQ(outside.status, 12) << outside.err;
}

}  // namespace
