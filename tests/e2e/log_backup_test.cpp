// kivo log and kivo backup through the built binary.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "harness.hpp"
#include "session_fixture.hpp"

using namespace kivo::e2e;
namespace fs = std::filesystem;

namespace {

// The hand-written example workspace inside HOME; no server.
class WorkspaceTest : public KivoTest {
protected:
    // The expected tables repeat the records' UTC times digit for digit, so the zone is pinned
    // here. If times were shown in a machine's local zone, the same rows would shift by its
    // offset.
    WorkspaceTest() { extraEnv = {{"TZ", "UTC"}}; }
    void SetUp() override {
        KivoTest::SetUp();
        // The copy takes no target argument and the tests look for the example under ws, so ws is
        // set before it.
        ws = home / "ws";
        copyExampleWorkspace();
    }
};

// Five valid records, one damaged line and one blank line. The records differ on purpose: one has
// no kind or id, one has both hashes, one has a message and hashBefore, one has only hashAfter,
// and the last has a fraction of a second. The row counts below depend on this mix, so a new
// record changes them.
const char* const kLog =
    R"({"schemaVersion":1,"timestamp":"2026-05-01T10:00:00Z","operation":"init","resultStatus":"ok","message":"initialized tenant 4242"})"
    "\n"
    R"({"schemaVersion":1,"timestamp":"2026-05-01T10:05:00Z","operation":"push","kind":"flow","id":7,"hashBefore":"aaaaaaaa11","hashAfter":"bbbbbbbb22","resultStatus":"ok","ignoredFields":3})"
    "\n"
    "{damaged\n"
    "\n"
    R"({"schemaVersion":1,"timestamp":"2026-05-01T10:06:00Z","operation":"push","kind":"flow","id":7,"hashBefore":"bbbbbbbb22","resultStatus":"error","exitCode":3,"message":"drift"})"
    "\n"
    R"({"schemaVersion":1,"timestamp":"2026-05-01T10:07:00Z","operation":"pull","kind":"flow","id":7,"hashAfter":"cccccccc33","resultStatus":"skipped"})"
    "\n"
    R"({"schemaVersion":1,"timestamp":"2026-05-01T10:08:00.5Z","operation":"fetch","kind":"table","id":310,"hashAfter":"dddddddd44","resultStatus":"ok"})"
    "\n";

}  // namespace

TEST_F(WorkspaceTest, LogTableFiltersAndJSON) {
    writeFile(ws / ".kivo/sync.log", kLog);
    auto r = kivo({"log"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The last column depends on the record. Hashes are cut to eight characters (aaaaaaaa11
    // becomes aaaaaaaa), a lone hashAfter stands without an arrow, and the drift record shows its
    // message although it has a hashBefore. The half second of the fetch record is dropped.
    EXPECT_EQ(r.out,
              "2026-05-01 10:00:00  init   (workspace)              OK      initialized tenant 4242\n"
              "2026-05-01 10:05:00  push   flow:7                   OK      hash aaaaaaaa→bbbbbbbb; 3 field(s) ignored\n"
              "2026-05-01 10:06:00  push   flow:7                   ERROR   drift\n"
              "2026-05-01 10:07:00  pull   flow:7                   SKIPPED hash cccccccc\n"
              "2026-05-01 10:08:00  fetch  table:310                OK      hash dddddddd\n");
    // With start position 0, rfind can match only at the very beginning, so this is a starts-with
    // test. The damaged line costs a warning and leaves the status at 0.
    EXPECT_EQ(r.err.rfind("warning: skipping malformed sync.log entry: ", 0), 0u) << r.err;
    // One line means one warning: the blank line after the damaged one is passed over silently.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);

    // Three records belong to flow:7, at 10:05, 10:06 and 10:07. The limit keeps the newest two
    // after filtering and prints them oldest first, hence 10:06 on top. Limiting before filtering
    // would leave only the 10:07 record, as the log's last one is a table's.
    auto two = kivo({"log", "flow:7", "-n", "2"});
    EXPECT_EQ(two.out.substr(0, 19), "2026-05-01 10:06:00");
    EXPECT_EQ(std::count(two.out.begin(), two.out.end(), '\n'), 2);

    // The last of --count and --limit wins; 0 keeps everything.
    auto lastCount = kivo({"log", "--limit", "1", "--count", "3"});
    EXPECT_EQ(std::count(lastCount.out.begin(), lastCount.out.end(), '\n'), 3);
    auto lastLimit = kivo({"log", "--count", "3", "--limit", "1"});
    EXPECT_EQ(std::count(lastLimit.out.begin(), lastLimit.out.end(), '\n'), 1);
    auto all = kivo({"log", "--count", "0"});
    EXPECT_EQ(std::count(all.out.begin(), all.out.end(), '\n'), 5);

    // The value is trimmed and compared without regard to case, so it finds both push records, the
    // failed one included.
    auto op = kivo({"log", "--operation", " PUSH "});
    EXPECT_EQ(std::count(op.out.begin(), op.out.end(), '\n'), 2);
    auto errors = kivo({"log", "--errors"});
    EXPECT_NE(errors.out.find("ERROR   drift"), std::string::npos);
    EXPECT_EQ(std::count(errors.out.begin(), errors.out.end(), '\n'), 1);
    // The bound is inclusive: the pull record carries exactly this time and counts together with
    // the later fetch. An exclusive bound would give one row.
    auto since = kivo({"log", "--since", "2026-05-01T10:07:00Z"});
    EXPECT_EQ(std::count(since.out.begin(), since.out.end(), '\n'), 2);

    // JSON gives the record as stored, with the whole hash and the fraction of a second that the
    // table shortens.
    auto j = kivo({"log", "table:310", "--format", "json"});
    EXPECT_EQ(j.out,
              "{\n  \"schemaVersion\": 1,\n  \"command\": \"log\",\n  \"data\": {\n    \"count\": 1,\n"
              "    \"records\": [\n      {\n        \"schemaVersion\": 1,\n"
              "        \"timestamp\": \"2026-05-01T10:08:00.5Z\",\n        \"operation\": \"fetch\",\n"
              "        \"kind\": \"table\",\n        \"id\": 310,\n        \"hashAfter\": \"dddddddd44\",\n"
              "        \"resultStatus\": \"ok\"\n      }\n    ]\n  }\n}\n");
}

// A record without a time is shown as such, not as 1970; counts keep their
// value beyond 2^31, in the table and in --count.
TEST_F(WorkspaceTest, LogUnsetTimesAndLargeCounts) {
    // The first record has no timestamp at all, the second has the year-one zero time, and both
    // must count as unset. The third holds the far end of the four-digit years. The ignored count
    // of 3000000000 does not fit a signed 32-bit integer.
    writeFile(ws / ".kivo/sync.log",
              R"({"schemaVersion":1,"operation":"push","kind":"flow","id":7,"resultStatus":"ok","ignoredFields":3000000000})"
              "\n"
              R"({"schemaVersion":1,"timestamp":"0001-01-01T00:00:00Z","operation":"fetch","resultStatus":"ok"})"
              "\n"
              R"({"schemaVersion":1,"timestamp":"9999-12-31T23:59:59Z","operation":"pull","kind":"flow","id":7,"resultStatus":"ok"})"
              "\n");
    // This is 2^32 + 1. Cut to 32 bits it would become 1 and show a single row instead of three.
    auto r = kivo({"log", "--count", "4294967297"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "(unset)              push   flow:7                   OK      3000000000 field(s) ignored\n"
              "(unset)              fetch  (workspace)              OK      \n"
              "9999-12-31 23:59:59  pull   flow:7                   OK      \n");
    // Records without a time never satisfy --since, so only the third one is left.
    auto since = kivo({"log", "--since", "9999-01-01T00:00:00Z"});
    EXPECT_EQ(since.out, "9999-12-31 23:59:59  pull   flow:7                   OK      \n");
    auto j = kivo({"log", "-n", "3", "--format", "json"});
    EXPECT_NE(j.out.find("\"ignoredFields\": 3000000000"), std::string::npos) << j.out;
}

// A record's message may hold what a server said: the table shows its
// control characters escaped.
TEST_F(WorkspaceTest, LogEscapesRecordTexts) {
    writeFile(ws / ".kivo/sync.log",
              R"({"schemaVersion":1,"timestamp":"2026-05-01T10:00:00Z","operation":"push","kind":"flow","id":7,"resultStatus":"error","exitCode":9,"message":"server said \u001b[2J\u0007 \u009bx"})"
              "\n");
    auto r = kivo({"log"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "2026-05-01 10:00:00  push   flow:7                   ERROR   server said \\x1b[2J\\a \\u009bx\n");
    // U+009B is the two bytes C2 9B in UTF-8, so it is searched for as that pair.
    for (const std::string raw : {"\x1b", "\x07", "\xc2\x9b"}) EXPECT_EQ(r.out.find(raw), std::string::npos);
}

TEST_F(WorkspaceTest, LogErrors) {
    // No log has been written yet in this test. That is a normal state: the status is 0, the table
    // says so in words, and JSON holds an empty array rather than null.
    auto none = kivo({"log"});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "(no entries)\n");
    auto empty = kivo({"log", "--format", "json"});
    EXPECT_NE(empty.out.find("\"count\": 0,\n    \"records\": []"), std::string::npos) << empty.out;

    // A value that cannot be parsed ends with 2, for a flag as for a resource reference. A wrong
    // number of arguments ends with 1 and prints the usage.
    auto badSince = kivo({"log", "--since", "yesterday"});
    EXPECT_EQ(badSince.status, 2);
    EXPECT_EQ(badSince.err.rfind("Error: invalid --since: ", 0), 0u) << badSince.err;
    auto badRef = kivo({"log", "flow:x"});
    EXPECT_EQ(badRef.status, 2);
    EXPECT_EQ(badRef.err, "Error: invalid id in \"flow:x\"\n");
    auto tooMany = kivo({"log", "flow:1", "flow:2"});
    EXPECT_EQ(tooMany.status, 1);
    EXPECT_EQ(tooMany.err, "Error: accepts at most 1 arg(s), received 2\nUsage:\n  kivo log [resource] [flags]\n"
                           "Run `kivo log --help` for details.\n");

    // One line of 1,100,000 characters. Unlike the damaged line in kLog, which is skipped with a
    // warning, a line this long makes the whole command fail.
    writeFile(ws / ".kivo/sync.log", std::string(1100000, 'x') + "\n");
    auto longLine = kivo({"log"});
    EXPECT_EQ(longLine.status, 1);
    EXPECT_EQ(longLine.err.rfind("Error: read sync.log: ", 0), 0u) << longLine.err;
}

TEST_F(WorkspaceTest, BackupArchivesWorkspaceWithoutItselfOrLock) {
    // The lock file has to exist, or its absence from the archive would prove nothing.
    writeFile(ws / ".kivo/.lock", "");
    writeFile(ws / ".kivo/sync.log", kLog);
    writeFile(ws / ".git/HEAD", "ref: refs/heads/main\n");
    auto r = kivo({"backup"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Default name: first 8 characters of the lineage and a UTC stamp, in the current folder.
    std::string name;
    // The name holds the time of the run, so the test finds the archive by its ending.
    for (const auto& e : fs::directory_iterator(ws)) {
        if (e.path().filename().string().ends_with(".tar.gz")) name = e.path().filename().string();
    }
    // If no archive was found, name is still empty and the test stops here, before the checks that
    // open it.
    ASSERT_TRUE(name.starts_with("0b7f3c1e--")) << name;
    // The stamp's digits vary, so only the length is compared: 8 for the lineage, 2 dashes, 15 for
    // the stamp and 7 for the ending make 32.
    EXPECT_EQ(name.size(), std::string("0b7f3c1e--20260501-100000.tar.gz").size());
    EXPECT_EQ(r.out.rfind("[ok] Wrote backup to " + (ws / name).string() + "\n  ", 0), 0u) << r.out;

    // The system's tar reads the archive, so the check does not rest on kivo's own code. The
    // newline in the searches below ties each match to the end of an entry name, while whatever
    // precedes it is left open.
    auto list = runProgram({"/bin/tar", "-tzf", (ws / name).string()}, {.cwd = ws});
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find(".kivo/state/flow/48241.json\n"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find(".kivo/sync.log\n"), std::string::npos);
    EXPECT_NE(list.out.find(".git/HEAD\n"), std::string::npos);
    EXPECT_NE(list.out.find("flows/daily-sales--48241.yaml\n"), std::string::npos);
    // These two searches have no newline, so they reject the text anywhere in an entry name. The
    // archive lies in the folder being archived and must not have picked itself up.
    EXPECT_EQ(list.out.find(".lock"), std::string::npos);
    EXPECT_EQ(list.out.find(".tar.gz"), std::string::npos);

    // Extracted content is byte-for-byte the workspace's.
    fs::path out = tmp.path() / "restore";
    // tar -C changes into the folder and does not create it.
    fs::create_directories(out);
    auto x = runProgram({"/bin/tar", "-xzf", (ws / name).string(), "-C", out.string()}, {.cwd = ws});
    ASSERT_EQ(x.status, 0) << x.err;
    EXPECT_EQ(readFile(out / "variables/tenant.yaml"), readFile(ws / "variables/tenant.yaml"));
}

// Default backups land in the current folder, often the workspace: the next
// backup leaves them (and one cut short) out, wherever they lie, and keeps
// archives of any other name.
TEST_F(WorkspaceTest, BackupLeavesEarlierBackupsOut) {
    // Names a default backup can have: the lineage prefix, the prefix used without a lineage, a
    // file in a subfolder, and an unfinished archive with its temporary suffix.
    const std::vector<std::string> own = {"0b7f3c1e--20260101-000000.tar.gz", "flows/0b7f3c1e--20260102-000000.tar.gz",
                                          "kivo-backup--20260103-000000.tar.gz",
                                          "0b7f3c1e--20260104-000000.tar.gz.partial-Ab12Cd"};
    // Each of these misses the pattern in one place: a stamp that is too short, a foreign prefix,
    // an extra ending.
    const std::vector<std::string> kept = {"0b7f3c1e--2026.tar.gz", "other--20260101-000000.tar.gz",
                                           "0b7f3c1e--20260101-000000.tar.gz.bak"};
    for (const auto& n : own) writeFile(ws / n, "an earlier archive");
    for (const auto& n : kept) writeFile(ws / n, "the user's own file");
    // The output goes outside the workspace, so every archive name in the listing comes from the
    // files planted above.
    auto r = kivo({"backup", "-o", (tmp.path() / "b.tar.gz").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    auto list = runProgram({"/bin/tar", "-tzf", (tmp.path() / "b.tar.gz").string()}, {.cwd = ws});
    ASSERT_EQ(list.status, 0) << list.err;
    // The newline matters here: the kept .bak file begins with the full name of the first excluded
    // one, and a plain search would find it.
    for (const auto& n : own) EXPECT_EQ(list.out.find(n + "\n"), std::string::npos) << n;
    for (const auto& n : kept) EXPECT_NE(list.out.find(n + "\n"), std::string::npos) << n;

    // Two default backups in a row hold the same files.
    for (const auto& n : own) fs::remove(ws / n);
    auto first = kivo({"--format", "json", "backup"});
    ASSERT_EQ(first.status, 0) << first.err;
    // The stamp in the name counts whole seconds. Waiting longer than one second gives the second
    // backup a different name.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    auto second = kivo({"--format", "json", "backup"});
    ASSERT_EQ(second.status, 0) << second.err;
    auto a = kivo::json::parse(first.out), b = kivo::json::parse(second.out);
    ASSERT_TRUE(a && b) << first.out << second.out;
    // The names must differ to show that two archives exist. Equal file and byte counts then show
    // that the second did not take in the first, which lies in the same folder.
    EXPECT_NE((*a)["data"]["output"], (*b)["data"]["output"]);
    EXPECT_EQ((*a)["data"]["files"], (*b)["data"]["files"]);
    EXPECT_EQ((*a)["data"]["bytes"], (*b)["data"]["bytes"]);
}

// -o - writes the archive to standard output and the summary to standard
// error; never to a terminal.
TEST_F(WorkspaceTest, BackupToStandardOutput) {
    auto r = kivo({"backup", "-o", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(ws / "-"));
    EXPECT_EQ(r.err.rfind("[ok] Wrote backup to -\n  ", 0), 0u) << r.err;
    // Standard output is saved as it came and must open as an archive, which fails if summary text
    // is mixed into it.
    writeFile(tmp.path() / "piped.tar.gz", r.out);
    auto list = runProgram({"/bin/tar", "-tzf", (tmp.path() / "piped.tar.gz").string()}, {.cwd = ws});
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("flows/daily-sales--48241.yaml\n"), std::string::npos) << list.out;

    // The JSON summary moves to standard error as well. Parsing the whole stream shows that
    // nothing else is printed there.
    auto js = kivo({"--format", "json", "backup", "-o", "-"});
    ASSERT_EQ(js.status, 0) << js.err;
    auto doc = kivo::json::parse(js.err);
    ASSERT_TRUE(doc) << js.err;
    EXPECT_EQ((*doc)["command"], "backup");
    EXPECT_EQ((*doc)["data"]["output"], "-");
    // The size is tested first, so the two indexes are read only when those bytes exist.
    EXPECT_EQ(js.out.size() > 2 && js.out[0] == '\x1f' && js.out[1] == '\x8b', true);  // gzip

    // A filter cannot apply to an archive on standard output. The run is refused with 2 before a
    // byte is written.
    auto filtered = kivo({"backup", "-o", "-", "--jq", "."});
    EXPECT_EQ(filtered.status, 2);
    EXPECT_EQ(filtered.out, "");
    auto tty = runOnTerminal({"backup", "-o", "-"}, options());
    EXPECT_EQ(tty.status, 2);
    EXPECT_NE(tty.out.find("refusing to write a binary archive to a terminal"), std::string::npos) << tty.out;
    EXPECT_FALSE(fs::exists(ws / "-"));
}

TEST_F(WorkspaceTest, BackupExcludeStateJSONAndNoLineage) {
    // The log is written so that --exclude-state has one to leave out. The flag drops .kivo/state
    // and sync.log but keeps workspace.json and index.json.
    writeFile(ws / ".kivo/sync.log", kLog);
    fs::path target = tmp.path() / "b.tar.gz";
    auto r = kivo({"backup", "--exclude-state", "-o", target.string(), "--format", "json"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"command\": \"backup\""), std::string::npos);
    EXPECT_NE(r.out.find("\"output\": \"" + target.string() + "\""), std::string::npos) << r.out;
    auto list = runProgram({"/bin/tar", "-tzf", target.string()}, {.cwd = ws});
    EXPECT_EQ(list.out.find(".kivo/state"), std::string::npos) << list.out;
    EXPECT_EQ(list.out.find("sync.log"), std::string::npos);
    EXPECT_NE(list.out.find(".kivo/workspace.json\n"), std::string::npos);
    EXPECT_NE(list.out.find(".kivo/index.json\n"), std::string::npos);

    // This version of the file has no lineage, so the default name falls back to the kivo-backup
    // prefix.
    writeFile(ws / ".kivo/workspace.json", R"({"schemaVersion":2,"tenantId":4242})");
    fs::create_directories(tmp.path() / "out");
    // Run from a folder outside the workspace, the default output lands in that current folder and
    // not in the workspace named by the flag.
    auto anon = kivo({"--workspace", ws.string(), "backup"}, tmp.path() / "out");
    ASSERT_EQ(anon.status, 0) << anon.err;
    bool found = false;
    for (const auto& e : fs::directory_iterator(tmp.path() / "out")) {
        found = found || e.path().filename().string().starts_with("kivo-backup--");
    }
    EXPECT_TRUE(found);

    // An output that cannot be created fails and leaves nothing behind.
    auto bad = kivo({"backup", "-o", (tmp.path() / "missing/dir/x.tar.gz").string()});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("create "), std::string::npos) << bad.err;
}

namespace {

// A listening-less Unix socket bound at path (as tools leave under .git/).
void makeSocket(const fs::path& path) {
    // Binding creates the socket file, and closing the descriptor does not remove it, so the file
    // stays for the backup to meet. A failed ASSERT here returns only from this helper, not from
    // the calling test.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Strictly shorter, so that the terminating zero fits too. The structure was zeroed above, and
    // the copy leaves its last byte alone.
    ASSERT_LT(path.string().size(), sizeof addr.sun_path);
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
    ::close(fd);
}

// Returns only the permission bits, without the file type. A file that cannot be read gives 0,
// which fails a comparison with 0600.
unsigned modeOf(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

}  // namespace

TEST_F(WorkspaceTest, BackupKeepsAnyNameSkipsSpecialFilesAndTheLocalSession) {
    writeFile(ws / "notas/Área de vendas/ção.txt", "olá\n");
    // The byte C1 never occurs in valid UTF-8, so this name cannot be taken for an accented one.
    writeFile(ws / "raw\xC1name.txt", "latin-1 name\n");
    writeFile(ws / ".kivo-session", R"({"access_token":"secret-token"})");
    // A second session file in a subfolder shows that the name is left out at any depth, not just
    // at the root.
    writeFile(ws / "sub/.kivo-session", R"({"access_token":"secret-token-2"})");
    fs::create_directories(ws / ".git");
    makeSocket(ws / ".git/fsmonitor.sock");
    // Opening a pipe for reading normally blocks until a writer comes. The backup has to recognise
    // it by type, or this test would hang.
    ASSERT_EQ(::mkfifo((ws / "pipe").c_str(), 0644), 0);
    fs::path target = tmp.path() / "b.tar.gz";
    // The C locale: names are still written as UTF-8.
    auto r = runKivo({"backup", "-o", target.string()},
                     {.cwd = ws, .env = {{"HOME", home.string()}, {"LC_ALL", "C"}, {"LANG", "C"}}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("note: skipped \".git/fsmonitor.sock\": not a regular file, folder or symbolic link\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("note: skipped \"pipe\""), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("name is not valid UTF-8; archived as raw bytes"), std::string::npos) << r.err;
    // It holds STATE with secret values: the owner's only.
    EXPECT_EQ(modeOf(target), 0600u);

    // tar needs a UTF-8 locale to print the accented names as they are. Otherwise it would write
    // their bytes as octal escapes and the search below would miss them.
    auto list = runProgram({"/bin/tar", "-tzf", target.string()}, {.cwd = ws, .env = {{"LC_ALL", "C.UTF-8"}}});
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("notas/Área de vendas/ção.txt\n"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("raw\\301name.txt\n"), std::string::npos) << list.out;  // tar's escape of the raw byte
    // The folder keeps its own entry although the socket inside it was skipped.
    EXPECT_NE(list.out.find(".git/\n"), std::string::npos) << list.out;
    EXPECT_EQ(list.out.find("fsmonitor.sock"), std::string::npos) << list.out;
    EXPECT_EQ(list.out.find("pipe"), std::string::npos) << list.out;
    EXPECT_EQ(list.out.find(".kivo-session"), std::string::npos) << list.out;

    fs::path out = tmp.path() / "restore";
    fs::create_directories(out);
    auto x = runProgram({"/bin/tar", "-xzf", target.string(), "-C", out.string()}, {.cwd = ws});
    ASSERT_EQ(x.status, 0) << x.err;
    EXPECT_EQ(readFile(out / "notas/Área de vendas/ção.txt"), "olá\n");
}

TEST_F(WorkspaceTest, BackupOfALinkedWorkspaceLeavesItselfOut) {
    // The workspace is reached through the link while the output lies at its real path. The text
    // of link/self.tar.gz and ws/self.tar.gz differs, so comparing paths as written would not
    // reveal that they are one file.
    fs::create_directory_symlink(ws, tmp.path() / "link");
    // The default output lies in the current folder, the workspace's real path.
    auto r = runProgram({"/usr/bin/timeout", "60", binaryFromEnv("KIVO_BIN"), "--workspace",
                         (tmp.path() / "link").string(), "backup", "-o", "self.tar.gz"},
                        {.cwd = ws, .env = {{"HOME", home.string()}}});
    // An archive that reads itself could keep growing. timeout ends such a run after 60 seconds
    // with a status other than 0, so it fails here instead of hanging. The name self.tar.gz is not
    // a default backup name, so it must be left out for being the output.
    ASSERT_EQ(r.status, 0) << r.err;
    auto list = runProgram({"/bin/tar", "-tzf", (ws / "self.tar.gz").string()}, {.cwd = ws});
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out.find("self.tar.gz"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("flows/daily-sales--48241.yaml\n"), std::string::npos) << list.out;
}

TEST_F(WorkspaceTest, HomeIsNotAWorkspace) {
    // ~/.kivo holds the user's session and preferences.
    writeFile(home / ".kivo/auth.json", R"({"access_token":"secret-token"})");
    writeFile(home / ".kivo/config.json", "{}");
    writeFile(home / ".ssh/id_ed25519", "private key\n");
    fs::create_directories(home / "projects");
    // A search upwards from home/projects meets home/.kivo, which has no workspace in it.
    // Accepting it would archive the whole home folder, with the key and the session planted
    // above.
    auto r = kivo({"backup"}, home / "projects");
    EXPECT_EQ(r.status, 12);
    EXPECT_NE(r.err.find("no .kivo/ found"), std::string::npos) << r.err;
    // The folder was created empty, so any entry in it is output of the refused backup.
    for (const auto& e : fs::directory_iterator(home / "projects")) ADD_FAILURE() << "left " << e.path();
    auto st = kivo({"status"}, home / "projects");
    EXPECT_EQ(st.status, 12);
}
