/*
 * Exercises WORKING files, the YAML form of a header and a body document under a workspace root,
 * on real temporary folders. The two documents are encoded into an image of bytes, hash and
 * digest, and the bytes are written at a relative path; hashing those bytes again has to give the
 * hash of the JSON they came from. Around that path the tests check which locations and file types
 * are accepted, that a write replaces a file whole, and which permissions it ends up with. The
 * batch tests split a write in two: the bytes are stored first and take their path only on
 * placing, when a callback receives the result. Duration texts and the .gitignore entry are
 * covered as well.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "canonical/canonical.hpp"
#include "core/fsutil.hpp"
#include "dualdoc/dualdoc.hpp"
#include "sync/scan.hpp"
#include "sync/working.hpp"
#include "sync/workingbatch.hpp"
#include "temp_folder.hpp"

using namespace kivo;
using namespace kivo::sync;
namespace fs = std::filesystem;

namespace {
struct TempRoot : kivo::testing::TempFolder {
    TempRoot() : TempFolder("kivo-working") {}
};
using kivo::testing::slurp;
}  // namespace

TEST(WorkingFiles, ProjectHashRemove) {
    TempRoot root;
    json::Value header = {{"kind", "flow"}, {"id", 48241.0}, {"nome", "Daily <sales>"}};
    // The text in sql starts with a newline, which a YAML block scalar can easily lose; the parse
    // further down checks that it survives.
    json::Value body = {{"nodes", json::Value::array({json::Value{{"id", 1.0}, {"sql", "\nselect 1"}}})},
                        {"rate", 2.5}, {"empty", nullptr}};
    ASSERT_TRUE(projectToYaml(root.path.string(), "flows/daily--48241.yaml", header, body));
    std::string bytes = slurp(root.path / "flows/daily--48241.yaml");
    EXPECT_NE(bytes.find("id: 48241\n"), std::string::npos) << bytes;  // whole doubles become integers
    EXPECT_NE(bytes.find("\n---\n"), std::string::npos);

    // The WORKING file hashes to the hash of the JSON payload it came from.
    auto h = hashYAML(bytes);
    ASSERT_TRUE(h) << h.error().text();
    // The hash covers one object with both documents under "header" and "body", so the expected
    // value needs the same nesting.
    json::Value whole = {{"header", header}, {"body", body}};
    EXPECT_EQ(*h, *canonical::Hash(whole));
    auto doc = dualdoc::ParseBytes(bytes);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->Body["nodes"][0]["sql"], "\nselect 1");

    ASSERT_TRUE(removeWorkingFile(root.path.string(), "flows/daily--48241.yaml"));
    EXPECT_FALSE(fs::exists(root.path / "flows/daily--48241.yaml"));
    EXPECT_TRUE(removeWorkingFile(root.path.string(), "flows/daily--48241.yaml"));  // already gone
    // An empty path counts as nothing to remove and succeeds as well.
    EXPECT_TRUE(removeWorkingFile(root.path.string(), ""));
}

TEST(WorkingFiles, RememberedHashServesOnlyTheBytesItWasTakenOf) {
    TempRoot root;
    json::Value header = {{"kind", "flow"}, {"id", 9}};
    json::Value body = {{"nome", "x"}, {"when", "2026-01-02"}, {"n", 1.5}};
    auto image = projectToYaml(root.path.string(), "flows/x--9.yaml", header, body);
    ASSERT_TRUE(image) << image.error().text();
    EXPECT_EQ(image->bytes, slurp(root.path / "flows/x--9.yaml"));
    EXPECT_EQ(image->hash, *hashYAML(image->bytes));
    EXPECT_EQ(image->digest.size(), 64u);

    workspace::StateEntry e;
    rememberWorking(e, *image);
    // The entry now pairs the digest of the exact bytes with the hash of their content.
    // workingHashOf returns the remembered hash when the digest fits the bytes it is given, and
    // parses them otherwise.
    EXPECT_EQ(e.workingDigest, image->digest);
    EXPECT_EQ(*workingHashOf(e, image->bytes), image->hash);
    // The remembered hash answers for those bytes without reading them again.
    e.workingHash = "remembered";
    // No hashing could produce this text, so getting it back proves that the answer came from the
    // entry and not from a parse.
    EXPECT_EQ(*workingHashOf(e, image->bytes), "remembered");
    // Any other bytes are read: a comment keeps the hash, an edit changes it.
    EXPECT_EQ(*workingHashOf(e, "# note\n" + image->bytes), image->hash);
    // The added line lands in the body, the last document of the file, so the content really
    // differs.
    auto edited = workingHashOf(e, image->bytes + "extra: 1\n");
    ASSERT_TRUE(edited);
    EXPECT_NE(*edited, image->hash);
    EXPECT_NE(*edited, "remembered");
    EXPECT_FALSE(workingHashOf(e, image->bytes + "nodes: [\n"));
    // Nothing remembered: always read.
    workspace::StateEntry unknown;
    EXPECT_EQ(*workingHashOf(unknown, image->bytes), image->hash);
}

// The hash remembered for a written file is its documents' hash: the file
// must read back as exactly those documents, whatever the values look like.
TEST(WorkingFiles, WrittenFilesReadAsTheDocumentsTheyCameFrom) {
    // Most of these strings would change type or break the syntax if written without quotes: a
    // plain 0x1F can read back as the number 31, and a plain ~ as null. The real numbers,
    // booleans, null and containers at the end must keep their own types next to them.
    json::Value values = json::Value::array({
        "2026-01-02", "2026-01-02T10:00:00+02:00", "2026-01-02 10:00:00", "12:30:00", "123", "-0", "1e3", "0x1F",
        "0o17", ".inf", "-.Inf", ".nan", "true", "False", "yes", "off", "null", "~", "", " lead", "trail ", "a: b",
        "- x", "#x", "x #y", "'q'", "\"dq\"", "line1\nline2\n", "\ttab", "ü ß 日本", "\u0085", "\u2028", "@x",
        "`x", "!tag", "&a", "*a", "%x", "{a: 1}", "[1]", "?", ":", "-", "---", "...", "=", "<<",
        std::int64_t{1} << 60, -(std::int64_t{1} << 62), 0.1, -2.5e-8, 1e300, 3.0, -0.0, 0, true, false, nullptr,
        json::Value::object(), json::Value::array(), json::Value{{"nested", json::Value::array({1, "2", nullptr})}},
    });
    json::Value body = json::Value::object();
    json::Value list = json::Value::array();
    // A value is tried as a map value and as a list element, since YAML quoting rules can differ
    // by position.
    for (size_t i = 0; i < values.size(); ++i) {
        body[fmt::format("k{}", i)] = values[i];
        list.push_back(values[i]);
        // Strings also serve as keys. The suffix keeps them apart from k0, k1 and "list", while
        // their first characters, such as # or &, still open the key.
        if (values[i].is_string()) body[values[i].get<std::string>() + " key"] = i;
    }
    body["list"] = list;
    json::Value header = {{"kind", "flow"}, {"id", 9}, {"when", "2026-01-02T10:00:00Z"}};
    // This hash is taken from the JSON values alone, with no YAML involved. encodeWorking is
    // handed it, so finding it in the image proves little; the real check is hashing the bytes
    // again below.
    auto hash = canonical::Hash(json::Value{{"header", header}, {"body", body}});
    ASSERT_TRUE(hash);
    auto image = encodeWorking("flows/x--9.yaml", header, body, *hash);
    ASSERT_TRUE(image) << image.error().text();
    EXPECT_EQ(image->hash, *hash);
    auto read = hashYAML(image->bytes);
    ASSERT_TRUE(read) << read.error().text() << "\n" << image->bytes;
    EXPECT_EQ(*read, *hash) << image->bytes;

    // A document that is not a map is written, and hashed, as an empty one.
    auto empty = encodeWorking("flows/x--9.yaml", nullptr, body, *hash);
    ASSERT_TRUE(empty);
    // The hash passed in was taken with the real header, so it cannot stand for this file. The
    // image has to carry the hash of what was written instead.
    EXPECT_EQ(empty->hash, *hashYAML(empty->bytes));
    EXPECT_NE(empty->hash, *hash);
}

TEST(WorkingFiles, HashIgnoresOrderCommentsAndQuoting) {
    auto a = hashYAML("# c\nkind: flow\nid: 3\n---\nb: [1, 2]\na: \"x\"\n");
    auto b = hashYAML("id: 3\nkind: 'flow'\n---\na: x\nb:\n  - 1\n  - 2\n  # trailing\n");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    // A null at the end of a list is content: [1, 2] and [1, 2, null] must not hash alike.
    auto c = hashYAML("id: 3\nkind: flow\n---\na: x\nb: [1, 2, null]\n");
    EXPECT_NE(*a, *c);
    // One document is not enough: without the --- separator and a body there is an error and no
    // hash.
    EXPECT_FALSE(hashYAML("kind: flow\n"));
}

TEST(Status, HumanDuration) {
    using namespace std::chrono;
    // The text gives the largest unit that fits, cut down and not rounded: 59.9 seconds stay 59s,
    // 23 hours 59 minutes stay 23h, and 24 * 9 + 5 = 221 hours give 9d.
    struct Case { nanoseconds d; const char* out; } cases[] = {
        {duration_cast<nanoseconds>(duration<double>(59.9)), "59s"},
        {seconds(90), "1m"},
        {hours(23) + minutes(59), "23h"},
        {hours(24), "1d"},
        {hours(24 * 9 + 5), "9d"},
    };
    for (const auto& c : cases) EXPECT_EQ(humanDuration(c.d), c.out);
    // Spans between any two RFC 3339 times, far beyond 292 years of 64-bit
    // nanoseconds, do not wrap.
    auto at = [](const char* t) { return kivo::timefmt::parse(t)->instant; };
    // Ten thousand Gregorian years are 25 cycles of 146097 days, or 3652425 days. The end is the
    // start of the last day, hence one less.
    EXPECT_EQ(humanDuration(at("9999-12-31T00:00:00Z") - at("0000-01-01T00:00:00Z")), "3652424d");
    // 526 years of 365 days make 191990 days, and the 128 leap days from 1504 to 2024 bring them
    // to 192118; 1700, 1800 and 1900 have none.
    EXPECT_EQ(humanDuration(at("2026-01-01T00:00:00Z") - at("1500-01-01T00:00:00Z")), "192118d");
}

namespace {

// Uses lstat, so a link is described itself and not its target. A path that cannot be read gives
// 0, which matches none of the modes expected below.
unsigned modeOf(const fs::path& p) {
    struct stat st{};
    if (::lstat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

// Every entry of a folder, by name.
std::vector<std::string> names(const fs::path& dir) {
    std::vector<std::string> out;
    // The iterator skips only "." and "..", so a leftover temporary file shows up here even if its
    // name starts with a dot. Its order is unspecified, hence the sort.
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(WorkingFiles, PathsResolveInsideTheRootOnly) {
    TempRoot t;
    fs::path root = t.path / "ws";
    fs::path outside = t.path / "outside";
    fs::create_directories(root / "flows");
    fs::create_directories(outside);
    // The unnamed stream closes at the end of the statement, so the text is on disk before the
    // next line runs.
    std::ofstream(outside / "victim.yaml") << "precious\n";
    // A kind folder that is a link to a folder outside the workspace.
    fs::create_symlink(outside, root / "apps");
    // A link inside the workspace is fine.
    fs::create_directories(root / "real-tables");
    fs::create_symlink(root / "real-tables", root / "tables");

    // The paths leave the root in different ways: by climbing, by being absolute, through the
    // linked apps folder, through that link to a folder that does not exist yet, and by climbing
    // out after a valid first folder.
    for (const std::string rel : {"../outside/victim.yaml", "/etc/passwd", "apps/victim.yaml", "apps/new/x.yaml",
                                  "flows/../../outside/victim.yaml"}) {
        EXPECT_FALSE(resolveWorkingPath(root.string(), rel)) << rel;
        // Resolving, writing, reading and removing must refuse the same paths; one operation that
        // skipped the check would be a way out of the root.
        auto w = writeWorkingFile(root.string(), rel, "overwritten\n");
        ASSERT_FALSE(w) << rel;
        EXPECT_NE(w.error().text().find("refusing WORKING path"), std::string::npos) << w.error().text();
        EXPECT_FALSE(readWorkingFile(root.string(), rel)) << rel;
        EXPECT_FALSE(removeWorkingFile(root.string(), rel)) << rel;
    }
    EXPECT_EQ(slurp(outside / "victim.yaml"), "precious\n");
    // The folder for apps/new/x.yaml must not be created either, so the check has to come before
    // any parent folder is made.
    EXPECT_FALSE(fs::exists(outside / "new"));
    auto msg = resolveWorkingPath(root.string(), "apps/victim.yaml");
    // The message names the real folder behind the link. The expected text goes through
    // fs::canonical because the temporary folder's own path may contain links.
    EXPECT_NE(msg.error().text().find("resolves to " + fs::canonical(outside).string() + ", outside the workspace"),
              std::string::npos)
        << msg.error().text();

    // The link stays inside the root, so the write passes and its bytes land in the linked folder.
    ASSERT_TRUE(writeWorkingFile(root.string(), "tables/t--1.yaml", "a: 1\n"));
    EXPECT_EQ(slurp(root / "real-tables/t--1.yaml"), "a: 1\n");
    // Missing parent folders are created on the way.
    ASSERT_TRUE(writeWorkingFile(root.string(), "new/deeper/x--2.yaml", "b: 2\n"));
    EXPECT_EQ(*readWorkingFile(root.string(), "new/deeper/x--2.yaml"), "b: 2\n");
}

TEST(WorkingFiles, ReadsOnlyRegularFilesOfBoundedSize) {
    TempRoot t;
    fs::path root = t.path;
    fs::create_directories(root / "flows");
    // A FIFO would block a reader forever; a link to a device never ends.
    ASSERT_EQ(::mkfifo((root / "flows/fifo--1.yaml").c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", root / "flows/zero--2.yaml");
    fs::create_directories(root / "flows/dir--3.yaml");
    {
        // The inner block closes the stream, so the empty file exists before it is resized.
        std::ofstream big(root / "flows/big--4.yaml");
    }
    // One byte past the limit is enough for a refusal.
    fs::resize_file(root / "flows/big--4.yaml", kMaxWorkingFileBytes + 1);  // sparse: no disk used
    struct Case {
        std::string rel, message;
    };
    // The link is reported as a link, so the device behind it is never read. The message must also
    // contain the relative path, which tells the user which file to look at.
    for (const Case& c : std::vector<Case>{{"flows/fifo--1.yaml", "not a regular file"},
                                           {"flows/zero--2.yaml", "a symbolic link, not a regular file"},
                                           {"flows/dir--3.yaml", "not a regular file"},
                                           {"flows/big--4.yaml", "larger than the limit of 64 MiB"}}) {
        auto r = readWorkingFile(root.string(), c.rel);
        ASSERT_FALSE(r) << c.rel;
        EXPECT_NE(r.error().text().find(c.message), std::string::npos) << r.error().text();
        EXPECT_NE(r.error().text().find(c.rel), std::string::npos) << r.error().text();
    }
    auto missing = readWorkingFile(root.string(), "flows/none--5.yaml");
    ASSERT_FALSE(missing);
    // A missing file stays recognisable as ErrNotExist, so a caller can tell it from a file that
    // was refused.
    EXPECT_TRUE(missing.error().is(fsutil::ErrNotExist));
}

TEST(WorkingFiles, WritesReplaceAtomically) {
    TempRoot t;
    std::string root = t.path.string();
    json::Value header = {{"kind", "flow"}, {"id", 7}};
    // The body must be larger than the limit of 1024 bytes set below, or the write would not fail.
    json::Value body = {{"nome", std::string(4096, 'x')}};
    fs::path file = t.path / "flows/x--7.yaml";
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "old: edit\n";
    ::chmod(file.c_str(), 0640);

    // A write that fails half-way (here: the file-size limit, as a full disk
    // would) leaves the old file whole and no temporary file behind.
    struct sigaction ignore{}, old{};
    // Writing past the file-size limit raises SIGXFSZ, which ends the process by default. With the
    // signal ignored, the write returns an error that the code can handle.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &old);
    rlimit was{};
    ::getrlimit(RLIMIT_FSIZE, &was);
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again without privileges.
    rlimit small = was;
    small.rlim_cur = 1024;
    ::setrlimit(RLIMIT_FSIZE, &small);
    // The result is checked only after the limit and the signal handler are back: both apply to
    // the whole process, and an early return in between would leave them in place for later tests.
    auto failed = projectToYaml(root, "flows/x--7.yaml", header, body);
    ::setrlimit(RLIMIT_FSIZE, &was);
    ::sigaction(SIGXFSZ, &old, nullptr);
    EXPECT_FALSE(failed);
    EXPECT_EQ(slurp(file), "old: edit\n");
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(file.parent_path())) ++entries;
    // A temporary file left behind would make this 2.
    EXPECT_EQ(entries, 1u);

    // A successful write keeps the file's (stricter) permissions.
    ASSERT_TRUE(projectToYaml(root, "flows/x--7.yaml", header, body));
    EXPECT_NE(slurp(file).find("nome: xxxx"), std::string::npos);
    EXPECT_EQ(modeOf(file), 0640u);

    // A link in place of a WORKING file is replaced, its target untouched.
    fs::path target = t.path / "elsewhere.txt";
    std::ofstream(target) << "keep\n";
    fs::create_symlink(target, t.path / "flows/link--8.yaml");
    ASSERT_TRUE(projectToYaml(root, "flows/link--8.yaml", header, body));
    EXPECT_EQ(slurp(target), "keep\n");
    // symlink_status looks at the path itself; a plain status would follow a link and report its
    // target as a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(t.path / "flows/link--8.yaml")));

    // The tenant variables hold secret values: the owner's only.
    ASSERT_TRUE(projectToYaml(root, "variables/tenant.yaml", {{"kind", "variables"}}, {{"items", json::Value::array()}}));
    EXPECT_EQ(modeOf(t.path / "variables/tenant.yaml"), 0600u);
    ::chmod((t.path / "variables/tenant.yaml").c_str(), 0644);  // as an earlier version left it
    // Here the old mode is not kept, unlike the 0640 of the flow file above: the rewrite narrows
    // 0644 to 0600.
    ASSERT_TRUE(projectToYaml(root, "variables/tenant.yaml", {{"kind", "variables"}}, {{"items", json::Value::array()}}));
    EXPECT_EQ(modeOf(t.path / "variables/tenant.yaml"), 0600u);

    // A file of a kind with secret members is the owner's while it holds one.
    struct Secret {
        std::string rel;
        json::Value body;
        unsigned mode;
    };
    // A secret counts at the top level, inside config and inside its secureFields, and an ODBC
    // connection string is one too. An empty password is not. The last row has the same credential
    // header as the others but lies under flows, so the path decides the kind and not the header.
    for (const auto& c : std::vector<Secret>{
             {"credentials/pg--1.yaml", {{"nome", "pg"}, {"password", "p@ss w"}}, 0600},
             {"credentials/pg--2.yaml", {{"nome", "pg"}, {"config", {{"password", "x"}}}}, 0600},
             {"credentials/pg--3.yaml", {{"nome", "pg"}, {"config", {{"secureFields", {{"token", "t"}}}}}}, 0600},
             {"credentials/pg--4.yaml", {{"nome", "pg"}, {"config", {{"odbcconnection", "PWD=z"}}}}, 0600},
             {"credentials/pg--5.yaml", {{"nome", "pg"}, {"password", ""}, {"config", {{"host", "h"}}}}, 0644},
             {"flows/password--6.yaml", {{"nome", "x"}, {"password", "not a secret member here"}}, 0644},
         }) {
        ASSERT_TRUE(projectToYaml(root, c.rel, {{"kind", "credential"}}, c.body)) << c.rel;
        EXPECT_EQ(modeOf(t.path / c.rel), c.mode) << c.rel;
    }
    // An earlier file of 0644 is narrowed once a secret lands in it.
    ::chmod((t.path / "credentials/pg--5.yaml").c_str(), 0644);
    ASSERT_TRUE(projectToYaml(root, "credentials/pg--5.yaml", {{"kind", "credential"}}, {{"password", "now"}}));
    EXPECT_EQ(modeOf(t.path / "credentials/pg--5.yaml"), 0600u);
}

TEST(WorkingFiles, GitignoreListsTheLocalSession) {
    TempRoot t;
    std::string root = t.path.string();
    ASSERT_TRUE(ignoreLocalSession(root));
    EXPECT_EQ(slurp(t.path / ".gitignore"),
              "# A local session (kivo auth login --local) holds your tokens.\n.kivo-session\n");
    ASSERT_TRUE(ignoreLocalSession(root));  // already listed: unchanged
    EXPECT_EQ(slurp(t.path / ".gitignore"),
              "# A local session (kivo auth login --local) holds your tokens.\n.kivo-session\n");

    // The last line has no newline at its end. One has to be added before the new entry, or the
    // comment would run on from *.tar.gz and spoil that pattern.
    std::ofstream(t.path / ".gitignore", std::ios::trunc) << "build/\n*.tar.gz";
    ASSERT_TRUE(ignoreLocalSession(root));
    EXPECT_EQ(slurp(t.path / ".gitignore"),
              "build/\n*.tar.gz\n# A local session (kivo auth login --local) holds your tokens.\n.kivo-session\n");
}

TEST(WorkingBatch, FilesReachTheirPathsOnlyWhenPlaced) {
    TempRoot t;
    std::string root = t.path.string();
    fs::create_directories(t.path / "flows");
    std::ofstream(t.path / "flows/old--1.yaml") << "old\n";
    ::chmod((t.path / "flows/old--1.yaml").c_str(), 0640);
    fs::path elsewhere = t.path / "elsewhere.txt";
    std::ofstream(elsewhere) << "keep\n";
    fs::create_symlink(elsewhere, t.path / "flows/link--2.yaml");

    // An empty optional means that the callback has not run, which a Status alone could not tell
    // from a failure. The vector is declared before the batch because the callbacks refer to it
    // and must not outlive it.
    std::vector<std::optional<Status>> placed(4);
    {
        WorkingBatch batch;
        const char* files[] = {"flows/old--1.yaml", "flows/link--2.yaml", "tables/new--3.yaml",
                               "credentials/pg--4.yaml"};
        const char* bytes[] = {"new\n", "linked\n", "table\n", "header: {}\n---\npassword: p\n"};
        for (size_t i = 0; i < 4; ++i) {
            // The index is captured by value: the callback runs after the loop has ended, when the
            // loop variable is gone.
            ASSERT_TRUE(batch.write(root, files[i], bytes[i], [&placed, i](Status st) { placed[i] = std::move(st); }));
        }
        // Until placed, every target is as it was: the bytes wait in temporary
        // files, unnamed for a file that is new.
        EXPECT_EQ(*fsutil::readFile(t.path / "flows/old--1.yaml"), "old\n");
        EXPECT_TRUE(fs::is_symlink(t.path / "flows/link--2.yaml"));
        // Two targets and a named temporary file for each of them. The tables folder has been
        // created but lists nothing, because the file waiting there has no name yet.
        EXPECT_EQ(names(t.path / "flows").size(), 4u);
        EXPECT_TRUE(names(t.path / "tables").empty());
        EXPECT_FALSE(fs::exists(t.path / "tables/new--3.yaml"));
        // Storing the bytes does not report a result; the callback has to wait for place().
        EXPECT_FALSE(placed[0]);
        batch.place();
    }
    for (const auto& p : placed) {
        ASSERT_TRUE(p);
        EXPECT_TRUE(*p) << p->error().text();
    }
    EXPECT_EQ(*fsutil::readFile(t.path / "flows/old--1.yaml"), "new\n");
    EXPECT_EQ(modeOf(t.path / "flows/old--1.yaml"), 0640u);  // an existing file keeps its permissions
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(t.path / "flows/link--2.yaml")));
    EXPECT_EQ(*fsutil::readFile(elsewhere), "keep\n");  // a link is replaced, its target untouched
    EXPECT_EQ(*fsutil::readFile(t.path / "tables/new--3.yaml"), "table\n");
    EXPECT_EQ(modeOf(t.path / "credentials/pg--4.yaml"), 0600u);  // a secret stays the owner's
    // The temporary names in flows are gone once the files are placed.
    EXPECT_EQ(names(t.path / "flows"), (std::vector<std::string>{"link--2.yaml", "old--1.yaml"}));
}

TEST(WorkingBatch, AFullBatchPlacesItselfAndAnAbandonedOneLeavesNothing) {
    TempRoot t;
    std::string root = t.path.string();
    // Atomic because a full batch may be placed on another thread than the one that reads the
    // counter.
    std::atomic<int> placed = 0;
    {
        // With a limit of two files, the second write completes a batch and the third starts a new
        // one.
        WorkingBatch batch(2);
        // Only successes are counted, so the total says nothing about whether the callback of an
        // abandoned file ran with an error.
        auto count = [&placed](Status st) { placed += st ? 1 : 0; };
        ASSERT_TRUE(batch.write(root, "flows/a--1.yaml", "a\n", count));
        ASSERT_TRUE(batch.write(root, "flows/b--2.yaml", "b\n", count));  // full: placed behind the writes
        ASSERT_TRUE(batch.write(root, "flows/c--3.yaml", "c\n", count));
        // Dropped without being placed: the full batch is placed, the file
        // after it goes with its temporary file, its path free.
    }
    // Checked after the block on purpose: leaving it finishes the placing of the full batch, so
    // the count is settled at 2 and c--3.yaml is absent.
    EXPECT_EQ(placed, 2);
    EXPECT_EQ(names(t.path / "flows"), (std::vector<std::string>{"a--1.yaml", "b--2.yaml"}));
}

TEST(WorkingBatch, AFileThatCannotTakeItsPathFailsAlone) {
    TempRoot t;
    std::string root = t.path.string();
    std::vector<std::optional<Status>> placed(2);
    WorkingBatch batch;
    ASSERT_TRUE(batch.write(root, "flows/a--1.yaml", "a\n", [&](Status st) { placed[0] = std::move(st); }));
    ASSERT_TRUE(batch.write(root, "flows/b--2.yaml", "b\n", [&](Status st) { placed[1] = std::move(st); }));
    // Meanwhile a folder with a file in it took the first path.
    fs::create_directories(t.path / "flows/a--1.yaml");
    // The file inside makes it possible to check later that the folder was neither replaced nor
    // emptied.
    std::ofstream(t.path / "flows/a--1.yaml/mine") << "mine\n";
    batch.place();
    ASSERT_TRUE(placed[0] && placed[1]);
    // The failure belongs to the first file only. place() goes on to the second, and the error
    // names the path concerned and the reason.
    EXPECT_FALSE(*placed[0]);
    EXPECT_NE(placed[0]->error().text().find("flows/a--1.yaml"), std::string::npos) << placed[0]->error().text();
    EXPECT_NE(placed[0]->error().text().find("is a directory"), std::string::npos) << placed[0]->error().text();
    EXPECT_TRUE(*placed[1]);
    EXPECT_EQ(*fsutil::readFile(t.path / "flows/a--1.yaml/mine"), "mine\n");
    // The a--1.yaml listed here is the folder. The temporary file that could not take its place
    // has been cleaned up.
    EXPECT_EQ(names(t.path / "flows"), (std::vector<std::string>{"a--1.yaml", "b--2.yaml"}));

    // A path outside the root is refused at once, and nothing waits for it.
    auto refused = batch.write(root, "../x--3.yaml", "x\n", [](Status) { FAIL() << "placed"; });
    EXPECT_FALSE(refused);
    batch.place();
}
