// The values kivo reads and prints, through the binary against the emulator:
// files that do not decode cleanly, times of any year, NaN and infinities,
// Unicode blanks, documents nested too deeply, and server text that would
// drive the terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/json.hpp"
#include "emulator.hpp"
#include "harness.hpp"
#include "session_fixture.hpp"

using namespace kivo::e2e;
using kivo::json::Value;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kTenant = 101;
const char* const kDeck = "decks/resultados-do-mes--4001.yaml";
const char* const kDesk = "dw-desks/data-desk-comercial--801.yaml";
const char* const kApp = "apps/painel-comercial--9100.yaml";
const char* const kStock = "flows/estoque-historico--48242.yaml";

class ValuesTest : public SessionTest {
protected:
    ValuesTest() { extraEnv = {{"TZ", "UTC"}}; }
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SessionTest::SetUp());
        ASSERT_NO_FATAL_FAILURE(init(kTenant));
        emu->clearRequests();
    }
    // Replaces the first occurrence of `from` in a WORKING file.
    void edit(const std::string& rel, const std::string& from, const std::string& to) {
        std::string text = readFile(ws / rel);
        auto at = text.find(from);
        ASSERT_NE(at, std::string::npos) << rel << " has no " << from << ":\n" << text;
        text.replace(at, from.size(), to);
        writeFile(ws / rel, text);
    }
    Value serverBody(const std::string& kind, std::int64_t id) {
        Value state = emu->state();
        for (const auto& t : state["tenants"]) {
            if (t["id"] != kTenant) continue;
            for (const auto& r : t["resources"]) {
                if (r["kind"] == kind && r["id"] == id) return r["body"];
            }
        }
        return Value();
    }
    static bool hasRawControl(const std::string& s) {
        return std::any_of(s.begin(), s.end(), [](char c) {
            auto u = static_cast<unsigned char>(c);
            return (u < 0x20 && u != '\n') || u == 0x7f;
        });
    }
};

// A nested document as JSON text: levels of {"k": ...} around an empty map.
std::string nestedJSON(size_t levels) {
    std::string s;
    for (size_t i = 1; i < levels; ++i) s += R"({"k":)";
    s += "{}";
    s += std::string(levels - 1, '}');
    return s;
}

}  // namespace

// A byte that is not UTF-8 at the start of a plain scalar, or a NUL in a
// comment, used to end the reading silently: lint passed and push sent the
// deck without its slides. Now the whole file is refused, naming file and line.
TEST_F(ValuesTest, FilesThatDoNotDecodeAreRefusedWhole) {
    std::string before = serverBody("deck", 4001).dump();
    edit(kDeck, "nome: Resultados do mês", "nome: \xC1rea de vendas");

    auto lint = kivo({"lint", kDeck});
    EXPECT_EQ(lint.status, 8) << lint.out << lint.err;
    EXPECT_NE(lint.out.find(std::string(kDeck) + " [/]: dualdoc: parse error: yaml: line "), std::string::npos)
        << lint.out;
    EXPECT_NE(lint.out.find("invalid UTF-8 (byte 0xc1)"), std::string::npos) << lint.out;

    auto status = kivo({"status"});
    EXPECT_NE(status.status, 0);
    EXPECT_NE(status.err.find(std::string(kDeck) + ": dualdoc: parse error: yaml: line "), std::string::npos)
        << status.err;

    auto push = kivo({"push", kDeck});
    EXPECT_EQ(push.status, 8) << push.out << push.err;
    EXPECT_NE(push.err.find(kDeck), std::string::npos) << push.err;
    EXPECT_NE(push.err.find("invalid UTF-8 (byte 0xc1)"), std::string::npos) << push.err;
    EXPECT_TRUE(emu->requestsTo("PUT", "/deck/4001").empty());
    EXPECT_EQ(serverBody("deck", 4001).dump(), before);

    // A NUL byte, even inside a comment, is refused the same way.
    edit(kDeck, "nome: \xC1rea de vendas", std::string("nome: Resultados # nota\0oculta", 30));
    auto nul = kivo({"push", kDeck});
    EXPECT_EQ(nul.status, 8) << nul.err;
    EXPECT_NE(nul.err.find("control character U+0000 is not allowed"), std::string::npos) << nul.err;
    EXPECT_TRUE(emu->requestsTo("PUT", "/deck/4001").empty());
}

// Dates far from 1970 used to overflow: 9999-12-31 read back as 1816-03-29
// and was pushed so; metadata times outside about 1678-2262 were refused.
TEST_F(ValuesTest, TimesOfAnyYear) {
    edit(kDesk, "descricao: Tabelas da área comercial", "descricao: 9999-12-31");
    auto push = kivo({"push", kDesk});
    ASSERT_EQ(push.status, 0) << push.out << push.err;
    EXPECT_EQ(serverBody("dw-desk", 801)["descricao"], "9999-12-31");
    // The server's text comes back quoted, so it stays text.
    EXPECT_NE(readFile(ws / kDesk).find("descricao: \"9999-12-31\""), std::string::npos) << readFile(ws / kDesk);
    EXPECT_NE(kivo({"status"}).out.find("Workspace is clean."), std::string::npos);

    edit(kDesk, "descricao: \"9999-12-31\"", "descricao: 0001-01-01T00:00:00.5Z");
    ASSERT_EQ(kivo({"push", kDesk}).status, 0);
    EXPECT_EQ(serverBody("dw-desk", 801)["descricao"], "0001-01-01T00:00:00.5Z");

    // Metadata written with such times reads, and the workspace's age is
    // computed without overflow.
    std::string cfg = readFile(ws / ".kivo/workspace.json");
    auto created = cfg.find("\"createdAt\": \"");
    ASSERT_NE(created, std::string::npos) << cfg;
    created += std::string("\"createdAt\": \"").size();
    cfg.replace(created, cfg.find('"', created) - created, "1500-01-01T00:00:00Z");
    writeFile(ws / ".kivo/workspace.json", cfg);
    auto status = kivo({"status"});
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_NE(status.out.find("1500-01-01T00:00:00Z"), std::string::npos) << status.out;
    auto json = kivo({"status", "--format", "json"});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_NE(json.out.find("\"initializedAt\": \"1500-01-01T00:00:00Z\""), std::string::npos) << json.out;
}

// NaN and infinities where a bound is checked used to abort lint and push's
// lint gate (std::stoi("nan") while writing the message).
TEST_F(ValuesTest, NaNAndInfinitiesAreNumbers) {
    edit(kApp, "meta: 1500000", "meta: .nan");
    auto lint = kivo({"lint", kApp});
    EXPECT_EQ(lint.status, 8) << lint.out << lint.err;
    EXPECT_NE(lint.out.find("exclusiveMinimum: got NaN, want 0"), std::string::npos) << lint.out;

    edit(kApp, "meta: .nan", "meta: .inf");
    auto inf = kivo({"lint", kApp, "--format", "json"});
    EXPECT_EQ(inf.status, 8) << inf.out << inf.err;
    EXPECT_NE(inf.out.find("exclusiveMaximum: got +Inf, want 1e+14"), std::string::npos) << inf.out;

    auto push = kivo({"push", kApp});
    EXPECT_EQ(push.status, 8) << push.out << push.err;
    EXPECT_NE(push.err.find("lint failed"), std::string::npos) << push.err;
    EXPECT_TRUE(emu->requestsTo("PUT", "/app/9100").empty());

    // The cross-reference checks read such values too.
    edit(kStock, "load_type: Temporal", "load_type: Temporal\nkey_sweep:\n  sql: -.inf\n  credentialId: .nan");
    auto cross = kivo({"lint", kStock});
    EXPECT_EQ(cross.status, 8) << cross.out << cross.err;
    EXPECT_NE(cross.out.find("tem key_sweep configurado mas load_type=Temporal"), std::string::npos) << cross.out;
}

// "Blank" is Unicode white space: an ideographic space is no window column.
TEST_F(ValuesTest, UnicodeBlankWindowColumn) {
    edit(kStock, "load_type_column: data\n", "load_type_column: \"\\u3000\"\n");
    auto lint = kivo({"lint", kStock, "schedules/carga-noturna--5001.yaml"});
    EXPECT_EQ(lint.status, 8) << lint.out << lint.err;
    EXPECT_NE(lint.out.find("load_type=Temporal exige load_type_column"), std::string::npos) << lint.out;
    // S6: the schedule's windowed context on that flow.
    EXPECT_NE(lint.out.find("está sem load_type_column"), std::string::npos) << lint.out;
}

// A server document nested thousands of levels deep crashed fetch; one
// between 513 and about 2,000 levels was stored and written but could not be
// read back. Now every reader has one limit, and such a document is refused
// for itself while the others are stored.
TEST_F(ValuesTest, DeepDocumentsFromTheServerAreRefusedPerResource) {
    std::string stateBefore = readFile(ws / ".kivo/state/deck/4001.json");
    // A detail answer far too deep to parse.
    std::string huge = R"({"status":"ok","data":{"header":{"kind":"deck","kivo":"v2","id":4001,"tenantId":101},)"
                       R"("body":)" + nestedJSON(5000) + "}}";
    emu->addFault(Value{{"method", "GET"}, {"path", "/cli/v2/deck/4001"}, {"status", 200}, {"body", huge}});
    // A list whose row for one flow is one level deeper than a document may
    // be: the answer parses, that row is refused, the other rows are read.
    std::string stockBefore = readFile(ws / ".kivo/state/flow/48242.json");
    std::string rows;
    Value state = emu->state();
    for (const auto& t : state["tenants"]) {
        if (t["id"] != kTenant) continue;
        for (const auto& r : t["resources"]) {
            if (r["kind"] != "flow") continue;
            std::string body = r["id"] == 48242 ? R"({"nome":"Estoque histórico","deep":)" + nestedJSON(512) + "}"
                                                : kivo::json::write(r["body"]);
            rows += (rows.empty() ? "" : ",") + std::string(R"({"header":)") + kivo::json::write(r["header"]) +
                    R"(,"body":)" + body + "}";
        }
    }
    emu->addFault(Value{{"method", "GET"}, {"path", "/cli/v2/flow"}, {"status", 200},
                       {"body", R"({"status":"ok","data":[)" + rows + "]}"}});
    emu->putResource(kTenant, "credential", 3002, Value{{"body", {{"nome", "CRM API 2"}, {"type", "http"}}}});

    auto r = kivo({"fetch"});
    EXPECT_EQ(r.status, 7) << r.err;
    EXPECT_NE(r.err.find("deck:4001"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nesting deeper than 520 levels"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("body nested deeper than 512 levels"), std::string::npos) << r.err;
    // Nothing deeper was stored, and nothing refused was taken for a
    // deletion; the rest of the fetch went through.
    EXPECT_NE(r.err.find("flow:48242"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Deleted:\n"), std::string::npos) << r.out;
    EXPECT_EQ(readFile(ws / ".kivo/state/deck/4001.json"), stateBefore);
    EXPECT_EQ(readFile(ws / ".kivo/state/flow/48242.json"), stockBefore);
    EXPECT_NE(readFile(ws / ".kivo/state/credential/3002.json").find("CRM API 2"), std::string::npos);
    auto status = kivo({"status"});
    EXPECT_EQ(status.status, 0) << status.err;

    // The deepest document allowed goes all the way: STATE, WORKING, and
    // back through every reader.
    emu->clearFaults();
    Value deepest = kivo::json::parse(nestedJSON(kivo::json::kMaxDocumentDepth)).value();
    deepest["nome"] = "Data Desk Comercial";
    emu->putResource(kTenant, "dw-desk", 801, Value{{"body", deepest}});
    auto pull = kivo({"pull", "--discard-local", "dw-desk:801", "credential:3002"});
    EXPECT_EQ(pull.status, 0) << pull.err;
    auto again = kivo({"status"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find("Workspace is clean."), std::string::npos) << again.out;
    EXPECT_EQ(kivo::json::depth(kivo::json::parse(readFile(ws / ".kivo/state/dw-desk/801.json")).value()),
              kivo::json::kMaxDocumentDepth + 2);
}

// Server text with escape sequences used to reach the terminal raw: it could
// retitle the window, clear the screen or forge lines.
TEST_F(ValuesTest, ServerTextNeverDrivesTheTerminal) {
    emu->addFault(Value{{"method", "GET"},
                       {"path", "/cli/v2/flow"},
                       {"status", 403},
                       {"body", "{\"code\":\"forbidden\",\"message\":\"\\u001b]0;pwned\\u0007\\u001b[2Jsem acesso\\n"
                                "Error: forged\"}"}});
    auto r = kivo({"fetch"});
    EXPECT_EQ(r.status, 6) << r.err;
    EXPECT_EQ(r.err, "Error: list flow: \\x1b]0;pwned\\a\\x1b[2Jsem acesso\\nError: forged\n");

    // A body that is not JSON: the decode error quotes none of its raw bytes.
    emu->addFault(
        Value{{"method", "GET"}, {"path", "/cli/v2/flow"}, {"status", 200}, {"body", "\x1b[2J\x9b" "31m<html>"}});
    auto bad = kivo({"fetch"});
    EXPECT_NE(bad.status, 0);
    EXPECT_NE(bad.err.find("list flow"), std::string::npos) << bad.err;
    EXPECT_FALSE(hasRawControl(bad.err)) << bad.err;

    // An HTML error page with escapes, and the debug trace of it.
    emu->addFault(Value{{"method", "GET"}, {"path", "/cli/v2/flow"}, {"status", 502},
                       {"body", "<html>\x1b[2J\x1b[1;1HBad Gateway</html>"}});
    auto html = kivo({"fetch", "--debug"});
    EXPECT_EQ(html.status, 10) << html.err;
    EXPECT_NE(html.err.find("Error: list flow: <html>\\x1b[2J\\x1b[1;1HBad Gateway</html>\n"), std::string::npos)
        << html.err;
    EXPECT_FALSE(hasRawControl(html.err)) << html.err;
}
