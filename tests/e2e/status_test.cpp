// kivo status through the built binary, on a workspace written by hand (the
// STATE hashes in examples/workspace were computed outside this code).
#include <gtest/gtest.h>

#include <filesystem>

#include "harness.hpp"

using namespace kivo::e2e;
namespace fs = std::filesystem;

namespace {

class StatusTest : public ::testing::Test {
protected:
    void SetUp() override {
        home = tmp.path() / "home";
        ws = home / "ws";
        fs::create_directories(home);
        fs::copy(fs::path(binaryFromEnv("KIVO_SOURCE_DIR")) / "examples" / "workspace", ws,
                 fs::copy_options::recursive);
        fs::remove(ws / "README.md");
    }
    RunResult kivo(std::vector<std::string> args, fs::path cwd = {}) {
        return runKivo(args, {.cwd = cwd.empty() ? ws : cwd, .env = {{"HOME", home.string()}}});
    }
    TempDir tmp;
    fs::path home, ws;
};

const char* const kTracked = "(4 resources tracked)";

}  // namespace

TEST_F(StatusTest, HandWrittenWorkspaceIsClean) {
    // The WORKING files differ from STATE in key order, quoting, flow style and comments.
    auto r = kivo({"status"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("On workspace: tenant 4242\nInitialized:  2026-12-01T09:30:00Z (")) << r.out;
    EXPECT_NE(r.out.find(" ago)\n\nWorkspace is clean.\n(4 resources tracked)\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");

    auto j = kivo({"status", "--format", "json"});
    EXPECT_EQ(j.status, 0);
    EXPECT_EQ(j.out,
              "{\n  \"schemaVersion\": 1,\n  \"command\": \"status\",\n  \"data\": {\n"
              "    \"clean\": [\n"
              "      \"app:77  (apps/sales-overview--77.yaml)\",\n"
              "      \"flow:48241  (flows/daily-sales--48241.yaml)\",\n"
              "      \"table:310  (tables/fact-sales--310.yaml)\",\n"
              "      \"variables:1  (variables/tenant.yaml)\"\n"
              "    ],\n"
              "    \"deleted\": null,\n    \"incoming\": null,\n    \"incomplete\": false,\n"
              "    \"initializedAt\": \"2026-12-01T09:30:00Z\",\n"
              "    \"modified\": null,\n    \"orphaned\": null,\n    \"tenantId\": 4242,\n"
              "    \"untracked\": null\n  }\n}\n");
}

TEST_F(StatusTest, ModifiedDeletedUntrackedOrphaned) {
    // modified: a value changed
    std::string flow = readFile(ws / "flows/daily-sales--48241.yaml");
    flow.replace(flow.find("loadType: Full"), 14, "loadType: Incremental");
    writeFile(ws / "flows/daily-sales--48241.yaml", flow);
    // deleted: a tracked file removed
    fs::remove(ws / "apps/sales-overview--77.yaml");
    // untracked: YAML files inside kind folders only
    writeFile(ws / "flows/new.yaml", "a: 1\n---\nb: 2\n");
    writeFile(ws / "flows/sub/deeper.yaml", "x: 1\n");
    writeFile(ws / "flows/ignored.yml", "x: 1\n");
    writeFile(ws / "notes/n.yaml", "x: 1\n");
    writeFile(ws / "root.yaml", "x: 1\n");
    writeFile(ws / "flows/.hidden/h.yaml", "x: 1\n");
    writeFile(ws / ".kivo/state/other.yaml", "x: 1\n");
    // orphaned: the server deleted the table (STATE gone, index and file kept)
    fs::remove(ws / ".kivo/state/table/310.json");

    auto r = kivo({"status"});
    EXPECT_EQ(r.status, 0) << r.err;
    auto body = r.out.substr(r.out.find("\n\n") + 2);
    EXPECT_EQ(body,
              "Modified locally (1):\n  flows/daily-sales--48241.yaml\n\n"
              "Deleted locally (1):\n  app:77  (apps/sales-overview--77.yaml)\n\n"
              "Untracked (2):\n  flows/new.yaml\n  flows/sub/deeper.yaml\n\n"
              "Orphaned - deleted server-side (1):\n  tables/fact-sales--310.yaml\n\n"
              "\nRun `kivo push` to apply changes.\n"
              "\nThese resources no longer exist server-side; their YAML is still on disk.\n"
              "Do NOT push or re-`new` them unless you mean to re-create them.\n"
              "  * kivo pull --prune   - drop all of them at once\n"
              "  * kivo pull <ref>     - drop one\n"
              "  * git restore / cp    - keep the YAML for reference\n");

    auto s = kivo({"status", "--summary"});
    EXPECT_NE(s.out.find("\n\nClean:     1\nModified:  1\nDeleted:   1\nUntracked: 2\nOrphaned:  1\nIncoming:  0\n"),
              std::string::npos)
        << s.out;
    EXPECT_EQ(s.out.find("Run `kivo push`"), std::string::npos);

    auto f = kivo({"status", "--filter", "clean"});
    EXPECT_NE(f.out.find("\n\nClean:\n  variables:1  (variables/tenant.yaml)\n\n\nRun `kivo push` to apply changes.\n"),
              std::string::npos)
        << f.out;

    auto unknown = kivo({"status", "--filter", "bogus"});
    EXPECT_EQ(unknown.out, r.out);

    // An orphan whose file is gone too is not reported at all.
    fs::remove(ws / "tables/fact-sales--310.yaml");
    auto g = kivo({"status", "--format", "json"});
    EXPECT_NE(g.out.find("\"orphaned\": null"), std::string::npos) << g.out;
}

TEST_F(StatusTest, NewServerResourceWithoutFileIsDeletedLocally) {
    // A fetch stored STATE for a resource whose WORKING file a pull has not written yet.
    writeFile(ws / ".kivo/state/deck/5.json",
              R"({"schemaVersion":2,"kind":"deck","id":5,"fetchedAt":"2026-12-01T09:30:01Z","hash":"x",)"
              R"("payload":{"header":{},"body":{}},"linkPath":"decks/q1--5.yaml"})");
    auto r = kivo({"status", "--filter", "deleted"});
    EXPECT_NE(r.out.find("Deleted locally:\n  deck:5  (decks/q1--5.yaml)\n"), std::string::npos) << r.out;
}

TEST_F(StatusTest, BrokenYamlFailsWithoutPartialReport) {
    writeFile(ws / "tables/fact-sales--310.yaml", "kind: table\n---\ncolumns: [unclosed\n");
    auto r = kivo({"status"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("Error: hash tables/fact-sales--310.yaml: dualdoc: parse error: ")) << r.err;

    writeFile(ws / "tables/fact-sales--310.yaml", "kind: table\n");
    r = kivo({"status"});
    EXPECT_EQ(r.err,
              "Error: hash tables/fact-sales--310.yaml: dualdoc: missing body document (expected `---` "
              "separator after header)\n");
}

TEST_F(StatusTest, LegacyDeskWarningOnStderrInTextOnly) {
    fs::create_directories(ws / "desks");
    writeFile(ws / ".kivo/state/desk/3.json",
              R"({"schemaVersion":2,"kind":"desk","id":3,"fetchedAt":"2026-12-01T09:30:01Z","hash":"x",)"
              R"("payload":{"header":{},"body":{}},"linkPath":"desks/d--3.yaml"})");
    auto r = kivo({"status"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "\nWARN: legacy desk artifacts detected.\n"
              "  - `desks/` folder present at workspace root.\n"
              "  - STATE entries for the deprecated `desk` kind.\n"
              "This workspace was initialized by a pre-split CLI. The current CLI uses\n"
              "`dw-desks/` (data desks) and `bi-desks/` (application desks) as separate\n"
              "kinds. Run `kivo fetch` to re-populate the new folders; the legacy\n"
              "`desks/` files can be deleted once the migration is complete.\n");
    auto j = kivo({"status", "--format", "json"});
    EXPECT_EQ(j.err, "");
}

TEST_F(StatusTest, LocatingTheWorkspace) {
    // From a sub-folder the walk finds the root.
    auto sub = kivo({"status"}, ws / "flows");
    EXPECT_EQ(sub.status, 0) << sub.err;
    EXPECT_NE(sub.out.find(kTracked), std::string::npos);

    // Outside any workspace (below HOME): status 12 and the hint.
    fs::create_directories(home / "elsewhere");
    auto none = kivo({"status"}, home / "elsewhere");
    EXPECT_EQ(none.status, 12);
    EXPECT_EQ(none.err,
              "Error: workspace: no .kivo/ found between cwd and $HOME (run `kivo init` first)\n");

    // --workspace names the root directly, before or after the subcommand.
    auto flag = kivo({"--workspace", ws.string(), "status"}, home / "elsewhere");
    EXPECT_EQ(flag.status, 0) << flag.err;
    auto after = kivo({"status", "--workspace", (home / "elsewhere").string()}, ws);
    EXPECT_EQ(after.status, 12);
    EXPECT_EQ(after.err, "Error: no .kivo/ at " + (home / "elsewhere").string() + "\n");

    // A corrupt workspace.json is status 12 with the load error.
    writeFile(ws / ".kivo/workspace.json", "{not json");
    auto bad = kivo({"status"});
    EXPECT_EQ(bad.status, 12);
    EXPECT_TRUE(bad.err.starts_with("Error: workspace: invalid or corrupted .kivo/ directory: parse workspace.json: "))
        << bad.err;
}

TEST(Frame, VersionHelpAndErrors) {
    TempDir tmp;
    RunOptions o{.cwd = tmp.path(), .env = {{"HOME", tmp.path().string()}}};
    auto v = runKivo({"version"}, o);
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, "");
    EXPECT_TRUE(v.err.starts_with("kivo ")) << v.err;

    auto unknown = runKivo({"frobnicate"}, o);
    EXPECT_EQ(unknown.status, 1);
    EXPECT_TRUE(unknown.err.starts_with("Error: ")) << unknown.err;

    auto extra = runKivo({"status", "extra"}, o);
    EXPECT_EQ(extra.status, 1);

    auto help = runKivo({"--help"}, o);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Available Commands:"), std::string::npos);
    EXPECT_NE(help.out.find("  status "), std::string::npos);

    for (const char* shell : {"bash", "zsh", "fish"}) {
        auto c = runKivo({"completion", shell}, o);
        EXPECT_EQ(c.status, 0) << shell;
        EXPECT_NE(c.out.find("__complete"), std::string::npos) << shell;
    }
    auto cands = runKivo({"__complete", "sta"}, o);
    EXPECT_EQ(cands.out, "status\n");
    auto opts = runKivo({"__complete", "status", "--su"}, o);
    EXPECT_EQ(opts.out, "--summary\n");
}
