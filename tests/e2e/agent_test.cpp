// kivo agent against the emulator: link, restart, migrate, the problem
// events in every form and filter, and the health pulse on a terminal,
// piped, for an offline agent and through the metrics series.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "platform_fixture.hpp"

using namespace kivo;
using namespace kivo::e2e;

namespace {

// What a terminal showed for `kivo args...`, carriage returns dropped.
RunResult onTerminal(const std::vector<std::string>& args, const RunOptions& opts) {
    // A pseudo-terminal normally turns each line feed the program writes into a carriage return
    // and a line feed. With the carriage returns erased, the tests can search for the same "\n"
    // strings they use on piped output.
    RunResult r = runOnTerminal(args, opts);
    std::erase(r.out, '\r');
    return r;
}

// Splits output that holds one JSON value per line. A line that does not parse marks the test as
// failed and is left out of the result, so a caller's size check then fails too. Empty output
// gives an empty vector.
std::vector<json::Value> ndjson(const std::string& out) {
    std::vector<json::Value> lines;
    size_t start = 0;
    while (start < out.size()) {
        size_t nl = out.find('\n', start);
        auto v = json::parse(out.substr(start, nl - start));
        EXPECT_TRUE(v.has_value()) << out;
        if (v) lines.push_back(*v);
        start = nl + 1;
    }
    return lines;
}

// Keeps the order of the events, so comparing the result with a list of names checks which events
// were printed and in what order.
std::vector<std::string> names(const std::vector<json::Value>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(json::stringMember(e, "name"));
    return out;
}

// GoogleTest builds a new fixture object for each test. The tests lean on a fresh start: they
// expect exact numbers of recorded requests, and one test expects flow 100 on agent 61 although
// another moves it to 63.
class AgentTest : public PlatformFixture {};

// Follows one link through the places it must show up: the printed JSON, the WORKING file, the
// emulator's copy, the request body and the sync log. The id comes from the printed result, since
// the server assigns it, and is then used to look up the path and the server's document.
TEST_F(AgentTest, LinkStoresTheAgentLikeANewResource) {
    auto r = kivo({"--format", "json", "agent", "link", "--token", "join-ok-123", "--name", "  agente-novo "});
    ASSERT_EQ(r.status, 0) << r.err;
    auto out = json::parse(r.out);
    ASSERT_TRUE(out) << r.out;
    EXPECT_EQ((*out)["command"], "new agent");
    std::int64_t id = (*out)["resource"]["id"].get<std::int64_t>();
    std::string path = pathOf("agent:" + std::to_string(id));
    ASSERT_FALSE(path.empty());
    EXPECT_EQ((*out)["created"][0]["path"], path);
    std::string working = readFile(ws / path);
    // rfind with position 0 can match only at the very start, so this tests a prefix. The header
    // holds a literal `--token ...`: the join token given on the command line must not be written
    // into the WORKING file.
    EXPECT_EQ(working.rfind("# Resource created by `kivo agent link --token ...`. Edit `tokenId` on flows/credentials "
                            "to assign work to this agent.\n",
                            0),
              0u)
        << working;
    EXPECT_NE(working.find("agente-novo"), std::string::npos);
    EXPECT_EQ(server("agent", id)["body"]["nome"], "agente-novo");
    auto posts = requests("POST", "/cli/v2/agent");
    ASSERT_EQ(posts.size(), 1u);
    // The name is sent exactly as typed, blanks included, while the stored "nome" above has none.
    // The trimming is therefore the server's, and a client that trimmed as well would fail this
    // comparison.
    EXPECT_EQ(posts[0]["body"], (json::Value{{"token", "join-ok-123"}, {"nome", "  agente-novo "}}));
    auto log = syncLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back()["operation"], "new");
    EXPECT_EQ(log.back()["kind"], "agent");

    // A token links once; without --name no name is sent.
    auto again = kivo({"agent", "link", "--token", "join-ok-123"});
    // A request turned down for its content ends in 9, unlike the 2 of a usage error found before
    // anything is sent. The refused attempt still reaches the emulator, which is why its body can
    // be examined as the last recorded request.
    EXPECT_EQ(again.status, 9);
    EXPECT_NE(again.err.find("create agent: no running agent presented this join token"), std::string::npos)
        << again.err;
    EXPECT_EQ(requests("POST", "/cli/v2/agent").back()["body"], (json::Value{{"token", "join-ok-123"}}));
}

TEST_F(AgentTest, UsageErrorsSendNothing) {
    // One bad command line and the text its error must contain. An empty message means that only
    // the exit status is checked.
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Some rows pin down how id lists are read. "100, x7" is split at the comma and the blank
    // dropped, so the error quotes "x7" without it. " , " leaves no ids at all, which counts as
    // giving neither list. "0" is a number but not a positive one, and "-4" is taken as the value
    // of --to-agent.
    std::vector<Case> cases = {
        {{"agent", "link"}, "--token is required"},
        {{"agent", "restart", "flow:3"}, "restart is only valid for agents; got flow"},
        {{"agent", "events", "credential:3001"}, "events is only valid for agents; got credential"},
        {{"agent", "health", "schedule:5001"}, "health is only valid for agents; got schedule"},
        {{"agent", "restart", "agent:x"}, ""},
        {{"agent", "migrate", "--flows", "100"}, "--to-agent is required (positive integer)"},
        {{"agent", "migrate", "--flows", "100", "--to-agent", "-4"}, "--to-agent is required (positive integer)"},
        {{"agent", "migrate", "--flows", "100, x7", "--to-agent", "63"},
         "--flows: invalid id \"x7\" (need positive integer)"},
        {{"agent", "migrate", "--credentials", "0", "--to-agent", "63"},
         "--credentials: invalid id \"0\" (need positive integer)"},
        {{"agent", "migrate", "--flows", " , ", "--to-agent", "63"}, "supply at least one of --flows or --credentials"},
    };
    for (const auto& c : cases) {
        auto r = kivo(c.args);
        EXPECT_EQ(r.status, 2) << c.args.back() << "\n" << r.err;
        if (!c.message.empty()) {
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        }
    }
    // Checked once after the loop, so it covers all the rows: one request sent by any of them
    // fails the test.
    EXPECT_TRUE(emu->requests().empty());
}

TEST_F(AgentTest, RestartWaitsForTheAcknowledgementAndLogsIt) {
    auto r = kivo({"--format", "json", "agent", "restart", "agent:61"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto out = json::parse(r.out);
    ASSERT_TRUE(out) << r.out;
    EXPECT_EQ((*out)["command"], "agent restart");
    EXPECT_EQ((*out)["status"], "success");
    // Compares the whole object, so an extra member in "resource" would fail as well as a wrong
    // id.
    EXPECT_EQ((*out)["resource"], (json::Value{{"kind", "agent"}, {"id", 61}}));
    auto posts = requests("POST", "/agent/61/restart");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0]["body"], json::Value::object());
    auto log = syncLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back()["operation"], "restart");
    EXPECT_EQ(log.back()["kind"], "agent");
    EXPECT_EQ(log.back()["id"], 61);
    EXPECT_EQ(log.back()["resultStatus"], "ok");

    // The offline agent never acknowledges: a server failure, nothing logged.
    size_t before = syncLog().size();
    // Three outcomes of a restart have three statuses: 0 when acknowledged, 10 when the agent does
    // not answer, and 9 for an agent that does not exist. Scripts can tell them apart without
    // reading the message.
    auto offline = kivo({"agent", "restart", "agent:62"});
    EXPECT_EQ(offline.status, 10);
    EXPECT_NE(offline.err.find("restart agent:62: agente não respondeu ao pedido de restart"), std::string::npos)
        << offline.err;
    // Compared with a count taken after the first restart, because that one has already added its
    // own line to the log.
    EXPECT_EQ(syncLog().size(), before);
    EXPECT_EQ(kivo({"agent", "restart", "agent:999"}).status, 9);
}

TEST_F(AgentTest, MigrateAsksUnlessToldNotTo) {
    // Declined: nothing is sent.
    auto no = kivoWith({"agent", "migrate", "--flows", "100", "--credentials", "3001", "--to-agent", "63"}, {}, "no\n");
    // Declining is a normal end of the command, so the status is 0. The word "aborted" on standard
    // error is what tells it from a migration that was done.
    EXPECT_EQ(no.status, 0) << no.err;
    EXPECT_NE(no.err.find("About to MIGRATE 1 flow(s), 1 credential(s) to agent:63. Type 'yes' to confirm: "),
              std::string::npos)
        << no.err;
    EXPECT_NE(no.err.find("aborted\n"), std::string::npos);
    EXPECT_TRUE(requests("POST", "/agent/migrate").empty());

    // " YES " proceeds; flows alone do not mention credentials.
    auto yes = kivoWith({"agent", "migrate", "--flows", "100,101", "--to-agent", "63"}, {}, " YES \n");
    ASSERT_EQ(yes.status, 0) << yes.err;
    EXPECT_NE(yes.err.find("About to MIGRATE 2 flow(s) to agent:63. Type"), std::string::npos) << yes.err;
    EXPECT_EQ(server("flow", 101)["body"]["tokenId"], 63);

    // --no-input sends at once.
    auto r = kivo({"--no-input", "--format", "json", "agent", "migrate", "--credentials", "3001,3002", "--to-agent",
                   "62"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("Type 'yes'"), std::string::npos);
    auto out = json::parse(r.out);
    ASSERT_TRUE(out) << r.out;
    EXPECT_EQ((*out)["command"], "agent migrate");
    // The printed details name both lists and give null for the one not supplied. The request
    // bodies below differ: there the unused list is left out altogether.
    EXPECT_EQ((*out)["details"],
              (json::Value{{"to_agent", 62}, {"flows", nullptr}, {"credentials", json::Value::array({3001, 3002})}}));
    auto posts = requests("POST", "/agent/migrate");
    // Two requests from three runs: the declined one added none, so posts[0] belongs to the typed
    // " YES " and posts[1] to --no-input.
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0]["body"], (json::Value{{"agentId", 63}, {"flows", json::Value::array({100, 101})}}));
    EXPECT_EQ(posts[1]["body"], (json::Value{{"agentId", 62}, {"credentials", json::Value::array({3001, 3002})}}));
    EXPECT_EQ(server("credential", 3002)["body"]["tokenId"], 62);

    auto missing = kivo({"agent", "migrate", "--flows", "999", "--to-agent", "63", "--force"});
    EXPECT_EQ(missing.status, 9);
    EXPECT_NE(missing.err.find("agent migrate: flow 999 not found"), std::string::npos) << missing.err;
}

TEST_F(AgentTest, MigrateWithoutAnAnswerRefusesAndSendsNothing) {
    std::vector<std::string> args = {"agent", "migrate", "--flows", "100", "--to-agent", "63"};
    auto none = kivoWith(args, {}, "");  // end of input before any answer
    // With no answer to read, the command must not look as if it had worked: it ends in 2, not in
    // the 0 of a refusal, and its message names --force as the way to run it unattended. "aborted"
    // is kept for an answer that was really given.
    EXPECT_EQ(none.status, 2) << none.err;
    EXPECT_NE(none.err.find("About to MIGRATE 1 flow(s) to agent:63. Type 'yes' to confirm: "), std::string::npos)
        << none.err;
    EXPECT_NE(none.err.find("--force"), std::string::npos) << none.err;
    EXPECT_EQ(none.err.find("aborted"), std::string::npos) << none.err;
    EXPECT_TRUE(requests("POST", "/agent/migrate").empty());
    EXPECT_EQ(server("flow", 100)["body"]["tokenId"], 61);

    // An empty line is an answer: a refusal.
    auto empty = kivoWith(args, {}, "\n");
    EXPECT_EQ(empty.status, 0) << empty.err;
    EXPECT_NE(empty.err.find("aborted\n"), std::string::npos) << empty.err;
    EXPECT_TRUE(requests("POST", "/agent/migrate").empty());

    auto yes = kivoWith(args, {}, "yes\n");
    ASSERT_EQ(yes.status, 0) << yes.err;
    // Exactly one request: the two earlier runs of the same arguments sent nothing, so this one is
    // from the typed "yes".
    EXPECT_EQ(requests("POST", "/agent/migrate").size(), 1u);
    EXPECT_EQ(server("flow", 100)["body"]["tokenId"], 63);
}

TEST_F(AgentTest, RestartWaitsForTheWorkspaceLock) {
    size_t logBefore = syncLog().size();
    {
        // The inner block bounds the life of the held lock, so the command runs while the test
        // owns it. The restart must be refused before its request goes out; otherwise the agent
        // would restart with no line in the sync log to show for it.
        HeldLock held(ws);
        auto r = kivo({"agent", "restart", "agent:61"});
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find("workspace is in use"), std::string::npos) << r.err;
    }
    EXPECT_TRUE(requests("POST", "/agent/61/restart").empty());
    EXPECT_EQ(syncLog().size(), logBefore);
}

// A 2xx answer that confirms no write (a login page, an empty body, null)
// is a failure: nothing is reported done and nothing is logged.
TEST_F(AgentTest, WritesAnsweredWithoutAConfirmationFail) {
    // A write, the path whose answer is replaced, and the prefix its error must carry. The prefix
    // shows that the failure is reported for the right operation.
    struct Case {
        std::vector<std::string> args;
        std::string path;
        std::string what;
    };
    std::vector<Case> cases = {
        {{"agent", "restart", "agent:61"}, "/agent/61/restart", "restart agent:61: "},
        {{"agent", "migrate", "--flows", "100", "--to-agent", "63", "--force"}, "/agent/migrate", "agent migrate: "},
        {{"agent", "link", "--token", "join-ok-123"}, "/agent", "create agent: "},
    };
    size_t logBefore = syncLog().size();
    for (const auto& c : cases) {
        // Three bodies for each of three commands, nine runs in all. json::Value("null") is a
        // string of four characters, not a JSON null. The status is 200 each time, so a command
        // that trusted the status alone would report success.
        for (const json::Value& body : {json::Value("<html>login</html>"), json::Value(""), json::Value("null")}) {
            answerOnce("POST", c.path, 200, body);
            auto r = kivo(c.args);
            EXPECT_NE(r.status, 0) << c.args[1] << " " << body << "\n" << r.err;
            EXPECT_NE(r.err.find(c.what), std::string::npos) << r.err;
            // Standard output stays empty, so a script that reads it finds no result document for
            // a write that was not confirmed.
            EXPECT_EQ(r.out, "") << c.args[1];
        }
    }
    EXPECT_EQ(syncLog().size(), logBefore);
    EXPECT_EQ(server("flow", 100)["body"]["tokenId"], 61);
}

TEST_F(AgentTest, EventsTableShowsOpenEventsOfTheWindow) {
    auto r = kivo({"--format", "table", "agent", "events", "agent:61"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Compared in full, because the layout is part of the result. The dates start in the same
    // column on both lines although "ã", "á" and "…" take several bytes each, so the padding has
    // to count characters. The long name is cut and ends in "…", and a missing start time is shown
    // as a dash.
    EXPECT_EQ(r.out,
              "agent:61 — 2 evento(s)\n"
              "  Não executado   Carga noturna                 01/06 02:30 → —  drift=—\n"
              "  Atrasado        Carga horária com um nome …   01/06 08:00 → 01/06 08:45  drift=45m\n");
    auto gets = requests("GET", "/agent/61/events");
    ASSERT_EQ(gets.size(), 1u);
    EXPECT_EQ(gets[0]["query"], "");

    // --all raises the count from 2 to 4 by adding the acknowledged and the recovered event. The
    // table drops the sign of a drift: Vendas has driftMin -90 and is shown as "1h 30m". Whole
    // hours have no minutes part, as in "2h", and the error message goes on an indented line of
    // its own.
    auto all = kivo({"--format", "table", "agent", "events", "agent:61", "--all"});
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_NE(all.out.find("agent:61 — 4 evento(s)\n"), std::string::npos) << all.out;
    EXPECT_NE(all.out.find("  Erro            Vendas                        31/05 23:00 → 31/05 23:01  drift=1h 30m "
                           "[reconhecido]\n      tabela <bloqueada> linha 2\n"),
              std::string::npos)
        << all.out;
    EXPECT_NE(all.out.find("  Falha fatal     Clientes                      — → —  drift=2h [recuperado] [forçado]\n"),
              std::string::npos)
        << all.out;
}

TEST_F(AgentTest, EventsFiltersAndForms) {
    struct Case {
        std::vector<std::string> extra;
        std::vector<std::string> want;
    };
    // The flags add to the open events: --acknowledged brings in Vendas, --recovered brings in
    // Clientes. Time limits apply to the expected time. Vendas, due on 31 May at 23:00, falls
    // before the --since of 1 June, while Clientes, which has no expected time, passes both
    // limits. An unreadable time filters nothing. Statuses match in any letter case, with blanks
    // and empty items ignored. "Antigo" appears only with the wider window.
    std::vector<Case> cases = {
        {{}, {"Carga noturna", "Carga horária com um nome bem comprido demais"}},
        {{"--acknowledged"}, {"Carga noturna", "Carga horária com um nome bem comprido demais", "Vendas"}},
        {{"--recovered"}, {"Carga noturna", "Carga horária com um nome bem comprido demais", "Clientes"}},
        {{"--all", "--status", " late, error ,"}, {"Carga horária com um nome bem comprido demais", "Vendas"}},
        {{"--all", "--since", "2025-06-01T00:00:00Z"},
         {"Carga noturna", "Carga horária com um nome bem comprido demais", "Clientes"}},
        {{"--all", "--until", "2025-06-01T05:00:00Z"}, {"Carga noturna", "Vendas", "Clientes"}},
        {{"--all", "--since", "not a time"},
         {"Carga noturna", "Carga horária com um nome bem comprido demais", "Vendas", "Clientes"}},
        {{"--window", " 14d ", "--status", "LATE"}, {"Carga horária com um nome bem comprido demais", "Antigo"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"agent", "events", "agent:61"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        auto r = kivo(args);  // piped: one JSON object per line
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(names(ndjson(r.out)), c.want) << testing::PrintToString(c.extra);
    }
    // The last case gave both a window and a status, yet only the window is in the query, with its
    // blanks trimmed. The status filter is therefore applied by the client to the events it
    // received.
    EXPECT_EQ(requests("GET", "/agent/61/events").back()["query"], "window=14d");

    auto js = kivo({"--format", "json", "agent", "events", "agent:61", "--acknowledged"});
    ASSERT_EQ(js.status, 0) << js.err;
    auto doc = json::parse(js.out);
    ASSERT_TRUE(doc) << js.out;
    // An ASSERT, not an EXPECT: the next check reads element 2, so the test must stop here when
    // the list is shorter.
    ASSERT_EQ((*doc)["lista"].size(), 3u);
    EXPECT_EQ((*doc)["lista"][2]["driftMin"], -90);
    EXPECT_NE(js.out.find("tabela <bloqueada>"), std::string::npos);  // not escaped

    auto tsv = kivo({"--format", "tsv", "agent", "events", "agent:61", "--acknowledged", "--status", "error"});
    ASSERT_EQ(tsv.status, 0) << tsv.err;
    // This form gives the server's values rather than the table's wording: ERROR instead of
    // "Erro", the signed -90 and the time with its milliseconds. The empty recoveredAt still takes
    // its column, hence the two tabs in a row before "false".
    EXPECT_EQ(tsv.out,
              "status\tname\texpected\tactualStarted\tdriftMin\tacknowledged\trecoveredAt\tforced\ttenantName\t"
              "errorMessage\n"
              "ERROR\tVendas\t2025-05-31T23:00:00.250Z\t2025-05-31T23:01:00Z\t-90\ttrue\t\tfalse\tPlataforma\t"
              "tabela <bloqueada> linha 2\n");

    auto none = kivo({"--format", "json", "agent", "events", "agent:63"});
    ASSERT_EQ(none.status, 0) << none.err;
    // No events give null, not an empty array, so a reader of this JSON must accept both null and
    // a list.
    EXPECT_EQ(none.out, "{\n  \"lista\": null\n}\n");

    auto bad = kivo({"agent", "events", "agent:61", "--window", "soon"});
    EXPECT_EQ(bad.status, 9);
    EXPECT_NE(bad.err.find("agent events agent:61: window must be hours or Nh/Nd/Nw"), std::string::npos) << bad.err;
}

// Event names, statuses and messages are the server's: escaped in the table
// and in the tab-separated form.
TEST_F(AgentTest, EventsEscapeServerText) {
    // "open" is true so that the event is listed without any flag. The "X" before the status makes
    // it possible to find the status column in the output, since the name and the message hold the
    // same hostile text without it.
    json::Value event = {{"name", kHostileText},  {"status", "X" + kHostileText}, {"expected", ""},
                         {"actualStarted", ""},   {"driftMin", nullptr},          {"errorMessage", kHostileText},
                         {"acknowledged", false}, {"forced", false},              {"recoveredAt", ""},
                         {"tenantName", kHostileText}, {"open", true}};
    for (const char* format : {"table", "tsv"}) {
        // The replaced answer serves a single request, so it is set again for each format.
        answerOnce("GET", "/agent/61/events", 200,
                   json::Value{{"status", "ok"}, {"data", json::Value::array({event})}});
        auto r = kivo({"--format", format, "agent", "events", "agent:61"});
        ASSERT_EQ(r.status, 0) << format << "\n" << r.err;
        EXPECT_FALSE(hasRawControls(r.out)) << format << "\n" << r.out;
        // The absence of raw controls alone would also hold if the text had been dropped; this
        // check makes sure that it is shown, in escaped form.
        EXPECT_NE(r.out.find(kHostileShown), std::string::npos) << format << "\n" << r.out;
        EXPECT_NE(r.out.find("X" + kHostileShown), std::string::npos) << format << "\n" << r.out;
    }
}

// Numbers no server should send: a drift that negation would overflow or
// that no 64-bit integer holds, and a memory sparkline spanning more than the
// largest double. Each is shown, none wraps or drops a point, and the JSON
// forms keep what the server sent.
TEST_F(AgentTest, NumbersBeyondInt64AreShownNotWrapped) {
    // Written as raw text so that the numbers arrive digit for digit. The first is the smallest
    // 64-bit integer, whose positive counterpart does not fit the type. 1e300 is far beyond any
    // integer type, and the last is the largest unsigned 64-bit value, which a signed one cannot
    // hold.
    std::string events = R"({"status": "ok", "data": [
        {"name": "a", "status": "LATE", "driftMin": -9223372036854775808, "open": true},
        {"name": "b", "status": "LATE", "driftMin": 1e300, "open": true},
        {"name": "c", "status": "LATE", "driftMin": 18446744073709551615, "open": true}]})";
    answerOnce("GET", "/agent/61/events", 200, events);
    auto table = kivo({"--format", "table", "agent", "events", "agent:61"});
    ASSERT_EQ(table.status, 0) << table.err;
    EXPECT_FALSE(hasSanitizerReport(table.err)) << table.err;
    // Worked out in minutes: 9223372036854775808 / 60 is 153722867280912930 with 8 left over, and
    // 18446744073709551615 / 60 is 307445734561825860 with 15 left over. 1e300 is not split into
    // hours and stays a plain number of minutes.
    EXPECT_NE(table.out.find("drift=153722867280912930h 8m\n"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("drift=1e+300m\n"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("drift=307445734561825860h 15m\n"), std::string::npos) << table.out;
    answerOnce("GET", "/agent/61/events", 200, events);
    auto piped = kivo({"agent", "events", "agent:61"});
    ASSERT_EQ(piped.status, 0) << piped.err;
    auto lines = ndjson(piped.out);
    ASSERT_EQ(lines.size(), 3u) << piped.out;
    // The text is compared, not the number: passing the third value through a double would round
    // it to 18446744073709551616, which a looser comparison could miss.
    EXPECT_EQ(json::write(lines[0]["driftMin"]), "-9223372036854775808");
    EXPECT_EQ(json::write(lines[1]["driftMin"]), "1e+300");
    EXPECT_EQ(json::write(lines[2]["driftMin"]), "18446744073709551615");

    // The largest point minus the smallest is about 2.8e308, beyond the largest double, so a plain
    // subtraction gives infinity. Scaled from 0 to 7 the points lie at 0, about 2.5, about 5.0 and
    // 7, and are drawn as levels 0, 2, 5 and 7 of the eight bars.
    std::string pulse = R"({"status": "ok", "data": {"uptimePct": 50, "current": {"online": true},
        "memSparkline": [[1, -1e308], [2, 0], [3, 1e308], [4, 1.7976931348623157e308]]}})";
    answerOnce("GET", "/agent/61/health", 200, pulse);
    auto text = kivo({"--format", "text", "agent", "health", "agent:61"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_FALSE(hasSanitizerReport(text.err)) << text.err;
    EXPECT_NE(text.out.find("  Memória 24h   ▁▃▆█\n"), std::string::npos) << text.out;
}

// The timeline as drawn without colours, one character for each letter of the pattern. Any letter
// but U and D counts as offline, so "UUDO" becomes "||:.".
std::string asciiTimeline(const std::string& pattern) {
    std::string out;
    for (char c : pattern) out += c == 'U' ? '|' : (c == 'D' ? ':' : '.');
    return out;
}

TEST_F(AgentTest, HealthPipedGivesTheDataAndTextOnRequest) {
    auto r = kivo({"agent", "health", "agent:61"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto pulse = json::parse(r.out);
    ASSERT_TRUE(pulse) << r.out;
    // An ASSERT because buckets up to index 47 are read below. The 48 buckets cover 24 hours, so
    // each stands for half an hour.
    ASSERT_EQ((*pulse)["buckets"].size(), 48u);
    EXPECT_EQ((*pulse)["buckets"][0], (json::Value{{"ts", kFirstBucket}, {"state", "up"}}));
    EXPECT_EQ((*pulse)["buckets"][20]["state"], "degraded");
    EXPECT_EQ((*pulse)["buckets"][24]["state"], "offline");
    EXPECT_EQ((*pulse)["buckets"][47]["ts"], kAgentClock);
    EXPECT_EQ((*pulse)["uptimePct"], 87.5);
    EXPECT_EQ((*pulse)["current"]["online"], true);
    EXPECT_EQ((*pulse)["current"]["usedMemoryBytes"], 800.0 * 1024 * 1024);
    EXPECT_EQ((*pulse)["current"]["activeJobs"], 2);
    ASSERT_EQ((*pulse)["memSparkline"].size(), 8u);
    // The pretty-printed document opens with a brace, a line feed and two blanks, which makes
    // offset 4 the place of the first member. Parsing would not show the order, so the raw text is
    // searched.
    EXPECT_EQ(r.out.find("\"buckets\""), 4u);  // declared member order: buckets first
    EXPECT_EQ(requests("GET", "/agent/61/health").size(), 1u);

    auto text = kivo({"--format", "text", "agent", "health", "agent:61"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, "agent:61 — online\n"
                        "  Uptime (24h)  87.5%\n"
                        "  Memória       800.0 MB\n"
                        "  Jobs ativos   2\n"
                        "  Fila          1\n"
                        "  24h atrás " + asciiTimeline(agent61Pattern()) + " agora\n"
                        "            OK=| Degradado=: Offline=.\n"
                        "  Memória 24h   ▁▂▃▄▅▆▇█\n");
}

TEST_F(AgentTest, HealthOnATerminalDrawsTheTimelineAndSparkline) {
    // No --format is given: on a terminal the command chooses the text report, while the same
    // command through a pipe gives JSON, as the test above shows.
    auto r = onTerminal({"agent", "health", "agent:61"}, options({{"TERM", "xterm"}}));
    ASSERT_EQ(r.status, 0) << r.out;
    // Each cell carries its own colour code and reset, even next to a cell of the same colour. The
    // comparison is byte for byte, so a writer that merged equal neighbours would fail here
    // although the screen looked the same.
    std::string cells;
    for (char c : agent61Pattern()) {
        cells += c == 'U' ? "\x1b[32m█\x1b[0m" : (c == 'D' ? "\x1b[33m▓\x1b[0m" : "\x1b[90m░\x1b[0m");
    }
    EXPECT_NE(r.out.find("agent:61 — online\n  Uptime (24h)  87.5%\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  24h atrás " + cells + " agora\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("            OK=\x1b[32m█\x1b[0m Degradado=\x1b[33m▓\x1b[0m Offline=\x1b[90m░\x1b[0m\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  Memória 24h   ▁▂▃▄▅▆▇█\n"), std::string::npos) << r.out;

    // NO_COLOR keeps the report plain on a terminal.
    RunOptions plain = options();
    plain.env["NO_COLOR"] = "1";
    auto p = onTerminal({"agent", "health", "agent:61"}, plain);
    EXPECT_NE(p.out.find("  24h atrás " + asciiTimeline(agent61Pattern()) + " agora\n"), std::string::npos) << p.out;

    // A dumb terminal gets no colours; CLICOLOR_FORCE brings them into a
    // pipe (a pager), unless NO_COLOR or --no-color says otherwise.
    auto dumb = onTerminal({"agent", "health", "agent:61"}, options({{"TERM", "dumb"}}));
    // No escape byte may appear anywhere. The block characters give way to the plain timeline too,
    // because without colour the states are told apart by "|", ":" and ".".
    EXPECT_EQ(dumb.out.find('\x1b'), std::string::npos) << dumb.out;
    EXPECT_NE(dumb.out.find(asciiTimeline(agent61Pattern())), std::string::npos) << dumb.out;
    auto forced = kivoWith({"--format", "text", "agent", "health", "agent:61"}, {{"CLICOLOR_FORCE", "1"}});
    EXPECT_NE(forced.out.find("  24h atrás " + cells + " agora\n"), std::string::npos) << forced.out;
    // The value "0" does not force colours, and NO_COLOR wins when both variables are set.
    for (const auto& env : std::vector<std::map<std::string, std::string>>{
             {{"CLICOLOR_FORCE", "0"}}, {{"CLICOLOR_FORCE", "1"}, {"NO_COLOR", "1"}}}) {
        auto off = kivoWith({"--format", "text", "agent", "health", "agent:61"}, env);
        EXPECT_EQ(off.out.find('\x1b'), std::string::npos) << off.out;
    }
    auto flag = kivoWith({"--no-color", "--format", "text", "agent", "health", "agent:61"}, {{"CLICOLOR_FORCE", "1"}});
    EXPECT_EQ(flag.out.find('\x1b'), std::string::npos) << flag.out;
}

TEST_F(AgentTest, HealthOfAnOfflineAgentStillWorks) {
    auto r = kivo({"--format", "text", "agent", "health", "agent:62"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string spark;
    for (int i = 0; i < 30; ++i) spark += "▁";
    // 30 of the 48 half-hours are up, and 30 / 48 is the 62.5% shown. The current figures are
    // dashes rather than zeros, since zero would read as a measurement. An offline agent is a
    // valid answer, so the status is 0.
    EXPECT_EQ(r.out, "agent:62 — offline\n"
                     "  Uptime (24h)  62.5%\n"
                     "  Memória       —\n"
                     "  Jobs ativos   —\n"
                     "  Fila          —\n"
                     "  24h atrás " + std::string(30, '|') + std::string(18, '.') + " agora\n"
                     "            OK=| Degradado=: Offline=.\n"
                     "  Memória 24h   " + spark + "\n");
}

TEST_F(AgentTest, HealthGoesToTheMetricsForOtherRanges) {
    auto week = kivo({"--format", "text", "agent", "health", "agent:61", "--range", "7d"});
    ASSERT_EQ(week.status, 0) << week.err;
    auto data = json::parse(week.out);  // JSON whatever the format
    ASSERT_TRUE(data) << week.out;
    EXPECT_EQ((*data)["range"], "7d");
    EXPECT_EQ((*data)["points"].size(), 42u);
    EXPECT_EQ(requests("GET", "/agent/61/metrics").back()["query"], "range=7d");

    auto mac = kivo({"agent", "health", "agent:61", "--full", "--mac", "aa:aa"});
    ASSERT_EQ(mac.status, 0) << mac.err;
    // The colon of the address is percent-encoded, and the default range is sent explicitly
    // although the command line did not give one.
    EXPECT_EQ(requests("GET", "/agent/61/metrics").back()["query"], "mac=aa%3Aaa&range=24h");
    EXPECT_EQ((*json::parse(mac.out))["points"].size(), 21u);

    // --mac without --full and with the default range: still the pulse.
    auto pulse = kivo({"agent", "health", "agent:61", "--mac", "aa:aa"});
    ASSERT_EQ(pulse.status, 0) << pulse.err;
    // Still the two metrics requests of the commands above. The --mac of this command has no
    // effect on where it goes: it made the one health request counted next.
    EXPECT_EQ(requests("GET", "/agent/61/metrics").size(), 2u);
    EXPECT_EQ(requests("GET", "/agent/61/health").size(), 1u);

    auto bad = kivo({"agent", "health", "agent:61", "--range", "2y"});
    // An unknown range ends in 9, the status of a refused request, not in the 2 of a usage error.
    EXPECT_EQ(bad.status, 9);
    EXPECT_NE(bad.err.find("agent metrics agent:61: range must be one of"), std::string::npos) << bad.err;
    EXPECT_EQ(kivo({"agent", "health", "agent:999"}).status, 9);
}

// The metric series is JSON whatever the format; on the way to a terminal
// what the JSON writer leaves raw (C1 controls) is escaped as well, and the
// text is still the same JSON.
TEST_F(AgentTest, HealthMetricsEscapeServerText) {
    json::Value data = {{"range", "7d"}, {"points", json::Value::array({{{"mac", kHostileText}, {"state", "up"}}})}};
    answerOnce("GET", "/agent/61/metrics", 200, json::Value{{"status", "ok"}, {"data", data}});
    auto r = kivo({"--format", "text", "agent", "health", "agent:61", "--range", "7d"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(hasRawControls(r.out)) << r.out;
    // U+009B is a single character that some terminals take as the start of a control sequence.
    // JSON allows it raw inside a string, so it needs this extra escaping.
    EXPECT_NE(r.out.find("\\u009b"), std::string::npos) << r.out;
    auto shown = json::parse(r.out);
    ASSERT_TRUE(shown) << r.out;
    // The escapes stand for the same characters, so parsing what was printed must give back
    // exactly the data the server sent.
    EXPECT_EQ(*shown, data);
}

}  // namespace
