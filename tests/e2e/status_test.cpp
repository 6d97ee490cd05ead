// kivo status through the built binary, on a workspace written by hand (the
// STATE hashes in examples/workspace were computed outside this code).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>

#include "core/json.hpp"
#include "emulator.hpp"
#include "harness.hpp"
#include "session_fixture.hpp"

using namespace kivo::e2e;
namespace fs = std::filesystem;

namespace {

// The hand-written example workspace inside HOME; no server.
class StatusTest : public KivoTest {
protected:
    // The base set-up picks ws beside HOME; this one moves it below HOME, because kivo looks for
    // .kivo/ between the current folder and HOME. ws has to be changed before
    // copyExampleWorkspace(), which copies to whatever ws names at that moment. The base call
    // comes first since it creates home, the parent that the copy needs.
    void SetUp() override {
        KivoTest::SetUp();
        ws = home / "ws";
        copyExampleWorkspace();
        fs::remove(ws / "README.md");
    }
};

// The example holds one flow, one app, one table and one variables document. A resource added to
// examples/workspace changes this count and the exact texts expected further down.
const char* const kTracked = "(4 resources tracked)";

// Replaces every occurrence of from by to.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
    // The search resumes behind the inserted text, so a replacement that contains from is not
    // replaced again: "aa" with "a" to "ba" gives "baba" and ends. from must not be empty, as an
    // empty string matches at each position and the loop would not end. If from does not occur, s
    // comes back unchanged.
    for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
    return s;
}

// Permission bits of p itself: lstat does not follow a link, so a link is never mistaken for its
// target. The mask drops the file type, for instance 0100600 becomes 0600. A missing file gives 0,
// which equals none of the modes the tests expect, so absence fails the comparison too.
unsigned modeOf(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

}  // namespace

// Each round points the flow's recorded path somewhere it must not lead, in the index, in STATE or
// in both, and expects status to fail naming the resource and the path. Changing one place at a
// time shows that each of the two records is checked by itself and not just their agreement.
TEST_F(StatusTest, MetadataPathsOutsideTheWorkspaceAreRefused) {
    const std::string flowPath = "flows/daily-sales--48241.yaml";
    fs::path victim = tmp.path() / "victim.yaml";
    // Taken before the first edit, so that each round starts from the same unedited workspace.
    fs::path pristine = tmp.path() / "pristine";
    fs::copy(ws, pristine, fs::copy_options::recursive);
    struct Case {
        std::string path;
        bool inIndex, inState;
    };
    // ws is tmp/home/ws, so two steps up reach tmp and "../../victim.yaml" is the victim.
    // "flows/../../../victim.yaml" ends at the same file: the first ".." only cancels "flows", so
    // a check of the leading component would miss it. The last path stays inside the workspace but
    // names kivo's own metadata, which is no WORKING file either.
    for (const Case& c : std::vector<Case>{{victim.string(), true, true},
                                           {"../../victim.yaml", true, true},
                                           {"flows/../../../victim.yaml", false, true},
                                           {"../../victim.yaml", true, false},
                                           {".kivo/workspace.json", false, true}}) {
        // The folder has to go first: fs::copy without an overwrite option throws when a target
        // file exists, and files left by the previous round would leak into this one.
        fs::remove_all(ws);
        fs::copy(pristine, ws, fs::copy_options::recursive);
        // The victim looks exactly like the WORKING file, so reading it would pass unnoticed.
        writeFile(victim, readFile(ws / flowPath));
        // Written as a JSON string, quotes and escapes included. The same text serves as the
        // replacement in the metadata files and as what the error message must show, so the
        // message is expected to quote the path the JSON way.
        std::string quoted = kivo::json::write(kivo::json::Value(c.path));
        if (c.inIndex) {
            // The quotes around flowPath limit the replacement to whole JSON strings equal to the
            // path; a longer string that merely contains it stays as it is.
            writeFile(ws / ".kivo/index.json", replaced(readFile(ws / ".kivo/index.json"), "\"" + flowPath + "\"", quoted));
        }
        if (c.inState) {
            fs::path state = ws / ".kivo/state/flow/48241.json";
            writeFile(state, replaced(readFile(state), "\"" + flowPath + "\"", quoted));
        }
        auto r = kivo({"status"});
        EXPECT_NE(r.status, 0) << c.path << "\n" << r.out;
        EXPECT_NE(r.err.find("flow:48241"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(quoted), std::string::npos) << r.err;
        if (c.inState) {  // diff reads the path STATE names
            auto d = kivo({"diff", "flow:48241"});
            EXPECT_NE(d.status, 0) << c.path << "\n" << d.out;
        }
        // Refusing must also leave the target in place, whichever command ran before.
        EXPECT_TRUE(fs::exists(victim));
    }
}

// Here the recorded path is harmless and the folder on disk is what leads out. The files behind
// the link equal the tracked ones, so without a check of the resolved folder the workspace would
// look clean.
TEST_F(StatusTest, KindFolderLinkedOutsideTheWorkspaceIsRefused) {
    fs::path outside = tmp.path() / "outside";
    fs::copy(ws / "flows", outside, fs::copy_options::recursive);
    fs::remove_all(ws / "flows");
    fs::create_directory_symlink(outside, ws / "flows");
    auto r = kivo({"status"});
    EXPECT_NE(r.status, 0) << r.out;
    // The message names the resolved folder, so the expected text goes through fs::canonical as
    // well: the temporary folder may itself lie behind a symbolic link, and then the plain path
    // would not match.
    EXPECT_NE(r.err.find("refusing WORKING path \"flows/daily-sales--48241.yaml\": its folder resolves to " +
                         fs::canonical(outside).string() + ", outside the workspace"),
              std::string::npos)
        << r.err;
    // A link that stays inside the workspace is followed.
    fs::remove(ws / "flows");
    // fs::remove took away the link and not its target, so the same files can now move into the
    // workspace. flows-real is not a kind folder, which is why its YAML is not reported as
    // untracked and the workspace still counts as clean.
    fs::rename(outside, ws / "flows-real");
    fs::create_directory_symlink(ws / "flows-real", ws / "flows");
    auto inside = kivo({"status"});
    EXPECT_EQ(inside.status, 0) << inside.err;
    EXPECT_NE(inside.out.find("Workspace is clean."), std::string::npos) << inside.out;
}

TEST_F(StatusTest, SpecialFilesInPlaceOfWorkingFilesFailFast) {
    // A FIFO would block the reader forever (a time limit guards the test
    // itself); a link to a device would grow memory without end.
    const fs::path flow = ws / "flows/daily-sales--48241.yaml";
    // Runs the binary under timeout(1), which ends it after 60 seconds and then exits with 124. A
    // status other than 124 therefore means that kivo ended by itself. HOME is passed by hand
    // because this call bypasses options().
    auto timed = [&](std::vector<std::string> args) {
        std::vector<std::string> argv{"/usr/bin/timeout", "60", binaryFromEnv("KIVO_BIN")};
        argv.insert(argv.end(), args.begin(), args.end());
        return runProgram(argv, {.cwd = ws, .env = {{"HOME", home.string()}}});
    };
    fs::remove(flow);
    // mkfifo fails with EEXIST on an existing name, hence the removal before it. No process opens
    // the other end, so a plain open for reading would wait for a writer that never comes.
    ASSERT_EQ(::mkfifo(flow.c_str(), 0644), 0);
    auto fifo = timed({"status"});
    EXPECT_NE(fifo.status, 124) << "status blocked on a FIFO";
    EXPECT_NE(fifo.err.find(flow.string() + ": not a regular file"), std::string::npos) << fifo.err;

    fs::remove(flow);
    fs::create_symlink("/dev/zero", flow);
    auto zero = timed({"status"});
    EXPECT_NE(zero.status, 124);
    // The link is refused for being a link, before its target matters. This is stricter than for
    // folders, where a link that stays inside the workspace is followed.
    EXPECT_NE(zero.err.find("a symbolic link, not a regular file"), std::string::npos) << zero.err;

    fs::remove(flow);
    { std::ofstream big(flow); }
    // One byte over the limit, 67108865 bytes, so the boundary itself is tested. Extending an
    // empty file writes no data, which keeps the test quick. The stream above is closed by its
    // block before the size changes.
    fs::resize_file(flow, 64ull * 1024 * 1024 + 1);
    auto large = timed({"status"});
    EXPECT_NE(large.status, 0);
    EXPECT_NE(large.err.find("larger than the limit of 64 MiB"), std::string::npos) << large.err;
}

// The declarative loop against the emulator, for what WORKING and metadata
// files are allowed to reach and who may read them.
class WorkspaceFilesTest : public SessionTest {
protected:
    // The flow's document on the server with a new name.
    void renameOnServer(std::int64_t id, const std::string& nome) {
        // Works on a snapshot of the emulator's state: finds the flow in tenant 101, changes
        // body.descricao in a copy and puts the whole document back, so header and the rest of the
        // body keep their values. An id that is not found changes nothing and reports nothing.
        const kivo::json::Value state = emu->state();
        for (const auto& t : state["tenants"]) {
            if (t["id"] != 101) continue;
            for (const auto& r : t["resources"]) {
                if (r["header"]["kind"] != "flow" || r["header"]["id"] != id) continue;
                kivo::json::Value doc = {{"header", r["header"]}, {"body", r["body"]}};
                doc["body"]["descricao"] = nome;
                emu->putResource(101, "flow", id, doc);
            }
        }
    }
};

TEST_F(WorkspaceFilesTest, PullNeverWritesOrDeletesOutsideTheWorkspace) {
    // The init is asserted here and not through init(): a fatal assertion returns just from the
    // function it stands in, so a failure inside the helper would let the test run on without a
    // workspace.
    ASSERT_EQ(kivo({"init", "101", ws.string()}, tmp.path()).status, 0);
    const std::string flowPath = "flows/vendas-diarias--48241.yaml";
    fs::path victim = tmp.path() / "victim.yaml";
    writeFile(victim, "precious\n");
    // Both records get the bad path, so the real one is left in neither and pull cannot fall back
    // on it. ws is tmp/ws in this fixture, so "../victim.yaml" is the victim beside it.
    for (fs::path meta : {ws / ".kivo/index.json", ws / ".kivo/state/flow/48241.json"}) {
        writeFile(meta, replaced(readFile(meta), "\"" + flowPath + "\"", "\"../victim.yaml\""));
    }
    // Gives pull something to write; with an unchanged server it could succeed without touching
    // the recorded path.
    renameOnServer(48241, "mudou no servidor");
    auto pull = kivo({"pull", "--discard-local", "flow:48241"});
    EXPECT_NE(pull.status, 0) << pull.out;
    EXPECT_NE(pull.err.find("\"../victim.yaml\" leaves the workspace"), std::string::npos) << pull.err;
    // The second half takes the other route to the file: a resource gone from the server makes
    // --prune remove its WORKING file, at the path the metadata names.
    emu->deleteResource(101, "flow", 48241);
    auto prune = kivo({"pull", "--prune", "--discard-local"});
    EXPECT_NE(prune.status, 0) << prune.out;
    // Comparing the content covers both runs, since an overwrite and a deletion would each show
    // here.
    EXPECT_EQ(readFile(victim), "precious\n");
}

TEST_F(WorkspaceFilesTest, PullThroughALinkedFolderStaysInside) {
    ASSERT_EQ(kivo({"init", "101", ws.string()}, tmp.path()).status, 0);
    fs::path outside = tmp.path() / "outside";
    fs::copy(ws / "flows", outside, fs::copy_options::recursive);
    fs::remove_all(ws / "flows");
    fs::create_directory_symlink(outside, ws / "flows");
    // Read before the pull, as the file behind the link is what must not change. The rename on the
    // server makes sure that pull has a new version it would want to write there.
    std::string before = readFile(outside / "vendas-diarias--48241.yaml");
    renameOnServer(48241, "mudou no servidor");
    auto pull = kivo({"pull", "--discard-local"});
    EXPECT_NE(pull.status, 0) << pull.out;
    EXPECT_NE(pull.err.find("outside the workspace"), std::string::npos) << pull.err;
    EXPECT_EQ(readFile(outside / "vendas-diarias--48241.yaml"), before);
}

// STATE entries and the variables file may hold secret values, so they are expected at 0600
// whatever the umask. The index and the flow file are expected at 0644, which needs the tests to
// run under a umask that leaves reading to group and others, such as 022.
TEST_F(WorkspaceFilesTest, SecretsArePrivateAndTheLocalSessionIgnored) {
    ASSERT_EQ(kivo({"init", "101", ws.string()}, tmp.path()).status, 0);
    EXPECT_EQ(modeOf(ws / ".kivo/state/variables/1.json"), 0600u);
    EXPECT_EQ(modeOf(ws / ".kivo/state/flow/48241.json"), 0600u);
    EXPECT_EQ(modeOf(ws / "variables/tenant.yaml"), 0600u);
    EXPECT_EQ(modeOf(ws / ".kivo/index.json"), 0644u);
    EXPECT_EQ(modeOf(ws / "flows/vendas-diarias--48241.yaml"), 0644u);
    // The line feeds on both sides demand a line of its own; a longer pattern containing the name
    // would not satisfy the check.
    EXPECT_NE(readFile(ws / ".gitignore").find("\n.kivo-session\n"), std::string::npos);

    // A stricter umask is followed by every metadata file.
    fs::path strict = tmp.path() / "strict";
    // The argument after the script becomes $0, here the kivo binary, and the rest becomes "$@",
    // here init, 101 and the folder. The umask survives exec, and since exec replaces the shell
    // the exit status is kivo's own.
    auto r = runProgram({"/bin/sh", "-c", "umask 077 && exec \"$0\" \"$@\"", binaryFromEnv("KIVO_BIN"), "init", "101",
                         strict.string()},
                        options({}, tmp.path()));
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* f : {".kivo/workspace.json", ".kivo/index.json", ".kivo/state/variables/1.json",
                          "variables/tenant.yaml", "flows/vendas-diarias--48241.yaml"}) {
        EXPECT_EQ(modeOf(strict / f), 0600u) << f;
    }
}

TEST_F(StatusTest, HandWrittenWorkspaceIsClean) {
    // The WORKING files differ from STATE in key order, quoting, flow style and comments.
    auto r = kivo({"status"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The text between the parenthesis and " ago)" depends on today's date, so the header is
    // checked up to it and the remainder from behind it.
    EXPECT_TRUE(r.out.starts_with("On workspace: tenant 4242\nInitialized:  2026-12-01T09:30:00Z (")) << r.out;
    EXPECT_NE(r.out.find(" ago)\n\nWorkspace is clean.\n(4 resources tracked)\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");

    auto j = kivo({"status", "--format", "json"});
    EXPECT_EQ(j.status, 0);
    // Compared as a whole because scripts read it: empty groups are null and not [], and the keys
    // within data are in alphabetical order.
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
    // 14 is the length of "loadType: Full". Should the example lose that text, find gives npos and
    // replace throws, so the test cannot go on with an unmodified file.
    flow.replace(flow.find("loadType: Full"), 14, "loadType: Incremental");
    writeFile(ws / "flows/daily-sales--48241.yaml", flow);
    // deleted: a tracked file removed
    fs::remove(ws / "apps/sales-overview--77.yaml");
    // untracked: YAML files inside kind folders only
    writeFile(ws / "flows/new.yaml", "a: 1\n---\nb: 2\n");
    // Of these extra files only new.yaml and this one may be reported, so sub-folders of a kind
    // folder are searched. The others are left out for their .yml ending, an unknown folder, the
    // root, a hidden folder and .kivo.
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
    // Skips the header up to its blank line, as it contains the age of the workspace. Local
    // changes are a normal result, so the exit status is 0 even with all four groups filled.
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
    // Of the four tracked resources the flow is modified, the app deleted and the table orphaned,
    // which leaves the variables as the one clean entry.
    EXPECT_NE(s.out.find("\n\nClean:     1\nModified:  1\nDeleted:   1\nUntracked: 2\nOrphaned:  1\nIncoming:  0\n"),
              std::string::npos)
        << s.out;
    EXPECT_EQ(s.out.find("Run `kivo push`"), std::string::npos);

    auto f = kivo({"status", "--filter", "clean"});
    EXPECT_NE(f.out.find("\n\nClean:\n  variables:1  (variables/tenant.yaml)\n\n\nRun `kivo push` to apply changes.\n"),
              std::string::npos)
        << f.out;

    // A filter value that kivo does not know has no effect: the full report appears and no error
    // is raised.
    auto unknown = kivo({"status", "--filter", "bogus"});
    EXPECT_EQ(unknown.out, r.out);

    // An orphan whose file is gone too is not reported at all.
    fs::remove(ws / "tables/fact-sales--310.yaml");
    auto g = kivo({"status", "--format", "json"});
    EXPECT_NE(g.out.find("\"orphaned\": null"), std::string::npos) << g.out;
}

// A workspace of one batch of files is checked on the calling thread, a
// larger one on worker threads: both report the same way.
TEST_F(StatusTest, SmallAndLargeWorkspacesReportAlike) {
    const std::string flow = readFile(ws / "flows/daily-sales--48241.yaml");
    const std::string state = readFile(ws / ".kivo/state/flow/48241.json");
    const std::string edited = replaced(flow, "loadType: Full", "loadType: Incremental");
    // 20 and 120 are meant to fall on either side of one batch. The second round writes over the
    // first one's copies, which also restores 1003, 1011 and 1017 before they are edited or
    // removed again. Those ids must stay below 1020 to exist in the small round.
    for (int copies : {20, 120}) {
        // Copies of the flow under other ids; two edited, one removed.
        for (int id = 1000; id < 1000 + copies; ++id) {
            const std::string path = "flows/copy--" + std::to_string(id) + ".yaml";
            writeFile(ws / path, flow);
            // The pattern runs on into the next key so that it matches the entry's own id and not
            // one within the payload. Payload and hash stay as copied, so a copy with the unedited
            // flow text is clean. The index is not extended; the copies are tracked through STATE
            // alone.
            std::string entry =
                replaced(state, "\"id\": 48241,\n  \"fetched", fmt::format("\"id\": {},\n  \"fetched", id));
            writeFile(ws / fmt::format(".kivo/state/flow/{}.json", id),
                      replaced(entry, "flows/daily-sales--48241.yaml", path));
        }
        writeFile(ws / "flows/copy--1003.yaml", edited);
        writeFile(ws / "flows/copy--1017.yaml", edited);
        fs::remove(ws / "flows/copy--1011.yaml");
        auto r = kivo({"status"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("\n\nModified locally (2):\n  flows/copy--1003.yaml\n  flows/copy--1017.yaml\n\n"
                             "Deleted locally (1):\n  flow:1011  (flows/copy--1011.yaml)\n\n"),
                  std::string::npos)
            << copies << " copies:\n" << r.out;
        auto s = kivo({"status", "--summary"});
        // The example's four resources plus the copies, less two edited and one removed: 21 clean
        // for 20 copies, 121 for 120.
        EXPECT_NE(s.out.find(fmt::format("\n\nClean:     {}\nModified:  2\nDeleted:   1\n", 4 + copies - 3)),
                  std::string::npos)
            << s.out;
    }
}

// File names reach the terminal with their control characters escaped.
TEST_F(StatusTest, PathsAreEscapedInText) {
    writeFile(ws / "flows/evil\x1b[2J\x07\xc2\x9b.yaml", "x: 1\n");
    auto r = kivo({"status", "--filter", "untracked"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Untracked:\n  flows/evil\\x1b[2J\\a\\u009b.yaml\n"), std::string::npos) << r.out;
    for (const std::string raw : {"\x1b", "\x07", "\xc2\x9b"}) EXPECT_EQ(r.out.find(raw), std::string::npos);
}

TEST_F(StatusTest, NewServerResourceWithoutFileIsDeletedLocally) {
    // A fetch stored STATE for a resource whose WORKING file a pull has not written yet.
    writeFile(ws / ".kivo/state/deck/5.json",
              R"({"schemaVersion":2,"kind":"deck","id":5,"fetchedAt":"2026-12-01T09:30:01Z","hash":"x",)"
              R"("payload":{"header":{},"body":{}},"linkPath":"decks/q1--5.yaml"})");
    // Neither the index nor the disk knows this deck, so the path in the report can only come from
    // linkPath in STATE. With no file there is nothing to hash, and the made-up hash does no harm.
    auto r = kivo({"status", "--filter", "deleted"});
    EXPECT_NE(r.out.find("Deleted locally:\n  deck:5  (decks/q1--5.yaml)\n"), std::string::npos) << r.out;
}

TEST_F(StatusTest, BrokenYamlFailsWithoutPartialReport) {
    // The header document is valid and the fault sits in the second one. The other three files are
    // fine, yet standard output must stay empty, so nothing may be printed before all files are
    // hashed.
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
    // The folder and this entry are separate signs of the old layout, and each accounts for one
    // bullet of the warning.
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
    // The run starts in a valid workspace and must fail all the same: a root given by --workspace
    // is taken as it is, with no search from there or from the current folder.
    auto after = kivo({"status", "--workspace", (home / "elsewhere").string()}, ws);
    EXPECT_EQ(after.status, 12);
    EXPECT_EQ(after.err, "Error: no .kivo/ at " + (home / "elsewhere").string() + "\n");

    // A corrupt workspace.json is status 12 with the load error.
    writeFile(ws / ".kivo/workspace.json", "{not json");
    // This comes last because it breaks the workspace that the earlier runs need.
    auto bad = kivo({"status"});
    EXPECT_EQ(bad.status, 12);
    EXPECT_TRUE(bad.err.starts_with("Error: workspace: invalid or corrupted .kivo/ directory: parse workspace.json: "))
        << bad.err;
}

// Needs no workspace, so it uses a bare temporary folder as both HOME and current folder. The
// version goes to standard error and leaves standard output empty.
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
        // The generated scripts ask the binary for candidates through __complete, so its name in
        // the script ties them to the two calls below.
        EXPECT_NE(c.out.find("__complete"), std::string::npos) << shell;
    }
    auto cands = runKivo({"__complete", "sta"}, o);
    // The answer the shell scripts parse: a candidate, a tab and its description on one line, then
    // a closing line that starts with a colon.
    EXPECT_EQ(cands.out, "status\tShow local-modified, deleted, and untracked resources\n:1\n");
    auto opts = runKivo({"__complete", "status", "--su"}, o);
    EXPECT_EQ(opts.out, "--summary\tonly print counts\n:1\n");
}
