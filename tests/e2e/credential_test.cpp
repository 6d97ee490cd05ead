// kivo credential against the emulator: test (reachable, failing with and
// without the restart tip, JSON), query and schema (bodies, time-outs, rows
// and catalogue, failures), transfer through the imperative write path, and
// the masking of connection secrets in every stream and file.
#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

#include "platform_fixture.hpp"

using namespace kivo;
using namespace kivo::e2e;

namespace {

class CredentialTest : public PlatformFixture {};

TEST_F(CredentialTest, TestReportsReachability) {
    auto ok = kivo({"credential", "test", "credential:3001"});
    ASSERT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(ok.out, "[ok] credential:3001 reachable. conexão estabelecida\n");
    EXPECT_EQ(requests("POST", "/credential/3001/test")[0]["body"], json::Value::object());

    auto bad = kivo({"credential", "test", "credential:3002"});
    EXPECT_EQ(bad.status, 7);
    EXPECT_NE(bad.err.find("[!] credential:3002 not reachable: falha ao conectar em "
                           "postgres://bi_reader:***@erp.interno.example:5432/erp (odbc: "
                           "Driver={PostgreSQL};Server=legado;PWD=***;Uid=bi): password authentication failed for "
                           "user \"bi_reader\"\n"),
              std::string::npos)
        << bad.err;
    EXPECT_EQ(bad.err.find("tip:"), std::string::npos);
    EXPECT_NE(bad.err.find("credential test failed"), std::string::npos);

    // Behind the offline agent: the message names the agent, so the tip shows.
    auto offline = kivo({"credential", "test", "credential:3003"});
    EXPECT_EQ(offline.status, 7);
    EXPECT_NE(offline.err.find("[!] credential:3003 not reachable: agente não respondeu: timeout aguardando o agente "
                               "62\n        -> tip: try `kivo agent restart agent:<id>` and retest.\n"),
              std::string::npos)
        << offline.err;

    auto js = kivo({"--format", "json", "credential", "test", "credential:3003"});
    EXPECT_EQ(js.status, 7);
    EXPECT_EQ(js.err, "");
    auto doc = json::parse(js.out);
    ASSERT_TRUE(doc) << js.out;
    EXPECT_EQ((*doc)["command"], "credential test");
    EXPECT_EQ((*doc)["resource"], (json::Value{{"kind", "credential"}, {"id", 3003}}));
    EXPECT_EQ((*doc)["data"]["ok"], false);
    EXPECT_EQ(js.out.find("\"ok\""), js.out.find("\"data\"") + 14) << js.out;  // ok before message
}

// Messages, cells and catalogue names are the server's: escaped on the way
// to the terminal, wherever they are shown.
TEST_F(CredentialTest, ServerTextIsEscapedInText) {
    struct Case {
        std::vector<std::string> args;
        std::string path;
        json::Value data;
        int status;
        bool onErr;         // shown on the error stream
        std::string shown;  // the escaped text expected
    };
    std::vector<Case> cases = {
        {{"credential", "test", "credential:3001"}, "/credential/3001/test",
         {{"ok", false}, {"message", "agente " + kHostileText}}, 7, true,
         "[!] credential:3001 not reachable: agente " + kHostileShown + "\n        -> tip:"},
        {{"credential", "test", "credential:3001"}, "/credential/3001/test",
         {{"ok", true}, {"message", kHostileText}}, 0, false,
         "[ok] credential:3001 reachable. " + kHostileShown + "\n"},
        {{"credential", "query", "credential:3001", "--sql", "SELECT * FROM pedidos"}, "/credential/3001/query",
         {{"rows", json::Value::array({{{"loja" + kHostileText, kHostileText}, {"n", {{"k", kHostileText}}}}})},
          {"total_rows", 1}},
         0, false, "loja" + kHostileShown},
        {{"credential", "schema", "credential:3001"}, "/credential/3001/schema",
         {{"schemas", json::Value::array({{{"name", kHostileText}}})}}, 0, false, "\\u009b"},
    };
    for (const auto& c : cases) {
        answerOnce("POST", c.path, 200, json::Value{{"status", "ok"}, {"data", c.data}});
        auto r = kivo(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[1] << "\n" << r.err;
        EXPECT_FALSE(hasRawControls(r.out + r.err)) << c.args[1] << "\n" << r.out << r.err;
        const std::string& shown = c.onErr ? r.err : r.out;
        EXPECT_NE(shown.find(c.shown), std::string::npos) << c.args[1] << "\n" << shown;
    }
}

TEST_F(CredentialTest, QuerySendsItsBodyAndPrintsRows) {
    auto r = kivo({"credential", "query", "credential:3001", "--sql", "SELECT * FROM pedidos", "--limit", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("Rows (2):\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("Centro"), std::string::npos);
    EXPECT_EQ(r.out.find("Sul"), std::string::npos);
    auto posts = requests("POST", "/credential/3001/query");
    EXPECT_EQ(posts.back()["body"], (json::Value{{"sql", "SELECT * FROM pedidos"}, {"limit", 2}, {"timeout", 60}}));

    auto all = kivo({"--format", "json", "credential", "query", "credential:3001", "--sql",
                     "select item from vendas.itens", "--limit", "0", "--timeout", "90s"});
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(requests("POST", "/credential/3001/query").back()["body"],
              (json::Value{{"sql", "select item from vendas.itens"}, {"timeout", 90}}));
    auto doc = json::parse(all.out);
    ASSERT_TRUE(doc) << all.out;
    EXPECT_EQ((*doc)["command"], "credential query");
    EXPECT_EQ((*doc)["data"], (json::Value{{"rows", json::Value::array({{{"item", "caneta"}, {"qtd", 3}}})},
                                           {"count", 1}}));

    auto edge = kivo({"credential", "query", "credential:3001", "--sql", "SELECT * FROM pedidos", "--timeout",
                      "15m"});
    ASSERT_EQ(edge.status, 0) << edge.err;
    EXPECT_EQ(requests("POST", "/credential/3001/query").back()["body"]["timeout"], 900);

    auto missing = kivo({"credential", "query", "credential:3001", "--sql", "SELECT 1 FROM nada"});
    EXPECT_EQ(missing.status, 9);
    EXPECT_NE(missing.err.find("query credential:3001: relation \"nada\" does not exist"), std::string::npos)
        << missing.err;
}

// A row count no 64-bit integer holds is shown as the server gave it, never
// wrapped; a fraction is dropped.
TEST_F(CredentialTest, QueryRowCountsBeyondInt64) {
    struct Case {
        json::Value total;
        std::string shown;
    } cases[] = {{1e300, "1e+300"}, {18446744073709551615u, "18446744073709551615"}, {12.7, "12"}};
    for (const auto& c : cases) {
        for (const char* format : {"text", "json"}) {
            answerOnce("POST", "/credential/3001/query", 200,
                       json::Value{{"status", "ok"}, {"data", {{"rows", json::Value::array()}, {"total_rows", c.total}}}});
            auto r = kivo({"--format", format, "credential", "query", "credential:3001", "--sql", "SELECT 1"});
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_FALSE(hasSanitizerReport(r.err)) << r.err;
            if (std::string(format) == "json") {
                EXPECT_EQ(json::write((*json::parse(r.out))["data"]["count"]), c.shown) << r.out;
            } else {
                EXPECT_TRUE(r.out.starts_with("Rows (" + c.shown + "):\n")) << r.out;
            }
        }
    }
}

TEST_F(CredentialTest, SchemaShowsTheCatalogue) {
    auto r = kivo({"credential", "schema", "credential:3001", "--schema", "vendas", "--timeout", "2m"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Schema for credential:3001:\n"
                     "{\"schemas\":[{\"name\":\"vendas\",\"tables\":[{\"columns\":[{\"name\":\"item\",\"type\":"
                     "\"text\"},{\"name\":\"qtd\",\"type\":\"integer\"}],\"name\":\"itens\"}]}]}\n");
    EXPECT_EQ(requests("POST", "/credential/3001/schema").back()["body"],
              (json::Value{{"schema", "vendas"}, {"timeout", 120}}));

    auto js = kivo({"--format", "json", "credential", "schema", "credential:3001"});
    ASSERT_EQ(js.status, 0) << js.err;
    auto doc = json::parse(js.out);
    ASSERT_TRUE(doc) << js.out;
    EXPECT_EQ((*doc)["command"], "credential schema");
    EXPECT_EQ((*doc)["data"]["schemas"].size(), 2u);
    EXPECT_EQ(requests("POST", "/credential/3001/schema").back()["body"], (json::Value{{"timeout", 60}}));

    auto down = kivo({"credential", "schema", "credential:3002"});
    EXPECT_EQ(down.status, 10);
    EXPECT_NE(down.err.find("schema credential:3002: falha ao conectar em postgres://bi_reader:***@"),
              std::string::npos)
        << down.err;
}

TEST_F(CredentialTest, UsageErrorsSendNothing) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    std::vector<Case> cases = {
        {{"credential", "test", "flow:100"}, "test is only valid for credentials; got flow"},
        {{"credential", "query", "agent:61", "--sql", "x"}, "query is only valid for credentials; got agent"},
        {{"credential", "schema", "schedule:5001"}, "schema is only valid for credentials; got schedule"},
        {{"credential", "transfer", "table:1", "--to-agent", "63"}, "transfer is only valid for credentials; got table"},
        {{"credential", "query", "credential:3001"}, "--sql is required"},
        {{"credential", "query", "credential:3001", "--sql", "x", "--timeout", "16m"},
         "--timeout maximum is 15m; got 16m0s"},
        {{"credential", "schema", "credential:3001", "--timeout", "1h"}, "--timeout maximum is 15m; got 1h0m0s"},
        {{"credential", "schema", "credential:3001", "--timeout", "soon"}, "invalid argument \"soon\" for \"--timeout\" flag: time: invalid duration \"soon\""},
        {{"credential", "transfer", "credential:3001", "--to-agent", "-1"}, "--to-agent is required (positive integer)"},
        {{"credential", "transfer", "credential:3001"}, "--to-agent is required (positive integer)"},
    };
    for (const auto& c : cases) {
        auto r = kivo(c.args);
        EXPECT_EQ(r.status, 2) << c.args[2] << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_TRUE(emu->requests().empty());
}

TEST_F(CredentialTest, TransferRebindsAndRefreshesTheCredential) {
    std::string path = pathOf("credential:3001");
    std::string hash = stateEntry("credential", 3001)["hash"].get<std::string>();
    auto r = kivo({"--format", "json", "credential", "transfer", "credential:3001", "--to-agent", "63"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto out = json::parse(r.out);
    ASSERT_TRUE(out) << r.out;
    EXPECT_EQ((*out)["command"], "credential transfer");
    EXPECT_EQ((*out)["modified"], json::Value::array({{{"kind", "credential"}, {"id", 3001}, {"path", path}}}));
    auto posts = requests("POST", "/credential/3001/transfer");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0]["if_match"], hash);
    EXPECT_EQ(posts[0]["body"], (json::Value{{"agentId", 63}}));
    json::Value srv = server("credential", 3001);
    EXPECT_EQ(srv["body"]["tokenId"], 63);
    EXPECT_EQ(stateEntry("credential", 3001)["hash"], srv["version"]);
    EXPECT_NE(readFile(ws / path).find("tokenId: 63"), std::string::npos) << readFile(ws / path);
    auto log = syncLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back()["operation"], "credential_transfer");
    EXPECT_EQ(log.back()["id"], 3001);

    // A stale STATE hash: refused, nothing changes.
    json::Value changed = server("credential", 3002);
    changed["body"]["nome"] = "Legado (web)";
    emu->putResource(kPlatformTenant, "credential", 3002, {{"header", changed["header"]}, {"body", changed["body"]}});
    std::string path2 = pathOf("credential:3002");
    std::string stateBefore = readFile(ws / ".kivo/state/credential/3002.json");
    std::string workingBefore = readFile(ws / path2);
    size_t logBefore = syncLog().size();
    auto stale = kivo({"credential", "transfer", "credential:3002", "--to-agent", "63"});
    EXPECT_EQ(stale.status, 9) << stale.err;
    EXPECT_NE(stale.err.find("transfer credential:3002: "), std::string::npos) << stale.err;
    EXPECT_EQ(server("credential", 3002)["body"]["tokenId"], 61);
    EXPECT_EQ(readFile(ws / ".kivo/state/credential/3002.json"), stateBefore);
    EXPECT_EQ(readFile(ws / path2), workingBefore);
    EXPECT_EQ(syncLog().size(), logBefore);

    // Without a STATE entry nothing is sent.
    emu->putResource(kPlatformTenant, "credential", 3009, {{"header", json::Value::object()}, {"body", {{"nome", "N"}}}});
    auto none = kivo({"credential", "transfer", "credential:3009", "--to-agent", "63"});
    EXPECT_EQ(none.status, 12);
    EXPECT_TRUE(requests("POST", "/credential/3009/transfer").empty());
}

// Every stream and file a command leaves behind, searched for the secrets
// the server holds (and lets slip in driver messages and write answers).
TEST_F(CredentialTest, SecretsAppearNowhere) {
    std::vector<std::vector<std::string>> runs = {
        {"--debug", "credential", "test", "credential:3002"},
        {"--debug", "--format", "json", "credential", "test", "credential:3002"},
        {"--debug", "credential", "query", "credential:3002", "--sql", "SELECT * FROM x"},
        {"--debug", "--format", "json", "credential", "schema", "credential:3002"},
        {"--debug", "credential", "transfer", "credential:3001", "--to-agent", "63"},
        {"--debug", "--format", "json", "credential", "transfer", "credential:3002", "--to-agent", "62"},
        {"--debug", "credential", "test", "credential:3001"},
        {"--debug", "agent", "migrate", "--credentials", "3001", "--to-agent", "61", "--force"},
    };
    std::string everything;
    for (const auto& args : runs) {
        auto r = kivo(args);
        EXPECT_NE(r.err.find(">> POST "), std::string::npos) << "no trace: " << r.err;  // the trace was written
        everything += r.out + r.err;
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(ws)) {
        if (entry.is_regular_file()) everything += readFile(entry.path());
    }
    // The secrets did reach the client: the write answer echoes them, masked.
    EXPECT_NE(everything.find("\"odbcconnection\":\"***\""), std::string::npos);
    for (const auto& secret : seededSecrets()) {
        EXPECT_EQ(everything.find(secret), std::string::npos) << secret;
    }
}

// Awkward secrets in the messages of test, query and schema, in text and
// JSON, with and without --debug: no piece of them is shown. The last one is
// only known to the workspace (typed into the WORKING file to be pushed).
TEST_F(CredentialTest, AwkwardSecretsAreMasked) {
    std::string path = pathOf("credential:3001");
    std::string doc = readFile(ws / path);
    size_t body = doc.find("\nnome:");
    ASSERT_NE(body, std::string::npos) << doc;
    doc.insert(body + 1, "password: Typed-By-Hand-7\n");
    writeFile(ws / path, doc);
    struct Secret {
        std::string message, secret;
    };
    const std::vector<Secret> secrets = {
        {"falha ao conectar em postgres://bi:p@ss/w-Tricky9@erp.example:5432/erp", "p@ss/w-Tricky9"},
        {"Server=erp;Password=Tri cky", "Tri cky"},
        {"driver: Password = Sup3r x, Port = 5432", "Sup3r x"},
        {"driver: password: hunter2!x", "hunter2!x"},
        {R"(driver: {"password":"js\"on-Secret"})", "js\"on-Secret"},
        {"conninfo pwd=\"two words\" user=bi", "two words"},
        {"login failed for secret Typed-By-Hand-7", "Typed-By-Hand-7"},
    };
    auto pieces = [](const std::string& secret) {
        std::vector<std::string> out;
        for (size_t at = 0; at + 4 <= secret.size(); ++at) out.push_back(secret.substr(at, 4));
        return out;
    };
    for (const auto& s : secrets) {
        for (bool debug : {false, true}) {
            for (bool js : {false, true}) {
                std::vector<std::string> flags;
                if (debug) flags.push_back("--debug");
                if (js) flags.insert(flags.end(), {"--format", "json"});
                auto with = [&](std::vector<std::string> args) {
                    args.insert(args.begin(), flags.begin(), flags.end());
                    return kivo(args);
                };
                std::string shown;
                answerOnce("POST", "/credential/3001/test", 200,
                           json::Value{{"status", "ok"}, {"data", {{"ok", false}, {"message", s.message}}}});
                auto test = with({"credential", "test", "credential:3001"});
                EXPECT_EQ(test.status, 7) << test.err;
                shown += test.out + test.err;
                answerOnce("POST", "/credential/3001/query", 422,
                           json::Value{{"code", "query_failed"}, {"message", s.message}});
                auto query = with({"credential", "query", "credential:3001", "--sql", "SELECT 1 FROM x"});
                EXPECT_EQ(query.status, 9) << query.err;
                shown += query.out + query.err;
                answerOnce("POST", "/credential/3001/schema", 200,
                           json::Value{{"status", "ok"}, {"data", {{"source", s.message}}}});
                auto schema = with({"credential", "schema", "credential:3001"});
                EXPECT_EQ(schema.status, 0) << schema.err;
                shown += schema.out + schema.err;
                if (debug) {
                    EXPECT_NE(shown.find("<< 422 "), std::string::npos) << shown;
                }
                for (const auto& piece : pieces(s.secret)) {
                    EXPECT_EQ(shown.find(piece), std::string::npos)
                        << piece << " of " << s.secret << (debug ? " --debug" : "") << (js ? " json" : "") << ":\n"
                        << shown;
                }
            }
        }
    }
}

// A server that returns a credential's password in a normal read: its
// WORKING file is the owner's, like STATE; the others keep their mode.
TEST_F(CredentialTest, FilesHoldingSecretsArePrivate) {
    auto modeOf = [](const std::filesystem::path& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0u;
    };
    json::Value doc = server("credential", 3001);
    doc["body"]["password"] = "Devolvida-Pelo-Servidor";
    emu->putResource(kPlatformTenant, "credential", 3001, {{"header", doc["header"]}, {"body", doc["body"]}});
    auto pulled = kivo({"pull", "credential:3001"});
    ASSERT_EQ(pulled.status, 0) << pulled.err;
    std::filesystem::path working = ws / pathOf("credential:3001");
    ASSERT_NE(readFile(working).find("Devolvida-Pelo-Servidor"), std::string::npos);
    EXPECT_EQ(modeOf(working), 0600u);
    EXPECT_EQ(modeOf(ws / ".kivo/state/credential/3001.json"), 0600u);
    EXPECT_EQ(modeOf(ws / pathOf("credential:3002")), 0644u);
}

}  // namespace
