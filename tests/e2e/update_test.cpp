// kivo update, kivo update --check and the release notice, through the built
// binary against the emulator's release download host. The program under
// test is a link to (or copy of) the built binary in a temporary folder; the
// releases it installs are real tar.gz archives whose program is a small
// shell script that prints its version.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <thread>

#include <fmt/format.h>

#include "emulator.hpp"
#include "harness.hpp"
#include "targz.hpp"

using namespace kivo::e2e;
namespace fs = std::filesystem;
using kivo::json::Value;
using kivo::testing::TarEntry;

namespace {

// The release number the built binary reports ("kivo 0.1.0 (commit ...").
std::optional<std::array<int, 3>> builtVersion() {
    // The lambda runs the binary once per test process and the static keeps its answer, an empty
    // one included, so the SetUp of every test can ask without starting the program again.
    static std::optional<std::array<int, 3>> v = [] {
        RunResult r = runKivo({"version"}, {});
        std::smatch m;
        std::optional<std::array<int, 3>> out;
        // The match is made on standard error, where the version line is printed. "kivo 0.1.0
        // (commit" gives {0, 1, 0}; a text without three dotted numbers followed by a space leaves
        // the result empty, and the fixture then skips its tests.
        if (std::regex_search(r.err, m, std::regex(R"(^kivo (\d+)\.(\d+)\.(\d+) )"))) {
            out = std::array<int, 3>{std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3])};
        }
        return out;
    }();
    return v;
}

// {0, 1, 0} becomes "0.1.0". The same text goes into latest.txt, the changelog headings and the
// expected messages, so all of them agree on the spelling.
std::string dotted(const std::array<int, 3>& v) { return fmt::format("{}.{}.{}", v[0], v[1], v[2]); }

// The archive name of this machine, written out independently of the program.
std::string artifactOfThisMachine() {
    utsname u{};
    ::uname(&u);
    std::string m = u.machine;
    // Two machine names are translated and others pass through unchanged: x86_64 gives
    // KivoCLI-linux-amd64.tar.gz, while riscv64 would give KivoCLI-linux-riscv64.tar.gz.
    std::string arch = m == "x86_64" ? "amd64" : m == "aarch64" ? "arm64" : m;
    return "KivoCLI-linux-" + arch + ".tar.gz";
}

// Tells whether a path still holds the same file, without reading it. A rename keeps the inode, so
// the program moved to kivo.old compares equal to the one installed, while a freshly written
// replacement does not.
struct FileId {
    ino_t ino = 0;
    off_t size = 0;
    bool operator==(const FileId&) const = default;
};

FileId idOf(const fs::path& p) {
    struct stat st {};
    // A path that cannot be examined yields the zero id, which differs from that of an installed
    // program; a check against `installed` therefore also fails when the program has vanished.
    // Symbolic links are followed.
    if (::stat(p.c_str(), &st) != 0) return {};
    return {st.st_ino, st.st_size};
}

// A link to the built program (a copy when links are not possible).
void installProgram(const fs::path& to) {
    fs::create_directories(to.parent_path());
    std::error_code ec;
    // The error code overload keeps a refused link, for example across file systems, from
    // throwing, so that the copy below can take over. A hard link shares its inode with the built
    // binary: writing into the program in place would change the binary for all later tests too,
    // so it may only be replaced by another file.
    fs::create_hard_link(binaryFromEnv("KIVO_BIN"), to, ec);
    if (ec) fs::copy_file(binaryFromEnv("KIVO_BIN"), to);
}

// Lists one level of a folder. A folder that does not exist sets the error code and gives an empty
// list, so an emptiness check also passes for a folder that was never created.
std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        out.push_back(it->path().filename().string());
    }
    // Directory order is unspecified; sorting lets the tests compare the result with a literal
    // list, which must itself be in sorted order.
    std::sort(out.begin(), out.end());
    return out;
}

// Gives each test a folder tree of its own: a program in bin, a home, a temporary folder, two
// search path folders and the release folder the emulator serves. A test publishes a release, runs
// the program by its path and then compares output, requests and files. The outside folder stands
// for places an update has no business writing to.
class UpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto v = builtVersion();
        // Both release numbers of the fixture derive from the built one, so without it no test
        // could say what is newer. Skipping in SetUp also keeps the test body from running.
        if (!v) GTEST_SKIP() << "the binary under test has no release number";
        running = dotted(*v);
        // The middle number goes up and the last returns to zero, so 0.1.7 leads to 0.2.0. The
        // result is above the running release whatever the last number is.
        newer = dotted({(*v)[0], (*v)[1] + 1, 0});
        root = tmp.path();
        home = root / "home";
        bin = root / "bin";
        releases = root / "releases";
        tmpdir = root / "tmp";
        outside = root / "outside";
        for (const auto& d : {home, bin, releases, tmpdir, outside, root / "pathA", root / "pathB"}) {
            fs::create_directories(d);
        }
        program = bin / "kivo";
        installProgram(program);
        // Taken before any run, since after an update this path holds another file and the
        // original can be recognised only by this id.
        installed = idOf(program);
        artifact = artifactOfThisMachine();
        // Started last, when the folder it is told to serve already exists. The tests change files
        // in that folder while the emulator runs.
        emu.emplace("", std::vector<std::string>{"--releases", releases.string()});
    }

    // Publishes a release: latest.txt, CHANGELOG.md, the archive and checksums.txt.
    void publish(const std::string& latest, std::vector<TarEntry> entries = {}, std::string sums = "") {
        // An empty list selects the default archive, so an archive without entries cannot be
        // requested this way.
        if (entries.empty()) entries = defaultEntries(latest);
        writeFile(releases / "latest.txt", latest + "\n");
        // Three sections, the newest first. The update is expected to show the first one alone,
        // which makes the heading of the running release the point where the notes must stop.
        writeFile(releases / "CHANGELOG.md",
                  "# Changelog\n\n## " + newer + "\n- comando novo\n- correção\n\n## " + running +
                      "\n- versão em uso\n\n## 0.0.1\n- primeira\n");
        std::string archive = kivo::testing::makeTarGz(entries);
        writeFile(releases / artifact, archive);
        if (sums.empty()) {
            // Another artifact with a sum of zeros comes first, so a program that took the first
            // line instead of looking up its own archive name would fail the check. A caller's own
            // text replaces the whole file, which is how the tests produce a wrong or absent sum.
            sums = std::string(64, '0') + "  KivoCLI-windows-amd64.zip\n" + kivo::testing::sha256Hex(archive) +
                   "  " + artifact + "\n";
        }
        writeFile(releases / "checksums.txt", sums);
    }

    // The program must stay the first entry, because entriesWith drops it by position. Archive
    // folders map to installed names: "skill" becomes kivo-cli and "skill-design" becomes
    // kivo-design. "skill-decks" has no SKILL.md, and the tests expect that it is not installed.
    std::vector<TarEntry> defaultEntries(const std::string& version) {
        return {
            {.name = "kivo", .content = "#!/bin/sh\necho \"kivo " + version + " (test release)\"\n", .mode = 0755},
            {.name = "skill/SKILL.md", .content = "# kivo-cli " + version + "\n"},
            {.name = "skill/refs/guide.md", .content = "guide\n"},
            {.name = "skill-design/SKILL.md", .content = "# design\n"},
            {.name = "skill-decks/notes.md", .content = "no manual here\n"},
            {.name = "skill-scope/SKILL.md", .content = "# scope\n"},
            {.name = "skill-mockup/SKILL.md", .content = "# mockup\n"},
        };
    }

    // PATH names the two test folders and nothing else, so a search for competing programs cannot
    // reach a kivo of the machine. TMPDIR points into the tree so that leftovers can be counted
    // after a run.
    std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) {
        std::map<std::string, std::string> e{
            {"HOME", home.string()},
            {"KIVO_RELEASE_URL", emu->baseURL()},
            {"TMPDIR", tmpdir.string()},
            {"PATH", (root / "pathA").string() + ":" + (root / "pathB").string()},
        };
        // The caller's values win over the defaults, which lets a case point TMPDIR at a folder
        // that does not exist or replace the release address.
        for (auto& [k, v] : extra) e[k] = v;
        return e;
    }

    RunResult run(std::vector<std::string> args, std::map<std::string, std::string> extra = {}) {
        // The program is started by its full path, as bin is not on the PATH that env() hands out.
        args.insert(args.begin(), program.string());
        return runProgram(args, {.cwd = root, .env = env(std::move(extra))});
    }

    // Reduces the emulator's request log to file names below the release path, keeping order and
    // repeats. Two checks in a row therefore show as latest.txt twice, and an unneeded download
    // shows as an extra name.
    std::vector<std::string> releaseRequests() {
        std::vector<std::string> out;
        for (const auto& r : emu->requests()) {
            std::string path = kivo::json::stringMember(r, "path");
            // The prefix "/download/kivo/" is 15 characters long, so what remains is the bare
            // name, such as "latest.txt". The two must change together.
            if (path.rfind("/download/kivo/", 0) == 0) out.push_back(path.substr(15));
        }
        return out;
    }

    void fault(Value f) { emu->addFault(f); }

    TempDir tmp;
    // Optional because its arguments depend on a folder that SetUp chooses. Declared after tmp, so
    // it is destroyed before the folder it serves from.
    std::optional<Emulator> emu;
    std::string running, newer, artifact;
    fs::path root, home, bin, releases, tmpdir, outside, program;
    // Identity of the program as SetUp installed it: the tests expect it at `program` after a
    // failed update and at kivo.old after a successful one.
    FileId installed;
};

TEST_F(UpdateTest, NewerReleaseReplacesTheProgramInstallsSkillsAndHandlesCopiesOnPath) {
    publish(newer);
    // Three agent folders, but two places for skills: the expected lines name .claude/skills and
    // .agents/skills, and a .cursor/skills folder must not appear.
    for (const char* agent : {".claude", ".codex", ".cursor"}) fs::create_directories(home / agent);
    installProgram(root / "pathA" / "kivo");  // a competing copy of this program
    writeFile(root / "pathB" / "kivo", "#!/bin/sh\necho another tool\n");  // an unrelated file
    writeFile(bin / "kivo.old", "left by an earlier update");

    RunResult r = run({"update"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    fs::path claude = home / ".claude/skills", agents = home / ".agents/skills";
    std::string skillLines;
    // The order of the expected lines is by skill first and then by folder. kivo-decks is absent
    // because its folder in the archive carries no manual.
    for (const char* s : {"kivo-cli", "kivo-design", "kivo-scope", "kivo-mockup"}) {
        skillLines += "  skill atualizada: " + (claude / s).string() + "\n";
        skillLines += "  skill atualizada: " + (agents / s).string() + "\n";
    }
    // Comparing the whole text also fixes the order of the steps: notes before the download, the
    // checksum before the program is replaced, then the skills, and the competing copy last.
    EXPECT_EQ(r.out, "Atualizando " + running + " → " + newer + "\n" +
                         "\nO que muda:\n## " + newer + "\n- comando novo\n- correção\n\n" +
                         "Baixando " + artifact + "...\n" +
                         "Checksum OK\n" +
                         "Binário atualizado: " + program.string() + "\n" + skillLines +
                         "Removido kivo concorrente: " + (root / "pathA" / "kivo").string() + "\n" +
                         "Pronto: " + running + " → " + newer + ". Rode 'kivo version' para confirmar.\n");
    // The unrelated file is reported on standard error and does not spoil the exit status, which
    // was 0 above.
    EXPECT_EQ(r.err, "Conflito no PATH: " + (root / "pathB" / "kivo").string() +
                         " não foi reconhecido como uma cópia do kivo e não foi removido\n");

    // The new program runs; the previous one is kept beside it, in place of
    // the .old file of the earlier update.
    RunResult after = runProgram({program.string()}, {});
    EXPECT_EQ(after.out, "kivo " + newer + " (test release)\n");
    EXPECT_EQ(idOf(bin / "kivo.old"), installed);
    // An exact list rather than two lookups, so that a staging or lock file left in the program's
    // folder would be noticed.
    EXPECT_EQ(namesIn(bin), (std::vector<std::string>{"kivo", "kivo.old"}));

    // Skills, exactly as the tables say.
    for (const auto& base : {claude, agents}) {
        EXPECT_EQ(namesIn(base), (std::vector<std::string>{"kivo-cli", "kivo-design", "kivo-mockup", "kivo-scope"}));
        EXPECT_EQ(readFile(base / "kivo-cli/SKILL.md"), "# kivo-cli " + newer + "\n");
        EXPECT_EQ(readFile(base / "kivo-cli/refs/guide.md"), "guide\n");
        EXPECT_EQ(readFile(base / "kivo-mockup/SKILL.md"), "# mockup\n");
    }
    EXPECT_FALSE(fs::exists(home / ".cursor/skills"));

    EXPECT_FALSE(fs::exists(root / "pathA" / "kivo"));
    EXPECT_EQ(readFile(root / "pathB" / "kivo"), "#!/bin/sh\necho another tool\n");
    EXPECT_TRUE(namesIn(tmpdir).empty());
    // Each file is requested once, and the checksums come after the archive. A retry or a second
    // reading of latest.txt would lengthen this list.
    EXPECT_EQ(releaseRequests(),
              (std::vector<std::string>{"latest.txt", "CHANGELOG.md", artifact, "checksums.txt"}));
}

// The release notes are the release host's text: control characters in them
// reach the terminal escaped, line by line.
TEST_F(UpdateTest, ReleaseNotesAreEscapedForTheTerminal) {
    publish(newer);
    // The literal is split after \x9b because a hexadecimal escape takes as many digits as follow;
    // joined, "\x9b2J" would be read as \x9b2. The bytes c2 9b are the UTF-8 form of U+009B, a
    // single character that some terminals treat like ESC followed by "[".
    writeFile(releases / "CHANGELOG.md", "# Changelog\n\n## " + newer +
                                             "\n- cor \x1b[31mvermelha\x07 e \xc2\x9b" "2J\r\n- fim\n\n## " + running +
                                             "\n- versão em uso\n");
    RunResult r = run({"update"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("\nO que muda:\n## " + newer + "\n- cor \\x1b[31mvermelha\\a e \\u009b2J\n- fim\n\nBaixando "),
              std::string::npos)
        << r.out;
    // These searches cover the whole output and not just the notes, so a raw control character
    // printed anywhere by the run fails the test.
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\x07'), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\xc2\x9b"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\r'), std::string::npos) << r.out;
}

TEST_F(UpdateTest, SymbolicLinksInTheArchiveAreNeitherFollowedNorInstalled) {
    auto entries = defaultEntries(newer);
    // The link comes before a file stored beneath it. An extractor that created the link and then
    // wrote skill/out/payload.md would put the file into the outside folder.
    entries.push_back({.name = "skill/out", .content = outside.string(), .type = TarEntry::Type::Symlink});
    entries.push_back({.name = "skill/out/payload.md", .content = "lands inside\n"});
    entries.push_back({.name = "skill/passwd", .content = "/etc/passwd", .type = TarEntry::Type::Symlink});
    publish(newer, entries);
    fs::create_directories(home / ".claude");
    RunResult r = run({"update"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(namesIn(outside).empty());
    fs::path skill = home / ".claude/skills/kivo-cli";
    EXPECT_FALSE(fs::is_symlink(skill / "out"));
    // With the link skipped, "out" becomes an ordinary folder of the skill and the payload is
    // installed there.
    EXPECT_EQ(readFile(skill / "out/payload.md"), "lands inside\n");
    // symlink_status looks at the link itself. A plain exists() follows it and would miss a link
    // whose target is not there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(skill / "passwd")));
}

TEST_F(UpdateTest, CurrentReleaseOnlyMakesSureEverySkillIsInstalled) {
    publish(running);
    fs::create_directories(home / ".claude");
    // Every skill present: one line, no download.
    for (const char* s : {"kivo-cli", "kivo-design", "kivo-decks", "kivo-scope", "kivo-mockup"}) {
        // A SKILL.md is enough for a skill to count as present. kivo-decks has to be placed by
        // hand, since the default archive holds no manual from which a sync could install it. The
        // text "mine" later shows which manuals were overwritten.
        writeFile(home / ".claude/skills" / s / "SKILL.md", "mine\n");
    }
    RunResult r = run({"update"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Você já está na última versão (" + running + ").\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(releaseRequests(), (std::vector<std::string>{"latest.txt"}));

    // A missing skill: the current release is downloaded for its skills only.
    fs::remove_all(home / ".claude/skills/kivo-scope");
    emu->clearRequests();
    r = run({"update"});
    ASSERT_EQ(r.status, 0) << r.err;
    fs::path claude = home / ".claude/skills";
    std::string lines;
    // One skill is gone, yet every skill the archive can supply is written again, so the manuals
    // of the other three are replaced as well. kivo-decks is not in the archive and keeps its text
    // below.
    for (const char* s : {"kivo-cli", "kivo-design", "kivo-scope", "kivo-mockup"}) {
        lines += "  skill atualizada: " + (claude / s).string() + "\n";
    }
    EXPECT_EQ(r.out, "Você já está na última versão (" + running + ").\n" + "Sincronizando skills que faltam...\n" +
                         "Baixando " + artifact + "...\nChecksum OK\n" + lines);
    EXPECT_EQ(readFile(claude / "kivo-scope/SKILL.md"), "# scope\n");
    EXPECT_EQ(readFile(claude / "kivo-decks/SKILL.md"), "mine\n");
    // The archive also contains a program, but a sync must not install it: same file as before,
    // and no kivo.old beside it.
    EXPECT_EQ(idOf(program), installed);
    EXPECT_EQ(namesIn(bin), (std::vector<std::string>{"kivo"}));
    EXPECT_TRUE(namesIn(tmpdir).empty());

    // A failing skill sync is a warning; the command still succeeds.
    fs::remove_all(home / ".claude/skills/kivo-scope");
    // The checksums are requested after the archive, so this makes the sync fail halfway, with a
    // download already made that must still be cleared from the temporary folder.
    fs::remove(releases / "checksums.txt");
    r = run({"update"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test. The rest of the line, with the address and status, is left open.
    EXPECT_EQ(r.err.rfind("  aviso: não foi possível sincronizar skills: não foi possível obter checksums.txt", 0),
              0u)
        << r.err;
    EXPECT_TRUE(namesIn(tmpdir).empty());
}

// Each case spoils one thing in an otherwise good release. The loop then checks the exit status,
// the message with its code, and that program, temporary folder and outside folder are as before
// the run.
TEST_F(UpdateTest, EveryFailureIsReportedAndLeavesTheProgramAndNoTemporaryFolder) {
    const std::string url = emu->baseURL() + "/download/kivo/";
    // arrange runs after a good release has been published, so it needs to describe only the
    // damage. env reaches that one run.
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string errCode;
        std::string message;  // the whole message, or its beginning when prefixOnly
        bool prefixOnly = false;
        std::map<std::string, std::string> env = {};
    };
    // withProgram = false removes the first default entry, which is the program. Extra entries are
    // appended and so come after the valid ones.
    auto entriesWith = [&](std::vector<TarEntry> extra, bool withProgram = true) {
        auto e = defaultEntries(newer);
        if (!withProgram) e.erase(e.begin());
        e.insert(e.end(), extra.begin(), extra.end());
        return e;
    };
    const std::vector<Case> cases{
        {"latest missing", [&] { fs::remove(releases / "latest.txt"); }, "UPDATE_FETCH_FAILED",
         "não foi possível verificar a última versão: GET " + url + "latest.txt: status 404"},
        {"slow host", [&] { fault(Value{{"path", "/download/kivo/latest.txt"}, {"delay_ms", 3000}}); },
         "UPDATE_FETCH_FAILED", "não foi possível verificar a última versão: GET " + url + "latest.txt: ", true},
        {"no temporary folder", [] {}, "UPDATE_IO",
         "falha ao criar diretório temporário: mkdtemp " + (root / "no-such-folder").string() + ": ", true,
         {{"TMPDIR", (root / "no-such-folder").string()}}},
        {"archive missing", [&] { fs::remove(releases / artifact); }, "UPDATE_DOWNLOAD",
         "falha ao baixar o release: GET " + url + artifact + ": status 404"},
        {"archive cut short", [&] { fault(Value{{"path", "/download/kivo/" + artifact}, {"truncate", true}}); },
         "UPDATE_DOWNLOAD", "falha ao baixar o release: GET " + url + artifact + ": ", true},
        {"checksums missing", [&] { fs::remove(releases / "checksums.txt"); }, "UPDATE_CHECKSUM",
         "não foi possível obter checksums.txt para verificação — atualização abortada: GET " + url +
             "checksums.txt: status 404"},
        {"no checksum line", [&] { publish(newer, {}, std::string(64, 'a') + "  KivoCLI-other.tar.gz\n"); },
         "UPDATE_CHECKSUM", "checksum não encontrado para " + artifact},
        {"wrong sum", [&] { publish(newer, {}, std::string(64, 'a') + "  " + artifact + "\n"); }, "UPDATE_CHECKSUM",
         "checksum não confere para " + artifact},
        {"oversized archive",
         [&] {
             // A download past 64 MiB is cut at the limit, so it cannot match its sum.
             std::string big = readFile(releases / artifact) + std::string((64u << 20) + 1024, '\0');
             // 64u << 20 is 67,108,864 bytes; the zeros alone exceed the limit by 1024, whatever
             // the size of the real archive. The sum written next is the correct one for the whole
             // file, so a mismatch can come only from the cut.
             writeFile(releases / artifact, big);
             writeFile(releases / "checksums.txt", kivo::testing::sha256Hex(big) + "  " + artifact + "\n");
         },
         "UPDATE_CHECKSUM", "checksum não confere para " + artifact},
        {"entry climbs out", [&] { publish(newer, entriesWith({{.name = "../x", .content = "evil"}})); },
         "UPDATE_EXTRACT", "falha ao extrair o release: entrada insegura no arquivo: \"../x\""},
        {"absolute entry",
         [&] { publish(newer, entriesWith({{.name = (outside / "abs").string(), .content = "evil"}})); },
         "UPDATE_EXTRACT", "falha ao extrair o release: entrada insegura no arquivo: \"" + (outside / "abs").string() + "\""},
        {"no program in the archive", [&] { publish(newer, entriesWith({}, false)); }, "UPDATE_EXTRACT",
         "binário não encontrado no release: ", true},
        {"program of an old tar type",
         [&] {
             // Name, mode and content are those of a valid program; the type flag alone differs.
             // Such an entry is not accepted, and the update ends as if the archive had no
             // program.
             auto e = entriesWith({}, false);
             e.push_back({.name = "kivo", .content = "#!/bin/sh\necho old type\n", .mode = 0755, .typeFlag = '7'});
             publish(newer, e);
         },
         "UPDATE_EXTRACT", "binário não encontrado no release: ", true},
        {"empty program",
         [&] {
             // Here the name is found but has no bytes, which gets a message of its own.
             // Installing it would leave the user with a kivo that cannot run.
             auto e = entriesWith({}, false);
             e.push_back({.name = "kivo", .content = "", .mode = 0755});
             publish(newer, e);
         },
         "UPDATE_EXTRACT", "binário não encontrado no release: kivo está vazio"},
        {"too many entries",
         [&] {
             // The seven default entries and 10,000 empty ones make 10,007, just over the limit.
             // The valid entries come first, so the refusal must also clean up what was already
             // extracted.
             auto e = defaultEntries(newer);
             for (std::size_t i = 0; i < 10'000; ++i) e.push_back({.name = "skill/many/" + std::to_string(i)});
             publish(newer, e);
         },
         "UPDATE_EXTRACT", "falha ao extrair o release: o arquivo tem mais de 10000 entradas"},
        {"archive redirected to a plain-http host",
         [&] { writeFile(releases / (artifact + ".redirect"), "http://releases.example.invalid/" + artifact); },
         "UPDATE_DOWNLOAD",
         "falha ao baixar o release: GET " + url + artifact + ": redirect to \"http://releases.example.invalid/" +
             artifact + "\" refused: plain http is allowed only for loopback addresses"},
        {"program cannot be kept",
         [&] { writeFile(bin / "kivo.old" / "blocker", "x"); },  // a folder where the .old file goes
         "UPDATE_SWAP", "falha ao substituir o binário: ", true},
    };
    // The cases share one emulator and one tree, so each pass first undoes what the previous one
    // did.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        emu->clearFaults();
        // publish() rewrites the four release files, which also restores deleted ones, but it does
        // not know about the redirect file. Removing it when it does not exist is no error.
        fs::remove(releases / (artifact + ".redirect"));
        publish(newer);
        // Must follow publish(), which would otherwise overwrite the damage.
        c.arrange();
        RunResult r = run({"update"}, c.env);
        EXPECT_EQ(r.status, 21);
        std::string head = "Error: " + c.message;
        // Where the end of the message is left open, the code line is searched for separately, so
        // the error code is still checked in full.
        if (c.prefixOnly) {
            EXPECT_EQ(r.err.rfind(head, 0), 0u) << r.err;
            EXPECT_NE(r.err.find("\n  Code: 21 / " + c.errCode + "\n"), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err, head + "\n  Code: 21 / " + c.errCode + "\n");
        }
        EXPECT_EQ(idOf(program), installed);
        // The folder that blocked the swap belongs to the test. It has to go before the list of
        // names is compared, and before the next case runs.
        if (c.errCode == "UPDATE_SWAP") fs::remove_all(bin / "kivo.old");
        EXPECT_EQ(namesIn(bin), (std::vector<std::string>{"kivo"}));
        EXPECT_TRUE(namesIn(tmpdir).empty());
        // Shows that the entry with an absolute path was not written to its target before the
        // archive was refused.
        EXPECT_TRUE(namesIn(outside).empty());
    }
}

// A FIFO and a link to an endless device named like the program on the
// search path: looked at without blocking, never read, never removed. The
// run is bounded by the test's own time limit.
TEST_F(UpdateTest, SpecialFilesOnThePathNeitherHangTheUpdateNorGetRemoved) {
    publish(newer);
    // Opening a FIFO for reading blocks until some process opens it for writing, and none ever
    // does here. Reading the /dev/zero link below would never reach an end.
    ASSERT_EQ(::mkfifo((root / "pathA" / "kivo").c_str(), 0755), 0);
    fs::create_symlink("/dev/zero", root / "pathB" / "kivo");
    // A hung run is killed after 60 seconds and gives a non-zero status instead of stalling the
    // suite. timeout is named by its full path because the child's PATH holds just the two test
    // folders.
    RunResult r = runProgram({"/usr/bin/timeout", "-s", "KILL", "60", program.string(), "update"},
                             {.cwd = root, .env = env()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "Conflito no PATH: " + (root / "pathA" / "kivo").string() +
                         " não foi reconhecido como uma cópia do kivo e não foi removido\n" + "Conflito no PATH: " +
                         (root / "pathB" / "kivo").string() +
                         " não foi reconhecido como uma cópia do kivo e não foi removido\n");
    EXPECT_TRUE(fs::is_fifo(root / "pathA" / "kivo"));
    EXPECT_TRUE(fs::is_symlink(root / "pathB" / "kivo"));
    EXPECT_EQ(runProgram({program.string()}, {}).out, "kivo " + newer + " (test release)\n");
    EXPECT_TRUE(namesIn(tmpdir).empty());
}

// Ctrl-C while the archive downloads: the run ends as interrupted, the
// temporary folder is gone and the program is the one installed. The run is
// bounded by the test's own time limit.
TEST_F(UpdateTest, CtrlCDuringTheDownloadLeavesNothingBehind) {
    publish(newer);
    // Twenty seconds leave ample time to notice the request and send the signal while the answer
    // is still held back.
    fault(Value{{"path", "/download/kivo/" + artifact}, {"delay_ms", 20000}});
    std::vector<std::string> args{program.string(), "update"};
    // The test needs the process id while the program is still running, so it starts the child
    // itself instead of waiting for runProgram to return a result.
    std::vector<std::string> envStrings = childEnvironment({.env = env()});
    // These arrays point into args and envStrings, which must stay alive and unchanged until the
    // spawn. Both end with a null pointer, as posix_spawn requires.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()), 0);
    // True once the emulator has logged the archive request, which means the version check is over
    // and the download has begun.
    auto asked = [&] {
        auto got = releaseRequests();
        return std::find(got.begin(), got.end(), artifact) != got.end();
    };
    // Waits at most 600 × 50 ms, or 30 seconds. A signal sent at once could arrive before the
    // temporary folder exists, and the cleanup would then not be tested.
    for (int i = 0; i < 600 && !asked(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(asked());
    ::kill(pid, SIGINT);
    int status = 0;
    pid_t done = 0;
    // Polls without blocking for up to 30 seconds; waitpid returns 0 while the child runs, so done
    // keeps that value until it has ended.
    for (int i = 0; i < 600 && done == 0; ++i) {
        done = ::waitpid(pid, &status, WNOHANG);
        if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The child is killed and reaped before FAIL returns from the test, so that no process goes on
    // using the folders of the fixture.
    if (done == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        FAIL() << "kivo update did not end after Ctrl-C";
    }
    // The program has to catch the signal and exit by itself: a process killed by SIGINT would not
    // count as exited. 130 is the shell convention of 128 plus signal number 2.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_TRUE(namesIn(tmpdir).empty());
    EXPECT_EQ(idOf(program), installed);
    EXPECT_EQ(namesIn(bin), (std::vector<std::string>{"kivo"}));
}

// Links in the home folder: a skill folder that is a link elsewhere gets
// nothing written into it, a manual that is a link is replaced, and the
// files the links point at stay as they were.
TEST_F(UpdateTest, SkillsAreNeverWrittenThroughLinksInTheHomeFolder) {
    publish(newer);
    writeFile(outside / "mine.md", "precious\n");
    fs::create_directories(home / ".claude/skills");
    // Two kinds of link are set up: here the whole skill folder is one, while under .agents the
    // folder is real and just the manual inside it is a link.
    fs::create_directory_symlink(outside, home / ".claude/skills/kivo-cli");
    fs::create_directories(home / ".agents/skills/kivo-cli");
    fs::create_symlink(outside / "mine.md", home / ".agents/skills/kivo-cli/SKILL.md");
    RunResult r = run({"update"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The refused folder is a warning on standard output and the update as a whole succeeds;
    // kivo-design, next to it, is still installed.
    EXPECT_NE(r.out.find("  aviso: falha ao instalar skill kivo-cli em " + (home / ".claude/skills/kivo-cli").string() +
                         ": " + (home / ".claude/skills/kivo-cli").string() + " é um link simbólico"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(namesIn(outside), std::vector<std::string>{"mine.md"});
    EXPECT_EQ(readFile(outside / "mine.md"), "precious\n");
    // The link itself was replaced by a regular file. Writing through it would have left a link
    // here and changed mine.md.
    EXPECT_FALSE(fs::is_symlink(home / ".agents/skills/kivo-cli/SKILL.md"));
    EXPECT_EQ(readFile(home / ".agents/skills/kivo-cli/SKILL.md"), "# kivo-cli " + newer + "\n");
    EXPECT_EQ(readFile(home / ".claude/skills/kivo-design/SKILL.md"), "# design\n");
}

// Redirects: each hop meets the rule of the base address. A hop to another
// loopback address is followed; one to a plain-http host elsewhere is not.
TEST_F(UpdateTest, RedirectsFromAPlainHttpHostStayOnLoopback) {
    publish(newer);
    writeFile(releases / "moved.txt", newer + "\n");
    // A file named after the requested one plus ".redirect" makes the emulator answer with a
    // redirect to the address inside. The target is the emulator itself, hence a loopback address.
    writeFile(releases / "latest.txt.redirect", emu->baseURL() + "/download/kivo/moved.txt");
    RunResult r = run({"update", "--check"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Nova versão disponível: " + newer + " (atual: " + running + "). Rode: kivo update\n");

    writeFile(releases / "latest.txt.redirect", "http://releases.example.invalid/download/kivo/latest.txt");
    r = run({"update"});
    EXPECT_EQ(r.status, 21);
    // The message names both the address asked for and the refused target. update ends with 21 and
    // a code here, whereas a failing update --check ends with 1 and no code line.
    EXPECT_EQ(r.err, "Error: não foi possível verificar a última versão: GET " + emu->baseURL() +
                         "/download/kivo/latest.txt: redirect to \"http://releases.example.invalid/download/kivo/"
                         "latest.txt\" refused: plain http is allowed only for loopback addresses\n"
                         "  Code: 21 / UPDATE_FETCH_FAILED\n");
    EXPECT_EQ(idOf(program), installed);
}

// Two updates of one program at once: one replaces it, the other stops
// before downloading, and the .old file is the previous program.
TEST_F(UpdateTest, TwoUpdatesAtOnceTakeTurns) {
    publish(newer);
    // The first download is slow, so that the runs overlap.
    fault(Value{{"path", "/download/kivo/" + artifact}, {"delay_ms", 1500}});
    // Each thread writes to its own element and the results are read after both joins, so no lock
    // is needed.
    std::array<RunResult, 2> results;
    std::vector<std::thread> runs;
    for (auto& result : results) runs.emplace_back([&] { result = run({"update"}); });
    for (auto& t : runs) t.join();
    std::vector<int> statuses{results[0].status, results[1].status};
    // Either run may win, so the statuses are sorted before the comparison and the stopped run is
    // then picked by its 21.
    std::sort(statuses.begin(), statuses.end());
    ASSERT_EQ(statuses, (std::vector<int>{0, 21})) << results[0].err << results[1].err;
    const RunResult& stopped = results[0].status == 21 ? results[0] : results[1];
    EXPECT_EQ(stopped.err, "Error: falha ao substituir o binário: outra atualização do kivo está em andamento em " +
                               bin.string() + "\n  Code: 21 / UPDATE_SWAP\n");
    // Had both runs replaced the program, the second would have moved the first one's new release
    // to kivo.old, and this id would differ.
    EXPECT_EQ(idOf(bin / "kivo.old"), installed);
    EXPECT_EQ(runProgram({program.string()}, {}).out, "kivo " + newer + " (test release)\n");
    EXPECT_TRUE(namesIn(tmpdir).empty());
}

// A program the system's package manager installed is updated by it: the
// command names it and touches nothing; a package's copy on the search path
// is never removed.
TEST_F(UpdateTest, PackageManagedCopiesAreLeftToThePackageManager) {
    publish(newer);
    fs::path admin = root / "dpkg";
    // One path per line, as dpkg keeps it for an installed package. The program's own path is on
    // the list, which is what makes it package-managed; DPKG_ADMINDIR directs the lookup to this
    // folder.
    writeFile(admin / "info" / "kivo.list", "/.\n/usr\n/usr/bin\n" + program.string() + "\n");
    RunResult r = run({"update"}, {{"DPKG_ADMINDIR", admin.string()}});
    EXPECT_EQ(r.status, 21);
    EXPECT_EQ(r.err, "Error: o kivo em " + program.string() +
                         " foi instalado pelo pacote kivo do sistema e não se atualiza sozinho\n"
                         "  Code: 21 / UPDATE_PACKAGED\n"
                         "  Fix: rode: sudo apt update && sudo apt install --only-upgrade kivo\n");
    // The refusal comes before the host is asked even for latest.txt.
    EXPECT_TRUE(releaseRequests().empty());
    EXPECT_EQ(idOf(program), installed);

    installProgram(root / "pathA" / "kivo");
    // Now the list names just the copy in pathA. The running program is no longer the package's,
    // so the update goes ahead, while the same kind of copy that the first test saw removed has to
    // stay.
    writeFile(admin / "info" / "kivo.list", (root / "pathA" / "kivo").string() + "\n");
    r = run({"update"}, {{"DPKG_ADMINDIR", admin.string()}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Conflito no PATH: " + (root / "pathA" / "kivo").string() +
                         " pertence ao pacote kivo e não foi removido. Rode: sudo apt remove kivo\n");
    EXPECT_TRUE(fs::exists(root / "pathA" / "kivo"));
}

// The folder `make dist` builds, made by its script from the binaries under
// test and served by the release host: an installed build updates to it and
// the program it installed runs. (Labelled with the next release number, as
// the installed build is this same build.)
TEST_F(UpdateTest, DistFolderUpdatesAnInstalledBuild) {
    const fs::path source = binaryFromEnv("KIVO_SOURCE_DIR");
    const fs::path built = fs::path(binaryFromEnv("KIVO_BIN")).parent_path();
    // SetUp created this folder empty; removing it leaves its creation to the script. The emulator
    // keeps serving the same path.
    fs::remove_all(releases);
    RunResult d = runProgram({(source / "scripts/dist").string(), built.string(), newer, releases.string()},
                             {.cwd = root, .env = {{"KIVO_DIST_GZIP_LEVEL", "1"}, {"SOURCE_DATE_EPOCH", "1700000000"}}});
    ASSERT_EQ(d.status, 0) << d.err;
    // An exact list: besides the archive for this machine, the script may leave nothing in the
    // folder that gets published.
    EXPECT_EQ(namesIn(releases), (std::vector<std::string>{"CHANGELOG.md", artifact, "checksums.txt", "latest.txt"}));
    EXPECT_EQ(readFile(releases / "latest.txt"), newer + "\n");
    EXPECT_EQ(readFile(releases / "CHANGELOG.md"), readFile(source / "CHANGELOG.md"));
    EXPECT_EQ(readFile(releases / "checksums.txt"),
              kivo::testing::sha256Hex(readFile(releases / artifact)) + "  " + artifact + "\n");

    fs::create_directories(home / ".claude");
    RunResult r = run({"update"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Checksum OK\nBinário atualizado: " + program.string() + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(readFile(home / ".claude/skills/kivo-cli/SKILL.md"), readFile(source / "skills/skill/SKILL.md"));
    // The bytes can be the same build as before, but they come out of the archive as a new file
    // with another inode, which shows that the swap took place.
    EXPECT_NE(idOf(program), installed);
    EXPECT_EQ(idOf(bin / "kivo.old"), installed);
    RunResult v = runProgram({program.string(), "version"}, {});
    EXPECT_EQ(v.status, 0) << v.err;
    // The release is labelled with the newer number, yet the program inside is the same build and
    // goes on reporting the running one.
    EXPECT_EQ(v.err.rfind("kivo " + running + " ", 0), 0u) << v.err;
    EXPECT_TRUE(namesIn(tmpdir).empty());
}

// Arguments are counted before anything else happens, so the release host sees no request.
TEST_F(UpdateTest, ExtraArgumentIsAnArgumentCountError) {
    publish(newer);
    RunResult r = run({"update", "extra"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: accepts 0 arg(s), received 1\n");
    EXPECT_TRUE(releaseRequests().empty());
}

// The order matters to the user: the version is looked up first, and the lack of permission is
// reported before a large download that could not be installed.
TEST_F(UpdateTest, ReadOnlyProgramFolderNeedsPrivilegeBeforeAnyDownload) {
    publish(newer);
    std::vector<std::string> argv{program.string(), "update"};
    if (::geteuid() == 0) {
        // Root writes anywhere; without the capability to override
        // permissions it meets the folder's mode like anyone else.
        if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs setpriv to drop root's override";
        argv.insert(argv.begin(), {"/usr/bin/setpriv", "--bounding-set=-dac_override"});
    }
    // Read and search without write: the program can still be started from the folder, but no file
    // can be created or renamed in it.
    fs::permissions(bin, fs::perms(0555));
    RunResult r = runProgram(argv, {.cwd = root, .env = env()});
    // Restored before the checks, so that the folder can be emptied at the end of the test
    // whatever they find.
    fs::permissions(bin, fs::perms(0755));
    EXPECT_EQ(r.status, 20) << r.out << r.err;
    EXPECT_EQ(r.err, "Error: o kivo está em " + bin.string() +
                         ", que exige privilégio para escrever\n  Code: 20 / UPDATE_NEEDS_PRIVILEGE\n"
                         "  Fix: rode: sudo kivo update\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(releaseRequests(), (std::vector<std::string>{"latest.txt"}));
    EXPECT_EQ(idOf(program), installed);
    EXPECT_EQ(namesIn(bin), (std::vector<std::string>{"kivo"}));
}

// Reports in plain text and as JSON, then fails with an unreachable latest.txt. Through all of it
// the program stays the installed one and the archive is not requested.
TEST_F(UpdateTest, CheckOnlyReports) {
    publish(newer);
    RunResult r = run({"update", "--check"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Nova versão disponível: " + newer + " (atual: " + running + "). Rode: kivo update\n");
    publish(running);
    r = run({"update", "--check"});
    EXPECT_EQ(r.out, "Você está na última versão (" + running + ").\n");
    // Two checks, two requests: --check asks the host each time instead of relying on an earlier
    // answer.
    EXPECT_EQ(releaseRequests(), (std::vector<std::string>{"latest.txt", "latest.txt"}));
    // For programs: one envelope with both releases.
    publish(newer);
    r = run({"--format", "json", "update", "--check"});
    EXPECT_EQ(r.status, 0) << r.err;
    auto doc = kivo::json::parse(r.out);
    ASSERT_TRUE(doc) << r.out;
    EXPECT_EQ(*doc, (Value{{"schemaVersion", 1},
                           {"command", "update"},
                           {"data", {{"current", running}, {"latest", newer}, {"updateAvailable", true}}}}));
    emu->clearRequests();
    // Nor does it write the cache used by the notice, which therefore keeps its own daily
    // schedule.
    EXPECT_FALSE(fs::exists(home / ".kivo/version-check.json"));
    fs::remove(releases / "latest.txt");
    r = run({"update", "--check"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: não foi possível verificar a última versão: GET " + emu->baseURL() +
                         "/download/kivo/latest.txt: status 404\n");
    EXPECT_EQ(idOf(program), installed);
}

// The address is checked before use, and the message names the variable that holds it, so the user
// knows what to change.
TEST_F(UpdateTest, PlainHttpHostOtherThanLoopbackIsRefused) {
    publish(newer);
    RunResult r = run({"update", "--check"}, {{"KIVO_RELEASE_URL", "http://releases.example.invalid"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("Error: não foi possível verificar a última versão: KIVO_RELEASE_URL: ", 0), 0u) << r.err;
    EXPECT_TRUE(releaseRequests().empty());
}

// The notice after a command, for a person at a terminal. The test
// environment turns it off; these runs turn it on with an empty
// KIVO_NO_UPDATE_NOTIFIER and run on a pseudo-terminal.
class NoticeTest : public UpdateTest {
protected:
    // What the terminal showed (standard output and error), line feeds only.
    RunResult onTerminal(const std::vector<std::string>& args, std::map<std::string, std::string> extra = {}) {
        // emplace leaves a value given by the caller in place; the notice is turned on only when
        // the test did not decide otherwise.
        extra.emplace("KIVO_NO_UPDATE_NOTIFIER", "");
        RunResult r = runOnTerminal(args, {.cwd = root, .env = env(std::move(extra))});
        // A terminal sends each line feed as carriage return plus line feed. Dropping the former
        // lets the tests compare with ordinary strings.
        std::erase(r.out, '\r');
        return r;
    }
    std::string notice() const { return "⬆  kivo " + newer + " disponível (atual: " + running + ") — rode: kivo update\n"; }
};

// Five runs share one home folder. The first makes the single request and fills the cache, and the
// later ones must leave the request list as it is.
TEST_F(NoticeTest, NoticeAfterASuccessfulCommandAtMostOneCheckADay) {
    publish(newer);
    RunResult r = onTerminal({"scaffold", "ls"});
    ASSERT_EQ(r.status, 0) << r.out;
    // The notice has to be the last thing shown, after the command's own output.
    EXPECT_TRUE(r.out.ends_with(notice())) << r.out;
    EXPECT_EQ(releaseRequests(), (std::vector<std::string>{"latest.txt"}));
    auto cache = kivo::json::parse(readFile(home / ".kivo/version-check.json"));
    ASSERT_TRUE(cache);
    EXPECT_EQ(kivo::json::stringMember(*cache, "latest"), newer);

    // Within 24 hours the cache answers: the notice again, no request.
    r = onTerminal({"scaffold", "ls"});
    EXPECT_TRUE(r.out.ends_with(notice())) << r.out;
    EXPECT_EQ(releaseRequests(), (std::vector<std::string>{"latest.txt"}));

    // A failed command prints no notice.
    r = onTerminal({"status"});
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out.find("disponível"), std::string::npos) << r.out;

    // Not after update or version, nor when turned off.
    EXPECT_EQ(onTerminal({"version"}).out.find("disponível"), std::string::npos);
    // Calls runOnTerminal directly, without the override that onTerminal adds, so the setting of
    // the test environment stays in force.
    RunResult off = runOnTerminal({"scaffold", "ls"}, {.cwd = root, .env = env()});
    EXPECT_EQ(off.out.find("disponível"), std::string::npos);
    EXPECT_EQ(releaseRequests(), (std::vector<std::string>{"latest.txt"}));
}

// Scripts, CI runners, programs reading JSON and shells loading completion
// get no notice, and no request reaches the release host, even with a check
// due (no cache).
TEST_F(NoticeTest, NoCheckInCIInAPipeUnderJSONOrForCompletion) {
    publish(newer);
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
    } cases[] = {
        {"CI", {"scaffold", "ls"}, {{"CI", "true"}}},
        {"DO_NOT_TRACK", {"scaffold", "ls"}, {{"DO_NOT_TRACK", "1"}}},
        {"JSON", {"--format", "json", "scaffold", "ls"}, {}},
        {"completion", {"completion", "bash"}, {}},
        {"completion install", {"completion", "install", "fish"}, {}},
    };
    // Success is checked along with silence, because a failed command prints no notice anyway and
    // would prove nothing here.
    for (const auto& c : cases) {
        RunResult r = onTerminal(c.args, c.env);
        EXPECT_EQ(r.status, 0) << c.what << r.out;
        EXPECT_EQ(r.out.find("disponível"), std::string::npos) << c.what << r.out;
    }
    // Standard error is a pipe.
    RunResult piped = run({"scaffold", "ls"}, {{"KIVO_NO_UPDATE_NOTIFIER", ""}});
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "");
    EXPECT_TRUE(releaseRequests().empty());
    EXPECT_FALSE(fs::exists(home / ".kivo/version-check.json"));
    // The same terminal run without any of them checks.
    EXPECT_TRUE(onTerminal({"scaffold", "ls"}).out.ends_with(notice()));
    // The control run: the same home and release do lead to a notice, so the silence above came
    // from the conditions and not from the setup. The one request is its own.
    EXPECT_EQ(releaseRequests(), (std::vector<std::string>{"latest.txt"}));
}

// Two reasons for silence that differ in what they leave behind: an unanswered check stores
// nothing, while an answer that the running release is current is remembered.
TEST_F(NoticeTest, NoticeIsSilentWhenTheHostIsSlowOrCurrent) {
    publish(newer);
    fault(Value{{"path", "/download/kivo/latest.txt"}, {"delay_ms", 3000}});
    RunResult r = onTerminal({"scaffold", "ls"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("disponível"), std::string::npos) << r.out;
    // Without a cache file the next command tries again instead of being silenced for a day by one
    // slow answer.
    EXPECT_FALSE(fs::exists(home / ".kivo/version-check.json"));

    publish(running);
    r = onTerminal({"scaffold", "ls"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("disponível"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists(home / ".kivo/version-check.json"));
}

TEST_F(NoticeTest, StaleCacheIsRefreshedFromTheHost) {
    publish(newer);
    // The old entry claims the running release is the latest. If it were still believed, no notice
    // would appear, so the notice below proves that the host was asked.
    writeFile(home / ".kivo/version-check.json",
              "{\n  \"latest\": \"" + running + "\",\n  \"checked_at\": \"2020-01-01T00:00:00Z\"\n}");
    RunResult r = onTerminal({"scaffold", "ls"});
    EXPECT_TRUE(r.out.ends_with(notice())) << r.out;
    EXPECT_EQ(releaseRequests(), (std::vector<std::string>{"latest.txt"}));
    auto cache = kivo::json::parse(readFile(home / ".kivo/version-check.json"));
    ASSERT_TRUE(cache);
    EXPECT_EQ(kivo::json::stringMember(*cache, "latest"), newer);
    // The time is renewed together with the release; with the old one, each command would ask the
    // host again.
    EXPECT_NE(kivo::json::stringMember(*cache, "checked_at"), "2020-01-01T00:00:00Z");
}

}  // namespace
