// kivo push through the built binary against the emulator's bundled demo
// tenant (101): the server's state and request log are read back through the
// emulator's administration interface.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "core/json.hpp"
#include "emulator.hpp"
#include "harness.hpp"
#include "session_fixture.hpp"

using namespace kivo::e2e;
namespace fs = std::filesystem;
using kivo::json::Value;

namespace {

constexpr std::int64_t kTenant = 101;

// Each test gets a fresh workspace of the demo tenant and an emulator of its own. The helpers give
// the three copies a push deals with: WORKING (the YAML file), STATE (the last known server copy
// under .kivo/state) and the server's. Most tests edit WORKING, push, and then compare all three.
class PushTest : public SessionTest {
protected:
    void SetUp() override {
        // A fatal failure inside a called function only returns from that function. The macro
        // makes it end SetUp too.
        ASSERT_NO_FATAL_FAILURE(SessionTest::SetUp());
        ASSERT_NO_FATAL_FAILURE(init(kTenant));
        // init fetches the whole tenant. Clearing its requests lets tests count their own, or
        // demand that there are none.
        emu->clearRequests();
    }

    // The WORKING path of a resource, from the index.
    std::string pathOf(const std::string& ref) {
        // The index is read again on every call, and its paths are relative to the workspace.
        auto idx = kivo::json::parse(readFile(ws / ".kivo/index.json"));
        return (*idx)["refToPath"][ref].get<std::string>();
    }
    std::string working(const std::string& ref) { return readFile(ws / pathOf(ref)); }
    // Replaces the first occurrence of from in the resource's WORKING file.
    std::string edit(const std::string& ref, const std::string& from, const std::string& to) {
        // The whole new text is returned so that a test can later prove a failed push left the
        // file untouched. A missing text fails the test without stopping it, and the file is then
        // written back unchanged.
        std::string text = working(ref);
        auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from << " not in\n" << text;
        if (at != std::string::npos) text.replace(at, from.size(), to);
        writeFile(ws / pathOf(ref), text);
        return text;
    }
    Value stateEntry(const std::string& kind, std::int64_t id) {
        // For flow 48243 this reads .kivo/state/flow/48243.json. Its hash is what later writes are
        // measured against.
        return *kivo::json::parse(readFile(ws / ".kivo/state" / kind / (std::to_string(id) + ".json")));
    }

    // The server's copy of a resource: {"kind", "id", "version", "header",
    // "body"}; of the tenant's variables: {"version", "body"}.
    Value server(const std::string& kind, std::int64_t id) {
        // Variables belong to the tenant and are not fetched as a resource. They are taken from
        // the emulator's full state, where id plays no part, and an unknown tenant gives null.
        if (kind != "variables") return emu->resource(kTenant, kind, id);
        Value st = emu->state();
        for (const auto& t : st["tenants"]) {
            if (t["id"] == kTenant) return Value{{"version", t["variables_version"]}, {"body", t["variables"]["body"]}};
        }
        return nullptr;
    }
    // Changes the server's copy as another user would.
    void serverEdit(const std::string& kind, std::int64_t id, const Value& bodyMembers) {
        // The current copy is read first because the write replaces the whole resource. Members
        // are set at the top level of body only: a nested object given here replaces the old one
        // and is not merged into it.
        Value doc = server(kind, id);
        for (auto it = bodyMembers.begin(); it != bodyMembers.end(); ++it) doc["body"][it.key()] = it.value();
        emu->putResource(kTenant, kind, id, Value{{"header", doc.value("header", Value::object())}, {"body", doc["body"]}});
    }

    Value lastSyncRecord() {
        auto log = Emulator::syncLog(ws);
        // An empty log gives null, so a later comparison fails instead of reading past the end.
        return log.empty() ? Value(nullptr) : log.back();
    }
};

const char* const kFlow = "flow:48243";  // "Cadastro de clientes", not published

}  // namespace

TEST_F(PushTest, EditIsPushedAndEverythingIsReplacedFromTheServer) {
    edit(kFlow, "nome: Cadastro de clientes", "nome: Cadastro de clientes PJ");
    // Taken before the push, which replaces the STATE entry.
    std::string hashBefore = stateEntry("flow", 48243)["hash"];
    auto r = kivo({"push"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    Value srv = server("flow", 48243);
    EXPECT_EQ(srv["body"]["nome"], "Cadastro de clientes PJ");
    EXPECT_EQ(srv["body"]["atualizado_por"], 1);  // added by the server: augmented

    EXPECT_NE(r.out.find("[ok] Pushed flow:48243 (hash " + hashBefore.substr(0, 8) + " -> " +
                         srv["version"].get<std::string>().substr(0, 8) + ")"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("    - body.nome: \"Cadastro de clientes\" -> \"Cadastro de clientes PJ\"\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  Augmented by server (1):\n    + body.atualizado_por = 1\n"), std::string::npos) << r.out;

    // The write carried the STATE hash; STATE and WORKING are the server's copy now.
    auto puts = emu->requestsTo("PUT", "");
    // Exactly one write, and its If-Match is the hash STATE held before the push. This is how the
    // server can tell that nobody else has written since.
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0]["if_match"], hashBefore);
    EXPECT_EQ(stateEntry("flow", 48243)["hash"], srv["version"]);
    // The field added by the server was never in the edited file, so finding it here shows that
    // WORKING was rewritten from the saved copy.
    EXPECT_NE(working(kFlow).find("atualizado_por: 1"), std::string::npos);
    auto status = kivo({"status"});
    EXPECT_NE(status.out.find("Workspace is clean."), std::string::npos) << status.out;

    Value rec = lastSyncRecord();
    EXPECT_EQ(rec["operation"], "push");
    EXPECT_EQ(rec["kind"], "flow");
    EXPECT_EQ(rec["id"], 48243);
    EXPECT_EQ(rec["resultStatus"], "success");
    EXPECT_EQ(rec["hashBefore"], hashBefore);
    EXPECT_EQ(rec["hashAfter"], srv["version"]);

    // With all three copies equal, a second run finds no target. That is a success in both
    // formats, and JSON keeps an empty results array.
    auto again = kivo({"push"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, "No local modifications. Nothing to push.\n");
    auto json = kivo({"push", "--format", "json"});
    EXPECT_EQ(json.out,
              "{\n  \"schemaVersion\": 1,\n  \"command\": \"push\",\n  \"data\": {\n    \"status\": \"success\",\n"
              "    \"exitCode\": 0,\n    \"results\": []\n  }\n}\n");
}

TEST_F(PushTest, AFileThatAlreadyHoldsTheSavedCopyIsNotRewritten) {
    // The first push brings the field the server adds; a second edit is then
    // saved as sent, and the file, already the server's copy, stays as it is.
    edit(kFlow, "nome: Cadastro de clientes", "nome: Cadastro de clientes PJ");
    // Without this first push the server would add atualizado_por to the second one. The saved
    // copy would then differ from the file, and a rewrite would be justified.
    ASSERT_EQ(kivo({"push"}).status, 0);
    edit(kFlow, "nome: Cadastro de clientes PJ", "nome: Cadastro de clientes PF");
    struct stat before{};
    ASSERT_EQ(::stat((ws / pathOf(kFlow)).c_str(), &before), 0);
    const std::string edited = working(kFlow);
    auto r = kivo({"push"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(server("flow", 48243)["body"]["nome"], "Cadastro de clientes PF");
    struct stat after{};
    ASSERT_EQ(::stat((ws / pathOf(kFlow)).c_str(), &after), 0);
    // A file replaced through a temporary one gets a new inode, even with the same content.
    // Comparing content alone would miss that.
    EXPECT_EQ(after.st_ino, before.st_ino) << "the file was written anew";
    EXPECT_EQ(working(kFlow), edited);
    EXPECT_EQ(stateEntry("flow", 48243)["hash"], server("flow", 48243)["version"]);
    auto status = kivo({"status"});
    EXPECT_NE(status.out.find("Workspace is clean."), std::string::npos) << status.out;
}

TEST_F(PushTest, UneditedTargetIsSkippedAndStaleStateIsHinted) {
    // A target named explicitly is reported even when it has no edits, and the skip is recorded in
    // sync.log. A plain push would not list it.
    auto r = kivo({"push", kFlow});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "- Skipped flow:48243 (no local changes; server in sync)\n\n");
    EXPECT_EQ(lastSyncRecord()["message"], "no local changes; server in sync");

    // The server moves while WORKING has no edits. Nothing can be lost, so the push exits 0 with a
    // hint to fetch, where the same move under a local edit is drift with exit 3.
    serverEdit("flow", 48243, Value{{"descricao", "mudou no servidor"}});
    r = kivo({"push", kFlow});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("server has a newer version"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("run `kivo fetch flow:48243` to refresh STATE"), std::string::npos) << r.out;
    EXPECT_EQ(lastSyncRecord()["message"], "stale STATE; server moved without local edits");
    EXPECT_TRUE(emu->requestsTo("PUT", "").empty());
}

TEST_F(PushTest, DriftNamesTheChangedKeysAndForceOursOverwrites) {
    // The server changes load_type and tags while the local edit below touches nome. The changes
    // do not overlap, yet the push is refused: drift is judged on the version as a whole.
    serverEdit("flow", 48243, Value{{"load_type", "Incremental"}, {"tags", Value::array({"crm"})}});
    std::string edited = edit(kFlow, "nome: Cadastro de clientes", "nome: Clientes");
    auto r = kivo({"push"});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("drift: the server's flow:48243 changed since your last sync"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Server changed: load_type, tags."), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("keep yours:  kivo push flow:48243 --force-ours"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Final exit code: 3"), std::string::npos) << r.err;
    // A refused push leaves the edited file as it was and sends no write.
    EXPECT_EQ(working(kFlow), edited);
    EXPECT_TRUE(emu->requestsTo("PUT", "").empty());

    // Non-interactive runs must acknowledge the overwrite.
    auto refused = kivo({"push", "--force-ours", "--format", "json"});
    EXPECT_EQ(refused.status, 2);
    // Under JSON the text line comes first, then the error object.
    EXPECT_TRUE(refused.err.starts_with(
        "Error: --force-ours requires --i-know-what-im-doing in non-interactive mode\n{\"error\":{\"exitCode\":2,"))
        << refused.err;
    // JSON output and --no-input each count as non-interactive, and both refuse --force-ours
    // without the acknowledgement.
    refused = kivo({"push", "--force-ours", "--no-input"});
    EXPECT_EQ(refused.status, 2);

    emu->clearRequests();
    auto forced = kivo({"push", "--force-ours", "--no-input", "--i-know-what-im-doing"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    auto puts = emu->requestsTo("PUT", "");
    ASSERT_EQ(puts.size(), 1u);
    // An If-Match of * matches whatever version the server holds, so the write no longer depends
    // on who saved last.
    EXPECT_EQ(puts[0]["if_match"], "*");
    EXPECT_EQ(server("flow", 48243)["body"]["nome"], "Clientes");
    // The whole WORKING body is sent, not just the edited field. Its old load_type therefore
    // replaces the server's Incremental.
    EXPECT_EQ(server("flow", 48243)["body"]["load_type"], "Total");  // ours won
}

TEST_F(PushTest, ConcurrentWriteGivesPreconditionFailedAndKeepsEverything) {
    // Another writer saves right after our pre-save read.
    emu->addFault(
        Value{{"method", "GET"}, {"path", "/flow/48243"}, {"then_patch", {{"body", {{"descricao", "outro"}}}}}});
    // The order inside the push is what matters. The pre-save read returns the old version, so the
    // drift check passes; the fault then changes the server's copy; and the write, still naming
    // the old version, is answered with 412.
    std::string edited = edit(kFlow, "nome: Cadastro de clientes", "nome: Clientes");
    Value stateBefore = stateEntry("flow", 48243);
    auto r = kivo({"push"});
    // 14 marks a conflict found by the server during the write, as opposed to 3 for drift found by
    // the read before it.
    EXPECT_EQ(r.status, 14) << r.err;
    EXPECT_NE(r.err.find("server rejected push: api: 412 stale_version"), std::string::npos) << r.err;
    EXPECT_EQ(working(kFlow), edited);
    EXPECT_EQ(server("flow", 48243)["body"]["descricao"], "outro");
    // STATE keeps the version the edits were made against...
    EXPECT_EQ(stateEntry("flow", 48243)["hash"], stateBefore["hash"]);
    // ...so that a plain re-run reports the other writer's change as drift.
    auto again = kivo({"push"});
    // The re-run finds drift because STATE still has the old hash. Had the failed push refreshed
    // STATE, this run would overwrite the other writer's descricao.
    EXPECT_EQ(again.status, 3) << again.err;
    EXPECT_NE(again.err.find("Server changed: descricao."), std::string::npos) << again.err;
    EXPECT_EQ(working(kFlow), edited);
    EXPECT_EQ(server("flow", 48243)["body"]["descricao"], "outro");
}

TEST_F(PushTest, PublishedFlowIsRefusedWithoutAnyWrite) {
    std::string edited = edit("flow:48241", "nome: Vendas diárias", "nome: Vendas");
    auto r = kivo({"push"});
    // The refusal comes from kivo itself: no PUT reaches the server, and the message gives the
    // commands for cloning and publishing.
    EXPECT_EQ(r.status, 9) << r.err;
    EXPECT_NE(r.err.find("flow:48241 is published (deskId=801) and cannot be edited directly. Run `kivo flow clone "
                         "flow:48241`, edit the clone, then `kivo flow publish <clone-id>`."),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(emu->requestsTo("PUT", "").empty());
    EXPECT_EQ(working("flow:48241"), edited);
}

TEST_F(PushTest, PublishedAppTakesOnlyInPlaceEdits) {
    edit("app:9100", "nome: Painel Comercial", "nome: Painel Comercial 2026");
    // The colour is written in capitals so that the server stores it differently. The diff lists
    // this as normalized, and the push is still a full success.
    edit("app:9100", "color: \"#1f6feb\"", "color: \"#FF8800\"");
    auto r = kivo({"push"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("  Normalized (1):\n    ~ body.color: \"#FF8800\" -> \"#ff8800\"\n"), std::string::npos)
        << r.out;
    auto puts = emu->requestsTo("PUT", "");
    ASSERT_EQ(puts.size(), 1u);
    EXPECT_EQ(puts[0]["body"]["app_data"]["nome"], "Painel Comercial 2026");  // the app_data form
    // The dashboards are sent along even though only app fields were edited.
    EXPECT_TRUE(puts[0]["body"].contains("dashboards"));
    EXPECT_EQ(server("app", 9100)["body"]["nome"], "Painel Comercial 2026");

    emu->clearRequests();
    // This title lies inside dashboards, which a published app does not take in place. The push is
    // refused before any write, and the message names the member responsible.
    std::string edited = edit("app:9100", "nome: Visão geral", "nome: Resumo");
    r = kivo({"push"});
    EXPECT_EQ(r.status, 9) << r.err;
    EXPECT_NE(r.err.find("app:9100 is published (deskId=802): `dashboards` requires clone→publish."),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("kivo app clone app:9100"), std::string::npos) << r.err;
    EXPECT_TRUE(emu->requestsTo("PUT", "").empty());
    EXPECT_EQ(working("app:9100"), edited);
}

TEST_F(PushTest, CredentialPasswordsNeverAppearInTheFieldDiff) {
    // The replacement also adds a password line, indented to sit next to username within config.
    edit("credential:3001", "username: bi_reader", "username: bi_writer\n  password: s3cret");
    auto r = kivo({"push", "--format", "json"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Neither the key nor the value may show up, although the password was part of the edit.
    EXPECT_EQ(r.out.find("password"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("s3cret"), std::string::npos) << r.out;
    auto out = kivo::json::parse(r.out);
    ASSERT_TRUE(out);
    Value res = (*out)["data"]["results"][0];
    EXPECT_EQ(res["status"], "success");
    EXPECT_EQ(res["fieldDiff"]["accepted"][0]["path"], "body.config.username");
    // The server's copy comes back without the password, which would normally look like an ignored
    // field. It must not be reported as one, since even the path would name it.
    EXPECT_TRUE(res["fieldDiff"]["ignored"].is_null());
    EXPECT_EQ(server("credential", 3001)["body"]["config"].count("password"), 0u);  // never stored
}

TEST_F(PushTest, IgnoredFieldIsAPartialApplyThatStillExitsZero) {
    // The server refuses the version but takes the name edited below. One accepted edit is enough
    // for exit 0; with the version alone the push fails, as WriteThatKeptNoEditIsAFailure shows.
    edit(kFlow, "version: 12", "version: 99");
    edit(kFlow, "nome: Cadastro de clientes", "nome: Clientes");
    auto r = kivo({"push"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("[partial] Pushed (partial) flow:48243"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("    [?] body.version: server kept 12 (your value: 99)\n"
                         "       Reason: version is assigned by the server on publish\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find("Note: the server kept its own value"), std::string::npos) << r.err;
    EXPECT_EQ(server("flow", 48243)["body"]["nome"], "Clientes");
    Value rec = lastSyncRecord();
    // The partial result is kept in the log as a warning with the number of ignored fields, even
    // though the exit status is 0.
    EXPECT_EQ(rec["resultStatus"], "warning");
    EXPECT_EQ(rec["ignoredFields"], 1);
    // WORKING now has the server's 12 in place of 99. Otherwise the refused value would remain as
    // a local edit.
    EXPECT_NE(kivo({"status"}).out.find("Workspace is clean."), std::string::npos);
}

TEST_F(PushTest, ParallelOneStopsAfterTheFirstFailure) {
    edit("flow:48241", "nome: Vendas diárias", "nome: Vendas");  // published: fails first
    edit(kFlow, "nome: Cadastro de clientes", "nome: Clientes");
    edit("table:7002", "label: Quantidade", "label: Qtd");
    edit("table:7003", "label: Cidade", "label: Município");
    // With a single slot the targets run one after another, and the published flow comes first and
    // fails.
    auto r = kivo({"push", "--parallel", "1", "--format", "json"});
    EXPECT_EQ(r.status, 9) << r.err;
    auto out = kivo::json::parse(r.out);
    ASSERT_TRUE(out) << r.out;
    const Value& results = (*out)["data"]["results"];
    // All four targets are reported, including those never started, so a caller can see what
    // remains to be pushed.
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[0]["resource"], (Value{{"Kind", "flow"}, {"ID", 48241}}));
    EXPECT_EQ(results[0]["exitCode"], 9);
    // The target already waiting for the slot may start; the ones after it do not.
    for (size_t i : {2u, 3u}) {
        // Result 1 is left unchecked because it may or may not have started. The PUT count at the
        // end allows for both cases, with at most one write.
        EXPECT_EQ(results[i]["status"], "skipped") << i;
        EXPECT_EQ(results[i]["message"], "skipped after earlier failure");
        EXPECT_EQ(results[i]["path"], "");
    }
    EXPECT_EQ((*out)["data"]["status"], "error");
    EXPECT_TRUE(r.err.starts_with("Error: push completed with 1 resource(s) failing\n{\"error\":{\"exitCode\":9,"))
        << r.err;
    EXPECT_LE(emu->requestsTo("PUT", "").size(), 1u);
}

TEST_F(PushTest, ContinueOnErrorPushesEverything) {
    edit("flow:48241", "nome: Vendas diárias", "nome: Vendas");
    edit(kFlow, "nome: Cadastro de clientes", "nome: Clientes");
    edit("table:7002", "label: Quantidade", "label: Qtd");
    edit("table:7003", "label: Cidade", "label: Município");
    // The same four edits as in the test before, but the first failure no longer stops the rest.
    // The three others are written, and the run still ends with the failure's 9.
    auto r = kivo({"push", "--parallel", "1", "--continue-on-error"});
    EXPECT_EQ(r.status, 9) << r.err;
    EXPECT_EQ(emu->requestsTo("PUT", "").size(), 3u);
    EXPECT_EQ(server("table", 7003)["body"]["columns"]["cidade"]["label"], "Município");
    EXPECT_NE(r.err.find("\nFailed:\n  [!] flow:48241 — exit 9: flow:48241 is published"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Final exit code: 9\n"), std::string::npos);
}

TEST_F(PushTest, AggregateFollowsTheRankTable) {
    // 14 (a concurrent write) over 3 (drift).
    emu->addFault(
        Value{{"method", "GET"}, {"path", "/flow/48243"}, {"then_patch", {{"body", {{"descricao", "outro"}}}}}});
    // The flow passes the drift check and fails on the write with 14, while the table below was
    // changed on the server beforehand and fails with 3.
    edit(kFlow, "nome: Cadastro de clientes", "nome: Clientes");
    serverEdit("table", 7002, Value{{"nome", "fato_estoque_v2"}});
    edit("table:7002", "label: Quantidade", "label: Qtd");
    // Without --continue-on-error the first failure could keep the second target from running, and
    // there would be no two codes to rank.
    auto r = kivo({"push", "--continue-on-error", "--format", "json"});
    EXPECT_EQ(r.status, 14) << r.err;
    auto out = kivo::json::parse(r.out);
    ASSERT_TRUE(out);
    EXPECT_EQ((*out)["data"]["results"][0]["exitCode"], 14);
    EXPECT_EQ((*out)["data"]["results"][1]["exitCode"], 3);
    EXPECT_EQ((*out)["data"]["exitCode"], 14);
}

TEST_F(PushTest, NotFoundRanksAboveSuccess) {
    edit(kFlow, "nome: Cadastro de clientes", "nome: Clientes");
    std::string edited = edit("table:7003", "label: Cidade", "label: Município");
    // Deleted after the local edit, so the resource is still in STATE and WORKING and only the
    // read before the save finds it gone.
    emu->deleteResource(kTenant, "table", 7003);
    auto r = kivo({"push"});
    // One success and one 404 give 5: a success does not hide a failure. The flow's push is
    // reported and kept.
    EXPECT_EQ(r.status, 5) << r.err;
    EXPECT_NE(r.out.find("[ok] Pushed flow:48243"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("[!] table:7003: pre-save GET failed: api: 404 not_found"), std::string::npos) << r.err;
    EXPECT_EQ(working("table:7003"), edited);
}

TEST_F(PushTest, DryRunSendsNothing) {
    edit(kFlow, "nome: Cadastro de clientes", "nome: Clientes");
    auto r = kivo({"push", "--dry-run"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "* Would push flow:48243\n\n");
    // Not even a read is sent, so a dry run says what would be pushed and not whether the server
    // would accept it.
    EXPECT_TRUE(emu->requests().empty());

    // A named file that does not parse fails locally with 8, still without a request.
    writeFile(ws / pathOf("table:7002"), "nome: [unclosed\n---\nx: 1\n");
    // Only this file is named, so the failure is reported for this resource. Parsing comes before
    // any request, in a dry run as well.
    r = kivo({"push", "--dry-run", "table:7002"});
    EXPECT_EQ(r.status, 8) << r.err;
    EXPECT_NE(r.err.find("[!] table:7002: parse YAML: "), std::string::npos) << r.err;
    EXPECT_TRUE(emu->requests().empty());
}

TEST_F(PushTest, MalformedFileStopsEverythingBeforeAnyRequest) {
    edit(kFlow, "nome: Cadastro de clientes", "nome: Clientes");
    std::string broken = "nome: [unclosed\n";
    writeFile(ws / pathOf("table:7002"), broken);
    // No target is named, so the push has to read the whole workspace to find the edits. One
    // unreadable file stops the sound flow edit too, and the message gives the path to repair.
    auto r = kivo({"push"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(pathOf("table:7002")), std::string::npos) << r.err;
    EXPECT_TRUE(emu->requests().empty());
    EXPECT_EQ(readFile(ws / pathOf("table:7002")), broken);
}

TEST_F(PushTest, TableKeyModelChangeNeedsForceRecreate) {
    // Changing the key model means dropping and creating the table anew, which loses its data. The
    // push therefore stops with 4 until the flag is given.
    std::string edited = edit("table:7002", "key_type: duplicate", "key_type: unique");
    auto r = kivo({"push"});
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_NE(r.err.find("  Destructive: changing key_type/key_columns/partition_column DROPs+CREATEs the\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("  proceed:  kivo push table:7002 --force-recreate\n"), std::string::npos) << r.err;
    EXPECT_EQ(working("table:7002"), edited);

    emu->clearRequests();
    r = kivo({"push", "--force-recreate"});
    EXPECT_EQ(r.status, 0) << r.err;
    auto puts = emu->requestsTo("PUT", "");
    ASSERT_EQ(puts.size(), 1u);
    // The consent travels to the server as a query parameter of the same PUT.
    EXPECT_EQ(puts[0]["query"], "recreate=true");
    EXPECT_EQ(server("table", 7002)["body"]["key_type"], "unique");
}

TEST_F(PushTest, RejectedWritesKeepTheEditsAndResyncState) {
    // 422: validation (lint skipped so that the server sees it).
    std::string edited = edit(kFlow, "nome: Cadastro de clientes", "nome: \"  \"");
    // The local lint would stop a blank name with 8. Skipping it lets the server answer 422, which
    // becomes exit 9.
    auto r = kivo({"push", "--no-lint"});
    EXPECT_EQ(r.status, 9) << r.err;
    EXPECT_NE(r.err.find("server rejected push: api: 422 VALIDATION_FAILED: body.nome is required"),
              std::string::npos)
        << r.err;
    // The server refused the write and nobody else had changed the resource, so STATE can take its
    // current copy. The edits in WORKING are kept for the next try.
    EXPECT_NE(r.err.find("local STATE re-synced to the server"), std::string::npos) << r.err;
    EXPECT_EQ(working(kFlow), edited);

    // 409: another flow already has the name.
    edited = edit(kFlow, "nome: \"  \"", "nome: Estoque histórico");
    // Each step edits the text left by the previous one, so the order of these cases matters. This
    // name belongs to another flow and the server answers with a conflict.
    r = kivo({"push"});
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_NE(r.err.find("NAME_CONFLICT"), std::string::npos) << r.err;
    EXPECT_EQ(working(kFlow), edited);

    // 428, and a transport failure.
    emu->addFault(Value{{"method", "PUT"}, {"path", "/flow/48243"}, {"status", 428},
                {"body", {{"code", "precondition_required"}, {"message", "If-Match required"}}}});
    // The fault answers a single PUT with 428, which becomes exit 12.
    edited = edit(kFlow, "nome: Estoque histórico", "nome: Outro nome");
    r = kivo({"push"});
    EXPECT_EQ(r.status, 12) << r.err;
    EXPECT_EQ(working(kFlow), edited);
    // Destroying the emulator leaves nothing to connect to, and the push fails with 7. This has to
    // be the last case, as the helpers that ask the server need emu.
    emu.reset();
    r = kivo({"push"});
    EXPECT_EQ(r.status, 7) << r.err;
    EXPECT_EQ(working(kFlow), edited);
}

TEST_F(PushTest, VariablesPush) {
    // The new item goes in at the top of the list. The tenant starts with two, so three are
    // expected on the server.
    edit("variables:1", "items:\n", "items:\n  - key: NOVA\n    value: x\n    is_secret: false\n");
    auto r = kivo({"push"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[ok] Pushed variables"), std::string::npos) << r.out;
    EXPECT_EQ(server("variables", 1)["body"]["items"].size(), 3u);
    EXPECT_EQ(lastSyncRecord()["kind"], "variables");
    EXPECT_NE(kivo({"status"}).out.find("Workspace is clean."), std::string::npos);
    EXPECT_EQ(r.out.find("header.kivo"), std::string::npos);

    // Unedited and in sync: skipped, nothing written, no record.
    std::string logBefore = readFile(ws / ".kivo/sync.log");
    // Unlike the skipped flow in UneditedTargetIsSkippedAndStaleStateIsHinted, a skip of the
    // variables leaves no record, so the log must be the same byte for byte.
    r = kivo({"push", "variables"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "- Skipped variables (no local changes; server in sync)\n\n");
    EXPECT_EQ(readFile(ws / ".kivo/sync.log"), logBefore);

    // The server moved: drift even without local edits.
    Value srv = server("variables", 1);
    // srv is a copy: the change reaches the server only through putResource. The header is written
    // out by hand there because server() returns just version and body for variables.
    srv["body"]["items"].push_back(Value{{"key", "OUTRA"}, {"value", "y"}, {"is_secret", false}});
    emu->putResource(kTenant, "variables", 1,
                     Value{{"header", {{"kind", "variables"}, {"kivo", "v2"}, {"tenantId", 101}}}, {"body", srv["body"]}});
    emu->clearRequests();
    r = kivo({"push", "variables"});
    // An unedited flow in the same position exits 0 with a hint. For the variables a moved server
    // is drift even without edits.
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("Run `kivo diff variables --include-remote` to inspect"), std::string::npos) << r.err;
    EXPECT_TRUE(emu->requestsTo("PUT", "").empty());
}

TEST_F(PushTest, LintErrorsStopThePushAndWarningsDoNot) {
    std::string edited = edit(kFlow, "load_type: Total", "load_type: Bogus");
    // Lint runs in a dry run as well as in a real push, and both must give the same message and
    // code.
    for (std::vector<std::string> args : {std::vector<std::string>{"push", "--dry-run"}, {"push"}}) {
        auto r = kivo(args);
        EXPECT_EQ(r.status, 8) << r.err;
        EXPECT_NE(r.err.find("[!] flow:48243: lint failed:\n✗ " + pathOf(kFlow) + " [/body/load_type]: "),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("  Exit 8\n"), std::string::npos) << r.err;
    }
    // Neither run got as far as a request: lint comes before the read of the server's copy.
    EXPECT_TRUE(emu->requests().empty());
    EXPECT_EQ(working(kFlow), edited);
    auto dry = kivo({"push", "--dry-run", "--no-lint"});
    EXPECT_EQ(dry.status, 0) << dry.err;

    // A Temporal flow whose query ignores the window: a warning, pushed anyway.
    edit(kFlow, "load_type: Bogus", "load_type: Temporal\nload_type_column: updated_at");
    // The indentation puts Query next to Path in the same mapping. Together with the Temporal load
    // type this gives a query that ignores the window.
    edit(kFlow, "Path: /v1/customers", "Path: /v1/customers\n        Query: SELECT * FROM clientes");
    auto r = kivo({"push"});
    // The warning does not stop the push, and the server's copy holds the new load type.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(server("flow", 48243)["body"]["load_type"], "Temporal");
}

// After a write the server refused, STATE takes the server's copy only when
// it is still the one the drift check saw: another writer's change in between
// must surface as drift on the re-run, not become the base it overwrites.
TEST_F(PushTest, RejectedWriteNeverAdoptsAnotherWritersChange) {
    emu->addFault(
        Value{{"method", "GET"}, {"path", "/flow/48243"}, {"then_patch", {{"body", {{"descricao", "outro"}}}}}});
    // Both faults act on one push. The read returns version A, the server then moves to B with the
    // new descricao, and the write is refused with 503. Taking B into STATE now would make the
    // next push overwrite it without notice.
    emu->addFault(Value{{"method", "PUT"}, {"path", "/flow/48243"}, {"status", 503},
                {"body", {{"code", "unavailable"}, {"message", "try later"}}}});
    std::string edited = edit(kFlow, "nome: Cadastro de clientes", "nome: Clientes");
    Value stateBefore = stateEntry("flow", 48243);
    auto r = kivo({"push"});
    EXPECT_EQ(r.status, 10) << r.err;
    EXPECT_NE(r.err.find("server rejected push: api: 503 unavailable: try later"), std::string::npos) << r.err;
    // The message must not claim a re-sync, and the whole STATE entry is compared, so a changed
    // base would show as well.
    EXPECT_EQ(r.err.find("re-synced"), std::string::npos) << r.err;
    EXPECT_EQ(stateEntry("flow", 48243), stateBefore);
    EXPECT_EQ(working(kFlow), edited);

    // Both faults are used up, so this run meets the server as it is. STATE still names A, the
    // server holds B, and that is drift.
    auto again = kivo({"push"});
    EXPECT_EQ(again.status, 3) << again.err;
    EXPECT_NE(again.err.find("Server changed: descricao."), std::string::npos) << again.err;
    EXPECT_EQ(server("flow", 48243)["body"]["descricao"], "outro");
    EXPECT_EQ(working(kFlow), edited);

    // Without another writer the refused write re-syncs STATE as before.
    auto forced = kivo({"push", "--force-ours"});
    // Forcing brings all three copies together again and gives the second half a starting point
    // without another writer.
    ASSERT_EQ(forced.status, 0) << forced.err;
    std::string saved = edit(kFlow, "nome: Clientes", "nome: Clientes PF");
    emu->addFault(Value{{"method", "PUT"}, {"path", "/flow/48243"}, {"status", 503},
                {"body", {{"code", "unavailable"}, {"message", "try later"}}}});
    r = kivo({"push"});
    EXPECT_EQ(r.status, 10) << r.err;
    // The same 503, but the server still has the copy the drift check saw, so STATE may take it
    // and the message says so.
    EXPECT_NE(r.err.find("local STATE re-synced to the server"), std::string::npos) << r.err;
    EXPECT_EQ(working(kFlow), saved);
    // After the re-sync the same edits go through without any further step.
    r = kivo({"push"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(server("flow", 48243)["body"]["nome"], "Clientes PF");
}

TEST_F(PushTest, DriftHintDiscardsLocalEdits) {
    serverEdit("flow", 48243, Value{{"descricao", "outro"}});
    // The file has local edits, so pulling the server's copy means losing them. The hint has to
    // include --discard-local, and the form without it must not be offered.
    edit(kFlow, "nome: Cadastro de clientes", "nome: Clientes");
    auto r = kivo({"push"});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("  take server: kivo pull --discard-local flow:48243 "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("take server: kivo pull flow:48243"), std::string::npos) << r.err;
}

TEST_F(PushTest, ResourceNamedTwiceIsPushedOnce) {
    edit("agent:61", "description: Servidor da matriz", "description: Servidor central");
    // The same resource is given once by reference and once by its file's path. Both are resolved
    // before duplicates are dropped, leaving one result and one write.
    auto r = kivo({"push", "agent:61", pathOf("agent:61"), "--format", "json"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    auto out = kivo::json::parse(r.out);
    ASSERT_TRUE(out) << r.out;
    ASSERT_EQ((*out)["data"]["results"].size(), 1u) << r.out;
    EXPECT_EQ((*out)["data"]["results"][0]["status"], "success");
    EXPECT_EQ(emu->requestsTo("PUT", "").size(), 1u);
    EXPECT_EQ(server("agent", 61)["body"]["description"], "Servidor central");
}

// A write the server saved whose outcome never reached STATE (the answer was
// lost, the read-back failed, the process died): the re-run finds the edits
// on the server and finishes the push instead of calling them drift.
TEST_F(PushTest, SavedWriteWhoseOutcomeWasLostConverges) {
    // Each case gives the fault and the exit code of the first, interrupted push. In both the
    // server has saved the write.
    struct Case {
        const char* name;
        Value fault;
        int firstStatus;
    } cases[] = {
        {"answer cut short", {{"method", "PUT"}, {"path", "/flow/48243"}, {"truncate", true}}, 7},
        {"read-back failed",
         {{"method", "GET"}, {"path", "/flow/48243"}, {"status", 500}, {"body", {{"code", "x"}, {"message", "y"}}}},
         10},
    };
    // nome follows the name on both sides across the rounds: "Cadastro de clientes" becomes
    // "Cadastro de clientes 2" and then "Cadastro de clientes 2 2".
    std::string nome = "Cadastro de clientes";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string next = nome + " 2";
        std::string edited = edit(kFlow, "nome: " + nome, "nome: " + next);
        Value stateBefore = stateEntry("flow", 48243);
        if (c.fault["method"] == "GET") {
            // The pre-save read passes; the read after the write fails.
            emu->addFault(Value{{"method", "GET"}, {"path", "/flow/48243"}});
        }
        // Faults for the same path are used up in the order they were added. For the read-back
        // case the harmless one takes the first GET, so the error hits the second, after the
        // write.
        emu->addFault(c.fault);
        auto r = kivo({"push"});
        EXPECT_EQ(r.status, c.firstStatus) << r.err;
        // The push failed for the user, but the server has the new name while STATE and WORKING
        // are as they were before. To a plain hash comparison this looks like another writer's
        // change.
        EXPECT_EQ(server("flow", 48243)["body"]["nome"], next);
        EXPECT_EQ(stateEntry("flow", 48243), stateBefore);
        EXPECT_EQ(working(kFlow), edited);
        // Cleared so that the re-run meets a healthy server, and the requests are cleared so that
        // only its own are counted.
        emu->clearFaults();

        emu->clearRequests();
        auto again = kivo({"push"});
        EXPECT_EQ(again.status, 0) << again.out << again.err;
        EXPECT_NE(again.out.find("[ok] Pushed flow:48243"), std::string::npos) << again.out;
        EXPECT_NE(again.out.find("already saved on the server by an earlier push"), std::string::npos) << again.out;
        // No second write: the run sees that the server already holds the edits and only brings
        // STATE and the log up to date.
        EXPECT_TRUE(emu->requestsTo("PUT", "").empty());
        Value srv = server("flow", 48243);
        Value st = stateEntry("flow", 48243);
        EXPECT_EQ(st["hash"], srv["version"]);
        // baseHash is optional. When present, it must name the saved version too, or the next push
        // would measure drift from an old base.
        EXPECT_TRUE(!st.contains("baseHash") || st["baseHash"] == srv["version"]);
        EXPECT_EQ(lastSyncRecord()["resultStatus"], "success");
        EXPECT_NE(kivo({"status"}).out.find("Workspace is clean."), std::string::npos);
        // The next round edits the name this one saved.
        nome = next;
    }
}

// Drift means "the server is no longer the copy WORKING was written from":
// a STATE refreshed by a fetch (which keeps that base) hides no other writer.
TEST_F(PushTest, DriftAndIfMatchFollowTheBase) {
    std::string base = stateEntry("flow", 48243)["hash"];
    // The full original copy is kept because the last part of the test puts the server back to it.
    Value original = server("flow", 48243);
    serverEdit("flow", 48243, Value{{"descricao", "outro"}});
    // STATE as a fetch leaves it: the server's copy, with the base kept.
    auto fetched = kivo({"fetch", kFlow});
    ASSERT_EQ(fetched.status, 0) << fetched.err;
    std::string statePath = (ws / ".kivo/state/flow/48243.json").string();
    Value st = stateEntry("flow", 48243);
    // STATE now holds two versions: hash is the server's new copy, and baseHash is the one WORKING
    // was written from. Drift and If-Match must follow the second.
    st["baseHash"] = base;
    writeFile(statePath, kivo::json::write(st));

    // The unedited file is no push target, and pushing it by name writes nothing.
    auto r = kivo({"push"});
    // WORKING differs from the refreshed STATE, but not through a local edit. Treating it as one
    // would send the old descricao and undo the other writer's change.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "No local modifications. Nothing to push.\n");
    r = kivo({"push", kFlow});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(emu->requestsTo("PUT", "").empty());
    EXPECT_EQ(server("flow", 48243)["body"]["descricao"], "outro");

    // An edit made against the base is drift, not an overwrite of "outro".
    std::string edited = edit(kFlow, "nome: Cadastro de clientes", "nome: Clientes");
    r = kivo({"push"});
    EXPECT_EQ(r.status, 3) << r.err;
    // The message gives the base, not the newer hash in STATE. Compared with that hash, the server
    // would look unchanged and the write would go through.
    EXPECT_NE(r.err.find("your STATE " + base.substr(0, 8)), std::string::npos) << r.err;
    EXPECT_TRUE(emu->requestsTo("PUT", "").empty());
    EXPECT_EQ(working(kFlow), edited);

    // The server back at the base: the write goes out with If-Match naming the
    // base, not the STATE hash.
    emu->putResource(kTenant, "flow", 48243, Value{{"header", original["header"]}, {"body", original["body"]}});
    // Putting the original content back brings the original version back too. The rest of the test
    // depends on this, so it is asserted.
    ASSERT_EQ(server("flow", 48243)["version"], base);
    r = kivo({"push"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The earlier pushes in this test sent no PUT, so without clearing the requests there is still
    // just one.
    ASSERT_EQ(emu->requestsTo("PUT", "").size(), 1u);
    EXPECT_EQ(emu->requestsTo("PUT", "")[0]["if_match"], base);
    EXPECT_EQ(server("flow", 48243)["body"]["nome"], "Clientes");
}

// Only a write answer confirms a save: a 200 from a proxy, a login page or a
// broken server leaves every local file as it was.
TEST_F(PushTest, SuccessStatusWithoutAWriteAnswerIsAFailure) {
    // A login page, an empty answer, an object without data, data that is null, and JSON that
    // breaks off. All arrive with status 200.
    const Value bodies[] = {"<html><body>Sign in to the network</body></html>", "", Value::object(),
                            Value{{"data", nullptr}}, "{\"schemaVersion\": 1, \"status\": "};
    std::string edited = edit(kFlow, "nome: Cadastro de clientes", "nome: Clientes");
    Value stateBefore = stateEntry("flow", 48243);
    std::string logBefore = readFile(ws / ".kivo/sync.log");
    for (const auto& b : bodies) {
        SCOPED_TRACE(kivo::json::write(b));
        // The fault answers in the server's place, so the write is not carried out. The check
        // after the loop confirms that the server still has the old name.
        emu->addFault(Value{{"method", "PUT"}, {"path", "/flow/48243"}, {"status", 200}, {"body", b}});
        auto r = kivo({"push"});
        EXPECT_EQ(r.status, 7) << r.out << r.err;
        EXPECT_NE(r.err.find("is not a write answer"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("Pushed"), std::string::npos) << r.out;
        EXPECT_EQ(r.err.find("No retry needed"), std::string::npos) << r.err;
        EXPECT_EQ(working(kFlow), edited);
        EXPECT_EQ(stateEntry("flow", 48243), stateBefore);
        // Not even a log record is added: file, STATE and log must all be the same after every
        // answer, so that each round starts from the same point.
        EXPECT_EQ(readFile(ws / ".kivo/sync.log"), logBefore);
    }
    EXPECT_EQ(server("flow", 48243)["body"]["nome"], "Cadastro de clientes");

    // Variables alike.
    std::string vars = edit("variables:1", "items:\n", "items:\n  - key: NOVA\n    value: x\n    is_secret: false\n");
    emu->addFault(Value{{"method", "PUT"}, {"path", "/variables"}, {"status", 200}, {"body", "<html></html>"}});
    // The flow edit is still pending, so the variables are named to push them alone against their
    // fault.
    auto r = kivo({"push", "variables"});
    EXPECT_EQ(r.status, 7) << r.err;
    EXPECT_EQ(working("variables:1"), vars);

    // With the faults used up, one plain push sends both pending edits.
    auto ok = kivo({"push"});
    EXPECT_EQ(ok.status, 0) << ok.err;
    EXPECT_EQ(server("flow", 48243)["body"]["nome"], "Clientes");
}

// A push never reports success when none of the edited fields came back.
TEST_F(PushTest, WriteThatKeptNoEditIsAFailure) {
    // The only edit is one the server does not take. With a second, accepted edit the same push
    // would be partial and exit 0.
    std::string edited = edit(kFlow, "version: 12", "version: 99");
    Value stateBefore = stateEntry("flow", 48243);
    auto r = kivo({"push"});
    EXPECT_EQ(r.status, 7) << r.out << r.err;
    // The write was sent, yet STATE stays as it was. The file keeps 99, so the user can see what
    // was refused.
    EXPECT_EQ(stateEntry("flow", 48243), stateBefore);
    EXPECT_NE(r.err.find("the server saved none of your edits: it kept its own value for body.version"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("No retry needed"), std::string::npos) << r.err;
    EXPECT_EQ(working(kFlow), edited);
    // The re-run meets the same refusal, not a drift error.
    r = kivo({"push"});
    // The first attempt must not leave anything behind that makes the second look like drift. The
    // user gets the same explanation again.
    EXPECT_EQ(r.status, 7) << r.err;
    EXPECT_NE(r.err.find("kept its own value for body.version"), std::string::npos) << r.err;
    EXPECT_EQ(working(kFlow), edited);
    EXPECT_EQ(stateEntry("flow", 48243), stateBefore);
}

// Null is not absent: a field cleared or removed in WORKING is a change, and
// the field diff says what the server did with it.
TEST_F(PushTest, FieldDiffReportsClearedAndRemovedFields) {
    // Cleared, but the server keeps its value: a partial apply, and said so.
    edit("table:7001", "deskId: 801", "deskId: null");
    // This edit is accepted, which makes the push partial. With the cleared deskId alone it would
    // count as a write that kept no edit, and fail.
    edit("table:7001", "label: Loja", "label: Loja física");
    auto r = kivo({"push", "table:7001"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[partial] Pushed (partial) table:7001"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("    [?] body.deskId: server kept 801 (your value: null)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("Note: the server kept its own value"), std::string::npos) << r.err;
    // The cleared field counts as ignored in the log as well.
    EXPECT_EQ(lastSyncRecord()["ignoredFields"], 1);

    // Cleared and accepted; removed and accepted.
    edit("dw-desk:801", "descricao: Tabelas da área comercial", "descricao: null");
    r = kivo({"push", "dw-desk:801"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("    - body.descricao: \"Tabelas da área comercial\" -> null\n"), std::string::npos) << r.out;
    // Here the whole line goes, newline included, so the key is absent rather than null.
    edit("bi-desk:802", "descricao: Painéis da diretoria\n", "");
    r = kivo({"push", "bi-desk:802", "--format", "json"});
    EXPECT_EQ(r.status, 0) << r.err;
    auto out = kivo::json::parse(r.out);
    ASSERT_TRUE(out) << r.out;
    // The entry has from but no to, which is how JSON tells a removed field from one set to null.
    EXPECT_EQ((*out)["data"]["results"][0]["fieldDiff"]["accepted"],
              (Value::array({Value{{"path", "body.descricao"}, {"from", "Painéis da diretoria"}}})));
    // The key itself is gone from the server's copy, not merely emptied.
    EXPECT_FALSE(server("bi-desk", 802)["body"].contains("descricao"));
}
