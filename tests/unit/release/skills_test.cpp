// The agent skill folders of a home folder and the installation of skills.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>

#include "release/release.hpp"

namespace kivo::release {
namespace {

// A missing file reads as an empty string, so comparing with expected content also fails when the
// file was never written.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates the parent folders and replaces earlier content. The temporary stream closes at the end
// of the statement, so the file is complete for the next line.
void put(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// Gives each test a private root holding a home folder and a release folder. Only home is created
// here; rel appears when a test puts its first skill file into it.
class SkillsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "kivo-skills-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        // Resolves links in the system's temporary path, so the links met during a test are those
        // the test made itself.
        root = fs::canonical(tmpl);
        home = root / "home";
        rel = root / "release";
        fs::create_directories(home);
    }
    void TearDown() override { fs::remove_all(root); }

    // Returns what installSkills printed. The stream is closed before the buffer is read, since
    // only then are buf and len final, and the buffer is then freed by hand.
    std::string install(const std::vector<fs::path>& bases) {
        char* buf = nullptr;
        size_t len = 0;
        std::FILE* out = ::open_memstream(&buf, &len);
        installSkills(rel, out, home, bases);
        std::fclose(out);
        std::string text(buf, len);
        std::free(buf);
        return text;
    }

    fs::path root, home, rel;
};

TEST_F(SkillsTest, AgentFoldersFollowTheAgentsFound) {
    struct Case {
        std::vector<const char*> present;
        std::vector<const char*> want;
    };
    // The rows fix several rules: .codex and .agents share one skills folder, listed once; .cursor
    // counts only when no other agent is found; .config without opencode is no agent. Results keep
    // a fixed order, since the vectors are compared element by element.
    const std::vector<Case> cases{
        {{}, {}},
        {{".claude"}, {".claude/skills"}},
        {{".codex"}, {".agents/skills"}},
        {{".agents"}, {".agents/skills"}},
        {{".config/opencode"}, {".config/opencode/skills"}},
        {{".cursor"}, {".cursor/skills"}},
        {{".claude", ".cursor"}, {".claude/skills"}},
        {{".codex", ".cursor", ".config/opencode"}, {".agents/skills", ".config/opencode/skills"}},
        {{".claude", ".agents", ".codex", ".config/opencode"},
         {".claude/skills", ".agents/skills", ".config/opencode/skills"}},
        {{".config"}, {}},
    };
    for (const auto& c : cases) {
        // Starts each row from an empty home, or agents from earlier rows would still be found.
        fs::remove_all(home);
        fs::create_directories(home);
        for (const char* d : c.present) fs::create_directories(home / d);
        std::vector<fs::path> want;
        for (const char* w : c.want) want.push_back(home / w);
        EXPECT_EQ(agentSkillBases(home), want) << (c.present.empty() ? "(none)" : c.present[0]);
    }
    // A file named like an agent folder is not one.
    fs::remove_all(home);
    put(home / ".claude", "file");
    EXPECT_TRUE(agentSkillBases(home).empty());
    // An empty home path finds no agents.
    EXPECT_TRUE(agentSkillBases("").empty());
}

TEST_F(SkillsTest, InstallCopiesEverySkillWithItsManualToEveryAgent) {
    put(rel / "skill" / "SKILL.md", "cli v2");
    put(rel / "skill" / "refs" / "a.md", "ref a");
    put(rel / "skill-design" / "SKILL.md", "design v2");
    // This folder has no SKILL.md, and the next has one but no place in the skill table. Neither
    // may be installed, so a skill needs both.
    put(rel / "skill-decks" / "README.md", "no manual: not a skill");
    put(rel / "skill-unknown" / "SKILL.md", "not in the table");
    std::vector<fs::path> bases{home / ".claude/skills", home / ".agents/skills"};
    // The first base already holds an older copy and the second has none, so one call covers both
    // an update and a first installation.
    put(bases[0] / "kivo-cli" / "SKILL.md", "cli v1");
    put(bases[0] / "kivo-cli" / "local-notes.md", "mine");
    std::string printed = install(bases);
    // The order is part of the check: skill by skill, and within each skill the bases in the order
    // given.
    EXPECT_EQ(printed, "  skill atualizada: " + (bases[0] / "kivo-cli").string() + "\n" +
                           "  skill atualizada: " + (bases[1] / "kivo-cli").string() + "\n" +
                           "  skill atualizada: " + (bases[0] / "kivo-design").string() + "\n" +
                           "  skill atualizada: " + (bases[1] / "kivo-design").string() + "\n");
    for (const auto& b : bases) {
        EXPECT_EQ(slurp(b / "kivo-cli" / "SKILL.md"), "cli v2");
        EXPECT_EQ(slurp(b / "kivo-cli" / "refs" / "a.md"), "ref a");
        EXPECT_EQ(slurp(b / "kivo-design" / "SKILL.md"), "design v2");
        EXPECT_FALSE(fs::exists(b / "kivo-decks"));
        EXPECT_FALSE(fs::exists(b / "skill-unknown"));
    }
    // Installing writes over the release's files but does not empty the folder first, so the
    // user's own files stay.
    EXPECT_EQ(slurp(bases[0] / "kivo-cli" / "local-notes.md"), "mine");
    // The exact mode is checked: read and write for the owner, read for everybody else, and no
    // further bits.
    EXPECT_EQ(fs::status(bases[1] / "kivo-cli" / "SKILL.md").permissions() & fs::perms::all,
              fs::perms(0644));
}

TEST_F(SkillsTest, FailedCopyIsAWarningAndTheRestGoesOn) {
    put(rel / "skill" / "SKILL.md", "cli");
    put(rel / "skill-scope" / "SKILL.md", "scope");
    fs::path base = home / ".claude/skills";
    // A plain file holds the name the skill folder needs, so kivo-cli cannot be installed.
    // kivo-scope goes to the same base and must still succeed.
    put(base / "kivo-cli", "a file where the folder goes");
    std::string printed = install({base});
    EXPECT_NE(printed.find("  aviso: falha ao instalar skill kivo-cli em " + (base / "kivo-cli").string() + ": "),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find("  skill atualizada: " + (base / "kivo-scope").string() + "\n"), std::string::npos);
    EXPECT_EQ(slurp(base / "kivo-scope" / "SKILL.md"), "scope");
}

// A symbolic link on the way from the home folder down to a skill's folder
// is refused, never followed: the skill is not installed there. A link (or a
// hard link) at a file's name is replaced by the file, not written through.
TEST_F(SkillsTest, NoFileIsWrittenThroughALink) {
    put(rel / "skill" / "SKILL.md", "cli");
    put(rel / "skill" / "refs" / "a.md", "ref");
    const fs::path outside = root / "outside";
    put(outside / "target.md", "precious");
    struct Case {
        const char* what;
        // Called just before its own install. Each case works below a different subfolder of home,
        // so their links do not meet.
        std::function<fs::path()> arrange;  // gives the base to install into
    };
    const std::vector<Case> cases{
        {"skill folder is a link",
         [&] {
             fs::path b = home / "b/.claude/skills";
             fs::create_directories(b);
             fs::create_directory_symlink(outside, b / "kivo-cli");
             return b;
         }},
        {"skill subfolder is a link",
         [&] {
             fs::path b = home / "c/.claude/skills";
             // Here the skill folder is real and only refs leads outside, so checking the top
             // folder alone would let a.md through.
             fs::create_directories(b / "kivo-cli");
             fs::create_directory_symlink(outside, b / "kivo-cli/refs");
             return b;
         }},
        {"agent folder is a link",
         [&] {
             fs::create_directories(home / "d");
             // The link sits above the base that is passed in, so the folders between home and the
             // base have to be checked too.
             fs::create_directory_symlink(outside, home / "d/.claude");
             return home / "d/.claude/skills";
         }},
    };
    for (const auto& c : cases) {
        fs::path base = c.arrange();
        std::string printed = install({base});
        EXPECT_NE(printed.find("  aviso: falha ao instalar skill kivo-cli em " + (base / "kivo-cli").string() + ": "),
                  std::string::npos)
            << c.what << ": " << printed;
        EXPECT_NE(printed.find("é um link simbólico"), std::string::npos) << c.what << ": " << printed;
        EXPECT_EQ(slurp(outside / "target.md"), "precious") << c.what;
        std::vector<std::string> names;
        // The listing catches new files such as SKILL.md or a.md created through the link, which
        // the unchanged content of target.md would not reveal.
        for (const auto& e : fs::directory_iterator(outside)) names.push_back(e.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"target.md"}) << c.what;
    }
    for (bool hard : {false, true}) {
        fs::path b = home / (hard ? "f" : "e") / ".claude/skills";
        fs::create_directories(b / "kivo-cli");
        // A hard link shares its content with target.md and does not show up as a symbolic link.
        // Writing in place would change both names, so the file has to be replaced under its name.
        if (hard) fs::create_hard_link(outside / "target.md", b / "kivo-cli/SKILL.md");
        else fs::create_symlink(outside / "target.md", b / "kivo-cli/SKILL.md");
        EXPECT_EQ(install({b}), "  skill atualizada: " + (b / "kivo-cli").string() + "\n");
        EXPECT_FALSE(fs::is_symlink(b / "kivo-cli/SKILL.md"));
        EXPECT_EQ(slurp(b / "kivo-cli/SKILL.md"), "cli");
        // For the hard link this is the deciding check: the name in the skill folder now reads
        // "cli" while the outside file keeps its content.
        EXPECT_EQ(slurp(outside / "target.md"), "precious");
    }
}

TEST_F(SkillsTest, NoHomeVariableMeansNoSkills) {
    fs::create_directories(home / ".claude");
    const char* saved = std::getenv("HOME");
    // Copies the value, because the pointer from getenv may no longer be valid once setenv changes
    // the variable.
    std::string keep = saved ? saved : "";
    // The cast gives all list elements the same type, without which the braced list would not
    // compile. The null entry stands for an unset HOME.
    for (const char* value : {static_cast<const char*>(nullptr), "", "relative/home"}) {
        if (value) ::setenv("HOME", value, 1);
        else ::unsetenv("HOME");
        // An agent folder does exist in the test home, and the last check finds it through an
        // absolute HOME. A relative value is refused like an empty one.
        EXPECT_TRUE(detectAgents().empty()) << (value ? value : "(unset)");
    }
    ::setenv("HOME", home.c_str(), 1);
    EXPECT_EQ(detectAgents(), std::vector<fs::path>{home / ".claude/skills"});
    ::setenv("HOME", keep.c_str(), 1);
}

TEST_F(SkillsTest, MissingSkillsLooksForEveryManualOfTheTable) {
    fs::path base = home / ".claude/skills";
    // With no agent folders there is nowhere a skill could be missing, so the answer is false.
    EXPECT_FALSE(missingSkills({}));
    EXPECT_TRUE(missingSkills({base}));
    for (const auto& s : skillTable()) put(base / s.installed / "SKILL.md", "x");
    EXPECT_FALSE(missingSkills({base}));
    // One absent manual is enough to turn the answer, even though the skill's folder is still
    // there.
    fs::remove(base / "kivo-mockup" / "SKILL.md");
    EXPECT_TRUE(missingSkills({base}));
}

}  // namespace
}  // namespace kivo::release
