// kivo table (truncate, preview, clone) and kivo variables against the
// emulator: outputs, exit statuses, and what each write leaves in STATE,
// WORKING and the sync log.
#include <fcntl.h>
#include <sys/file.h>

#include "inspect_fixture.hpp"

namespace kivo::e2e {
namespace {

namespace fs = std::filesystem;

// An empty part is found in any string, so a case with an empty message checks nothing but its
// exit status.
bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

class TableTest : public InspectFixture {};

// Wrong use has to be caught locally. The request list and the sync log are looked at once, after
// all the runs, so a single request by any of them fails the test.
TEST_F(TableTest, TruncateRefusalsComeBeforeAnyRequest) {
    // A dry run needs no workspace and sends nothing.
    auto dry = kivo({"table", "truncate", "table:200", "--dry-run", "--format", "json"}, tmp.path());
    EXPECT_EQ(dry.status, 0) << dry.err;
    json::Value out = *json::parse(dry.out);
    EXPECT_EQ(out["command"], "table truncate");
    EXPECT_EQ(out["status"], "dry-run");
    EXPECT_EQ(out["resource"]["id"], 200);
    // In text form a dry run leaves standard output empty; the report exists in the JSON form
    // alone.
    EXPECT_EQ(kivo({"table", "truncate", "table:200", "--dry-run"}).out, "");

    const std::string refusal =
        "--force (or --yes / -y) is required in non-interactive mode for destructive table truncate";
    // Exit status 2 stands for wrong use throughout. The rows without --force reach the missing
    // confirmation; the rows with another kind or a malformed id must fail for that reason, so
    // --force does not get round the check of the reference. The last row leaves its message open.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    } cases[] = {
        {{"table", "truncate", "table:200"}, 2, refusal},  // standard input is no terminal
        {{"table", "truncate", "table:200", "--format", "json"}, 2, refusal},
        {{"table", "truncate", "table:200", "--no-input"}, 2, refusal},
        {{"table", "truncate", "flow:100", "--force"}, 2, "truncate is only valid for tables; got flow"},
        {{"table", "preview", "app:300"}, 2, "preview is only valid for tables; got app"},
        {{"table", "truncate", "table:abc", "--force"}, 2, ""},
    };
    for (const auto& c : cases) {
        auto r = kivo(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[2] << " " << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    }
    EXPECT_TRUE(emu->requests().empty());
    EXPECT_EQ(syncLogText(), "");
}

TEST_F(TableTest, TruncateDropsRowsRefreshesStateAndLogs) {
    // Read before the truncate, because the command replaces this entry; the hash it held is what
    // the request must carry in if_match.
    json::Value before = stateEntry("table", 200);
    auto r = kivo({"table", "truncate", "table:200", "--yes"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "[ok] table truncate table:200\n\nModified:\n  table:200  (tables/fato-vendas--200.yaml)\n\n");
    auto posts = serviceRequests("POST", "/table/200/truncate");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0]["if_match"], before["hash"]);
    EXPECT_EQ(posts[0]["body"], json::Value::object());
    // The table was read back after the write.
    EXPECT_EQ(serviceRequests("GET", "/table/200").size(), 1u);

    // Asks the server itself, so the zero shows that the rows are gone there and not merely in the
    // local files.
    auto preview = kivo({"table", "preview", "table:200", "--format", "json"});
    ASSERT_EQ(preview.status, 0) << preview.err;
    EXPECT_EQ((*json::parse(preview.out))["data"]["count"], 0);

    // The log is parsed as one JSON value, which works while it holds a single entry. This has to
    // stay ahead of the second truncate below, which would add another.
    json::Value log = *json::parse(syncLogText());
    EXPECT_EQ(log["operation"], "truncate");
    EXPECT_EQ(log["kind"], "table");
    EXPECT_EQ(log["id"], 200);
    EXPECT_EQ(log["resultStatus"], "ok");
    EXPECT_FALSE(log.contains("path"));

    // JSON output of a forced truncate.
    auto again = kivo({"table", "truncate", "table:200", "--force", "--format", "json"});
    // The if_match of this run comes from the STATE entry the first truncate refreshed, so its
    // success also shows that the stored version is usable for a further write.
    ASSERT_EQ(again.status, 0) << again.err;
    json::Value out = *json::parse(again.out);
    EXPECT_EQ(out["status"], "success");
    EXPECT_EQ(out["exitCode"], 0);
    EXPECT_EQ(out["modified"][0]["path"], "tables/fato-vendas--200.yaml");
}

TEST_F(TableTest, StaleStateOrMissingStateChangesNothing) {
    // Another writer renamed the table on the server: the STATE hash is stale.
    json::Value doc = {{"header", {{"kind", "table"}, {"id", 200}}},
                       {"body", stateEntry("table", 200)["payload"]["body"]}};
    // The document is built from the body in STATE with one field changed, so the server's version
    // moves on while the local files keep the old hash.
    doc["body"]["nome"] = "Fato Vendas 2";
    emu->putResource(kInspectTenant, "table", 200, doc);
    std::string stateBefore = readFile(ws / ".kivo/state/table/200.json");
    std::string workingBefore = readFile(ws / "tables/fato-vendas--200.yaml");

    auto r = kivo({"table", "truncate", "table:200", "--force"});
    // --force answers the confirmation and does not lift the version check, so the server's
    // refusal ends the command with status 9. STATE, the WORKING file and the log must then be as
    // before.
    EXPECT_EQ(r.status, 9) << r.err;
    EXPECT_TRUE(contains(r.err, "truncate table:200: ")) << r.err;
    EXPECT_EQ(readFile(ws / ".kivo/state/table/200.json"), stateBefore);
    EXPECT_EQ(readFile(ws / "tables/fato-vendas--200.yaml"), workingBefore);
    EXPECT_EQ(syncLogText(), "");
    auto preview = kivo({"table", "preview", "table:200", "--format", "json"});
    // Both rows are still there, so the refused truncate had no effect on the server. Preview
    // works in spite of the stale STATE.
    EXPECT_EQ((*json::parse(preview.out))["data"]["count"], 2);

    // Without a STATE entry nothing is sent, even when forced.
    fs::remove(ws / ".kivo/state/table/201.json");
    // Starts the count afresh, as the first half did send a truncate. The table still exists on
    // the server; what is missing is the local version to guard the write with, and that stops the
    // command with status 12.
    emu->clearRequests();
    auto missing = kivo({"table", "truncate", "table:201", "--force"});
    EXPECT_EQ(missing.status, 12);
    EXPECT_TRUE(contains(missing.err, "no STATE for table:201; run `kivo fetch` first")) << missing.err;
    EXPECT_TRUE(serviceRequests("POST", "/table/201/truncate").empty());
}

TEST_F(TableTest, TruncatePromptOnATerminal) {
    const std::string prompt = "About to TRUNCATE table:200 on the server. Type 'yes' to confirm: ";
    // The three names take status, out and err of the RunResult in order. What the terminal
    // showed, prompt and messages alike, is checked in the second. Declining is a regular outcome,
    // hence status 0.
    auto [declinedStatus, declined, declinedErr] = kivoOnTerminal({"table", "truncate", "table:200"}, prompt, "no\n");
    EXPECT_EQ(declinedStatus, 0) << declined;
    EXPECT_TRUE(contains(declined, "aborted")) << declined;
    EXPECT_TRUE(serviceRequests("POST", "/table/200/truncate").empty());

    // The answer is in capitals with a blank behind it and must still count as yes, so case and
    // surrounding blanks do not matter.
    auto [acceptedStatus, accepted, acceptedErr] = kivoOnTerminal({"table", "truncate", "table:200"}, prompt, "YES \n");
    EXPECT_EQ(acceptedStatus, 0) << accepted;
    EXPECT_TRUE(contains(accepted, "table truncate table:200")) << accepted;
    EXPECT_EQ(serviceRequests("POST", "/table/200/truncate").size(), 1u);
}

// No answer at all is a refusal, not a "no": a terminal whose input ends at
// the question (Ctrl-D), or no input at all, sends nothing and changes
// nothing, and names the option that proceeds without asking.
TEST_F(TableTest, TruncateWithoutAnAnswerIsARefusal) {
    const std::string statePath = ".kivo/state/table/200.json";
    const std::string stateBefore = readFile(ws / statePath);
    const std::string prompt = "About to TRUNCATE table:200 on the server. Type 'yes' to confirm: ";
    // The byte 4 is the terminal's end-of-file character: at the start of a line it makes the read
    // return nothing, not an empty line. That gives status 2, where a typed "no" gives 0 and
    // "aborted".
    auto [status, shown, unused] = kivoOnTerminal({"table", "truncate", "table:200"}, prompt, "\x04");
    EXPECT_EQ(status, 2) << shown;
    EXPECT_TRUE(contains(shown, "--force (or --yes / -y)")) << shown;
    EXPECT_FALSE(contains(shown, "aborted")) << shown;

    // The same refusal without a terminal, where standard input ends at once.
    auto noInput = kivoWith({"table", "truncate", "table:200"}, {}, "");
    EXPECT_EQ(noInput.status, 2) << noInput.err;
    EXPECT_TRUE(contains(noInput.err, "--force (or --yes / -y)")) << noInput.err;

    EXPECT_TRUE(serviceRequests("POST", "/table/200/truncate").empty());
    EXPECT_EQ(readFile(ws / statePath), stateBefore);
    EXPECT_EQ(syncLogText(), "");
}

// The SQL, the column names and the cells of a preview are the server's text:
// shown escaped, the SQL's line breaks kept.
TEST_F(TableTest, PreviewEscapesServerText) {
    json::Value rows = json::Value::array();
    rows.push_back({{"lo\x1b[2Jja", kHostileText}, {"n", 1}});
    // The fault supplies the whole answer, so hostile text can stand in the three places a server
    // controls: a column name, a cell and the SQL.
    emu->addFault({{"method", "POST"}, {"path", "/table/200/preview"}, {"status", 200},
                   {"body", {{"status", "ok"},
                             {"data", {{"rows", rows}, {"total", 1}, {"sql", "SELECT " + kHostileText + "\nFROM t"}}}}}});
    auto r = kivo({"table", "preview", "table:200"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(hasRawControls(r.out)) << r.out;
    // The line feed before FROM must come through as a real line break with the indent repeated,
    // while the control characters on the line above it are escaped.
    EXPECT_TRUE(r.out.starts_with("SQL:\n  SELECT " + kHostileShown + "\n  FROM t\n\nRows (1):\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "  lo\\x1b[2Jja  ")) << r.out;
    EXPECT_TRUE(contains(r.out, "  " + kHostileShown + "  1")) << r.out;
}

TEST_F(TableTest, PreviewTextJsonAndMissingRoute) {
    auto text = kivo({"table", "preview", "table:200", "--limit", "5"});
    ASSERT_EQ(text.status, 0) << text.err;
    // Columns are as wide as their longest entry: "loja" takes 6 from "Centro", "valor" takes 5
    // from its own name. The last column is padded too, so the blanks behind 10.5 and 7 belong to
    // the expected text, and an editor that strips them breaks the test.
    EXPECT_EQ(text.out,
              "SQL:\n  SELECT *\n  FROM \"Fato Vendas\"\n  LIMIT 5\n\nRows (2):\n"
              "  id  loja    valor\n  ──  ──────  ─────\n  1   Centro  10.5 \n  2   Norte   7    \n");

    // The variable hides the namespace json for ordinary use, but a name in front of :: is looked
    // up among namespaces, types and templates alone, so json::parse and json::Value still work
    // here.
    auto json = kivo({"table", "preview", "table:201", "--format", "json"});
    ASSERT_EQ(json.status, 0) << json.err;
    json::Value out = *json::parse(json.out);
    EXPECT_EQ(out["command"], "table preview");
    EXPECT_EQ(out["resource"]["id"], 201);
    EXPECT_EQ(out["data"]["count"], 3);
    EXPECT_EQ(out["data"]["rows"].size(), 3u);
    EXPECT_TRUE(out["data"]["sql"].is_string());

    emu->clearRequests();
    // A limit of 0 has to be sent as given; treating it as "not set" would leave the field out of
    // the body.
    EXPECT_EQ(kivo({"table", "preview", "table:200", "--limit", "0"}).status, 0);
    auto sent = serviceRequests("POST", "/table/200/preview");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["body"], (json::Value{{"limit", 0}}));

    // A 404 can mean a missing table or a server without this route. The message in this answer
    // tells that the route is unknown, and kivo has to say so in its own words.
    emu->addFault({{"method", "POST"}, {"path", "/table/200/preview"}, {"status", 404},
                   {"body", R"({"code":"not_found","message":"route not found"})"}});
    auto missing = kivo({"table", "preview", "table:200"});
    EXPECT_EQ(missing.status, 5);
    EXPECT_TRUE(contains(missing.err, "table preview not supported by this server (no /table/:id/preview route)"));
}

// The explanation takes precedence over any check of the arguments: none at all and three surplus
// ones give the same text and the same status.
TEST_F(TableTest, CloneAlwaysExplains) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"table", "clone"},
                                                 std::vector<std::string>{"table", "clone", "table:200", "more", "words"}}) {
        auto r = kivo(args);
        EXPECT_EQ(r.status, 2);
        // Four lines, as written: the message is kivo's own, not escaped server text.
        EXPECT_EQ(r.err,
                  "Error: `kivo table clone` is not supported — a table's schema is owned by its flow.\n"
                  "  • change SCHEMA: `kivo flow clone flow:<id>` → edit InsertDW → `kivo flow publish flow:<id>` "
                  "(clones the linked table too)\n"
                  "  • change COSMETICS (label/mask/expressions): edit the table YAML and `kivo push table:<id>` "
                  "(works on published tables)\n"
                  "  • table with no flow (static/xlsx): manage it via the web app — out of scope for the kivo CLI\n");
    }
    EXPECT_TRUE(emu->requests().empty());
}

class VariablesTest : public InspectFixture {};

TEST_F(VariablesTest, ListMasksSecretsGetPrintsThem) {
    auto text = kivo({"variables", "list"});
    ASSERT_EQ(text.status, 0) << text.err;
    // Names are padded to the longest, API_HOST. The value of LONG has a line break, which is
    // shown as \n so that one variable stays on one line.
    EXPECT_EQ(text.out, "variables (3):\n  API_HOST  api.example.com\n  DB_PASS   ***\n  LONG      linha um\\nlinha dois\n");
    EXPECT_TRUE(emu->requests().empty());  // the workspace answers

    // Three ways to the same listing: the local files, the server, and the other word order. All
    // report themselves as "variables list", and asking the server must not lift the masking.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"variables", "list", "--format", "json"},
                                                 std::vector<std::string>{"variables", "list", "--remote", "--format", "json"},
                                                 std::vector<std::string>{"list", "variables", "--format", "json"}}) {
        auto r = kivo(args);
        ASSERT_EQ(r.status, 0) << r.err;
        json::Value out = *json::parse(r.out);
        EXPECT_EQ(out["command"], "variables list");
        EXPECT_EQ(out["data"]["count"], 3);
        EXPECT_EQ(out["data"]["variables"]["DB_PASS"], "***");
        EXPECT_EQ(out["data"]["variables"]["API_HOST"], "api.example.com");
    }

    auto get = kivo({"variables", "get", "DB_PASS"});
    EXPECT_EQ(get.status, 0);
    // Asking for one variable by name is the one way to see a secret in clear.
    EXPECT_EQ(get.out, std::string(kSecretValue) + "\n");
    auto getJSON = kivo({"variables", "get", "API_HOST", "--remote", "--format", "json"});
    json::Value out = *json::parse(getJSON.out);
    EXPECT_EQ(out["command"], "variables get");
    EXPECT_EQ(out["data"], (json::Value{{"key", "API_HOST"}, {"value", "api.example.com"}}));

    auto missing = kivo({"variables", "get", "NOPE"});
    EXPECT_EQ(missing.status, 5);
    EXPECT_TRUE(contains(missing.err, "variable \"NOPE\" not set"));
}

// A listing shows values escaped for the terminal; `variables get` gives the
// value asked for as it is (it may be a script or a certificate for a file).
TEST_F(VariablesTest, ListingEscapesValuesGetGivesThemAsTheyAre) {
    // The text goes in through the command line, is stored by the server and comes back, so the
    // checks below cover the local and the remote listing of the same value.
    auto set = kivo({"variables", "set", "HOSTIL=" + kHostileText});
    ASSERT_EQ(set.status, 0) << set.err;
    for (const std::vector<std::string>& args : {std::vector<std::string>{"variables", "list"},
                                                 std::vector<std::string>{"variables", "list", "--remote"},
                                                 std::vector<std::string>{"list", "variables", "--remote"}}) {
        auto r = kivo(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_FALSE(hasRawControls(r.out)) << r.out;
        // HOSTIL has six letters and the column is eight wide, which with the gap of two makes
        // four blanks.
        EXPECT_TRUE(contains(r.out, "  HOSTIL    " + kHostileShown + "\n")) << r.out;
    }
    EXPECT_EQ(kivo({"variables", "get", "HOSTIL"}).out, kHostileText + "\n");
}

TEST_F(VariablesTest, LocalViewReadsWorkingEdits) {
    std::string yaml = readFile(ws / "variables/tenant.yaml");
    size_t p = yaml.find("api.example.com");
    ASSERT_NE(p, std::string::npos);
    // 15 is the length of "api.example.com". The assertion before it makes sure that p is a valid
    // position.
    yaml.replace(p, 15, "api.local.test");
    writeFile(ws / "variables/tenant.yaml", yaml);
    // The local view follows the edited file while the server still has the old value, so the two
    // commands must differ. Nothing has been pushed.
    EXPECT_EQ(kivo({"variables", "get", "API_HOST"}).out, "api.local.test\n");
    EXPECT_EQ(kivo({"variables", "get", "API_HOST", "--remote"}).out, "api.example.com\n");

    // The WORKING file is still there with its values, yet without the STATE entry the local view
    // is refused and not answered from the file alone.
    fs::remove(ws / ".kivo/state/variables/1.json");
    auto noState = kivo({"variables", "list"});
    EXPECT_EQ(noState.status, 12);
    EXPECT_TRUE(contains(noState.err, "no STATE entry for variables; run `kivo fetch variables` first"));
}

TEST_F(VariablesTest, SetAndUnsetChangeTheServerAndRefreshTheWorkspace) {
    // The rows run in order against one server, each on top of the one before. An empty value is
    // allowed, the first "=" ends the key so that "a=b" is the value, and input read from standard
    // input loses its trailing line feeds, two here, but keeps the inner one.
    struct Case {
        std::vector<std::string> args;
        std::string stdinText;
        std::string key;
        std::string value;
    } cases[] = {
        {{"variables", "set", "EMPTY="}, "", "EMPTY", ""},
        {{"variables", "set", "URL=a=b"}, "", "URL", "a=b"},
        {{"variables", "set", "CERT", "--from-stdin"}, "linha 1\nlinha 2\n\n", "CERT", "linha 1\nlinha 2"},
        {{"variables", "set", "DB_PASS=novo-segredo-42"}, "", "DB_PASS", "novo-segredo-42"},
    };
    for (const auto& c : cases) {
        auto r = kivoWith(c.args, {}, c.stdinText);
        ASSERT_EQ(r.status, 0) << c.key << ": " << r.err;
        EXPECT_EQ(kivo({"variables", "get", c.key}).out, c.value + "\n") << c.key;
    }
    // The PUT is guarded by the version it was read at and keeps other keys.
    auto puts = serviceRequests("PUT", "/variables");
    // One PUT for each of the four sets; the gets between them read the local files and add none.
    ASSERT_EQ(puts.size(), 4u);
    EXPECT_FALSE(json::stringMember(puts[0], "if_match").empty());

    json::Value items = serverVariables()["body"]["items"];
    // Indexed by key so that the checks do not depend on the order in which the server lists the
    // items.
    std::map<std::string, json::Value> byKey;
    for (const auto& i : items) byKey[i["key"].get<std::string>()] = i;
    EXPECT_EQ(byKey["API_HOST"]["value"], "api.example.com");
    EXPECT_EQ(byKey["DB_PASS"]["is_secret"], true);  // an existing secret stays secret
    EXPECT_EQ(byKey["DB_PASS"]["description"], "senha do ERP");
    EXPECT_EQ(byKey["URL"]["is_secret"], false);
    EXPECT_EQ(byKey["CERT"]["value"], "linha 1\nlinha 2");

    // STATE holds the server's document, the WORKING file its projection.
    json::Value state = stateEntry("variables", 1);
    // The local copy must equal the server's document after the write, so the next guarded write
    // starts from the current version.
    EXPECT_EQ(state["payload"]["body"], serverVariables()["body"]);
    EXPECT_TRUE(contains(readFile(ws / "variables/tenant.yaml"), "URL"));

    auto json = kivo({"variables", "unset", "URL", "--format", "json"});
    ASSERT_EQ(json.status, 0) << json.err;
    json::Value out = *json::parse(json.out);
    EXPECT_EQ(out["command"], "variables unset");
    EXPECT_EQ(out["status"], "success");
    EXPECT_EQ(out["details"]["key"], "URL");
    EXPECT_FALSE(contains(readFile(ws / "variables/tenant.yaml"), "URL"));

    // A missing key changes nothing on the server.
    emu->clearRequests();
    auto missing = kivo({"variables", "unset", "URL"});
    EXPECT_EQ(missing.status, 5);
    EXPECT_TRUE(contains(missing.err, "variable \"URL\" not set"));
    EXPECT_TRUE(serviceRequests("PUT", "/variables").empty());
}

TEST_F(VariablesTest, SetRefreshRecordsTheFileInTheIndex) {
    // The index lost track of the variables file: a set records it again.
    json::Value idx = readJSON(ws / ".kivo/index.json");
    // Both directions of the mapping are removed, as the index would otherwise contradict itself.
    // STATE and the file remain, so the set has what it needs to work out the entry again.
    idx["pathToRef"].erase("variables/tenant.yaml");
    idx["refToPath"].erase("variables:1");
    writeFile(ws / ".kivo/index.json", json::write(idx));
    ASSERT_EQ(kivo({"variables", "set", "NEW=1"}).status, 0);
    idx = readJSON(ws / ".kivo/index.json");
    EXPECT_EQ(idx["refToPath"]["variables:1"], "variables/tenant.yaml");
}

TEST_F(VariablesTest, UsageErrorsAndAConcurrentWriter) {
    // Mistakes in the arguments, found before the server is asked for anything. The key " " counts
    // as empty, so blanks are trimmed before the check. With --from-stdin the value comes from the
    // input and a key is still required.
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"variables", "set"}, "exactly one <key>=<value> argument is required (or --from-stdin)"},
        {{"variables", "set", "NOEQUALS"}, "expected <key>=<value>; got \"NOEQUALS\""},
        {{"variables", "set", " =x"}, "key cannot be empty"},
        {{"variables", "set", "--from-stdin"}, "with --from-stdin, pass the key as the only positional arg"},
    };
    for (const auto& c : cases) {
        auto r = kivo(c.args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    }
    EXPECT_TRUE(emu->requests().empty());

    // Another writer changes the variables between our read and our write:
    // the write is refused and the other writer's change survives.
    emu->addFault({{"method", "GET"}, {"path", "/variables"},
                    {"then_patch", {{"body", {{"items", {{{"key", "OTHER"}, {"value", "x"}, {"is_secret", false}}}}}}}}});
    std::string before = readFile(ws / "variables/tenant.yaml");
    auto r = kivo({"variables", "set", "API_HOST=perdido"});
    EXPECT_EQ(r.status, 9) << r.err;
    EXPECT_TRUE(contains(r.err, "variables update: ")) << r.err;
    // The PUT carries the complete list of variables. Had it been accepted, OTHER would have been
    // lost, although the command meant to change API_HOST alone.
    EXPECT_EQ(serverVariables()["body"]["items"][0]["key"], "OTHER");
    EXPECT_EQ(readFile(ws / "variables/tenant.yaml"), before);
}

// The seeded secret shows nowhere but on the output of `variables get`: not in
// listings, traces, error messages, the sync log or any file but the mirror
// of the variables document itself.
TEST_F(VariablesTest, SecretValueShowsNowhereElse) {
    std::string everything;
    // Gathers both output streams of each run for one check at the end. Reading the secret itself
    // must not go through here, as it prints the value on purpose; the last line of the test
    // therefore calls kivo directly.
    auto collect = [&](const std::vector<std::string>& args) {
        auto r = kivo(args);
        everything += r.out + r.err;
        return r;
    };
    collect({"variables", "list", "--debug"});
    collect({"variables", "list", "--remote", "--debug"});
    collect({"variables", "list", "--remote", "--format", "json", "--debug"});
    collect({"list", "variables", "--remote", "--debug"});
    collect({"variables", "set", "API_HOST=outro", "--debug"});
    collect({"variables", "set", "NOVA=1", "--format", "json", "--debug"});
    collect({"variables", "unset", "NOVA", "--debug"});
    collect({"variables", "get", "API_HOST", "--remote", "--debug"});
    collect({"info", "credential:400", "--debug"});
    collect({"fetch", "variables", "--debug"});
    // A server that quotes the value back in its refusal.
    emu->addFault({{"method", "PUT"}, {"path", "/variables"}, {"status", 422},
                   {"body", std::string(R"({"code":"VALIDATION_FAILED","message":"value )") + kSecretValue +
                                R"( is not allowed"})"}});
    auto refused = collect({"variables", "set", "API_HOST=x"});
    EXPECT_EQ(refused.status, 9);
    EXPECT_TRUE(contains(refused.err, "value *** is not allowed")) << refused.err;
    // The new value of a secret variable is as secret as the old one.
    emu->addFault({{"method", "PUT"}, {"path", "/variables"}, {"status", 422},
                   {"body", R"({"code":"VALIDATION_FAILED","message":"value novo-segredo-99 is not allowed"})"}});
    // The new value was never stored, so masking what the server holds is not enough: the value on
    // its way there has to be masked as well.
    auto refusedNew = collect({"variables", "set", "DB_PASS=novo-segredo-99"});
    EXPECT_EQ(refusedNew.status, 9);
    EXPECT_FALSE(contains(refusedNew.err, "novo-segredo-99")) << refusedNew.err;
    // The same refusals in a --debug trace: the answer echoes what the request carried.
    for (const std::string& value : {std::string(kSecretValue), std::string("novo-segredo-99")}) {
        emu->addFault({{"method", "PUT"}, {"path", "/variables"}, {"status", 422},
                       {"body", R"({"code":"VALIDATION_FAILED","message":"value )" + value + R"( is not allowed"})"}});
        // Each value needs the command that makes kivo handle it: the seeded one is in the
        // document being read, the new one has to be passed as DB_PASS.
        auto traced = collect({"--debug", "variables", "set", value == kSecretValue ? "API_HOST=x" : "DB_PASS=" + value});
        EXPECT_EQ(traced.status, 9);
        // Shows that the answer was traced at all; without this the absence of the value in the
        // next check would prove nothing.
        EXPECT_TRUE(contains(traced.err, "<< 422 ")) << traced.err;
        EXPECT_FALSE(contains(traced.err, value)) << traced.err;
    }

    EXPECT_FALSE(contains(everything, kSecretValue)) << everything;
    // Guards the check before it in the same way: the traces did reach the variables and showed
    // the mask in place of the value.
    EXPECT_TRUE(contains(everything, "\"***\"")) << "the traces show the masked value";
    for (const auto& f : fs::recursive_directory_iterator(ws)) {
        if (!f.is_regular_file()) continue;
        std::string rel = fs::relative(f.path(), ws).string();
        // These two are the WORKING file and the STATE entry of the variables document, which have
        // to hold the real value. Metadata such as the index and the sync log is searched like the
        // rest.
        if (rel == "variables/tenant.yaml" || rel == ".kivo/state/variables/1.json") continue;
        EXPECT_FALSE(contains(readFile(f.path()), kSecretValue)) << rel;
    }
    // HOME is searched too, since the logged-in session lives there and the debug runs could leave
    // files behind.
    for (const auto& f : fs::recursive_directory_iterator(home)) {
        if (!f.is_regular_file()) continue;
        EXPECT_FALSE(contains(readFile(f.path()), kSecretValue)) << f.path();
    }
    // ...while `variables get` still gives it.
    EXPECT_EQ(kivo({"variables", "get", "DB_PASS", "--remote"}).out, std::string(kSecretValue) + "\n");
}

// Every server write here: `table truncate`, `variables set` and `variables
// unset`, with the route its write goes to.
class WriteTest : public InspectFixture {
protected:
    // method and path serve twice: they select the request a fault applies to and the requests
    // that are counted afterwards. They must match args, or the fault would miss the write.
    struct Writer {
        std::vector<std::string> args;
        std::string method, path;
    };
    // Each command would succeed if nothing stood in its way: it needs no prompt and names
    // something that exists or may be created. A failure in the tests below is therefore due to
    // the obstacle they set up. A new writing command belongs in this list.
    const std::vector<Writer> writers = {
        {{"table", "truncate", "table:200", "--force"}, "POST", "/table/200/truncate"},
        {{"variables", "set", "NOVA=1"}, "PUT", "/variables"},
        {{"variables", "unset", "API_HOST"}, "PUT", "/variables"},
    };
    // The local files the writers change: STATE entries and WORKING files.
    std::map<std::string, std::string> localFiles() {
        // A snapshot by relative path, so that two of them can be compared with == and a
        // difference names the file. The index is included because a refresh records paths there.
        std::map<std::string, std::string> files;
        for (const char* p : {".kivo/state/table/200.json", "tables/fato-vendas--200.yaml",
                              ".kivo/state/variables/1.json", "variables/tenant.yaml", ".kivo/index.json"}) {
            files[p] = readFile(ws / p);
        }
        return files;
    }
};

// While another kivo holds the workspace, a writer gives up naming it: nothing
// is sent and nothing local changes.
TEST_F(WriteTest, WritersHoldTheWorkspaceLock) {
    const auto before = localFiles();
    std::vector<RunResult> results;
    {
        // The commands run while the lock is held, and their results are judged after the block.
        // The check of held() matters, since without the lock the writers would really write and
        // the failure would look like one of kivo.
        HeldLock lock(ws);
        ASSERT_TRUE(lock.held());
        for (const auto& w : writers) results.push_back(kivo(w.args));
    }

    for (size_t i = 0; i < writers.size(); ++i) {
        SCOPED_TRACE(writers[i].args[0] + " " + writers[i].args[1]);
        EXPECT_NE(results[i].status, 0);
        // The message has to name the holder as the lock describes it, so that a user can tell
        // which command to wait for.
        EXPECT_TRUE(contains(results[i].err, "workspace is in use by `kivo test` (process 1)")) << results[i].err;
    }
    EXPECT_TRUE(emu->requests().empty());
    EXPECT_EQ(localFiles(), before);
    EXPECT_EQ(syncLogText(), "");
}

// A 2xx answer that is not a write answer (a login page of a proxy, an empty
// body, null) does not confirm the write: the command fails and STATE and
// WORKING stay as they were.
TEST_F(WriteTest, AWriteNeedsAWriteAnswer) {
    // One snapshot serves all nine runs, three answers for each of three writers; a change by any
    // of them shows in the comparison at the end.
    const auto before = localFiles();
    for (const std::string body : {"<html>login</html>", "", "null"}) {
        for (const auto& w : writers) {
            SCOPED_TRACE(w.args[0] + " " + w.args[1] + " answered " + body);
            emu->addFault({{"method", w.method}, {"path", w.path}, {"status", 200}, {"body", body}});
            auto r = kivo(w.args);
            // Status 7 and not 9: the server did not refuse the write, its answer just cannot be
            // understood.
            EXPECT_EQ(r.status, 7) << r.err;
            EXPECT_TRUE(contains(r.err, "is not a write answer")) << r.err;
            // Exactly one request: the write was sent and was not repeated after the odd answer,
            // as it may have taken effect. The list is cleared after each run because two writers
            // share the same route.
            EXPECT_EQ(serviceRequests(w.method, w.path).size(), 1u);
            emu->clearRequests();
        }
    }
    EXPECT_EQ(localFiles(), before);
    EXPECT_EQ(syncLogText(), "");
}

}  // namespace
}  // namespace kivo::e2e
