// kivo info, kivo list and kivo columns against the emulator.
#include "inspect_fixture.hpp"

namespace kivo::e2e {
namespace {

namespace fs = std::filesystem;

// A plain substring search. An empty part matches any text, since find("") returns 0, which the
// failure table below uses for a case that checks just the exit status.
bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// Adds nothing to the fixture. GoogleTest names a suite after its class and wants one fixture
// class per suite, so a separate class for each command gives info, list and columns suites of
// their own over the same setup.
class InfoTest : public InspectFixture {};

// Follows one table through text, YAML and JSON, then through the ways a request fails. The text
// is compared whole, so padding counts: names here fill 21 characters, as in "nome" plus 17
// spaces, whereas the --full listing further down pads to 13.
TEST_F(InfoTest, OneResourceInEachFormat) {
    auto text = kivo({"info", "table:200"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out,
              "table:200:\n"
              "  columns_count        3\n"
              "  nome                 Fato Vendas\n"
              "  origin_flow_id       100\n"
              "  row_count            2\n");
    // One command must cost one request, and a plain info must not ask for the extended listing,
    // which would show as full=true in the query. The size is asserted first because the next line
    // indexes the result.
    auto requests = serviceRequests("GET", "/table/200/info");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["query"], "");

    // The status is asserted before the output is parsed: the parse result is dereferenced without
    // a check, and a failed run may have printed no JSON.
    auto json = kivo({"info", "flow:100", "--format", "json"});
    ASSERT_EQ(json.status, 0) << json.err;
    json::Value out = *json::parse(json.out);
    EXPECT_EQ(out["command"], "info");
    // The outer parentheses are needed. Braces do not shield commas from the preprocessor, so
    // without them the macro would see too many arguments.
    EXPECT_EQ(out["resource"], (json::Value{{"kind", "flow"}, {"id", 100}}));
    EXPECT_EQ(out["data"]["dependents"], false);
    EXPECT_EQ(out["data"]["payload"]["body"]["nome"], "Vendas");

    auto yaml = kivo({"info", "table:200", "--format", "yaml", "--field", "body"});
    ASSERT_EQ(yaml.status, 0) << yaml.err;
    EXPECT_TRUE(contains(yaml.out, "nome: Fato Vendas\n")) << yaml.out;
    EXPECT_TRUE(contains(yaml.out, "row_count: 2\n")) << yaml.out;

    // The dotted path starts at the payload. The value that sits at data.payload.body.row_count
    // without --field becomes data.payload itself, a bare 2 with no object around it.
    auto field = kivo({"info", "table:200", "--field", "body.row_count", "--format", "json"});
    EXPECT_EQ((*json::parse(field.out))["data"]["payload"], 2);

    // A well-formed reference that finds nothing and a field missing from the answer both exit
    // with 5, while an argument that is no reference exits with 2. The last case leaves its
    // message empty, so its wording is free to change.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    } failures[] = {
        {{"info", "table:200", "--field", "body.nope"}, 5, "field \"body.nope\" not found in table:200 response"},
        {{"info", "table:999"}, 5, "table:999 not found"},
        {{"info", "nonsense"}, 2, ""},
    };
    for (const auto& c : failures) {
        auto r = kivo(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    }
    // A server failure has its own exit status, 10, apart from the 5 of a missing resource, so a
    // script can tell "not there" from "could not ask". The message must still name the command
    // and the resource.
    emu->addFault({{"method", "GET"}, {"path", "/flow/100/info"}, {"status", 503}, {"body", R"({"message":"down"})"}});
    auto down = kivo({"info", "flow:100"});
    EXPECT_EQ(down.status, 10);
    EXPECT_TRUE(contains(down.err, "info flow:100: ")) << down.err;
}

// cloned_from has three readings, and the text must keep them apart: not in the answer (app:300),
// null (app:301) and an app id, which NumbersBeyondInt64AreNotWrapped covers. Treating a missing
// member as null would wrongly claim that the app is not a clone.
TEST_F(InfoTest, AppsCloneNoteAndExtendedListing) {
    auto plain = kivo({"info", "app:300"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_TRUE(plain.out.starts_with(
        "app:300:\n  cloned_from          not reported by server (older backend, clone lineage unknown)\n"))
        << plain.out;
    auto clone = kivo({"info", "app:301"});
    EXPECT_TRUE(contains(clone.out, "  cloned_from          null (this app is not a clone)\n")) << clone.out;

    auto full = kivo({"info", "app:300", "--full"});
    ASSERT_EQ(full.status, 0) << full.err;
    // Index 1 is the --full request; index 0 is the plain info of the same app above. Another info
    // app:300 added before this point would shift it.
    EXPECT_EQ(serviceRequests("GET", "/app/300/info")[1]["query"], "full=true");
    // The bracketed note belongs to a table whose name in the app (Vendas) differs from its DW
    // table (Fato Vendas). The hand-built answers in later tests give just nome, and their table
    // lines go straight to "(table_id".
    EXPECT_TRUE(contains(full.out,
                         "    - Vendas [alias — reference as [Vendas] in expressions; physical DW table: Fato Vendas] "
                         "(table_id 200, tipo fato)\n"))
        << full.out;
    EXPECT_TRUE(contains(full.out, "        200003     Valor                        Decimal    200003:<AGG>\n"))
        << full.out;
    EXPECT_TRUE(contains(full.out, "  expressions (1):\n        Ticket Medio                 Decimal    X7:EXPR\n"))
        << full.out;
    EXPECT_TRUE(contains(full.out, "        table 200.LOJA -> table 201.LOJA (many-to-one)\n")) << full.out;
    EXPECT_TRUE(contains(full.out, "  dashboards (1):\n        - Geral (2 widget(s))\n")) << full.out;

    // qualifiedName carries the DW table's name, Fato Vendas, not the alias Vendas, and for an
    // expression it has no table part at all.
    auto json = kivo({"info", "app:300", "--full", "--format", "json"});
    json::Value body = (*json::parse(json.out))["data"]["payload"]["body"];
    EXPECT_EQ(body["tables"][0]["columns"][2]["qualifiedName"], "[Fato Vendas].\"VALOR\"");
    EXPECT_EQ(body["expressions"][0]["qualifiedName"], "[\"Ticket Medio\"]");
}

// Checks the dependents view with and without entries. Both texts are compared whole, so no line
// of the ordinary info view may slip in.
TEST_F(InfoTest, DependentsView) {
    auto r = kivo({"info", "flow:100", "--dependents"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "flow:100:\n  Coverage: complete\n  Dependents:\n    - table:200  references flow:100\n");
    // --dependents wins over --full: the output is the dependents view and the request goes out
    // without full=true.
    auto none = kivo({"info", "app:301", "--dependents", "--full"});
    EXPECT_EQ(none.out, "app:301:\n  Coverage: complete\n  (no dependents)\n");
    EXPECT_EQ(serviceRequests("GET", "/app/301/dependents")[0]["query"], "");
    auto json = kivo({"info", "table:201", "--dependents", "--format", "json"});
    json::Value out = *json::parse(json.out);
    // This flag is how a JSON reader knows which view the payload holds; the ordinary info of
    // flow:100 above reports false.
    EXPECT_EQ(out["data"]["dependents"], true);
    EXPECT_TRUE(out["data"]["payload"]["items"].empty());
}

TEST_F(InfoTest, AgentsOneAndAll) {
    auto one = kivo({"info", "agent:61"});
    ASSERT_EQ(one.status, 0) << one.err;
    // The match stops at the opening parenthesis, leaving whatever follows the time unchecked. The
    // time itself is 1733000000000 ms, the last_seen_ms that the JSON summary must give below.
    EXPECT_TRUE(contains(one.out, "  instances:\n    - inst-a @ 10.0.0.5  lastSeen 2024-11-30 20:53:20Z (")) << one.out;
    EXPECT_TRUE(contains(one.out, "        os=linux  version=2.4.1\n        executing=2  queued=1  triggers=0  checking=1\n"))
        << one.out;
    EXPECT_TRUE(contains(one.out, "    - aa:bb  lastSeen ")) << one.out;
    // A number in a field path indexes a list, so instances.0 is the first instance. A step that
    // is not an index, such as x, counts as a field not found and exits with 5.
    EXPECT_EQ(kivo({"info", "agent:61", "--field", "body.instances.0.ip"}).out, "agent:61:\n  10.0.0.5\n");
    EXPECT_EQ(kivo({"info", "agent:61", "--field", "body.instances.x"}).status, 5);

    auto all = kivo({"info", "agent"});
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_TRUE(all.out.starts_with("agents (2):\n  id      name                           online  inst   running "
                                    "queue  lastSeen\n"))
        << all.out;
    // The name column holds 30 characters: a longer name keeps its first 29 and ends in an
    // ellipsis. The count is in characters, not bytes, as the ellipsis alone takes three bytes in
    // UTF-8. The summary shows the time of day without the date.
    EXPECT_TRUE(contains(all.out, "  61      agente-matriz-com-nome-longo-… yes     2      2       1      20:53:20Z ("))
        << all.out;
    EXPECT_TRUE(contains(all.out, "  62      agente-filial                  no      0      0       0      (never)\n"))
        << all.out;

    // One agent whose details cannot be read must not sink the summary. The command still exits
    // with 0, the row is marked unknown, and last_seen_ms is left out rather than given as 0,
    // which would read as a time in 1970.
    emu->addFault({{"method", "GET"}, {"path", "/agent/62/info"}, {"status", 500}, {"body", "{}"}});
    auto json = kivo({"info", "agents", "--format", "json"});
    ASSERT_EQ(json.status, 0) << json.err;
    json::Value out = *json::parse(json.out);
    // The summary covers a whole kind, so the resource has no id of its own and reports 0.
    EXPECT_EQ(out["resource"], (json::Value{{"kind", "agent"}, {"id", 0}}));
    EXPECT_EQ(out["data"][0]["triggers"], 0);
    EXPECT_EQ(out["data"][0]["last_seen_ms"], 1733000000000);
    EXPECT_EQ(out["data"][1]["unknown"], true);
    EXPECT_FALSE(out["data"][1].contains("last_seen_ms"));
}

// Numbers no server should send: a time or id that no 64-bit integer holds
// is shown as given (or, in the summary, passed over); one it holds is shown
// as it is, however far out. Nothing wraps.
TEST_F(InfoTest, NumbersBeyondInt64AreNotWrapped) {
    // Instance far has 1e300, a floating-point number far outside int64; edge has
    // 9223372036854775807, the largest int64. Read as milliseconds, the latter is a real time in
    // the year 292278994, so it has to be formatted, not refused.
    const json::Value agentInfo = {
        {"status", "ok"},
        {"data", {{"body", {{"nome", "agente"},
                            {"online", true},
                            {"instances", {{{"stableId", "far"}, {"lastSeen", 1e300}},
                                           {{"stableId", "edge"}, {"lastSeen", 9223372036854775807}}}}}}}}};
    emu->addFault({{"method", "GET"}, {"path", "/agent/61/info"}, {"status", 200}, {"body", agentInfo}});
    auto one = kivo({"info", "agent:61"});
    ASSERT_EQ(one.status, 0) << one.err;
    // Converting an out-of-range floating-point number to an integer is undefined behaviour and
    // can still yield plausible output with exit status 0. The error stream is therefore searched
    // too, which tells something just when the binary was built with the sanitizer.
    EXPECT_FALSE(hasSanitizerReport(one.err)) << one.err;
    EXPECT_TRUE(contains(one.out, "    - far  lastSeen 1e+300\n")) << one.out;
    EXPECT_TRUE(contains(one.out, "    - edge  lastSeen 292278994-08-17 07:12:55Z (")) << one.out;

    // The summary: the time an int64 holds is the latest; 1e300 is passed over.
    for (const char* format : {"text", "json"}) {
        // The answer is planted again for each format, so neither run depends on a fault left over
        // from the one before.
        emu->addFault({{"method", "GET"}, {"path", "/agent/61/info"}, {"status", 200}, {"body", agentInfo}});
        auto all = kivo({"info", "agent", "--format", format});
        ASSERT_EQ(all.status, 0) << all.err;
        EXPECT_FALSE(hasSanitizerReport(all.err)) << all.err;
        if (std::string(format) == "json") {
            EXPECT_EQ((*json::parse(all.out))["data"][0]["last_seen_ms"], 9223372036854775807) << all.out;
        } else {
            // "agente" is 6 characters, so 24 spaces fill the 30-character name column. Both
            // instances are counted although one time is passed over, and the run and queue counts
            // missing from the answer show as 0.
            EXPECT_TRUE(contains(all.out, "  61      agente" + std::string(24, ' ') + " yes     2      0       0      07:12:55Z ("))
                << all.out;
        }
    }

    // tableId is 2^64-1, which fits an unsigned 64-bit integer but no signed one, and must come
    // out digit for digit; the u suffix is there because the literal fits no signed type. The two
    // 1e300 ids must print as 1e+300.
    const json::Value appInfo = {
        {"status", "ok"},
        {"data", {{"body", {{"nome", "app"},
                            {"cloned_from", 1e300},
                            {"tables", {{{"nome", "t"}, {"tableId", 18446744073709551615u}, {"tipo", "fato"},
                                         {"columns", {{{"id", 1e300}, {"label", "c"}, {"data_type", "Int64"}}}}}}}}}}}};
    emu->addFault({{"method", "GET"}, {"path", "/app/300/info"}, {"status", 200}, {"body", appInfo}});
    auto app = kivo({"info", "app:300", "--full"});
    ASSERT_EQ(app.status, 0) << app.err;
    EXPECT_FALSE(hasSanitizerReport(app.err)) << app.err;
    EXPECT_TRUE(contains(app.out, "  cloned_from  1e+300 (this app is a clone of app 1e+300)\n")) << app.out;
    EXPECT_TRUE(contains(app.out, "    - t (table_id 18446744073709551615, tipo fato)\n        1e+300     c")) << app.out;
}

// Whatever the server puts in an answer is shown, never obeyed: in every text
// view of info (values, member names, a selected field, dependents, the
// extended app listing, the agent summary) escape sequences, bells and C1
// controls reach the terminal escaped. YAML escapes them on its own.
TEST_F(InfoTest, ServerTextIsEscaped) {
    const std::string esc = "\x1b[31m";
    // Member names come from the server as well as values, so one key carries an escape sequence
    // too.
    const json::Value flowInfo = {{"status", "ok"},
                                  {"data", {{"header", {{"kind", "flow"}, {"id", 100}}},
                                            {"body", {{"nome", kHostileText}, {"k" + esc, 1}}}}}};
    const json::Value dependents = {
        {"status", "ok"},
        {"data", {{"coverage", kHostileText}, {"items", {{{"kind", kHostileText}, {"id", 7}, {"reason", kHostileText}}}}}}};
    const json::Value appInfo = {
        {"status", "ok"},
        {"data", {{"body", {{"nome", kHostileText},
                            {"cloned_from", nullptr},
                            {"tables", {{{"nome", kHostileText}, {"tableId", 200}, {"tipo", "fato"},
                                         {"columns", {{{"id", 5}, {"label", kHostileText}, {"data_type", "Int64"}}}}}}},
                            {"expressions", {{{"id", 8}, {"label", kHostileText}, {"data_type", "Decimal"}}}}}}}}};
    const json::Value agentInfo = {{"status", "ok"}, {"data", {{"body", {{"nome", kHostileText}, {"online", true}}}}}};
    // Each case replaces the answer at path, runs args, and looks for the shown parts. The YAML
    // case lists none, because YAML spells its escapes its own way; it is held just to having no
    // raw control.
    struct Case {
        std::vector<std::string> args;
        std::string path;
        json::Value answer;
        std::vector<std::string> shown;  // parts the output must hold
    } cases[] = {
        {{"info", "flow:100"}, "/flow/100/info", flowInfo,
         {"  nome                 " + kHostileShown + "\n", "  k\\x1b[31m"}},
        {{"info", "flow:100", "--field", "body.nome"}, "/flow/100/info", flowInfo, {"flow:100:\n  " + kHostileShown + "\n"}},
        {{"info", "flow:100", "--dependents"}, "/flow/100/dependents", dependents,
         {"  Coverage: " + kHostileShown + "\n", "    - " + kHostileShown + ":7  " + kHostileShown + "\n"}},
        {{"info", "app:300", "--full"}, "/app/300/info", appInfo,
         {"  nome         " + kHostileShown + "\n", "    - " + kHostileShown + " (table_id 200, tipo fato)\n",
          "        5          " + kHostileShown, "        " + kHostileShown}},
        {{"info", "agent"}, "/agent/61/info", agentInfo, {"  61      " + kHostileShown + " "}},
        {{"info", "flow:100", "--format", "yaml"}, "/flow/100/info", flowInfo, {}},
    };
    for (const auto& c : cases) {
        // The option is part of the label because several cases share flow:100. The size check
        // keeps the two-argument "info agent" from reading past its arguments.
        SCOPED_TRACE(c.args[1] + (c.args.size() > 2 ? " " + c.args[2] : ""));
        emu->addFault({{"method", "GET"}, {"path", c.path}, {"status", 200}, {"body", c.answer}});
        auto r = kivo(c.args);
        ASSERT_EQ(r.status, 0) << r.err;
        // This scans the whole output, so a field that no shown part names is covered as well. In
        // the agent summary the escaped name is 25 characters long and fits the 30-character
        // column uncut.
        EXPECT_FALSE(hasRawControls(r.out)) << r.out;
        for (const auto& part : c.shown) EXPECT_TRUE(contains(r.out, part)) << part << "\n" << r.out;
    }
}

class ListTest : public InspectFixture {};

TEST_F(ListTest, FromStateWithFiltersAndPaging) {
    auto flows = kivo({"list", "flows"});
    ASSERT_EQ(flows.status, 0) << flows.err;
    EXPECT_EQ(flows.out, "flows (2):\n  9       Nove    desk:801\n  100     Vendas  unpublished\n");
    // Without --remote the list is answered from STATE alone, so the emulator must have seen no
    // request of any sort.
    EXPECT_TRUE(emu->requests().empty());

    // The name stops after 60 characters, in mid-word and without an ellipsis, unlike the
    // 30-character column of the agent summary.
    auto tables = kivo({"list", "table"});
    EXPECT_TRUE(contains(tables.out,
                         "  202     Uma tabela com um nome realmente muito comprido para caber n  unpublished\n"))
        << tables.out;
    // A credential row has neither a desk nor an "unpublished" cell; the space after the name is
    // part of the exact match.
    EXPECT_EQ(kivo({"list", "credential"}).out, "credentials (1):\n  400     ERP \n");
    EXPECT_EQ(kivo({"list", "tables", "--search", "VENDAS"}).out, "tables (1):\n  200     Fato Vendas  unpublished\n");
    EXPECT_EQ(kivo({"list", "tables", "--desk", "801"}).out, "tables (1):\n  201     Vazia  desk:801\n");
    // The footer appears when fewer rows are shown than matched. Matched is counted after the
    // filters and before paging: an offset of 5 over 3 tables shows 0 of 3, while the --search
    // above shows 1 of 1 and prints no footer.
    EXPECT_EQ(kivo({"list", "tables", "--offset", "5"}).out,
              "tables (0):\n  (none)\n(showing 0 of 3 matched; raise --limit or adjust --offset for more)\n");
    EXPECT_EQ(kivo({"list", "tables", "--limit", "1", "--offset", "1"}).out,
              "tables (1):\n  201     Vazia  desk:801\n(showing 1 of 3 matched; raise --limit or adjust --offset for more)\n");

    // JSON keeps the listing order (file names: 100 before 9); text sorts by id.
    auto json = kivo({"list", "flow", "--format", "json"});
    json::Value out = *json::parse(json.out);
    EXPECT_EQ(out["command"], "list");
    EXPECT_EQ(out["data"]["kind"], "flow");
    EXPECT_EQ(out["data"]["count"], 2);
    EXPECT_EQ(out["data"]["matched"], 2);
    // The whole row is compared, so an unpublished flow must have no deskId member at all, not a
    // null or a 0.
    EXPECT_EQ(out["data"]["results"][0], (json::Value{{"id", 100}, {"nome", "Vendas"}}));
    EXPECT_EQ(out["data"]["results"][1], (json::Value{{"id", 9}, {"nome", "Nove"}, {"deskId", 801}}));
    // widget is accepted and lists nothing, although the plural below is refused and the valid
    // kinds in that message leave it out. An empty listing gives null for results, not an empty
    // array, which a JSON reader has to allow for.
    auto empty = kivo({"list", "widget", "--format", "json"});
    EXPECT_EQ(empty.status, 0);
    EXPECT_TRUE((*json::parse(empty.out))["data"]["results"].is_null());

    auto unknown = kivo({"list", "widgets"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_TRUE(contains(unknown.err,
                         "unknown kind \"widgets\" (valid: flow, table, app, credential, dw-desk, bi-desk, schedule, "
                         "agent, deck, presentation, variables)"));
    // The second argument is the folder to run in. Exit status 12 means no usable workspace;
    // InitTest expects the same for a .kivo/ that holds no metadata.
    auto outside = kivo({"list", "flows"}, tmp.path());
    EXPECT_EQ(outside.status, 12);
}

// --search ignores letter case beyond ASCII, and how an accent is encoded.
TEST_F(ListTest, SearchFoldsUnicodeCase) {
    json::Value doc = *json::parse(R"({"header": {"kind": "table", "kivo": "v2", "id": 201, "tenantId": 101},
                                       "body": {"nome": "Fato Operação", "deskId": 801}})");
    // list reads STATE, not the server, so the new name is invisible until the fetch below has
    // stored it.
    emu->putResource(kInspectTenant, "table", 201, doc);
    ASSERT_EQ(kivo({"fetch"}).status, 0);
    for (const std::string needle : {"OPERAÇÃO", "operação", "OPERAC\u0327A\u0303O", "fato opera"}) {
        auto r = kivo({"list", "tables", "--search", needle});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "tables (1):\n  201     Fato Operação  desk:801\n") << needle;
    }
}

TEST_F(ListTest, RemoteSendsFiltersAndReportsMissingEndpoints) {
    auto r = kivo({"list", "tables", "--remote", "--search", "vendas", "--desk", "0"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "tables (1):\n  200     Fato Vendas  unpublished\n");
    auto sent = serviceRequests("GET", "/table");
    ASSERT_EQ(sent.size(), 1u);
    // --desk 0 puts no deskId in the query, and with neither --limit nor --offset given no paging
    // parameter is sent either.
    EXPECT_EQ(sent[0]["query"], "search=vendas");
    // Clears the log so that index 0 below belongs to the command that follows.
    emu->clearRequests();
    kivo({"list", "flows", "--remote", "--desk", "801"});
    EXPECT_EQ(serviceRequests("GET", "/flow")[0]["query"], "deskId=801");

    // A 404 on the list path means that the kind cannot be listed, not that it is empty, so it
    // must end in an error rather than in zero rows.
    emu->addFault({{"method", "GET"}, {"path", "/deck"}, {"status", 404}, {"body", R"({"message":"no route"})"}});
    auto missing = kivo({"list", "decks", "--remote"});
    EXPECT_EQ(missing.status, 5);
    EXPECT_TRUE(contains(missing.err, "kind \"deck\" has no list endpoint"));
}

TEST_F(ListTest, RemotePagesThroughALargeKind) {
    // The fixture is already running on the small seed. The emulator, the workspace and the home
    // must all go before start() sets them up again, or state from the old tenant data would mix
    // with the new.
    emu.reset();
    fs::remove_all(ws);
    fs::remove_all(home);
    std::string seed = inspectSeed();
    std::string marker = "\"offline_agents\": [62],";
    // The marker is put back with the generate entry after it. If the seed text no longer held the
    // marker, find would return npos and replace would throw, so the test cannot quietly run on
    // the small seed.
    seed.replace(seed.find(marker), marker.size(), marker + " \"generate\": {\"schedule\": 2500},");
    start(seed);
    // The page runs past the end: of 2500 schedules an offset of 2490 leaves 10, fewer than the
    // limit of 20. Ids are 100000 plus a number counted from 1, so the first row is 102491 and the
    // last is schedule 02500.
    auto page = kivo({"list", "schedules", "--remote", "--limit", "20", "--offset", "2490", "--format", "json"});
    ASSERT_EQ(page.status, 0) << page.err;
    json::Value out = *json::parse(page.out);
    EXPECT_EQ(out["data"]["matched"], 2500);
    EXPECT_EQ(out["data"]["count"], 10);
    EXPECT_EQ(out["data"]["results"][0]["id"], 102491);
    EXPECT_EQ(out["data"]["results"][9]["nome"], "schedule 02500");

    // Page after page, every generated schedule shows up once.
    std::set<std::int64_t> seen;
    for (int offset = 0; offset < 2500; offset += 500) {
        auto r = kivo({"list", "schedules", "--remote", "--limit", "500", "--offset", std::to_string(offset),
                       "--format", "json"});
        ASSERT_EQ(r.status, 0) << r.err;
        json::Value pageOut = *json::parse(r.out);
        for (const auto& row : pageOut["data"]["results"]) seen.insert(row["id"].get<std::int64_t>());
    }
    // Five pages of at most 500 rows can give 2500 different ids just when none is short and none
    // overlaps another; the set would swallow a repeated row and end up smaller.
    EXPECT_EQ(seen.size(), 2500u);

    // Both filters apply before the limit. The expected 27 fits a desk that holds every fourth
    // schedule: among those, 00012 and 00016 contain "001", and so do the 25 from 00100 to 00196.
    auto desk = kivo({"list", "schedules", "--remote", "--desk", "7001", "--search", "001", "--limit", "3"});
    EXPECT_EQ(desk.out,
              "schedules (3):\n  100012  schedule 00012  desk:7001\n  100016  schedule 00016  desk:7001\n"
              "  100100  schedule 00100  desk:7001\n(showing 3 of 27 matched; raise --limit or adjust --offset for more)\n");
}

class ColumnsTest : public InspectFixture {};

TEST_F(ColumnsTest, FromState) {
    auto r = kivo({"columns", "table:200"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Each column is as wide as its longest cell, counted in characters: label takes 15 from "Dois
    // parenteses". The last column is padded too, which explains the spaces before some line ends.
    // A missing type, order or mask leaves a blank cell, and a parenthesis inside a name stays in
    // the name.
    EXPECT_EQ(r.out,
              "table:200 — 3 column(s):\n"
              "  #  column_name  data_type  display_order  label            mask      qualifiedName        \n"
              "  ─  ───────────  ─────────  ─────────────  ───────────────  ────────  ─────────────────────\n"
              "  0  A (B)        Int64                     Dois parenteses            [Fato Vendas].\"A (B)\"\n"
              "  1  LOJA                    1              Loja                       [Fato Vendas].\"LOJA\" \n"
              "  2  VALOR        Decimal    2              Valor            #,##0.00  [Fato Vendas].\"VALOR\"\n");
    EXPECT_TRUE(emu->requests().empty());

    auto json = kivo({"columns", "table:200", "--format", "json"});
    json::Value out = *json::parse(json.out);
    EXPECT_EQ(out["command"], "columns");
    EXPECT_EQ(out["resource"]["id"], 200);
    // The array index matches the # column of the text, and display_order is a number, not a
    // string.
    EXPECT_EQ(out["data"]["columns"][2],
              (json::Value{{"column_name", "VALOR"}, {"data_type", "Decimal"}, {"display_order", 2}, {"label", "Valor"},
                           {"mask", "#,##0.00"}, {"qualifiedName", "[Fato Vendas].\"VALOR\""}}));

    // Three outcomes to keep apart: a table without columns gets a plain sentence instead of an
    // empty grid, a kind that has no columns is a usage error (2), and a table missing from STATE
    // is not found (5), with the fetch command that would bring it in.
    EXPECT_EQ(kivo({"columns", "table:201"}).out, "(table has no columns)\n");
    auto flow = kivo({"columns", "flow:100"});
    EXPECT_EQ(flow.status, 2);
    EXPECT_TRUE(contains(flow.err, "columns is only valid for tables; got flow"));
    auto missing = kivo({"columns", "table:999"});
    EXPECT_EQ(missing.status, 5);
    EXPECT_TRUE(contains(missing.err, "no STATE entry for table:999; run `kivo fetch table:999` first"));
}

// Names the server gave, kept in STATE or read live, reach the terminal
// escaped in the listings and the column table.
TEST_F(ColumnsTest, NamesFromTheServerAreEscaped) {
    // The column key holds name and type together, as in "NAME (Int64)". The table view splits
    // them, so the escaped name is expected below without the type. The table's own name is
    // hostile too, since it becomes part of qualifiedName.
    emu->putResource(kInspectTenant, "table", 202,
                     json::Value{{"header", {{"kind", "table"}, {"id", 202}}},
                                 {"body", {{"nome", kHostileText},
                                           {"columns", {{"C\x1b[31mOL (Int64)", {{"label", kHostileText}}}}}}}});
    // Stores the hostile names in STATE for the list and columns cases; the --remote case reads
    // them live and must print the same row.
    auto fetched = kivo({"fetch", "table:202"});
    ASSERT_EQ(fetched.status, 0) << fetched.err;

    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> shown;
    } cases[] = {
        {{"list", "tables"}, {"  202     " + kHostileShown + "  unpublished\n"}},
        {{"list", "tables", "--remote"}, {"  202     " + kHostileShown + "  unpublished\n"}},
        {{"columns", "table:202"}, {"  C\\x1b[31mOL  ", "  " + kHostileShown + "  ", "[" + kHostileShown + "]."}},
    };
    for (const auto& c : cases) {
        auto r = kivo(c.args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_FALSE(hasRawControls(r.out)) << r.out;
        for (const auto& part : c.shown) EXPECT_TRUE(contains(r.out, part)) << part << "\n" << r.out;
    }
}

}  // namespace
}  // namespace kivo::e2e
