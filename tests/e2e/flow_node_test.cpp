// kivo flow run-node, preview-node and export-node through the built binary
// against the emulator: synchronous runs and their bookkeeping, and
// run-node --wait through its states, its time limits (on the virtual clock
// of test builds) and Ctrl-C.
#include <gtest/gtest.h>

#include <csignal>

#include "flow_fixture.hpp"
#include "spawn.hpp"

using namespace kivo::e2e;
using kivo::json::Value;

namespace {

// Runs the kivo binary once or more per test and checks it from four sides: exit status, printed
// text, the requests the emulator recorded, and the files and STATE entries left in the workspace.
// Tests that follow --wait go through virtualClock(); tests where a table must differ between
// server and workspace call serverTableEdit() first.
class FlowNodeTest : public FlowFixture {
protected:
    // Sets KIVO_TEST_CLOCK to virtual for this one run, so a wait that reports 40 minutes does not
    // take 40 minutes of test time. A test that needs real pauses between polls must not use it.
    RunResult virtualClock(const std::vector<std::string>& args) {
        return kivoWith(args, {{"KIVO_TEST_CLOCK", "virtual"}});
    }
    // Changes a table on the server as another user would.
    void serverTableEdit(std::int64_t id, const std::string& name) {
        // Reads the current document, changes the name alone and puts header and body back. The
        // workspace is not touched, so afterwards the server's version no longer matches the hash
        // kept in STATE; the tests build on that difference.
        Value doc = server("table", id);
        doc["body"]["nome"] = name;
        emu->putResource(kFlowTenant, "table", id, Value{{"header", doc["header"]}, {"body", doc["body"]}});
    }
};

// Splits at line feeds and keeps the piece after the last one. "a\nb\n" gives {"a", "b", ""} and
// an empty text gives {""}. The final "" in the expected lists therefore also checks that the
// output ends with a line feed.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    for (size_t start = 0;;) {
        size_t nl = text.find('\n', start);
        // The piece is stored before the end is tested, so the text after the last line feed is
        // kept even when it is empty.
        out.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return out;
}

}  // namespace

// The answer names flow:100 as affected, so that flow is read again and nothing else. Table 200
// feeds the check from the other side: it is changed on the server beforehand, and its STATE entry
// must still be out of date after the run.
TEST_F(FlowNodeTest, SynchronousRunRefreshesWhatTheServerNames) {
    std::string flowPath = pathOf("flow:100");
    std::string before = readFile(ws / flowPath);
    // Must come before the run. Without this edit the table's hash would equal the server's
    // version whether or not the command had read the table again, and the later comparison would
    // prove nothing.
    serverTableEdit(200, "fato_vendas_mudada");
    auto r = kivo({"flow", "run-node", "flow:100", "--node", "src"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "[ok] flow flow:100/src -- finished\n  affected: flow:100\n");
    auto posts = requests("POST", "/flow/100/node/src/run");
    ASSERT_EQ(posts.size(), 1u);
    // A synchronous run posts an empty object and no query. The query enqueue=true belongs to
    // --wait, so an empty one here shows that the run was not queued.
    EXPECT_EQ(posts[0]["body"], Value::object());
    EXPECT_EQ(posts[0]["query"], "");

    // The run stored the node's schema on the server; the flow was re-read.
    Value flow = server("flow", 100);
    // The server is asked after the run, so this compares STATE with the version that the run
    // itself produced, not with the one the workspace started from.
    EXPECT_EQ(stateEntry("flow", 100)["hash"], flow["version"]);
    std::string after = readFile(ws / flowPath);
    EXPECT_NE(after, before);
    EXPECT_NE(after.find("executed_when"), std::string::npos);
    // The answer named resources, so the tables the flow feeds were not re-read.
    EXPECT_NE(stateEntry("table", 200)["hash"], server("table", 200)["version"]);
    EXPECT_TRUE(requests("GET", "/table/200").empty());
    // A node run writes no sync-log record of its own.
    EXPECT_FALSE(std::filesystem::exists(ws / ".kivo/sync.log"));
}

// With no affected resources in the answer, the command falls back to the tables linked to the
// flow. It renews their STATE entry but leaves the WORKING file alone, so three things are
// compared: the new hash, the unchanged file and the base hash that ties the file to its older
// copy.
TEST_F(FlowNodeTest, RunWithoutAffectedRefreshesLinkedTableState) {
    std::string tablePath = pathOf("table:202");
    std::string working = readFile(ws / tablePath);
    // Taken before the server edit, because the run replaces this hash with the new version. It is
    // the value that baseHash must hold at the end.
    std::string oldHash = stateEntry("table", 202)["hash"];
    serverTableEdit(202, "saida_nova");
    auto r = kivo({"flow", "run-node", "flow:105", "--node", "vars"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "[ok] flow flow:105/vars -- finished\n  variables persisted: LAST_ID=42, MODE=full\n");
    Value entry = stateEntry("table", 202);
    EXPECT_EQ(entry["hash"], server("table", 202)["version"]);
    // The table has a new name on the server, yet the entry keeps pointing at the existing file. A
    // path derived from the new name would separate the entry from the file that was left in
    // place.
    EXPECT_EQ(entry["linkPath"], tablePath);
    EXPECT_EQ(entry["payload"]["body"]["nome"], "saida_nova");
    // WORKING is not rewritten; STATE remembers the copy it was written from,
    // so the file is not taken for a local edit.
    EXPECT_EQ(readFile(ws / tablePath), working);
    EXPECT_EQ(entry["baseHash"], oldHash);
}

// Both commands post to the node's own route and print one status line. The server's rows are
// shown only by the JSON form, which wraps the answer in the usual envelope.
TEST_F(FlowNodeTest, PreviewAndExport) {
    auto p = kivo({"flow", "preview-node", "flow:100", "--node", "src", "--format", "json"});
    ASSERT_EQ(p.status, 0) << p.err;
    Value out = *kivo::json::parse(p.out);
    EXPECT_EQ(out["schemaVersion"], 1);
    EXPECT_EQ(out["command"], "flow preview-node");
    EXPECT_EQ(out["resource"], (Value{{"kind", "flow"}, {"id", 100}}));
    EXPECT_EQ(out["data"]["node"], "src");
    // The outer data belongs to the envelope and holds node and data; the inner data is the
    // server's answer with its own status and data. The rows are thus found three levels down, at
    // data.data.data.rows.
    EXPECT_EQ(out["data"]["data"]["status"], "ok");
    EXPECT_EQ(out["data"]["data"]["data"]["rows"].size(), 2u);
    // Checked on the text itself, because parsing would hide the order of the keys and the
    // indentation: schemaVersion comes first and the document is indented by two spaces.
    EXPECT_TRUE(p.out.starts_with("{\n  \"schemaVersion\": 1,\n"));

    auto text = kivo({"flow", "preview-node", "flow:100", "--node", "src"});
    EXPECT_EQ(text.out, "[ok] flow flow:100/src -- ok\n") << "rows appear only in JSON";
    auto e = kivo({"flow", "export-node", "flow:100", "--node", "dw"});
    ASSERT_EQ(e.status, 0) << e.err;
    EXPECT_EQ(e.out, "[ok] flow flow:100/dw -- ok\n");
    EXPECT_EQ(requests("POST", "/flow/100/node/dw/export").size(), 1u);
    // Neither writes the workspace.
    EXPECT_EQ(stateEntry("flow", 100)["hash"], server("flow", 100)["version"]);
}

// A preview or an export writes nothing, and its answer carries a write
// answer only if the server has one: an empty 204 or a 2xx body that is not
// JSON is an answer without one, not a failure.
TEST_F(FlowNodeTest, PreviewAndExportSucceedWithoutAWriteAnswer) {
    struct Case {
        int status;
        std::string body;
    } cases[] = {{204, ""}, {200, ""}, {200, "<html>ok</html>"}, {200, R"({"rows": [1]})"}};
    // The last case is well-formed JSON but still not a write answer, so it must be handled like
    // the empty and HTML bodies. Its rows do not reach the output either: the JSON form gives null
    // for data in all four cases.
    for (const auto& c : cases) {
        for (const std::string action : {"preview", "export"}) {
            SCOPED_TRACE(action + " " + std::to_string(c.status) + " " + c.body);
            std::string path = "/flow/100/node/src/" + action;
            // Each run gets a fault of its own: one is set here for the text form and another
            // before the JSON form. Otherwise the second run could meet the emulator's normal
            // answer.
            emu->addFault(Value{{"method", "POST"}, {"path", path}, {"status", c.status}, {"body", c.body}});
            auto text = kivo({"flow", action + "-node", "flow:100", "--node", "src"});
            EXPECT_EQ(text.status, 0) << text.err;
            // With no status to show, the line ends with the action itself, for example "--
            // preview" where a normal answer gives "-- ok".
            EXPECT_EQ(text.out, "[ok] flow flow:100/src -- " + action + "\n");
            emu->addFault(Value{{"method", "POST"}, {"path", path}, {"status", c.status}, {"body", c.body}});
            auto js = kivo({"flow", action + "-node", "flow:100", "--node", "src", "--format", "json"});
            ASSERT_EQ(js.status, 0) << js.err;
            EXPECT_EQ((*kivo::json::parse(js.out))["data"], (Value{{"node", "src"}, {"data", nullptr}}));
        }
    }
}

// Separates failures reported by the server (10 for a node that crashed, 9 for one that does not
// exist) from mistakes found in the arguments (2, or 1 for an option the command does not have).
// The second group must be caught before any request is sent.
TEST_F(FlowNodeTest, FailuresAndUsage) {
    auto boom = kivo({"flow", "run-node", "flow:105", "--node", "boom"});
    EXPECT_EQ(boom.status, 10);
    EXPECT_EQ(boom.err, "Error: run flow:105/boom: agent crashed\n");
    auto missing = kivo({"flow", "export-node", "flow:105", "--node", "nope"});
    EXPECT_EQ(missing.status, 9);
    EXPECT_EQ(missing.err, "Error: export flow:105/nope: node nope not found in flow 105\n");

    // The two commands above did reach the server. Their requests are cleared so that the final
    // count of zero speaks only for the usage errors that follow.
    emu->clearRequests();
    // The last two cases supply --node, so the kind of the resource is the one thing wrong with
    // them. Each expected message names the command that was typed and the kind it was given.
    struct Case { std::vector<std::string> args; std::string err; } cases[] = {
        {{"flow", "run-node", "flow:100"}, "Error: --node is required (the InsertDatawarehouse / processor internalId)\n"},
        {{"flow", "preview-node", "table:200", "--node", "x"}, "Error: preview-node is only valid for flows; got table\n"},
        {{"flow", "export-node", "app:300", "--node", "x"}, "Error: export-node is only valid for flows; got app\n"},
    };
    for (const auto& c : cases) {
        auto r = kivo(c.args);
        EXPECT_EQ(r.status, 2) << c.args[1];
        EXPECT_EQ(r.err, c.err);
    }
    // An option unknown to the command ends with 1, unlike the 2 given for a missing --node or a
    // wrong kind. It is run before the count below, so it too must send nothing.
    auto wait = kivo({"flow", "preview-node", "flow:100", "--node", "src", "--wait"});
    EXPECT_EQ(wait.status, 1) << "--wait belongs to run-node only";
    EXPECT_EQ(serviceRequestCount(), 0u);
}

// A dot segment is resolved away before the request leaves: ".." would run
// the whole flow (and --wait poll its status), "." reach /flow/<id>/node/run.
TEST_F(FlowNodeTest, DotSegmentNodeIdsAreRefused) {
    emu->clearRequests();
    struct Case {
        std::vector<std::string> args;
        std::string id;
    } cases[] = {
        {{"flow", "run-node", "flow:100", "--node", ".."}, "\"..\""},
        {{"flow", "run-node", "flow:100", "--node", "..", "--wait"}, "\"..\""},
        {{"flow", "run-node", "flow:100", "--node", "."}, "\".\""},
        {{"flow", "preview-node", "flow:100", "--node", ".."}, "\"..\""},
        {{"flow", "export-node", "flow:100", "--node", "."}, "\".\""},
    };
    for (const auto& c : cases) {
        // The virtual clock is used for all the cases because one has --wait: if its id were
        // accepted, the test would otherwise sit through real polling before it failed.
        auto r = virtualClock(c.args);
        // Index 4 is the value after --node: flow, the command, flow:100 and --node come before
        // it.
        EXPECT_EQ(r.status, 2) << c.args[4] << r.err;
        EXPECT_EQ(r.err, "Error: --node " + c.id + " cannot be a path segment: it would name another route\n");
    }
    EXPECT_EQ(serviceRequestCount(), 0u);

    // Dots inside an id are plain characters of one segment.
    auto dotted = kivo({"flow", "preview-node", "flow:100", "--node", "..a"});
    // Status 9 is the server's own answer that no such node exists, so the id passed the local
    // check and was sent. The request path below confirms that it arrived unchanged as one
    // segment.
    EXPECT_EQ(dotted.status, 9) << dotted.err;
    EXPECT_EQ(requests("POST", "/flow/100/node/..a/preview").size(), 1u);
    EXPECT_TRUE(requests("POST", "/flow/100/run").empty());
}

// Follows a queued run to its end: one POST to enqueue, then status polls until the state is
// final, then the summary and the refresh. Node dw is a sink whose answer has no row count, which
// is why "?" is printed and the long hint follows.
TEST_F(FlowNodeTest, WaitGoesThroughItsStates) {
    auto r = virtualClock({"flow", "run-node", "flow:100", "--node", "dw", "--wait"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines(r.out), (std::vector<std::string>{
                                "... node dw enfileirado — aguardando execução...",
                                "... node dw: iniciando...",
                                "... node dw: executando...",
                                "Schema (0 field(s), ? row(s)) persisted on flow:100/dw.",
                                "        -> InsertDatawarehouse is a sink — it returns no schema or row count, so a",
                                "        -> successful load and a no-op look identical here. If the upstream node ran",
                                "        -> with data and this run reported no error, the rows were loaded.",
                                "        -> Verify the loaded rows: kivo table preview table:200",
                                "",
                            }));
    auto enq = requests("POST", "/flow/100/node/dw/run");
    ASSERT_EQ(enq.size(), 1u);
    // Enqueueing uses the same route as a synchronous run, so this query is what tells the two
    // apart on the server.
    EXPECT_EQ(enq[0]["query"], "enqueue=true");
    // Four polls yield two state lines and the final result, so one poll printed nothing: a line
    // appears when the state changes, not for each poll. The "enfileirado" line comes from the
    // enqueue and needs no poll.
    EXPECT_EQ(requests("GET", "/flow/100/node/dw/status").size(), 4u);
    // Finished: the tables the flow feeds and the flow itself were re-read.
    EXPECT_EQ(requests("GET", "/table/200").size(), 1u);
    EXPECT_EQ(stateEntry("flow", 100)["hash"], server("flow", 100)["version"]);
}

TEST_F(FlowNodeTest, WaitHintsAndJSON) {
    // This node reports a row count of 0, while the sink in the test before reports none. The two
    // must stay distinct: 0 prints "0 row(s)" and suggests checking the source, a missing count
    // prints "?" and explains sinks.
    auto empty = virtualClock({"flow", "run-node", "flow:105", "--node", "empty", "--wait"});
    ASSERT_EQ(empty.status, 0) << empty.err;
    auto l = lines(empty.out);
    ASSERT_GE(l.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(l.end() - 5, l.end()),
              (std::vector<std::string>{
                  "Schema (0 field(s), 0 row(s)) persisted on flow:105/empty.",
                  "        -> 0 fields + 0 rows: the node produced no schema and no data. For an",
                  "        -> Extract/Transform this usually means the SQL matched nothing — verify",
                  "        -> the source with `kivo credential query`.",
                  "",
              }));

    auto j = virtualClock({"flow", "run-node", "flow:105", "--node", "vars", "--wait", "--format", "json"});
    ASSERT_EQ(j.status, 0) << j.err;
    // All of the output is parsed as one document, so the progress lines of the text form must be
    // absent. The fields are given as a count, and 42 stays a number instead of becoming text.
    EXPECT_EQ(*kivo::json::parse(j.out),
              (Value{{"schemaVersion", 1},
                     {"command", "flow run-node"},
                     {"resource", {{"kind", "flow"}, {"id", 105}}},
                     {"data", {{"node", "vars"}, {"state", "finished"}, {"fields", 1}, {"rows", 3},
                               {"variables", Value::array({Value{{"key", "LAST_ID"}, {"value", 42}},
                                                           Value{{"key", "MODE"}, {"value", "full"}}})}}}}));

    auto vars = virtualClock({"flow", "run-node", "flow:105", "--node", "vars", "--wait"});
    EXPECT_NE(vars.out.find("Schema (1 field(s), 3 row(s)) persisted on flow:105/vars.\n"
                            "Variables persisted: LAST_ID=42, MODE=full\n"),
              std::string::npos)
        << vars.out;
}

// Covers the ways a wait can end badly, and one that it must survive. A node that never gets past
// starting is given up after 1m33s, one that is running after 40 minutes; a reported failure and a
// refused enqueue end the wait with the server's message.
TEST_F(FlowNodeTest, WaitLimitsAndErrors) {
    auto stuck = virtualClock({"flow", "run-node", "flow:105", "--node", "stuck", "--wait"});
    EXPECT_EQ(stuck.status, 10);
    EXPECT_EQ(stuck.err,
              "Error: run-node flow:105/stuck: o servidor não registrou nenhuma execução para este nó em 1m33s. O "
              "disparo para o agente provavelmente falhou. Verifique se o agente está online (`kivo info agent`) e "
              "consulte `kivo flow logs flow:105`.\n");
    EXPECT_EQ(lines(stuck.out), (std::vector<std::string>{"... node stuck enfileirado — aguardando execução...",
                                                          "... node stuck: iniciando...", ""}));
    // The count matches the time in the message. With three seconds between polls, 32 polls have
    // 31 pauses between them, and 31 x 3 = 93 seconds, or 1m33s.
    EXPECT_EQ(requests("GET", "/flow/105/node/stuck/status").size(), 32u);

    auto long_ = virtualClock({"flow", "run-node", "flow:105", "--node", "long", "--wait"});
    EXPECT_EQ(long_.status, 10);
    EXPECT_EQ(long_.err,
              "Error: run-node flow:105/long: sem estado terminal após 40m0s (último estado: \"running\"). O nó pode "
              "ainda estar rodando no agente; consulte `kivo flow logs flow:105`.\n");
    // Forty minutes of polling still print one line for the running state. The error quotes the
    // state as the server names it, "running", while the progress line shows its translated form.
    EXPECT_EQ(lines(long_.out), (std::vector<std::string>{"... node long enfileirado — aguardando execução...",
                                                          "... node long: iniciando...",
                                                          "... node long: executando...", ""}));

    auto bad = virtualClock({"flow", "run-node", "flow:105", "--node", "bad", "--wait"});
    EXPECT_EQ(bad.status, 10);
    EXPECT_EQ(bad.err, "Error: run-node flow:105/bad falhou: tabela bloqueada\n");

    // A failing poll does not end the wait.
    emu->addFault(Value{{"method", "GET"}, {"path", "/flow/100/node/dw/status"}, {"status", 502}, {"times", 2}});
    auto flaky = virtualClock({"flow", "run-node", "flow:100", "--node", "dw", "--wait"});
    EXPECT_EQ(flaky.status, 0) << flaky.err;
    // The normal run of this node takes four polls, as in WaitGoesThroughItsStates. The two that
    // got a 502 are added to them, which makes six.
    EXPECT_EQ(requests("GET", "/flow/100/node/dw/status").size(), 6u);

    emu->addFault(Value{{"method", "POST"}, {"path", "/flow/100/node/dw/run"}, {"status", 403},
                        {"body", Value{{"code", "forbidden"}, {"message", "sem permissão"}}}});
    auto refused = virtualClock({"flow", "run-node", "flow:100", "--node", "dw", "--wait"});
    EXPECT_EQ(refused.status, 6);
    // The "(enqueue)" in the message tells a refusal of the first request from a failure of the
    // node itself, which ends in "falhou". The status also differs: 6 here, 10 there.
    EXPECT_EQ(refused.err, "Error: run-node flow:100/dw (enqueue): sem permissão\n");
}

// Uses Spawned because kivo() returns only after the command has ended, and the signal must arrive
// while it is still polling.
TEST_F(FlowNodeTest, CtrlCStopsThePolling) {
    // The real clock: the command waits three seconds between polls.
    Spawned run({"flow", "run-node", "flow:105", "--node", "stuck", "--wait"}, options());
    ASSERT_TRUE(run.readLine().has_value());
    // The second line reports a state, so at least one poll has been answered by the time it
    // arrives. Sending the signal after the first line alone could hit the command before it had
    // begun to poll.
    auto second = run.readLine();
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*second, "... node stuck: iniciando...");
    run.signal(SIGINT);
    auto r = run.wait();
    // A normal exit with status 1 and a message shows that the command handled the signal; the
    // default action of SIGINT would have killed it without a word.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: interrupted\n");
    // wait() returns the output that readLine() has not already taken, so an empty text means that
    // nothing was printed after the second line.
    EXPECT_EQ(r.out, "");
}

// What the server says about a node (its answer's status, the resources it
// names, the variables it persisted, a polled run's rows) reaches the
// terminal escaped.
TEST_F(FlowNodeTest, ServerTextsAreEscaped) {
    // The pair that the test rests on: the first text is what the emulator sends, the second is
    // how the terminal must show it.
    const std::string& s = kHostileText;
    const std::string& shown = kHostileShown;
    // Resources of no known kind: the answer is shown, nothing is read back.
    Value answer{{"schemaVersion", 1},
                 {"status", s},
                 {"resource", {{"kind", s}, {"id", 5}}},
                 {"affected", Value::array({Value{{"kind", s}, {"id", 6}}})},
                 {"data", {{"variables_persisted", Value::array({Value{{"key", s}, {"value", s}}})}}}};
    for (const std::string command : {"run-node", "preview-node", "export-node"}) {
        // The route uses the part before the hyphen: "run-node" gives "run" and posts to
        // /flow/100/node/src/run.
        std::string action = command.substr(0, command.find('-'));
        emu->addFault(Value{{"method", "POST"}, {"path", "/flow/100/node/src/" + action}, {"status", 200},
                            {"body", answer}});
        auto r = kivo({"flow", command, "flow:100", "--node", "src"});
        ASSERT_EQ(r.status, 0) << command << ": " << r.err;
        EXPECT_FALSE(hasRawControls(r.out)) << command << ": " << r.out;
        // The three commands print the same three lines from the same answer. The affected
        // resource appears as kind:id with the kind escaped, hence the ":6"; the answer's own
        // resource, id 5, is not printed.
        EXPECT_EQ(r.out, "[ok] flow flow:100/src -- " + shown + "\n  affected: " + shown + ":6\n" +
                             "  variables persisted: " + shown + "=" + shown + "\n")
            << command;
    }

    emu->addFault(Value{{"method", "GET"}, {"path", "/flow/100/node/dw/status"}, {"status", 200},
                        {"body", Value{{"status", "ok"},
                                       {"data", {{"state", "finished"}, {"fields", Value::array()}, {"rows", s},
                                                 {"variables", Value::array({Value{{"key", s}, {"value", s}}})}}}}}});
    auto wait = virtualClock({"flow", "run-node", "flow:100", "--node", "dw", "--wait"});
    ASSERT_EQ(wait.status, 0) << wait.err;
    EXPECT_FALSE(hasRawControls(wait.out)) << wait.out;
    // The first poll is already final, so no state line comes between the enqueue and the summary.
    // The row count is a text here and is printed escaped in the number's place; since a value is
    // present, the sink hint is not shown.
    EXPECT_EQ(lines(wait.out), (std::vector<std::string>{
                                   "... node dw enfileirado — aguardando execução...",
                                   "Schema (0 field(s), " + shown + " row(s)) persisted on flow:100/dw.",
                                   "Variables persisted: " + shown + "=" + shown,
                                   "",
                               }));
}

// A run whose answer does not confirm the write (a login page, an empty
// body, null) fails and changes nothing locally: no STATE or WORKING file is
// rewritten and nothing is read back.
TEST_F(FlowNodeTest, RunWithoutAWriteAnswerChangesNothing) {
    serverTableEdit(200, "fato_vendas_mudada");  // a refresh would store it
    // The WORKING files and STATE entries of the flow and of the table it feeds, plus the index:
    // what a refresh after this run could rewrite. They are compared as whole texts, so any change
    // in them is noticed.
    std::vector<std::filesystem::path> files = {ws / pathOf("flow:100"), ws / pathOf("table:200"),
                                                ws / ".kivo/state/flow/100.json", ws / ".kivo/state/table/200.json",
                                                ws / ".kivo/index.json"};
    std::vector<std::string> before;
    for (const auto& f : files) before.push_back(readFile(f));
    // Captures before by reference. When the list is read again further down, later calls compare
    // with the new contents and not with those from the start of the test.
    auto unchanged = [&](const std::string& what) {
        for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(readFile(files[i]), before[i]) << what << ": " << files[i];
    };

    for (const std::string body : {"<html>login</html>", "", "null"}) {
        emu->addFault(Value{{"method", "POST"}, {"path", "/flow/100/node/src/run"}, {"status", 200}, {"body", body}});
        auto r = kivo({"flow", "run-node", "flow:100", "--node", "src"});
        EXPECT_EQ(r.status, 7) << body << ": " << r.err;
        EXPECT_TRUE(r.err.starts_with("Error: run flow:100/src: ")) << r.err;
        EXPECT_EQ(r.out, "") << body;
        unchanged(body);
    }
    // One request per attempt: an answer that cannot be confirmed is not sent again, since the
    // node may already have run.
    EXPECT_EQ(requests("POST", "/flow/100/node/src/run").size(), 3u);
    EXPECT_TRUE(requests("GET", "/table/200").empty());
    EXPECT_TRUE(requests("GET", "/flow/100").empty());

    // An empty 204 and an acknowledgement are answers a run may give: they
    // confirm it.
    for (const std::string ack : {"", R"({"status":"ok","data":{}})"}) {
        // An empty body is accepted here with 204, while the loop above refuses the same empty
        // body with 200. The status has to match the body for the difference to show.
        emu->addFault(Value{{"method", "POST"}, {"path", "/flow/100/node/src/run"}, {"status", ack.empty() ? 204 : 200},
                            {"body", ack}});
        auto r = kivo({"flow", "run-node", "flow:100", "--node", "src"});
        EXPECT_EQ(r.status, 0) << ack << ": " << r.err;
        EXPECT_NE(r.out.find("flow:100/src"), std::string::npos) << r.out;
    }
    // What the confirmed runs refreshed is the new starting point.
    for (size_t i = 0; i < files.size(); ++i) before[i] = readFile(files[i]);

    // The enqueue of a polled run: refused before any poll.
    emu->addFault(Value{{"method", "POST"}, {"path", "/flow/100/node/dw/run"}, {"status", 200},
                        {"body", "<html>login</html>"}});
    auto wait = virtualClock({"flow", "run-node", "flow:100", "--node", "dw", "--wait"});
    EXPECT_EQ(wait.status, 7) << wait.err;
    EXPECT_TRUE(wait.err.starts_with(
        "Error: run-node flow:100/dw (enqueue): the server's answer (HTTP 200) is not a write answer"))
        << wait.err;
    // Not even the "enfileirado" line is printed, because it may appear only once the server has
    // confirmed the enqueue.
    EXPECT_EQ(wait.out, "");
    EXPECT_TRUE(requests("GET", "/flow/100/node/dw/status").empty());
    unchanged("enqueue");
}
