// kivo flow logs, nodes, status and cancel through the built binary against
// the emulator.
#include <gtest/gtest.h>

#include "flow_fixture.hpp"

using namespace kivo::e2e;
using kivo::json::Value;
namespace fs = std::filesystem;

namespace {

// Runs the built binary through kivo() and kivoWith() and judges it by exit status, stdout and
// stderr, then by the requests the emulator recorded. That record grows through a test until
// clearRequests() is called, so a count taken late in a test includes the earlier commands.
// Expected texts are exact down to padding, so a change of column width or wording has to be made
// here too.
class FlowLogsTest : public FlowFixture {
protected:
    // Gives the raw query string of each recorded GET that requests() matches to the suffix. A
    // request without parameters still adds an element, so size() doubles as the number of pages
    // read.
    std::vector<std::string> queries(const std::string& suffix) {
        std::vector<std::string> out;
        for (const auto& r : requests("GET", suffix)) out.push_back(r["query"]);
        return out;
    }
};

// Counts newline characters, so a last line without one is not counted. NDJSON closes each record
// with a newline, which makes this the number of entries, and 0 for empty output.
size_t lineCount(const std::string& s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '\n')); }

}  // namespace

TEST_F(FlowLogsTest, FourForms) {
    auto text = kivo({"flow", "logs", "flow:100"});
    ASSERT_EQ(text.status, 0) << text.err;
    // The mark follows the success member: true gives [ok], false gives [!], and an entry without
    // it is shown as [..] running. The time is finishedWhen, which is why the running entry has
    // blanks padded to the width of the column.
    EXPECT_EQ(text.out,
              "flow:100 logs (3 entry/entries):\n"
              "  [ok] 2025-03-01T10:02:00Z     success   ok linha dois\n"
              "  [!] 2025-02-28T10:01:00Z     error     falhou\n"
              "  [..]                          running   \n");
    // Without --all or --tail a single page of 500 is requested, however long the history is.
    EXPECT_EQ(queries("/flow/100/logs"), std::vector<std::string>{"page=1&per_page=500"});

    auto tsv = kivo({"flow", "logs", "flow:100", "--format", "TSV"});
    ASSERT_EQ(tsv.status, 0) << tsv.err;
    // Absent values become empty cells, so a row keeps its 11 tabs and 12 columns even when, as
    // for 499, little more than the start time is known. Large numbers take an exponent: 2500000
    // prints as 2.5e+06 while 120000 stays plain.
    EXPECT_EQ(tsv.out,
              "executionId\tflowId\tsuccess\tcontext\tstartedWhen\tfinishedWhen\tduration\trowsIn\trowsOut\tmemory\t"
              "jobId\tmessage\n"
              "501\t100\ttrue\tTotal\t2025-03-01T10:00:00Z\t2025-03-01T10:02:00Z\t120000\t2.5e+06\t8124\t512\tjob "
              "501\tok linha dois\n"
              "500\t100\tfalse\tIncremental\t2025-02-28T10:00:00Z\t2025-02-28T10:01:00Z\t\t\t\t\t\tfalhou\n"
              "499\t100\t\t\t2025-02-20T10:00:00Z\t\t\t\t\t\t\t\n");

    auto nd = kivo({"flow", "logs", "flow:100", "--format", "ndjson"});
    ASSERT_EQ(nd.status, 0) << nd.err;
    EXPECT_EQ(lineCount(nd.out), 3u);
    EXPECT_TRUE(nd.out.starts_with("{\"context\":\"Total\",\"duration\":120000,\"executionId\":501,")) << nd.out;

    auto j = kivo({"flow", "logs", "flow:100", "--format", "json"});
    ASSERT_EQ(j.status, 0) << j.err;
    Value out = *kivo::json::parse(j.out);
    EXPECT_EQ(out["schemaVersion"], 1);
    EXPECT_EQ(out["command"], "flow logs");
    EXPECT_EQ(out["resource"], (Value{{"kind", "flow"}, {"id", 100}}));
    ASSERT_EQ(out["data"]["lista"].size(), 3u);
    EXPECT_EQ(out["data"]["lista"][0]["rowsIn"], 2500000);
    // Parsing throws the layout away, so the two-space indentation and the closing newline are
    // checked on the raw text.
    EXPECT_NE(j.out.find("  \"data\": {\n    \"lista\": [\n      {\n        \"context\": \"Total\",\n"),
              std::string::npos)
        << j.out;
    EXPECT_TRUE(j.out.ends_with("      }\n    ]\n  }\n}\n")) << j.out;
}

TEST_F(FlowLogsTest, EmptyHistory) {
    // A flow without runs exits 0 in each format, but emptiness looks different: a note in text,
    // zero bytes in NDJSON, the header row alone in TSV, and null instead of an empty array in
    // JSON. A reader of the JSON form has to accept null for lista.
    struct Case { const char* format; std::string out; } cases[] = {
        {"text", "flow:107 logs (0 entry/entries):\n  (no entries in this window)\n"},
        {"ndjson", ""},
        {"tsv", "executionId\tflowId\tsuccess\tcontext\tstartedWhen\tfinishedWhen\tduration\trowsIn\trowsOut\tmemory\t"
                "jobId\tmessage\n"},
        {"json", "{\n  \"schemaVersion\": 1,\n  \"command\": \"flow logs\",\n  \"resource\": {\n    \"kind\": \"flow\",\n"
                 "    \"id\": 107\n  },\n  \"data\": {\n    \"lista\": null\n  }\n}\n"},
    };
    for (const auto& c : cases) {
        auto r = kivo({"flow", "logs", "flow:107", "--format", c.format});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out) << c.format;
    }
}

TEST_F(FlowLogsTest, PagesTailAndFilters) {
    // Flow 106 has 1203 entries and a page holds 500, so --all needs 500 + 500 + 203, three pages.
    // --tail stops once it has enough: 502 entries need a second page, 3 need one, and -1 reads
    // the whole history. The result filters are applied by the server, so 120 failures fit in one
    // page, and 120 + 1083 make up the 1203. Bounds such as 90x and yesterday are not refused and
    // do not narrow the result.
    struct Case { std::vector<std::string> opts; size_t entries; size_t pages; } cases[] = {
        {{}, 500, 1},
        {{"--all"}, 1203, 3},
        {{"--tail", "3"}, 3, 1},
        {{"--tail", "502"}, 502, 2},
        {{"--tail", "-1"}, 1203, 3},
        {{"--all", "--failed"}, 120, 1},
        {{"--all", "--success"}, 1083, 3},
        {{"--all", "--since", "2025-05-31T00:00:00Z"}, 25, 1},
        {{"--all", "--until", "2025-05-31T00:00:00Z", "--since", "2025-05-30T00:00:00Z"}, 25, 1},
        {{"--all", "--since", "90x", "--until", "yesterday"}, 1203, 3},
    };
    for (const auto& c : cases) {
        emu->clearRequests();
        std::vector<std::string> args{"flow", "logs", "flow:106", "--format", "ndjson"};
        args.insert(args.end(), c.opts.begin(), c.opts.end());
        auto r = kivo(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(lineCount(r.out), c.entries) << args.back();
        EXPECT_EQ(queries("/flow/106/logs").size(), c.pages) << args.back();
    }
    // Newest first, in the server's order across pages; numbers in the general form.
    auto all = kivo({"flow", "logs", "flow:106", "--all", "--format", "tsv"});
    // The leading newline ties the match to the start of a row. Execution 1001203 prints as
    // 1.001203e+06, so the exponent form loses no digits here.
    EXPECT_NE(all.out.find("\n1.001203e+06\t106\ttrue\t"), std::string::npos);
    EXPECT_TRUE(all.out.ends_with("Execução concluída\n")) << all.out.substr(all.out.size() - 200);

    emu->clearRequests();
    ASSERT_EQ(kivo({"flow", "logs", "flow:106", "--failed", "--since", "2025-05-01T00:00:00-03:00",
                    "--until", "7d"}).status, 0);
    auto q = queries("/flow/106/logs");
    ASSERT_EQ(q.size(), 1u);
    // Parameters are sent in alphabetical order, which puts end_date first. Its value is not
    // compared, because a span such as 7d gives a different date on each run. The start is fixed:
    // midnight at -03:00 is sent as 03:00 UTC.
    EXPECT_TRUE(q[0].starts_with("end_date=")) << q[0];
    EXPECT_NE(q[0].find("&page=1&per_page=500&start_date=2025-05-01T03%3A00%3A00Z&success=false"), std::string::npos)
        << q[0];
}

TEST_F(FlowLogsTest, FailuresPrintNothing) {
    // The first page answers; the second fails: nothing of the first is printed.
    emu->addFault(Value{{"method", "GET"}, {"path", "/flow/106/logs"}, {"delay_ms", 0}, {"times", 1}});
    // The faults are used in the order they were added. The first one changes nothing but uses up
    // page one, which leaves this one for page two.
    emu->addFault(Value{{"method", "GET"}, {"path", "/flow/106/logs"}, {"status", 502}, {"times", 1},
                        {"body", Value{{"code", "bad_gateway"}, {"message", "sem upstream"}}}});
    auto r = kivo({"flow", "logs", "flow:106", "--all"});
    EXPECT_EQ(r.status, 10);
    EXPECT_EQ(r.err, "Error: logs flow:106: sem upstream\n");
    EXPECT_EQ(r.out, "");

    emu->clearRequests();
    struct Case { std::vector<std::string> args; std::string err; } cases[] = {
        {{"flow", "logs", "flow:106", "--all", "--tail", "3"}, "Error: --all and --tail are mutually exclusive\n"},
        {{"flow", "logs", "flow:106", "--success", "--failed"}, "Error: --success and --failed are mutually exclusive\n"},
        {{"flow", "logs", "agent:61"}, "Error: logs is only valid for flows; got agent\n"},
    };
    for (const auto& c : cases) {
        auto bad = kivo(c.args);
        EXPECT_EQ(bad.status, 2);
        EXPECT_EQ(bad.err, c.err);
    }
    EXPECT_EQ(serviceRequestCount(), 0u);
}

TEST_F(FlowLogsTest, Nodes) {
    auto r = kivo({"flow", "nodes", "flow:100"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "flow:100 — 2 node(s):\n"
              "  internalId  kind                 description      \n"
              "  ----------  -------------------  -----------------\n"
              "  src         SqlQuery             Pedidos do ERP   \n"
              "  dw          InsertDatawarehouse  Grava fato_vendas\n");
    // The type is compared without regard to case, and the heading repeats the option as it was
    // typed.
    auto typed = kivo({"flow", "nodes", "flow:100", "--type", "insertdatawarehouse"});
    EXPECT_EQ(typed.out,
              "flow:100 — 1 node(s) matching --type=insertdatawarehouse:\n"
              "  internalId  kind                 description      \n"
              "  ----------  -------------------  -----------------\n"
              "  dw          InsertDatawarehouse  Grava fato_vendas\n");
    EXPECT_EQ(kivo({"flow", "nodes", "flow:100", "--type", "Nope"}).out, "flow:100 — 0 node(s) matching --type=Nope:\n");
    EXPECT_EQ(kivo({"flow", "nodes", "flow:110"}).out, "flow:110 — 0 node(s):\n");

    auto j = kivo({"flow", "nodes", "flow:100", "--format", "json"});
    EXPECT_EQ(*kivo::json::parse(j.out),
              (Value{{"schemaVersion", 1},
                     {"command", "flow nodes"},
                     {"resource", {{"kind", "flow"}, {"id", 100}}},
                     {"data", {{"nodes", {{{"internalId", "src"}, {"kind", "SqlQuery"}, {"description", "Pedidos do ERP"}},
                                          {{"internalId", "dw"}, {"kind", "InsertDatawarehouse"},
                                           {"description", "Grava fato_vendas"}}}}}}}));
    // Two kinds of nothing in JSON: a flow that has no nodes gives null, while a filter that
    // matches none of the existing nodes gives an empty array.
    EXPECT_EQ((*kivo::json::parse(kivo({"flow", "nodes", "flow:110", "--format", "json"}).out))["data"],
              (Value{{"nodes", nullptr}}));
    EXPECT_EQ((*kivo::json::parse(kivo({"flow", "nodes", "flow:100", "--type", "x", "--format", "json"}).out))["data"],
              (Value{{"nodes", Value::array()}}));

    // Removing the STATE file shows where the nodes come from: the command then fails with status
    // 5 and points to fetch instead of asking the server.
    fs::remove(ws / ".kivo/state/flow/100.json");
    auto missing = kivo({"flow", "nodes", "flow:100"});
    EXPECT_EQ(missing.status, 5);
    EXPECT_EQ(missing.err, "Error: no STATE entry for flow:100; run `kivo fetch flow:100` first\n");
    EXPECT_EQ(serviceRequestCount(), 0u) << "nodes never calls the server";
}

TEST_F(FlowLogsTest, Status) {
    auto r = kivo({"flow", "status", "flow:106"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Members are sorted by name, and a nested object puts its own members two spaces deeper under
    // a heading. The execution id is written in full here, unlike the exponent form of the TSV
    // log.
    EXPECT_EQ(r.out,
              "flow:106 status:\n"
              "  executing            false\n"
              "  flow_id              106\n"
              "  last_result:\n"
              "    executionId          1001203\n"
              "    finishedWhen         2025-06-01T00:00:30Z\n"
              "    message              Execução concluída\n"
              "    success              true\n"
              "  queue_depth          0\n"
              "  state                idle\n");
    ASSERT_EQ(kivo({"flow", "run", "flow:106"}).status, 0);
    auto j = kivo({"flow", "status", "flow:106", "--format", "json"});
    Value out = *kivo::json::parse(j.out);
    EXPECT_EQ(out["command"], "flow status");
    EXPECT_EQ(out["resource"], (Value{{"kind", "flow"}, {"id", 106}}));
    EXPECT_EQ(out["data"]["queue_depth"], 1);

    // An answer that is not an object has no members to lay out, so it is printed as compact JSON
    // under the heading.
    EXPECT_EQ(kivo({"flow", "status", "flow:107"}).out, "flow:107 status:\n[\"a\",\"b\"]\n");
    auto bad = kivo({"flow", "status", "flow:999"});
    EXPECT_EQ(bad.status, 9);
    EXPECT_EQ(bad.err, "Error: status flow:999: flow 999 not found\n");
}

TEST_F(FlowLogsTest, Cancel) {
    // Zero counts as missing, and --force does not lift the check: it skips the question, not the
    // validation.
    auto zero = kivo({"flow", "cancel", "--execution", "0", "--force"});
    EXPECT_EQ(zero.status, 2);
    EXPECT_EQ(zero.err, "Error: --execution is required (positive integer)\n");

    // Declining is a normal outcome with status 0. The question and the word aborted go to stderr,
    // which keeps stdout free for the JSON form.
    auto declined = kivoWith({"flow", "cancel", "--execution", "499"}, {}, "no\n");
    EXPECT_EQ(declined.status, 0);
    EXPECT_EQ(declined.err, "About to CANCEL execution 499. Type 'yes' to confirm: aborted\n");
    EXPECT_EQ(serviceRequestCount(), 0u);

    // The answer is trimmed and compared without regard to case, so a padded YES is consent. The
    // extra argument is ignored.
    auto j = kivoWith({"flow", "cancel", "--execution", "499", "extra-arg", "--format", "json"}, {}, " YES \n");
    ASSERT_EQ(j.status, 0) << j.err;
    EXPECT_EQ(*kivo::json::parse(j.out), (Value{{"schemaVersion", 1},
                                                {"command", "flow cancel"},
                                                {"status", "success"},
                                                {"exitCode", 0},
                                                {"details", {{"execution_id", 499}}}}));
    auto posts = requests("POST", "/flow/cancel");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0]["body"], (Value{{"execution_id", 499}}));
    // Cancelling is visible in the history: the entry that the log listed as running now ends in
    // error with the server's message.
    EXPECT_NE(kivo({"flow", "logs", "flow:100"}).out.find("error     Cancelada pelo usuário"),
              std::string::npos);

    // --no-input cancels without asking; the server refuses an execution that is not running.
    auto again = kivo({"flow", "cancel", "--execution", "499", "--no-input"});
    EXPECT_EQ(again.status, 9);
    EXPECT_EQ(again.err, "Error: cancel execution 499: execution 499 is not running\n");
    // The refused attempt was sent as well, so the record holds two posts; the client leaves it to
    // the server to judge whether the execution is running.
    EXPECT_EQ(requests("POST", "/flow/cancel").size(), 2u);
}

// Texts from the server reach the terminal escaped: a status answer (member
// names and values, or the raw form of a non-object) and the history's
// times and messages.
TEST_F(FlowLogsTest, ServerTextsAreEscaped) {
    const std::string& s = kHostileText;
    const std::string& shown = kHostileShown;
    // This answer replaces the emulator's own and puts the text in both a value and a member name,
    // since both are printed.
    emu->addFault(Value{{"method", "GET"}, {"path", "/flow/106/status"}, {"status", 200},
                        {"body", Value{{"status", "ok"}, {"data", {{"state", s}, {"note" + s, {{"inner", s}}}}}}}});
    auto status = kivo({"flow", "status", "flow:106"});
    ASSERT_EQ(status.status, 0) << status.err;
    EXPECT_FALSE(hasRawControls(status.out)) << status.out;
    EXPECT_NE(status.out.find("  note" + shown + ":\n    inner"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find(" " + shown + "\n"), std::string::npos) << status.out;

    emu->addFault(Value{{"method", "GET"}, {"path", "/flow/106/status"}, {"status", 200},
                        {"body", Value{{"status", "ok"}, {"data", Value::array({s})}}}});
    auto list = kivo({"flow", "status", "flow:106"});
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_FALSE(hasRawControls(list.out)) << list.out;
    EXPECT_TRUE(list.out.starts_with("flow:106 status:\n[\"")) << list.out;

    emu->addFault(Value{{"method", "GET"}, {"path", "/flow/100/logs"}, {"status", 200},
                        {"body", Value{{"status", "ok"},
                                       {"data", {{"lista", Value::array({Value{{"success", false},
                                                                               {"finishedWhen", s},
                                                                               {"message", "falhou: " + s}}})}}}}}});
    auto logs = kivo({"flow", "logs", "flow:100"});
    ASSERT_EQ(logs.status, 0) << logs.err;
    EXPECT_FALSE(hasRawControls(logs.out)) << logs.out;
    // finishedWhen is printed even when it is no date, so it has to be escaped like the message.
    EXPECT_NE(logs.out.find("  [!] " + shown), std::string::npos) << logs.out;
    EXPECT_TRUE(logs.out.ends_with("  falhou: " + shown + "\n")) << logs.out;
}

// No answer at all (end of input) is no consent: nothing is sent, and the
// error names the option that skips the question. A piped yes still cancels.
TEST_F(FlowLogsTest, CancelWithoutAnAnswerSendsNothing) {
    // Empty input differs from a typed no: that one exits 0 with aborted, while this is a usage
    // error with status 2.
    auto none = kivoWith({"flow", "cancel", "--execution", "499"}, {}, "");
    EXPECT_EQ(none.status, 2) << none.err;
    EXPECT_NE(none.err.find("pass --force to proceed"), std::string::npos) << none.err;
    EXPECT_EQ(none.err.find("aborted"), std::string::npos) << none.err;
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(serviceRequestCount(), 0u);

    auto yes = kivoWith({"flow", "cancel", "--execution", "499"}, {}, "yes\n");
    ASSERT_EQ(yes.status, 0) << yes.err;
    EXPECT_EQ(requests("POST", "/flow/cancel").size(), 1u);
}
