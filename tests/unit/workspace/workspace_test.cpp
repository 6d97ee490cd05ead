/*
 * Exercises the workspace kept under .kivo on real folders: its binding, index, STATE entries and
 * sync log, the upward walk that finds a root, and the atomic JSON writer. A test typically makes
 * a workspace through initAt, then either saves through it and compares exact bytes and modes, or
 * writes raw bytes with spill and checks what the load methods accept. HOME and the umask belong
 * to the whole process, so the fixture saves both before a test and puts them back after it.
 * Failures are mostly checked by identity, with is(), and by text, so rewording a message breaks
 * tests here too.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/stat.h>

#include "core/fsutil.hpp"
#include "core/timefmt.hpp"
#include "workspace/files.hpp"
#include "workspace/workspace.hpp"

namespace ws = kivo::workspace;
namespace fs = std::filesystem;
using kivo::json::Value;

namespace {

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison with the expected text rather than as an exception.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Existing content is replaced, and the temporary stream closes at the end of the statement, so
// the bytes are in place before the next call reads them.
void spill(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// Only the nine permission bits are returned, without the file type. A failed stat is recorded as
// a test failure and gives 0, because st starts zeroed.
unsigned modeOf(const fs::path& p) {
    struct stat st{};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
}

// A text that does not parse marks the test as failed and yields a default Timestamp, since a
// function that returns a value cannot use ASSERT.
kivo::timefmt::Timestamp at(const char* text) {
    auto t = kivo::timefmt::parse(text);
    EXPECT_TRUE(t.has_value()) << text;
    return t.value_or(kivo::timefmt::Timestamp{});
}

// A fresh folder per test (kept and named when the test fails), a fixed
// umask, and HOME pointing into the folder so the walk's home bound is ours.
class WorkspaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "kivo-workspace-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        // Roots are later compared as strings with paths built from dir_, so it must be in normal
        // form from the start.
        dir_ = fs::path(tmpl).lexically_normal();
        // umask returns the mask it replaces, which is how the old one is kept for TearDown. The
        // modes 0755 and 0644 expected below hold only under 022.
        oldUmask_ = ::umask(022);
        if (const char* h = std::getenv("HOME")) oldHome_ = h;
        home_ = dir_ / "home";
        fs::create_directories(home_);
        ::setenv("HOME", home_.c_str(), 1);
    }

    void TearDown() override {
        if (oldHome_) ::setenv("HOME", oldHome_->c_str(), 1);
        else ::unsetenv("HOME");
        ::umask(oldUmask_);
        // HasFailure covers EXPECT as well as ASSERT, so a folder is kept after either kind of
        // failure.
        if (HasFailure()) {
            std::cerr << "test folder kept: " << dir_ << "\n";
        } else {
            std::error_code ec;
            fs::remove_all(dir_, ec);
        }
    }

    // A failed Init is recorded, and the caller still gets a Workspace opened at the same root, so
    // the test runs on instead of reading an absent value.
    ws::Workspace initAt(const fs::path& root) {
        fs::create_directories(root);
        auto w = ws::Init(root.string(), 42, "https://api.example/cli/v2");
        EXPECT_TRUE(w.has_value()) << (w ? "" : w.error().text());
        return w.value_or(ws::Open(root.string()));
    }

    // kind is moved into the entry early, so the header has to take it from e.kind; the parameter
    // is no longer usable by then. The linkPath starts with flows/ for other kinds too: table 1
    // gets flows/x--1.yaml.
    static ws::StateEntry entry(std::string kind, std::int64_t id) {
        ws::StateEntry e;
        e.schemaVersion = 2;
        e.kind = std::move(kind);
        e.id = id;
        e.fetchedAt = at("2026-05-01T10:20:30.5Z");
        e.hash = "abc";
        e.payload.header = Value{{"id", id}, {"kind", e.kind}};
        e.payload.body = Value{{"nome", "x"}};
        e.linkPath = "flows/x--" + std::to_string(id) + ".yaml";
        return e;
    }

    fs::path dir_;
    fs::path home_;
    std::optional<std::string> oldHome_;
    mode_t oldUmask_ = 022;
};

TEST_F(WorkspaceTest, InitWritesBindingAndEmptyIndex) {
    auto w = initAt(dir_ / "proj");
    fs::path meta = dir_ / "proj" / ".kivo";
    EXPECT_EQ(modeOf(meta), 0755u);
    EXPECT_EQ(modeOf(meta / "state"), 0755u);
    EXPECT_EQ(modeOf(meta / "workspace.json"), 0644u);

    std::string cfgText = slurp(meta / "workspace.json");
    // The whole file must match, including member order and the missing newline at the end. The
    // lineage has the form of a version 4 UUID. A fraction of a second must not end in 0, so .5
    // fits, .50 does not, and a whole second has no fraction.
    std::regex layout(
        "\\{\n  \"schemaVersion\": 2,\n  \"tenantId\": 42,\n"
        "  \"lineage\": \"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\",\n"
        "  \"serial\": 0,\n  \"baseUrl\": \"https://api.example/cli/v2\",\n"
        "  \"createdAt\": \"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.\\d*[1-9])?Z\"\n\\}");
    EXPECT_TRUE(std::regex_match(cfgText, layout)) << cfgText;
    EXPECT_EQ(slurp(meta / "index.json"), "{\n  \"schemaVersion\": 2,\n  \"pathToRef\": {},\n  \"refToPath\": {}\n}");

    auto cfg = w.LoadConfig();
    ASSERT_TRUE(cfg) << cfg.error().text();
    EXPECT_EQ(cfg->schemaVersion, 2);
    EXPECT_EQ(cfg->tenantId, 42);
    EXPECT_TRUE(cfg->createdAt.set);
    EXPECT_EQ(cfg->createdAt.offsetSeconds, 0);
    auto age = kivo::timefmt::now() - cfg->createdAt.instant;
    // createdAt may not lie ahead of the clock; an age below zero would mean the offset or the
    // parsing shifted the instant.
    EXPECT_GE(age.count(), 0);
}

TEST_F(WorkspaceTest, InitRefusesAnyExistingDotKivo) {
    initAt(dir_ / "a");
    auto again = ws::Init((dir_ / "a").string(), 1, "");
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().is(ws::ErrWorkspaceExists));
    EXPECT_EQ(again.error().text(), "workspace: .kivo/ already exists at this root");

    // A plain file of that name blocks Init just as a folder does, and its bytes must survive the
    // refusal.
    spill(dir_ / "b" / ".kivo", "not a folder");
    auto overFile = ws::Init((dir_ / "b").string(), 1, "");
    ASSERT_FALSE(overFile);
    EXPECT_TRUE(overFile.error().is(ws::ErrWorkspaceExists));
    EXPECT_EQ(slurp(dir_ / "b" / ".kivo"), "not a folder");
}

TEST_F(WorkspaceTest, WalkUpFindsNearestWorkspace) {
    fs::path outer = home_ / "outer";
    fs::path inner = outer / "inner";
    initAt(outer);
    initAt(inner);
    fs::create_directories(inner / "a" / "b");
    fs::create_directories(outer / "x");

    auto found = ws::WalkUp((inner / "a" / "b").string());
    ASSERT_TRUE(found) << found.error().text();
    EXPECT_EQ(found->Root, inner.string());

    // The start goes down, up and down again through "..", yet Root must come back as the plain
    // path, because it is compared as a string.
    auto fromOuter = ws::WalkUp((outer / "x" / ".." / "x").string());
    ASSERT_TRUE(fromOuter) << fromOuter.error().text();
    EXPECT_EQ(fromOuter->Root, outer.string());
}

TEST_F(WorkspaceTest, WalkUpIgnoresFileNamedDotKivo) {
    fs::path root = home_ / "proj";
    initAt(root);
    // An empty file named .kivo lies between the start and the real root. The walk has to check
    // for a folder, not just for the name, and carry on upwards.
    spill(root / "sub" / ".kivo", "");
    fs::create_directories(root / "sub" / "deep");
    auto found = ws::WalkUp((root / "sub" / "deep").string());
    ASSERT_TRUE(found) << found.error().text();
    EXPECT_EQ(found->Root, root.string());
}

TEST_F(WorkspaceTest, WalkUpStopsAtHome) {
    // A workspace above home is out of reach from below home...
    initAt(dir_);
    fs::create_directories(home_ / "a");
    // The walk goes from home/a to home and ends there, so the workspace at dir_, one level
    // higher, is not reached.
    auto below = ws::WalkUp((home_ / "a").string());
    ASSERT_FALSE(below);
    EXPECT_TRUE(below.error().is(ws::ErrNoWorkspace));
    EXPECT_EQ(below.error().text(), "workspace: no .kivo/ found between cwd and $HOME");

    // ...but found from a folder outside home, which is searched upwards.
    fs::create_directories(dir_ / "elsewhere" / "x");
    // This start is not below home, so the home bound does not cut it short: the walk passes
    // elsewhere and finds the workspace at dir_.
    auto outside = ws::WalkUp((dir_ / "elsewhere" / "x").string());
    ASSERT_TRUE(outside) << outside.error().text();
    EXPECT_EQ(outside->Root, dir_.string());

    // Home itself is checked: a workspace there would have ~/.kivo, the user
    // configuration folder, as its metadata, which is never a workspace.
    initAt(home_ / "b");
    fs::create_directories(home_ / "b" / "c");
    auto atB = ws::WalkUp((home_ / "b" / "c").string());
    ASSERT_TRUE(atB) << atB.error().text();
    EXPECT_EQ(atB->Root, (home_ / "b").string());
}

TEST_F(WorkspaceTest, UserConfigFolderIsNeverAWorkspace) {
    // ~/.kivo holds the session and preferences: every folder below home
    // would otherwise look like a workspace rooted at home.
    spill(home_ / ".kivo" / "auth.json", "{}");
    spill(home_ / ".kivo" / "config.json", "{}");
    fs::create_directories(home_ / "projects" / "x");
    auto below = ws::WalkUp((home_ / "projects" / "x").string());
    ASSERT_FALSE(below);
    EXPECT_TRUE(below.error().is(ws::ErrNoWorkspace));
    EXPECT_FALSE(ws::isWorkspaceRoot(home_.string()));
    EXPECT_TRUE(ws::isUserConfigDir((home_ / ".kivo").string()));

    // Not even with workspace metadata in it, nor when home is named through a link.
    spill(home_ / ".kivo" / "workspace.json", R"({"schemaVersion":2})");
    EXPECT_FALSE(ws::WalkUp((home_ / "projects" / "x").string()));
    // HOME now names the same folder by another path. Comparing path text would miss that home_ is
    // the user's home, so the check has to see through the link.
    fs::create_symlink(home_, dir_ / "home-link");
    ::setenv("HOME", (dir_ / "home-link").c_str(), 1);
    EXPECT_FALSE(ws::isWorkspaceRoot(home_.string()));
    EXPECT_FALSE(ws::WalkUp((home_ / "projects" / "x").string()));

    // A .kivo folder without workspace metadata is passed over.
    fs::create_directories(dir_ / "outside" / ".kivo");
    initAt(dir_ / "top");
    // The inner .kivo is a folder, but holds only a cache. It must neither count as a root nor end
    // the walk, which goes on to top.
    fs::create_directories(dir_ / "top" / "inner" / ".kivo" / "cache");
    auto found = ws::WalkUp((dir_ / "top" / "inner").string());
    ASSERT_TRUE(found) << found.error().text();
    EXPECT_EQ(found->Root, (dir_ / "top").string());
    EXPECT_FALSE(ws::isWorkspaceRoot((dir_ / "outside").string()));
}

TEST_F(WorkspaceTest, MetadataPathsMustStayInsideTheWorkspace) {
    auto w = initAt(dir_ / "p");
    struct Case {
        std::string path, why;
    };
    // The reasons differ by path: flows/../../outside.yaml starts inside but climbs two levels
    // after going down one, so it leaves, while flows//x.yaml stays inside and is refused for its
    // form alone.
    const std::vector<Case> bad{
        {"/etc/passwd", "is absolute"},
        {"../outside.yaml", "leaves the workspace"},
        {"flows/../../outside.yaml", "leaves the workspace"},
        {"flows//x.yaml", "is not in clean form"},
        {"./flows/x.yaml", "is not in clean form"},
        {".kivo/workspace.json", "names the workspace metadata"},
        {"", "is empty"},
    };
    // The JSON form of the path serves twice: as input in the spilled files and as the text
    // expected in the message, so both use the same quoting.
    for (const Case& c : bad) {
        std::string quoted = Value(c.path).dump();
        // In the index, as a key of pathToRef and as a value of refToPath.
        spill(w.IndexPath(), R"({"schemaVersion":2,"pathToRef":{)" + quoted +
                                 R"(:{"kind":"flow","id":7}},"refToPath":{}})");
        auto idx = w.LoadIndex();
        ASSERT_FALSE(idx) << c.path;
        EXPECT_TRUE(idx.error().is(ws::ErrWorkspaceCorrupt));
        EXPECT_NE(idx.error().text().find("entry flow:7: path " + quoted + " " + c.why), std::string::npos)
            << idx.error().text();
        // The empty path is checked only as a key of pathToRef; the refToPath check leaves it out.
        if (!c.path.empty()) {
            spill(w.IndexPath(), R"({"schemaVersion":2,"pathToRef":{},"refToPath":{"flow:7":)" + quoted + "}}");
            auto r2p = w.LoadIndex();
            ASSERT_FALSE(r2p) << c.path;
            EXPECT_NE(r2p.error().text().find("index.json: entry flow:7: path " + quoted), std::string::npos)
                << r2p.error().text();
        }
        // In a STATE entry's linkPath (an empty one means "no WORKING file").
        if (c.path.empty()) continue;
        ws::StateEntry e = entry("flow", 7);
        e.linkPath = c.path;
        // Saving accepts the bad linkPath. The check falls on reading, so an entry damaged on disk
        // is caught as well as one saved this way.
        ASSERT_TRUE(w.SaveState(e));
        auto one = w.LoadState("flow", 7);
        ASSERT_FALSE(one) << c.path;
        EXPECT_NE(one.error().text().find("state flow/7: entry flow:7: linkPath: path " + quoted + " " + c.why),
                  std::string::npos)
            << one.error().text();
        // A single bad entry fails the whole listing; it is not skipped in silence.
        auto all = w.ListStates();
        ASSERT_FALSE(all) << c.path;
        EXPECT_NE(all.error().text().find("entry flow:7: linkPath"), std::string::npos) << all.error().text();
    }
    // Clean relative paths, hidden folders and names with dots load as they are.
    spill(w.IndexPath(), R"({"schemaVersion":2,"pathToRef":{"flows/a..b--7.yaml":{"kind":"flow","id":7}},)"
                         R"("refToPath":{"flow:7":"flows/a..b--7.yaml","flow:8":null}})");
    // Two dots inside a name, as in a..b, are not a step to the parent folder, and a null in
    // refToPath is accepted.
    EXPECT_TRUE(w.LoadIndex());
    ws::StateEntry ok = entry("flow", 7);
    ok.linkPath = ".hidden/x--7.yaml";
    ASSERT_TRUE(w.SaveState(ok));
    EXPECT_TRUE(w.LoadState("flow", 7));
}

TEST_F(WorkspaceTest, StateIsPrivateAndOtherMetadataFollowsTheUmask) {
    ::umask(077);
    // The umask has to change before the workspace is made, because files take their mode when
    // they are created.
    auto w = initAt(dir_ / "strict");
    ASSERT_TRUE(w.SaveState(entry("variables", 1)));
    EXPECT_EQ(modeOf(w.StatePath("variables", 1)), 0600u);
    EXPECT_EQ(modeOf(w.ConfigPath()), 0600u);
    EXPECT_EQ(modeOf(w.IndexPath()), 0600u);
    ::umask(022);
    // Under 077 both kinds of file end up as 0600, so only this half tells them apart: with 022
    // the index becomes 0644 while the STATE entry stays 0600.
    auto loose = initAt(dir_ / "loose");
    ASSERT_TRUE(loose.SaveState(entry("variables", 1)));
    EXPECT_EQ(modeOf(loose.StatePath("variables", 1)), 0600u);
    EXPECT_EQ(modeOf(loose.IndexPath()), 0644u);
}

TEST_F(WorkspaceTest, LoadIndexMissingOrNullMapsGivesEmptyIndex) {
    auto w = initAt(dir_ / "p");
    // A missing index is no error: it loads as an empty one that already carries schema version 2.
    fs::remove(w.IndexPath());
    auto missing = w.LoadIndex();
    ASSERT_TRUE(missing) << missing.error().text();
    EXPECT_EQ(missing->schemaVersion, 2);
    EXPECT_TRUE(missing->pathToRef.empty());
    EXPECT_TRUE(missing->refToPath.empty());

    spill(w.IndexPath(), R"({"schemaVersion":2,"pathToRef":null,"refToPath":null})");
    auto nulls = w.LoadIndex();
    ASSERT_TRUE(nulls) << nulls.error().text();
    EXPECT_TRUE(nulls->pathToRef.empty());
    EXPECT_TRUE(nulls->refToPath.empty());
}

TEST_F(WorkspaceTest, IndexRoundTripEscapesHTML) {
    auto w = initAt(dir_ / "p");
    ws::Index idx;
    idx.schemaVersion = 2;
    idx.pathToRef["flows/b<c>--9.yaml"] = {"flow", 9};
    idx.pathToRef["apps/a--10.yaml"] = {"app", 10};
    idx.refToPath["flow:9"] = "flows/b<c>--9.yaml";
    idx.refToPath["app:10"] = "apps/a--10.yaml";
    ASSERT_TRUE(w.SaveIndex(idx));
    EXPECT_EQ(slurp(w.IndexPath()),
              "{\n  \"schemaVersion\": 2,\n  \"pathToRef\": {\n"
              "    \"apps/a--10.yaml\": {\n      \"kind\": \"app\",\n      \"id\": 10\n    },\n"
              "    \"flows/b\\u003cc\\u003e--9.yaml\": {\n      \"kind\": \"flow\",\n      \"id\": 9\n    }\n  },\n"
              "  \"refToPath\": {\n    \"app:10\": \"apps/a--10.yaml\",\n"
              "    \"flow:9\": \"flows/b\\u003cc\\u003e--9.yaml\"\n  }\n}");
    auto back = w.LoadIndex();
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(back->pathToRef, idx.pathToRef);
    EXPECT_EQ(back->refToPath, idx.refToPath);
}

// An index is read straight into its maps when it has the usual shape and
// parsed whole otherwise: either way it loads as the whole read decodes it,
// with the same error when it does not.
TEST_F(WorkspaceTest, IndexLoadsAsItsWholeReadDecodesIt) {
    auto w = initAt(dir_ / "p");
    // The list mixes usual shapes with repeated members, missing or null fields, broken JSON and
    // numbers at the limits: 9223372036854775808 is one past the largest signed 64-bit integer,
    // 2147483648 one past the largest signed 32-bit one. No result is written down here; each is
    // worked out below.
    const char* texts[] = {
        R"({"schemaVersion":2,"pathToRef":{"flows/a--7.yaml":{"kind":"flow","id":7},"apps/b.yaml":{"id":8,"kind":"app"}},)"
        R"("refToPath":{"flow:7":"flows/a--7.yaml","app:8":null}})",
        R"({"pathToRef":{"flows/x.yaml":{"kind":"flow","id":1},"flows/x.yaml":{"kind":"app","id":2}},"schemaVersion":3})",
        R"({"pathToRef":{"flows/x.yaml":{"kind":"flow","id":1}},"pathToRef":{"apps/y.yaml":{"kind":"app","id":2}}})",
        R"({"pathToRef":{"flows/x.yaml":{"kind":"flow","kind":"app","id":1,"id":2}}})",
        R"({"pathToRef":{"flows/x.yaml":{"kind":"flow","id":9223372036854775808}}})",
        R"({"pathToRef":{"flows/x.yaml":{"kind":"flow","id":-3}}})",
        R"({"pathToRef":{"flows/x.yaml":{"kind":"flow","id":4.0}}})",
        R"({"pathToRef":{"flows/x.yaml":{"kind":"flow"}}})",
        R"({"pathToRef":{"flows/x.yaml":{"id":5}}})",
        R"({"pathToRef":{"flows/x.yaml":{"kind":"flow","id":5,"extra":[1]}}})",
        R"({"pathToRef":{"flows/x.yaml":{"kind":null,"id":5}}})",
        R"({"pathToRef":{},"refToPath":{"flow:1":7},"other":true})",
        R"({"schemaVersion":2147483648})",
        R"({"schemaVersion":"2"})",
        R"({"refToPath":{"flow:1":"flows/x.yaml"},"refToPath":null})",
        R"({"pathToRef":{"flows/x.yaml":{"kind":"flow","id":1}})",
        R"({"pathToRef":{}} {})",
        R"([])",
        R"(null)",
        R"({})",
    };
    for (const char* text : texts) {
        spill(w.IndexPath(), text);
        auto got = w.LoadIndex();
        auto whole = kivo::json::parse(text);
        // The expected outcome comes from parsing the whole text and decoding it with fromJSON, so
        // a change in fromJSON changes what this test demands of LoadIndex.
        kivo::Result<ws::Index> want = whole ? ws::Index::fromJSON(*whole) : kivo::fail(whole.error());
        ASSERT_EQ(got.has_value(), want.has_value()) << text << (got ? "" : " -> " + got.error().text());
        if (!got) {
            // LoadIndex may put words before and after the decoding error, so the text is searched
            // for instead of compared whole.
            EXPECT_NE(got.error().text().find("parse index.json: " + want.error().text()), std::string::npos)
                << text << " -> " << got.error().text();
            // A refused text has no value on either side, so there is nothing left to compare.
            continue;
        }
        EXPECT_EQ(got->schemaVersion, want->schemaVersion) << text;
        EXPECT_EQ(got->pathToRef, want->pathToRef) << text;
        EXPECT_EQ(got->refToPath, want->refToPath) << text;
    }
}

TEST_F(WorkspaceTest, CorruptFilesAreReportedAsCorrupt) {
    auto w = initAt(dir_ / "p");
    const std::string prefix = "workspace: invalid or corrupted .kivo/ directory: ";
    struct Case {
        std::string file;
        std::string bytes;
        std::string textStart;
    } cases[] = {
        {w.IndexPath(), "{", prefix + "parse index.json: "},
        {w.IndexPath(), R"({"pathToRef":[]})", prefix + "parse index.json: "},
        {w.IndexPath(), R"({"pathToRef":{"a":{"kind":"flow","id":"1"}}})", prefix + "parse index.json: "},
        {w.ConfigPath(), "nope", prefix + "parse workspace.json: "},
        {w.ConfigPath(), R"({"tenantId":"7"})", prefix + "parse workspace.json: "},
        {w.ConfigPath(), R"({"tenantId":1.5})", prefix + "parse workspace.json: "},
        {w.ConfigPath(), R"({"createdAt":"yesterday"})", prefix + "parse workspace.json: "},
    };
    for (const auto& c : cases) {
        spill(c.file, c.bytes);
        // If the load unexpectedly succeeds, err stays a default Error and the identity check
        // below fails, which reports the case.
        kivo::Error err;
        if (c.file == w.IndexPath()) {
            if (auto r = w.LoadIndex(); !r) err = r.error();
        } else if (auto r = w.LoadConfig(); !r) {
            err = r.error();
        }
        EXPECT_TRUE(err.is(ws::ErrWorkspaceCorrupt)) << c.bytes << " -> " << err.text();
        // rfind with position 0 can match only at the start, so this tests for a prefix. The size
        // check after it demands that the message also says what was wrong.
        EXPECT_EQ(err.text().rfind(c.textStart, 0), 0u) << err.text();
        EXPECT_GT(err.text().size(), c.textStart.size()) << err.text();
    }

    fs::remove(w.ConfigPath());
    auto missing = w.LoadConfig();
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is(ws::ErrWorkspaceCorrupt));
    // The hint names tenant 42 although workspace.json is gone. Init also leaves a file named
    // incomplete that holds the tenant, as InterruptedInitIsFoundAndNamed shows.
    EXPECT_EQ(missing.error().text(), prefix + "missing workspace.json: an init was interrupted before it bound the "
                                               "folder (run `kivo init 42 --recover` in " + w.Root + " to finish it)");

    // A damaged index names the command that repairs it.
    ASSERT_TRUE(w.SaveConfig({.schemaVersion = 2, .tenantId = 42}));
    spill(w.IndexPath(), R"({"pathToRef":{"../x.yaml":{"kind":"flow","id":1}}})");
    auto outside = w.LoadIndex();
    ASSERT_FALSE(outside);
    EXPECT_TRUE(outside.error().is(ws::ErrWorkspaceCorrupt));
    EXPECT_NE(outside.error().text().find("(run `kivo init 42 --recover` in " + w.Root + " to repair it)"),
              std::string::npos)
        << outside.error().text();
}

// What an init stopped early leaves is found, and named as such: the mark of
// an unfinished init is its first file; a .kivo folder without even that is
// told apart from no workspace at all.
TEST_F(WorkspaceTest, InterruptedInitIsFoundAndNamed) {
    fs::path root = home_ / "cut";
    auto w = initAt(root);
    // The mark is still there after a complete init. An interrupted one is therefore imitated by
    // deleting everything that comes after it, not by stopping Init halfway.
    EXPECT_NE(slurp(root / ".kivo" / "incomplete").find("\"tenantId\": 42"), std::string::npos);
    for (const char* name : {"workspace.json", "index.json", "state"}) fs::remove_all(root / ".kivo" / name);
    fs::create_directories(root / "sub");
    // The mark alone is enough for WalkUp to return this root, so a command can go on to report
    // the unfinished init.
    auto marked = ws::WalkUp((root / "sub").string());
    ASSERT_TRUE(marked) << marked.error().text();
    EXPECT_EQ(marked->Root, root.string());

    fs::remove(root / ".kivo" / "incomplete");
    auto bare = ws::WalkUp((root / "sub").string());
    ASSERT_FALSE(bare);
    EXPECT_TRUE(bare.error().is(ws::ErrNoWorkspace));
    // With the mark gone the tenant is recorded nowhere in .kivo, so the hint shows <tenant-id>
    // literally instead of a number.
    EXPECT_EQ(bare.error().text(), "workspace: the .kivo/ at " + root.string() +
                                       " holds no workspace metadata: an init was interrupted before it wrote any "
                                       "(run `kivo init <tenant-id> --recover` in " + root.string() + " to finish it)");
    // A real workspace above it is still found.
    initAt(home_ / "outer");
    // A bare .kivo is reported only when the walk finds nothing better: here it is passed over for
    // the real workspace one level up.
    fs::create_directories(home_ / "outer" / "inner" / ".kivo");
    auto above = ws::WalkUp((home_ / "outer" / "inner").string());
    ASSERT_TRUE(above) << above.error().text();
    EXPECT_EQ(above->Root, (home_ / "outer").string());
}

TEST_F(WorkspaceTest, TemporaryFilesOfKilledWritesAreRemoved) {
    fs::path root = dir_ / "w";
    initAt(root);
    // What these share is a known file name followed by .tmp. and twelve lowercase hex digits, in
    // .kivo, in a listed folder or at the root.
    const std::vector<std::string> left = {".kivo/index.json.tmp.0123456789ab", ".kivo/state/flow/7.json.tmp.a1b2c3d4e5f6",
                                           "flows/x--7.yaml.tmp.ffffffffffff", ".gitignore.tmp.00000000000a"};
    // Each name misses the pattern in some way: a finished file, a .txt, uppercase digits, only
    // four digits, a folder that is not listed, a nested folder, and a name without digits.
    // Removing one of them could destroy a user's file.
    const std::vector<std::string> kept = {"flows/x--7.yaml", "flows/notes.txt.tmp.0123456789ab",
                                           "flows/x.yaml.tmp.0123456789AB", "flows/x.yaml.tmp.0123", "docs/a.yaml.tmp.0123456789ab",
                                           "flows/sub/x.yaml.tmp.0123456789ab", ".kivo-session.tmp"};
    for (const auto& f : left) spill(root / f, "x");
    for (const auto& f : kept) spill(root / f, "x");
    // The return value counts the files removed, so it must be exactly 4 here.
    EXPECT_EQ(ws::files::removeLeftTemps(root.string(), {"flows", "tables"}), static_cast<int>(left.size()));
    for (const auto& f : left) EXPECT_FALSE(fs::exists(root / f)) << f;
    for (const auto& f : kept) EXPECT_TRUE(fs::exists(root / f)) << f;
}

TEST_F(WorkspaceTest, ConfigDecodingIsTolerant) {
    auto w = initAt(dir_ / "p");
    spill(w.ConfigPath(),
          R"({"tenantId":7,"baseUrl":null,"createdAt":"2026-05-01T12:20:30.500+02:00","unknown":[1]})");
    auto cfg = w.LoadConfig();
    ASSERT_TRUE(cfg) << cfg.error().text();
    // Absent members take zero or empty values, and a null baseUrl reads as an empty string.
    // Version 0 therefore means that the file named none.
    EXPECT_EQ(cfg->schemaVersion, 0);
    EXPECT_EQ(cfg->tenantId, 7);
    EXPECT_EQ(cfg->lineage, "");
    EXPECT_EQ(cfg->baseUrl, "");
    // 12:20:30.500 at +02:00 is the same instant as 10:20:30.5Z. Saving below writes it in UTC
    // without the trailing zeros, and the unknown member is dropped.
    EXPECT_EQ(cfg->createdAt.instant, at("2026-05-01T10:20:30.5Z").instant);

    ASSERT_TRUE(w.SaveConfig(*cfg));
    EXPECT_EQ(slurp(w.ConfigPath()),
              "{\n  \"schemaVersion\": 0,\n  \"tenantId\": 7,\n  \"lineage\": \"\",\n  \"serial\": 0,\n"
              "  \"baseUrl\": \"\",\n  \"createdAt\": \"2026-05-01T10:20:30.5Z\"\n}");
}

TEST_F(WorkspaceTest, StateEntryFileIsExact) {
    auto w = initAt(dir_ / "p");
    ws::StateEntry e = entry("flow", 7);
    e.payload.header = nullptr;
    // The values show the writer's rules: keys are sorted, 3.0 is written as 3, and the characters
    // <, > and & become escapes. A change in any of these alters the bytes of saved entries.
    e.payload.body = Value{{"n", 5}, {"f", 2.5}, {"t", "<b>&"}, {"whole", 3.0}};
    ASSERT_TRUE(w.SaveState(e));
    fs::path file = w.StatePath("flow", 7);
    EXPECT_EQ(file, dir_ / "p" / ".kivo" / "state" / "flow" / "7.json");
    EXPECT_EQ(slurp(file),
              "{\n  \"schemaVersion\": 2,\n  \"kind\": \"flow\",\n  \"id\": 7,\n"
              "  \"fetchedAt\": \"2026-05-01T10:20:30.5Z\",\n  \"hash\": \"abc\",\n"
              "  \"payload\": {\n    \"header\": null,\n    \"body\": {\n      \"f\": 2.5,\n      \"n\": 5,\n"
              "      \"t\": \"\\u003cb\\u003e\\u0026\",\n      \"whole\": 3\n    }\n  },\n"
              "  \"linkPath\": \"flows/x--7.yaml\"\n}");
    EXPECT_EQ(modeOf(file), 0600u);  // STATE holds secret values
    EXPECT_EQ(modeOf(file.parent_path()), 0755u);
    // Only the final file may remain in the folder; a temporary one left by the write would appear
    // here.
    for (const auto& f : fs::directory_iterator(file.parent_path())) {
        EXPECT_EQ(f.path().filename(), "7.json") << "stray file " << f.path();
    }

    auto back = w.LoadState("flow", 7);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_TRUE(back->payload.header.is_null());
    EXPECT_TRUE(back->payload.body["n"].is_number_integer());
    EXPECT_EQ(back->payload.body["t"], "<b>&");
    EXPECT_EQ(back->fetchedAt.instant, e.fetchedAt.instant);
    EXPECT_EQ(back->linkPath, e.linkPath);
    EXPECT_EQ(back->hash, "abc");
}

TEST_F(WorkspaceTest, StateErrors) {
    auto w = initAt(dir_ / "p");
    auto absent = w.LoadState("flow", 99);
    ASSERT_FALSE(absent);
    EXPECT_TRUE(absent.error().is(ws::ErrStateNotFound));
    EXPECT_EQ(absent.error().text(), "workspace: state entry not found");
    // A missing entry is an ordinary answer, so the error carries no underlying cause.
    EXPECT_EQ(absent.error().cause(), nullptr);

    ws::StateEntry noKind = entry("", 1);
    EXPECT_EQ(w.SaveState(noKind).error().text(), "workspace: SaveState requires entry.Kind");
    ws::StateEntry noId = entry("flow", 0);
    EXPECT_EQ(w.SaveState(noId).error().text(), "workspace: SaveState requires entry.ID");
    EXPECT_FALSE(w.SaveState(entry("../escape", 1)));
    // From the state folder, ../escape would land at .kivo/escape, so this looks at the very place
    // a careless join would have written to.
    EXPECT_FALSE(fs::exists(dir_ / "p" / ".kivo" / "escape"));

    spill(w.StatePath("flow", 3), R"({"id":"three"})");
    auto bad = w.LoadState("flow", 3);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().is(ws::ErrWorkspaceCorrupt));
    EXPECT_EQ(bad.error().text().rfind("workspace: invalid or corrupted .kivo/ directory: parse state flow/3: ", 0), 0u)
        << bad.error().text();
}

TEST_F(WorkspaceTest, DeleteState) {
    auto w = initAt(dir_ / "p");
    // Deleting an entry that does not exist succeeds, so callers need not check for it first.
    EXPECT_TRUE(w.DeleteState("flow", 5));
    ASSERT_TRUE(w.SaveState(entry("flow", 5)));
    EXPECT_TRUE(w.DeleteState("flow", 5));
    EXPECT_FALSE(fs::exists(w.StatePath("flow", 5)));
    EXPECT_TRUE(w.LoadState("flow", 5).error().is(ws::ErrStateNotFound));
}

TEST_F(WorkspaceTest, ListStatesOrderAndStrays) {
    auto w = initAt(dir_ / "p");
    // Without a state folder the listing is empty and succeeds.
    fs::remove_all(w.StateDir());
    auto none = w.ListStates();
    ASSERT_TRUE(none) << none.error().text();
    EXPECT_TRUE(none->empty());

    // The entries are saved out of order, so the sorted result below cannot come from the order of
    // saving.
    for (auto [kind, id] : {std::pair{"table", 1}, {"flow", 9}, {"flow", 10}, {"app", 2}}) {
        ASSERT_TRUE(w.SaveState(entry(kind, id)));
    }
    spill(fs::path(w.StateDir()) / "flow" / "README.txt", "not state");
    // This stray holds a lone brace, which would fail to parse. The listing succeeds only if files
    // are picked by their full name, ending in .json.
    spill(fs::path(w.StateDir()) / "flow" / "9.json.tmp.abc123", "{");

    auto all = w.ListStates();
    ASSERT_TRUE(all) << all.error().text();
    std::vector<std::string> got;
    for (const auto& e : *all) got.push_back(e.kind + ":" + std::to_string(e.id));
    // Kinds are sorted first, then file names as text and not as numbers: 10.json comes before
    // 9.json because 1 sorts before 9.
    EXPECT_EQ(got, (std::vector<std::string>{"app:2", "flow:10", "flow:9", "table:1"}));

    auto flows = w.ListStates("flow");
    ASSERT_TRUE(flows) << flows.error().text();
    ASSERT_EQ(flows->size(), 2u);
    EXPECT_EQ((*flows)[0].id, 10);
    // A kind with no folder gives an empty list, not an error.
    EXPECT_TRUE(w.ListStates("schedule")->empty());

    fs::path broken = fs::path(w.StateDir()) / "flow" / "11.json";
    spill(broken, "{not json");
    auto failed = w.ListStates();
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().is(ws::ErrWorkspaceCorrupt));
    EXPECT_NE(failed.error().text().find("parse " + broken.string() + ": "), std::string::npos)
        << failed.error().text();
}

TEST_F(WorkspaceTest, AWalkOfManyEntriesVisitsThemInOrderAndStopsAtTheFirstFault) {
    // More entries than one batch read at once, in two kinds: visited once
    // each, in the order of their names, whole and as heads.
    auto w = initAt(dir_ / "p");
    std::vector<std::string> want;
    for (const char* kind : {"flow", "table"}) {
        for (std::int64_t id = 1; id <= 1300; ++id) ASSERT_TRUE(w.SaveState(entry(kind, id)));
    }
    // Collects what a walk visits and returns it with the walk's status. The count is compared
    // after an entry is added, so it is at least 1 and the default stopAt of 0 lets the walk run
    // to its end.
    auto visited = [&w](ws::Workspace::StateRead read, size_t stopAt = 0) {
        std::vector<std::string> got;
        auto s = w.VisitStates(
            {},
            [&](ws::StateEntry&& e) -> kivo::Status {
                got.push_back(e.kind + ":" + std::to_string(e.id));
                if (got.size() == stopAt) return kivo::fail(kivo::Error("enough"));
                return {};
            },
            read);
        return std::pair{std::move(s), std::move(got)};
    };
    auto all = w.ListStates();
    ASSERT_TRUE(all) << all.error().text();
    // The order comes from ListStates itself, so the fixed checks on its size and first two names
    // are needed: without them both sides could be wrong alike.
    for (const auto& e : *all) want.push_back(e.kind + ":" + std::to_string(e.id));
    ASSERT_EQ(want.size(), 2600u);
    ASSERT_EQ(want[0], "flow:1");
    ASSERT_EQ(want[1], "flow:10");  // by name: 10.json before 2.json
    for (auto read : {ws::Workspace::StateRead::Whole, ws::Workspace::StateRead::Heads}) {
        auto [s, got] = visited(read);
        EXPECT_TRUE(s) << s.error().text();
        EXPECT_EQ(got, want);
        // A visit that fails ends the walk there.
        auto [stopped, some] = visited(read, 1500);
        EXPECT_FALSE(stopped);
        EXPECT_EQ(some.size(), 1500u);
    }
    // Two damaged entries: the walk names the first in its order, after
    // visiting everything before it.
    spill(fs::path(w.StateDir()) / "table" / "700.json", "{not json");
    // The table entry is damaged first but comes later in the walk, so the error must follow the
    // order of names and not the order in which the files were written.
    spill(fs::path(w.StateDir()) / "flow" / "900.json", "{not json");
    auto [failed, before] = visited(ws::Workspace::StateRead::Heads);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().text().find("flow/900.json"), std::string::npos) << failed.error().text();
    // 1189 of the flow names start with a digit below 9, and 9 and 90 also sort before 900, so
    // 1191 entries are expected. All of them must have been visited, and nothing after them, even
    // if files are read in batches.
    const auto at = std::find(want.begin(), want.end(), "flow:900") - want.begin();
    EXPECT_EQ(before, std::vector<std::string>(want.begin(), want.begin() + at));
}

TEST_F(WorkspaceTest, HeadsReadEverythingButTheDocuments) {
    auto w = initAt(dir_ / "p");
    ws::StateEntry e = entry("flow", 7);
    e.payload.body = Value{{"n", 5}};
    e.baseHash = "base";
    e.workingDigest = "digest";
    e.workingHash = "read-as";
    ASSERT_TRUE(w.SaveState(e));
    // Gathers the heads of one kind. When the walk fails, the entries gathered so far are dropped
    // and only its error is returned.
    auto heads = [&w](std::string_view kind) -> kivo::Result<std::vector<ws::StateEntry>> {
        std::vector<ws::StateEntry> out;
        auto s = w.VisitStates(
            kind,
            [&out](ws::StateEntry&& h) -> kivo::Status {
                out.push_back(std::move(h));
                return {};
            },
            ws::Workspace::StateRead::Heads);
        if (!s) return kivo::fail(s.error());
        return out;
    };
    auto got = heads("flow");
    ASSERT_TRUE(got) << got.error().text();
    ASSERT_EQ(got->size(), 1u);
    const ws::StateEntry& h = got->front();
    EXPECT_EQ(h.schemaVersion, e.schemaVersion);
    EXPECT_EQ(h.kind, "flow");
    EXPECT_EQ(h.id, 7);
    EXPECT_EQ(h.fetchedAt.instant, e.fetchedAt.instant);
    EXPECT_EQ(h.hash, e.hash);
    EXPECT_EQ(h.linkPath, e.linkPath);
    EXPECT_EQ(h.baseHash, "base");
    EXPECT_EQ(h.workingDigest, "digest");
    EXPECT_EQ(h.workingHash, "read-as");
    // Null documents mark an entry read as a head. Saving such an entry would write nulls over the
    // real documents, which the whole read below still finds in the file.
    EXPECT_TRUE(h.payload.header.is_null() && h.payload.body.is_null());
    auto whole = w.LoadState("flow", 7);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->payload.body["n"], 5);
    EXPECT_EQ(whole->workingHash, "read-as");

    // What a whole read refuses, a head read refuses with the same error,
    // except the documents themselves, which a head read does not build.
    const std::string fields = R"("schemaVersion":2,"id":8,"fetchedAt":"2026-05-01T10:20:30.5Z","hash":"h")";
    struct Case {
        std::string bytes;
        bool headReads;
    } cases[] = {
        {"{not json", false},
        {"[1,2]", false},
        {"{" + fields + R"(,"kind":{"a":1}})", false},
        {"{" + fields + R"(,"kind":"flow","payload":[1]})", false},
        {"{" + fields + R"(,"kind":"flow","payload":"x"})", false},
        {"{" + fields + R"(,"kind":"flow","linkPath":"../out.yaml"})", false},
        {"{" + fields + R"(,"kind":"flow","payload":{"header":"not a map"}})", true},
    };
    for (const auto& c : cases) {
        // Entry 7 stays intact beside the damaged entry 8. A whole listing therefore fails because
        // of 8 alone, while a head read that accepts it returns 2 entries.
        spill(w.StatePath("flow", 8), c.bytes);
        auto full = w.ListStates("flow");
        auto light = heads("flow");
        ASSERT_FALSE(full) << c.bytes;
        EXPECT_TRUE(full.error().is(ws::ErrWorkspaceCorrupt)) << full.error().text();
        if (c.headReads) {
            ASSERT_TRUE(light) << c.bytes << " -> " << light.error().text();
            EXPECT_EQ(light->size(), 2u);
        } else {
            ASSERT_FALSE(light) << c.bytes;
            EXPECT_EQ(light.error().text(), full.error().text());
        }
    }
}

TEST_F(WorkspaceTest, SyncLogAppendsOneLinePerRecord) {
    auto w = initAt(dir_ / "p");
    // A Record writes its members in the order they were set, unlike Value, which sorts them:
    // timestamp stays ahead of operation in the line below.
    kivo::json::Record first;
    first["schemaVersion"] = 1;
    first["timestamp"] = "2026-05-01T10:20:30.5Z";
    first["operation"] = "push";
    first["message"] = "a <b>";
    kivo::json::Record second;
    second["schemaVersion"] = 1;
    second["operation"] = "fetch";
    ASSERT_TRUE(w.AppendSyncLog(first));
    ASSERT_TRUE(w.AppendSyncLog(second));
    // Each record is compact JSON on a line that ends in a newline, and the second call adds to
    // the file without touching the first line.
    EXPECT_EQ(slurp(w.SyncLogPath()),
              "{\"schemaVersion\":1,\"timestamp\":\"2026-05-01T10:20:30.5Z\",\"operation\":\"push\","
              "\"message\":\"a \\u003cb\\u003e\"}\n"
              "{\"schemaVersion\":1,\"operation\":\"fetch\"}\n");
    EXPECT_EQ(modeOf(w.SyncLogPath()), 0644u);
}

TEST_F(WorkspaceTest, WriteJSONAtomicCreatesFoldersAndReportsBlockedOnes) {
    fs::path target = dir_ / "x" / "y" / "z.json";
    ASSERT_TRUE(ws::writeJSONAtomic(target.string(), Value{{"b", 1}, {"a", Value::array()}}));
    EXPECT_EQ(slurp(target), "{\n  \"a\": [],\n  \"b\": 1\n}");
    EXPECT_EQ(modeOf(dir_ / "x" / "y"), 0755u);

    // A plain file stands where a folder is needed, so the write fails while making folders, and
    // the message names that folder instead of the target.
    spill(dir_ / "blocked", "file");
    auto err = ws::writeJSONAtomic((dir_ / "blocked" / "z.json").string(), Value::object());
    ASSERT_FALSE(err);
    EXPECT_EQ(err.error().text().rfind("workspace: mkdir " + (dir_ / "blocked").string() + ": ", 0), 0u)
        << err.error().text();

    // JSON has no form for NaN, so the value is refused when it is turned into text. The target
    // still holds the bytes of the first write, which shows that a failed call leaves an existing
    // file alone.
    auto nan = ws::writeJSONAtomic(target.string(), Value{{"n", std::nan("")}});
    ASSERT_FALSE(nan);
    EXPECT_EQ(nan.error().text().rfind("workspace: marshal ", 0), 0u) << nan.error().text();
    EXPECT_EQ(slurp(target), "{\n  \"a\": [],\n  \"b\": 1\n}");
}

TEST_F(WorkspaceTest, NewUUIDIsVersion4) {
    // The third group starts with 4, the version, and the fourth with 8, 9, a or b, the variant
    // bits. The other digits are random, so two calls must also differ.
    std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    auto a = ws::newUUID();
    auto b = ws::newUUID();
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(std::regex_match(*a, form)) << *a;
    EXPECT_TRUE(std::regex_match(*b, form)) << *b;
    EXPECT_NE(*a, *b);
}

}  // namespace
