// kivo flow run (enqueued, and followed through its event stream) and kivo
// flow force-batch through the built binary against the emulator.
#include <gtest/gtest.h>

#include <csignal>
#include <regex>

#include "flow_fixture.hpp"
#include "hostile.hpp"
#include "spawn.hpp"

using namespace kivo::e2e;
using kivo::json::Value;

namespace {

// Runs flow run and flow force-batch in two ways. Most tests call kivo(), which returns once the
// command has ended, and compare the whole output; the two that care about timing use Spawned to
// read lines while the stream is still open. Faults set on the emulator replace or cut the stream
// for a single case.
class FlowRunTest : public FlowFixture {};

// The lines of a text, without the bracketed local time that starts each.
std::vector<std::string> untimed(const std::string& text) {
    std::vector<std::string> out;
    // Built once and anchored to the start of the line, so a time inside a message is left alone.
    static const std::regex stamp(R"(^\[\d\d:\d\d:\d\d\] )");
    for (size_t start = 0;;) {
        size_t nl = text.find('\n', start);
        std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        // Puts a fixed mark in place of the time instead of dropping it: "[12:34:56] seguindo"
        // becomes "[T] seguindo". A line without a time stays as it is, so the expected lists also
        // check which lines carry one; the tips do not.
        out.push_back(std::regex_replace(line, stamp, "[T] "));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return out;
}

// Reads one JSON document per line. Unlike untimed(), it adds no empty element after a final line
// feed, so the size of the result is the number of events. Each line has to be valid JSON, because
// the parsed value is taken without a check.
std::vector<Value> jsonLines(const std::string& text) {
    std::vector<Value> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        // A last line without a line feed runs to the end of the text. The start then moves past
        // the end, which stops the loop.
        if (nl == std::string::npos) nl = text.size();
        out.push_back(*kivo::json::parse(text.substr(start, nl - start)));
        start = nl + 1;
    }
    return out;
}

}  // namespace

// Without --wait the command queues the run, prints the execution id and ends. The three runs
// differ in their context, and the bodies they posted are compared in the order of the calls.
TEST_F(FlowRunTest, EnqueuedRun) {
    auto r = kivo({"flow", "run", "flow:100"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The server's execution id is shown, so that the run can be cancelled.
    std::smatch m;
    // The \1 in the pattern requires the id in the cancel hint to be the same as the one shown
    // before it, so the hint can be used as printed.
    ASSERT_TRUE(std::regex_match(r.out, m, std::regex("\\[ok\\] flow run flow:100\n\nExecution: (\\d+) \\(cancel "
                                                      "with: kivo flow cancel --execution \\1\\)\n")))
        << r.out;
    std::int64_t execution = std::stoll(m[1]);
    auto posts = requests("POST", "/flow/100/run");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0]["body"], (Value{{"context", "Total"}}));
    EXPECT_EQ(posts[0]["query"], "");

    // Blanks only give Total; Temporal carries its days; JSON names the queued run.
    auto j = kivo({"flow", "run", "flow:100", "--context", "Temporal", "--temporal-days", "7", "--format", "json"});
    ASSERT_EQ(j.status, 0) << j.err;
    auto doc = *kivo::json::parse(j.out);
    ASSERT_TRUE(doc["details"]["execution_id"].is_number_integer()) << j.out;
    // The second run must get an id of its own, greater than the first. A constant or repeated id
    // would also pass the check for an integer above.
    EXPECT_GT(doc["details"]["execution_id"].get<std::int64_t>(), execution);
    // The execution id is not known beforehand, so it is copied from the answer itself. The rest
    // of the document has to match exactly, and an extra key would fail the comparison.
    EXPECT_EQ(doc, (Value{{"schemaVersion", 1},
                          {"command", "flow run"},
                          {"status", "success"},
                          {"exitCode", 0},
                          {"resource", {{"kind", "flow"}, {"id", 100}}},
                          {"details",
                           {{"queued", true}, {"context", "Temporal"}, {"execution_id", doc["details"]["execution_id"]}}}}));
    ASSERT_EQ(kivo({"flow", "run", "flow:100", "--context", "   "}).status, 0);
    posts = requests("POST", "/flow/100/run");
    ASSERT_EQ(posts.size(), 3u);
    // The days given as text on the command line are sent as the number 7, under temporal_value.
    // That key is present for Temporal alone; the Total bodies before and after do not have it.
    EXPECT_EQ(posts[1]["body"], (Value{{"context", "Temporal"}, {"temporal_value", 7}}));
    EXPECT_EQ(posts[2]["body"], (Value{{"context", "Total"}}));

    // Nothing in the workspace changed; the sync log has no record.
    EXPECT_FALSE(std::filesystem::exists(ws / ".kivo/sync.log"));
}

// Two kinds of mistake are told apart by status: 2 for a value that makes no sense, 1 for a
// command line of the wrong shape, which also prints the usage. The context is compared with its
// case: "temporal" is not Temporal, so --temporal-days is refused with it.
TEST_F(FlowRunTest, UsageErrorsSendNothing) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"flow", "run", "flow:100", "--context", "Temporal"}, 2,
         "Error: --temporal-days <N> (>0) is required when --context=Temporal\n"},
        {{"flow", "run", "flow:100", "--context", "temporal", "--temporal-days", "3"}, 2,
         "Error: --temporal-days is only valid with --context=Temporal (got --context=temporal)\n"},
        {{"flow", "run", "table:200"}, 2, "Error: run is only valid for flows; got table\n"},
        {{"flow", "run", "flow:x"}, 2, "Error: invalid id in \"flow:x\"\n"},
        {{"flow", "run"}, 1,
         "Error: accepts 1 arg(s), received 0\nUsage:\n  kivo flow run <flow:id> [flags]\n"
         "Run `kivo flow run --help` for details.\n"},
        {{"flow", "force-batch", "extra"}, 1,
         "Error: unknown command \"extra\" for \"kivo flow force-batch\"\nUsage:\n  kivo flow force-batch [flags]\n"
         "Run `kivo flow force-batch --help` for details.\n"},
    };
    for (const auto& c : cases) {
        auto r = kivo(c.args);
        EXPECT_EQ(r.status, c.status) << c.args.back();
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
    // Counts over all the cases at once, so a single request from any of them fails the test.
    EXPECT_EQ(serviceRequestCount(), 0u);

    // Outside a workspace: status 12 before any request.
    auto outside = kivo({"flow", "run", "flow:100"}, tmp.path());
    // The status of its own tells a missing workspace from a usage error, as the same arguments
    // are valid inside one.
    EXPECT_EQ(outside.status, 12) << outside.err;
    EXPECT_EQ(serviceRequestCount(), 0u);
}

// Follows the stream of one flow in the text form, as JSON lines and through --jq. The same eight
// events come each time, so the three outputs can be compared with each other.
TEST_F(FlowRunTest, StreamedRunPrintsEachEvent) {
    auto r = kivo({"flow", "run", "flow:114", "--wait"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Parts that an event lacks are left out: a log without a node shows its message alone, and a
    // result without one shows "node_result" in the place of the node. An event of an unknown
    // type, like heartbeat, prints its type and message. A line that is not an event is quoted
    // whole, which is why its own quotes are escaped.
    EXPECT_EQ(untimed(r.out), (std::vector<std::string>{
                                  "[T] src - lendo <pedidos> & itens",
                                  "[T] sem nó",
                                  "[T] raw \"\\\"not an event\\\"\"",
                                  "[T] [ok] node src -- 2 field(s), 120 rows, out.csv",
                                  "[T] [ok] node_result -- 1 field(s)",
                                  "[T] [ok] node src",
                                  "[T] heartbeat vivo",
                                  "[T] [ok] flow 114 completed",
                                  "",
                              }));
    auto posts = requests("POST", "/flow/114/run");
    ASSERT_EQ(posts.size(), 1u);
    // The events come back as the answer to this one POST, so the run is neither queued with a
    // second request nor polled.
    EXPECT_EQ(posts[0]["query"], "wait=true");
    EXPECT_FALSE(std::filesystem::exists(ws / ".kivo/sync.log"));

    // JSON: one compact envelope per event, <, > and & escaped, raw lines without their text.
    auto j = kivo({"flow", "run", "flow:114", "--wait", "--format", "json"});
    ASSERT_EQ(j.status, 0) << j.err;
    // Looked for in the raw text, because parsing would turn the escapes back into the plain
    // characters.
    EXPECT_NE(j.out.find("\\u003cpedidos\\u003e \\u0026 itens"), std::string::npos) << j.out;
    auto lines = jsonLines(j.out);
    ASSERT_EQ(lines.size(), 8u);
    for (const auto& l : lines) {
        EXPECT_EQ(l["schemaVersion"], 1);
        EXPECT_EQ(l["command"], "flow run");
        EXPECT_EQ(l["resource"], (Value{{"kind", "flow"}, {"id", 114}}));
    }
    EXPECT_EQ(lines[2]["data"], (Value{{"type", "raw"}}));
    // --jq filters each line of the stream.
    std::string types;
    // The expected text is built from the types of the run before, one per line. The filter must
    // therefore print each type without quotes and in the order of the events.
    for (const auto& l : lines) types += l["data"]["type"].get<std::string>() + "\n";
    auto filtered = kivo({"flow", "run", "flow:114", "--wait", "--jq", ".data.type"});
    ASSERT_EQ(filtered.status, 0) << filtered.err;
    EXPECT_EQ(filtered.out, types);
    Value result = lines[3]["data"];
    // The time of the event cannot be stated in advance, so it is removed before the rest is
    // compared exactly.
    result.erase("timestamp");
    EXPECT_EQ(result, (Value{{"type", "node_result"},
                             {"flow_id", 114},
                             {"node_id", "src"},
                             {"fields", Value::array({Value{{"Name", "a"}}, Value{{"Name", "b"}}})},
                             {"rows", 120},
                             {"file", "out.csv"}}));
    EXPECT_EQ(lines[7]["data"]["affected"], (Value::array({Value{{"kind", "table"}, {"id", 200}}})));
    EXPECT_EQ(j.out.find("\n  "), std::string::npos) << "event lines are compact";
}

// The last error or timeout decides the status, and a later success does not clear it. Flow 110
// has an error and then completes: 10. Flow 111 has a timeout and then an error: 10. Flow 112 has
// an error and then a timeout: 7.
TEST_F(FlowRunTest, ExitStatusFollowsTheLastErrorOrTimeout) {
    struct Case { const char* flow; int status; std::vector<std::string> lines; } cases[] = {
        {"flow:110", 10, {"[T] [..] na fila", "[T] [!] Agente NÃO respondeu",
                          "        -> tip: run `kivo agent restart agent:<id>` and retry. If it persists, the worker "
                          "may need a process restart.",
                          "[T] [ok] flow 110 completed", ""}},
        {"flow:111", 10, {"[T] [?] sem resposta",
                          "        -> tip: agent did not respond in time. Try `kivo agent restart agent:<id>`.",
                          "[T] [!] falhou", ""}},
        {"flow:112", 7, {"[T] [!] fetch failed: ECONNRESET",
                         "        -> tip: run `kivo agent restart agent:<id>` and retry. If it persists, the worker "
                         "may need a process restart.",
                         "[T] [?] sem resposta",
                         "        -> tip: agent did not respond in time. Try `kivo agent restart agent:<id>`.", ""}},
    };
    for (const auto& c : cases) {
        auto r = kivo({"flow", "run", c.flow, "--wait"});
        EXPECT_EQ(r.status, c.status) << c.flow;
        EXPECT_EQ(r.err, "Error: flow run failed (see streamed events)\n") << c.flow;
        // The tip after an error depends on its message: an agent that did not answer and a failed
        // fetch get one, plain "falhou" does not. The tip lines carry no time, so they appear here
        // without the mark.
        EXPECT_EQ(untimed(r.out), c.lines) << c.flow;
    }
}

// The status comes from the events that were received. A stream cut after a harmless one holds no
// error or timeout, so the run ends with 0 although the completion never arrived.
TEST_F(FlowRunTest, ACutStreamEndsAsASuccess) {
    emu->addFault(Value{{"method", "POST"}, {"path", "/flow/110/run"}, {"cut_after_events", 1}});
    auto r = kivo({"flow", "run", "flow:110", "--wait"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(untimed(r.out), (std::vector<std::string>{"[T] [..] na fila", ""}));

    // A refused stream is classified before any event.
    emu->addFault(Value{{"method", "POST"}, {"path", "/flow/110/run"}, {"status", 503},
                        {"body", Value{{"code", "busy"}, {"message", "fila cheia"}}}});
    auto refused = kivo({"flow", "run", "flow:110", "--wait"});
    // A refusal is an HTTP error and not an event, so the server's message goes to the error
    // output with the command as its prefix, and nothing is printed as a line of the stream.
    EXPECT_EQ(refused.status, 10);
    EXPECT_EQ(refused.err, "Error: run flow:110 --wait: fila cheia\n");
    EXPECT_EQ(refused.out, "");
}

// A stream cut right after its last event, which went without its line
// feed: that event counts whether the body was chunked (the cut leaves the
// chunks unfinished) or delimited by the connection's close (the cut is its
// end). Here it is the error that decides the run.
TEST_F(FlowRunTest, AFinalEventWithoutItsLineFeedCounts) {
    // What the first two events print: the queued line, the error and its tip. The empty last
    // element stands for the final line feed, which the command must add even though the last
    // event came without one.
    const std::vector<std::string> failed = {
        "[T] [..] na fila", "[T] [!] Agente NÃO respondeu",
        "        -> tip: run `kivo agent restart agent:<id>` and retry. If it persists, the worker may need a process "
        "restart.",
        ""};
    for (bool closeDelimited : {false, true}) {
        SCOPED_TRACE(closeDelimited ? "close-delimited" : "chunked");
        emu->addFault(Value{{"method", "POST"}, {"path", "/flow/110/run"}, {"cut_after_events", 2},
                            {"unterminated", true}, {"close_delimited", closeDelimited}});
        auto r = kivo({"flow", "run", "flow:110", "--wait"});
        // The cut comes after the second event, which is the error. If that event were lost for
        // want of a line feed, only the queued line would remain and the status would be 0, as in
        // ACutStreamEndsAsASuccess.
        EXPECT_EQ(r.status, 10) << r.err;
        EXPECT_EQ(r.err, "Error: flow run failed (see streamed events)\n");
        EXPECT_EQ(untimed(r.out), failed);

        // A stream that ends as it should, its last line unterminated, loses nothing either.
        emu->addFault(Value{{"method", "POST"}, {"path", "/flow/110/run"}, {"unterminated", true},
                            {"close_delimited", closeDelimited}});
        auto whole = kivo({"flow", "run", "flow:110", "--wait"});
        EXPECT_EQ(whole.status, 10) << whole.err;
        // Turns the expected lines of the cut stream into those of the whole one: the empty last
        // element becomes the completion line and a new empty one follows it, so four elements
        // become five. The status stays 10 because the error still counts.
        std::vector<std::string> all = failed;
        all.back() = "[T] [ok] flow 110 completed";
        all.push_back("");
        EXPECT_EQ(untimed(whole.out), all);
    }
}

// An event whose flow id no 64-bit integer holds is shown as the raw line it
// is, not as an event of another flow.
TEST_F(FlowRunTest, AnEventWithAnIdBeyondInt64IsRaw) {
    // The first id is 2^63, one more than the largest signed 64-bit value, 9223372036854775807.
    // The second line is an ordinary event and shows that reading goes on after the raw one.
    emu->addFault(Value{{"method", "POST"}, {"path", "/flow/110/run"}, {"status", 200},
                        {"body", "{\"type\":\"success\",\"flow_id\":9223372036854775808}\n"
                                 "{\"type\":\"success\",\"flow_id\":110}\n"}});
    auto r = kivo({"flow", "run", "flow:110", "--wait"});
    EXPECT_EQ(r.status, 0) << r.err;
    // An overflowing conversion may leave a sanitizer report and still let the program end with 0,
    // so the status alone would not reveal it.
    EXPECT_FALSE(hasSanitizerReport(r.err)) << r.err;
    EXPECT_EQ(untimed(r.out), (std::vector<std::string>{
                                  R"([T] raw "{\"type\":\"success\",\"flow_id\":9223372036854775808}")",
                                  "[T] [ok] flow 110 completed", ""}));
}

TEST_F(FlowRunTest, EventsArriveBeforeTheStreamEnds) {
    // The emulator holds the stream after its first event until released: the
    // first line must reach us while the run is still going.
    Spawned run({"flow", "run", "flow:113", "--wait"}, options());
    // The stream is still held at this point. If the command kept its output until the end, this
    // line would not arrive before the release below.
    auto first = run.readLine();
    ASSERT_TRUE(first.has_value());
    // Matches the line with its real time instead of going through untimed(), so the form of the
    // stamp is checked too.
    EXPECT_TRUE(std::regex_match(*first, std::regex(R"(\[\d\d:\d\d:\d\d\] \[\.\.\] Execução 7 enfileirada)"))) << *first;
    // Must follow the read above. Released earlier, the stream could have ended by then, and the
    // first line would no longer prove that events are printed as they come.
    emu->admin("POST", "/__emulator/streams/release");
    auto r = run.wait();
    EXPECT_EQ(r.status, 0) << r.err;
    // The first line was already taken by readLine(), so only the two that followed the release
    // are left.
    EXPECT_EQ(untimed(r.out), (std::vector<std::string>{"[T] seguindo", "[T] [ok] flow 113 completed", ""}));
}

// The stream is held after its first event, so the command is blocked on a read when the signal
// arrives and no further data can wake it.
TEST_F(FlowRunTest, CtrlCStopsTheStreamAtOnce) {
    Spawned run({"flow", "run", "flow:113", "--wait"}, options());
    auto first = run.readLine();
    ASSERT_TRUE(first.has_value());
    run.signal(SIGINT);
    // Waits before the stream is released. In the opposite order the run could end because its
    // events had arrived, and the test could not tell that from a stop by the signal. The release
    // afterwards lets the emulator finish the stream it was holding.
    auto r = run.wait();
    emu->admin("POST", "/__emulator/streams/release");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: interrupted\n");
    EXPECT_EQ(r.out, "") << "nothing after the first event";
    EXPECT_FALSE(std::filesystem::exists(ws / ".kivo/sync.log"));
}

// Sends a reload plan as one request, read from standard input or from a file, and then checks
// that plans which cannot be used are refused before anything is sent.
TEST_F(FlowRunTest, ForceBatch) {
    // One item for each outcome: flow 100 is queued, flow 104 is skipped because it is offline,
    // and flow 999 does not exist. The last two leave out keys that the first one has, and the
    // plan is still accepted.
    std::string plan = R"([{"flowId": 100, "tokenId": 61, "context": "Total"},
                           {"flowId": 104, "context": "Incremental"},
                           {"flowId": 999}])";
    // From standard input (no option), then from a file; JSON output.
    auto r = kivoWith({"flow", "force-batch", "--format", "json"}, {}, plan);
    ASSERT_EQ(r.status, 0) << r.err;
    Value out = *kivo::json::parse(r.out);
    EXPECT_EQ(out["command"], "flow force-batch");
    EXPECT_EQ(out["status"], "success");
    EXPECT_FALSE(out.contains("resource"));
    // Counts the items that were sent, not the runs that started: three here, although a single
    // one was queued. The outcome of each has to be read from results.
    EXPECT_EQ(out["details"]["dispatched"], 3);
    Value results = out["details"]["results"];
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0]["status"], "queued");
    // The plan gave no tokenId for this flow; the 62 comes from the answer. For the unknown flow
    // the answer has none, and the output must not invent one.
    EXPECT_EQ(results[1], (Value{{"flowId", 104}, {"tokenId", 62}, {"status", "skipped_offline"}}));
    EXPECT_EQ(results[2], (Value{{"flowId", 999}, {"status", "not_found"}}));
    auto posts = requests("POST", "/flow/force-batch");
    ASSERT_EQ(posts.size(), 1u);
    // The plan is passed on as it was read, wrapped in items. Keys that were left out of an item
    // are not filled in.
    EXPECT_EQ(posts[0]["body"], (Value{{"items", *kivo::json::parse(plan)}}));

    writeFile(tmp.path() / "plan.json", R"([{"flowId": 100}])");
    auto f = kivo({"flow", "force-batch", "--from-reload-plan", (tmp.path() / "plan.json").string()});
    ASSERT_EQ(f.status, 0) << f.err;
    EXPECT_EQ(f.out, "");  // no resource: the text form prints nothing

    // An empty array counts as a mistake, not as a batch with nothing to do. For "[1]" the option
    // is "-", which stands for standard input, and items are numbered from 0 in the message. The
    // last case never gets to the JSON, as its file cannot be opened.
    struct Case { std::string stdinText; std::vector<std::string> args; std::string err; } cases[] = {
        {"[]", {}, "Error: reload plan is empty — nothing to dispatch\n"},
        {"{\"flowId\": 1}", {},
         "Error: invalid reload plan JSON (expected array of {flowId, tokenId}): expected an array, got object\n"},
        {"[1]", {"--from-reload-plan", "-"},
         "Error: invalid reload plan JSON (expected array of {flowId, tokenId}): item 0 is number, not an object\n"},
        {"", {"--from-reload-plan", "/nonexistent/plan.json"},
         "Error: failed to read reload plan: open /nonexistent/plan.json: no such file or directory\n"},
    };
    // The two batches above were sent, so their requests are cleared before the refused plans are
    // counted.
    emu->clearRequests();
    for (const auto& c : cases) {
        std::vector<std::string> args{"flow", "force-batch"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto bad = kivoWith(args, {}, c.stdinText);
        EXPECT_EQ(bad.status, 2) << c.stdinText;
        EXPECT_EQ(bad.err, c.err);
    }
    EXPECT_EQ(serviceRequestCount(), 0u);
}

// Every line a followed run prints shows what the server sent escaped:
// messages, node ids, files, row counts and unknown event types.
TEST_F(FlowRunTest, StreamedTextsAreEscaped) {
    // The first text is sent in each field the events have for text, the second is the form
    // expected on the terminal. Row counts are included, although a number would be usual there.
    const std::string& s = kHostileText;
    const std::string& shown = kHostileShown;
    std::string stream;
    for (const Value& ev : {Value{{"type", "queued"}, {"message", s}},
                            Value{{"type", "log"}, {"node_id", s}, {"message", s}},
                            Value{{"type", "log"}, {"message", s}},
                            Value{{"type", "node_result"}, {"node_id", s}, {"fields", Value::array()}, {"rows", s},
                                  {"file", s}},
                            Value{{"type", "node_finished"}, {"node_id", s}},
                            Value{{"type", s}, {"message", s}},
                            Value{{"type", "timeout"}, {"message", s}},
                            Value{{"type", "error"}, {"message", s}}}) {
        // The line feed added here is what separates the events. Control characters inside a JSON
        // string are escaped by the format, so the hostile text cannot break an event into two
        // lines before the command reads it.
        stream += kivo::json::write(ev) + "\n";
    }
    emu->addFault(Value{{"method", "POST"}, {"path", "/flow/114/run"}, {"status", 200}, {"body", stream}});
    auto r = kivo({"flow", "run", "flow:114", "--wait"});
    // The timeout before it would give 7; the error is the last of the two and makes it 10.
    EXPECT_EQ(r.status, 10) << r.err;
    EXPECT_FALSE(hasRawControls(r.out)) << r.out;
    // Eight events give nine lines and the closing empty one. The extra line is the tip of the
    // timeout; the error has none, because its message is not one of those that get a tip.
    EXPECT_EQ(untimed(r.out), (std::vector<std::string>{
                                  "[T] [..] " + shown,
                                  "[T] " + shown + " - " + shown,
                                  "[T] " + shown,
                                  "[T] [ok] node " + shown + " -- 0 field(s), " + shown + " rows, " + shown,
                                  "[T] [ok] node " + shown,
                                  "[T] " + shown + " " + shown,
                                  "[T] [?] " + shown,
                                  "        -> tip: agent did not respond in time. Try `kivo agent restart agent:<id>`.",
                                  "[T] [!] " + shown,
                                  "",
                              }));
}
