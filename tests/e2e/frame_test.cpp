// Conventions of the command frame through the built binary: --version,
// suggestions after a parse error, "--", option defaults in help, JSON
// errors, and a failed write to standard output.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "core/exit.hpp"
#include "harness.hpp"
#include "session_fixture.hpp"

using namespace kivo::e2e;

namespace {

// No workspace, no server: HOME and the current folder are the temporary
// folder itself.
class FrameTest : public KivoTest {
protected:
    void SetUp() override { home = ws = tmp.path(); }
};

}  // namespace

TEST_F(FrameTest, VersionFlagWritesStandardOutput) {
    auto flag = kivo({"--version"});
    EXPECT_EQ(flag.status, 0);
    EXPECT_TRUE(flag.out.starts_with("kivo ")) << flag.out;
    EXPECT_EQ(flag.err, "");
    auto cmd = kivo({"version"});  // the command keeps writing standard error
    EXPECT_EQ(cmd.status, 0);
    EXPECT_EQ(cmd.out, "");
    EXPECT_EQ(cmd.err, flag.out);
}

TEST_F(FrameTest, ParseErrorsSuggestTheNearestName) {
    struct Case {
        std::vector<std::string> args;
        std::string firstLine, rest;
    } cases[] = {
        {{"statsu"}, "Error: The following argument was not expected: statsu\n",
         "Did you mean `status`?\nRun `kivo --help` for usage.\n"},
        {{"auth", "logn"}, "Error: The following argument was not expected: logn\n",
         "Did you mean `login`?\nRun `kivo auth --help` for usage.\n"},
        {{"status", "--formt", "json"}, "Error: The following argument was not expected: --formt\n",
         "Did you mean `--format`?\nRun `kivo status --help` for usage.\n"},
        {{"qqqqqqqq"}, "Error: The following argument was not expected: qqqqqqqq\n", "Run `kivo --help` for usage.\n"},
    };
    for (const auto& c : cases) {
        auto r = kivo(c.args);
        EXPECT_EQ(r.status, 1) << c.args[0];
        EXPECT_EQ(r.err, c.firstLine + c.rest) << c.args[0];
    }
}

TEST_F(FrameTest, DoubleDashEndsOptions) {
    auto r = kivo({"lint", "--", "--odd-name.yaml"});
    EXPECT_EQ(r.status, 8) << r.err;
    EXPECT_NE(r.out.find("--odd-name.yaml"), std::string::npos) << r.out;
    auto group = kivo({"auth", "--", "x"});
    EXPECT_EQ(group.status, 1);
    EXPECT_EQ(group.err, "Error: unknown command \"x\" for \"kivo auth\"\n");
}

TEST_F(FrameTest, HelpShowsDefaults) {
    auto r = kivo({"fetch", "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("concurrent GETs (default 8)"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("(default false)"), std::string::npos) << r.out;
}

TEST_F(FrameTest, ErrorsUnderJSONFormatAlsoComeAsJSON) {
    auto text = kivo({"status"});
    EXPECT_EQ(text.status, 12);
    // The text line stays the default, also under --format json.
    auto plain = kivo({"--format", "json", "status"});
    EXPECT_EQ(plain.err, text.err);
    auto json = kivoWith({"--format", "json", "status"}, {{"KIVO_ERROR_FORMAT", "json"}});
    EXPECT_EQ(json.status, 12);
    EXPECT_EQ(json.err, text.err +
                            "{\"error\":{\"exitCode\":12,\"message\":\"workspace: no .kivo/ found between cwd and "
                            "$HOME (run `kivo init` first)\"}}\n");
}

TEST_F(FrameTest, FailedWriteToStandardOutputIsAnError) {
    auto r = runProgram({"/bin/sh", "-c", "\"$0\" scaffold ls >/dev/full", binaryFromEnv("KIVO_BIN")}, options());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: write standard output: No space left on device\n");
}

// A wrong argument count keeps the parser's line and status 1, and then
// shows the usage and, where the argument is one of a fixed set, its values.
TEST_F(FrameTest, WrongArgumentCountShowsUsageAndValidValues) {
    struct Case {
        std::vector<std::string> args;
        std::string want;
    } cases[] = {
        {{"list"},
         "Error: accepts 1 arg(s), received 0\nUsage:\n  kivo list <kind> [flags]\n"
         "Valid kinds: flow, table, app, credential, dw-desk, bi-desk, schedule, agent, deck, presentation, "
         "variables\nRun `kivo list --help` for details.\n"},
        {{"flow", "run"},
         "Error: accepts 1 arg(s), received 0\nUsage:\n  kivo flow run <flow:id> [flags]\n"
         "Run `kivo flow run --help` for details.\n"},
        {{"agent", "health"},
         "Error: accepts 1 arg(s), received 0\nUsage:\n  kivo agent health <agent:id> [flags]\n"
         "Run `kivo agent health --help` for details.\n"},
        {{"completion"},
         "Error: accepts 1 arg(s), received 0\nUsage:\n  kivo completion <bash|zsh|fish> [flags]\n"
         "  kivo completion [command]\nValid shells: bash, zsh, fish\n"
         "Run `kivo completion --help` for details.\n"},
        {{"rm"},
         "Error: accepts 1 arg(s), received 0\nUsage:\n  kivo rm "
         "<flow|table|app|credential|schedule|dw-desk|bi-desk|agent|deck|presentation>:<id> [flags]\n"
         "Valid kinds: flow, table, app, credential, schedule, dw-desk, bi-desk, agent, deck, presentation\n"
         "Run `kivo rm --help` for details.\n"},
        // Too many: the usage, no values.
        {{"columns", "table:1", "table:2"},
         "Error: accepts 1 arg(s), received 2\nUsage:\n  kivo columns <table:id> [flags]\n"
         "Run `kivo columns --help` for details.\n"},
    };
    for (const auto& c : cases) {
        auto r = kivo(c.args);
        EXPECT_EQ(r.status, 1) << c.args[0];
        EXPECT_EQ(r.out, "") << c.args[0];
        EXPECT_EQ(r.err, c.want) << c.args[0];
    }
}

namespace {

// The names under "Available Commands:" of a help page.
std::vector<std::string> subcommandsOf(const std::string& help) {
    std::vector<std::string> names;
    auto at = help.find("\nAvailable Commands:\n");
    if (at == std::string::npos) return names;
    std::istringstream lines(help.substr(at + 21));
    for (std::string line; std::getline(lines, line) && line.starts_with("  ");) {
        names.push_back(line.substr(2, line.find(' ', 2) - 2));
    }
    return names;
}

// The example lines of a help page that ends with its "Examples:" section.
std::vector<std::string> closingExamples(const std::string& help) {
    auto at = help.rfind("\nExamples:\n");
    if (at == std::string::npos) return {};
    std::vector<std::string> examples;
    std::istringstream lines(help.substr(at + 11));
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("  ") || line.size() < 3) return {};  // not the last section
        examples.push_back(line.substr(2));
    }
    return examples;
}

}  // namespace

// Every command's help (a group's too) closes with examples of that
// command, and each example's words and options are ones kivo accepts.
TEST_F(FrameTest, EveryCommandHelpEndsWithExamplesThatParse) {
    std::vector<std::vector<std::string>> pending{{}};
    int runnable = 0;
    while (!pending.empty()) {
        std::vector<std::string> path = pending.back();
        pending.pop_back();
        std::vector<std::string> args = path;
        args.insert(args.begin(), "help");
        auto help = kivo(args);
        std::string name = "kivo";
        for (const auto& p : path) name += " " + p;
        ASSERT_EQ(help.status, 0) << name << ": " << help.err;
        for (const auto& sub : subcommandsOf(help.out)) {
            pending.push_back(path);
            pending.back().push_back(sub);
        }
        if (help.out.find(" [flags]\n") != std::string::npos) ++runnable;
        auto examples = closingExamples(help.out);
        EXPECT_FALSE(examples.empty()) << name << " has no closing Examples section:\n" << help.out;
        EXPECT_TRUE(std::any_of(examples.begin(), examples.end(),
                                [&](const std::string& ex) { return ex.find(name) != std::string::npos; }))
            << name << " has no example of itself:\n" << help.out;
        for (const auto& ex : examples) {
            if (!ex.starts_with(name + " ") || ex.find(" -- ") != std::string::npos) continue;
            // The shell splits the words; pipes, redirections and comments are cut off.
            std::string words = ex;
            for (const char* cut : {" #", " |", " >", " <", " &&"}) words = words.substr(0, words.find(cut));
            auto parsed = runProgram({"/bin/sh", "-c", "eval \"set -- $1\"; shift; exec \"$0\" \"$@\" --help",
                                      binaryFromEnv("KIVO_BIN"), words},
                                     options());
            EXPECT_EQ(parsed.status, 0) << ex << "\n" << parsed.err;
            EXPECT_NE(parsed.out.find("\nUsage:\n"), std::string::npos) << ex;
            if (help.out.find(" [flags]\n") != std::string::npos && subcommandsOf(help.out).empty()) {
                EXPECT_EQ(parsed.out, help.out) << ex;  // a leaf's example is of the leaf itself
            }
        }
    }
    EXPECT_GT(runnable, 0);
}

// The manual page: sections in their order, the global options once, every
// command, the whole exit-status table, and no warning from man.
TEST_F(FrameTest, ManualPageIsAManualWithoutWarnings) {
    auto page = kivo({"__man"});
    ASSERT_EQ(page.status, 0) << page.err;
    writeFile(tmp.path() / "kivo.1", page.out);
    std::string rendered;
    for (const char* width : {"80", "60"}) {
        auto man = runProgram({"/usr/bin/man", "--warnings", "-l", (tmp.path() / "kivo.1").string()},
                              {.cwd = tmp.path(), .env = {{"MANWIDTH", width}, {"LANG", "C.UTF-8"}}});
        EXPECT_EQ(man.status, 0) << man.err;
        EXPECT_EQ(man.err, "") << "width " << width;
        if (rendered.empty()) rendered = man.out;
    }
    size_t at = 0;
    for (const char* section : {"\nNAME\n", "\nSYNOPSIS\n", "\nDESCRIPTION\n", "\nCOMMANDS\n", "\nGLOBAL OPTIONS\n",
                                "\nEXIT STATUS\n", "\nENVIRONMENT\n", "\nFILES\n", "\nEXAMPLES\n"}) {
        auto found = rendered.find(section, at);
        EXPECT_NE(found, std::string::npos) << section << " missing or out of order:\n" << rendered;
        if (found != std::string::npos) at = found;
    }
    EXPECT_EQ(rendered.find("Global Flags"), std::string::npos);
    auto section = [&](const std::string& name, const std::string& next) {
        auto from = rendered.find("\n" + name + "\n"), to = rendered.find("\n" + next + "\n");
        return from == std::string::npos || to == std::string::npos ? std::string() : rendered.substr(from, to - from);
    };
    std::string options = section("GLOBAL OPTIONS", "EXIT STATUS");
    for (const char* o : {"--debug", "--no-color", "--no-input", "--format", "--workspace", "--server"}) {
        EXPECT_NE(options.find(std::string("       ") + o), std::string::npos) << o << "\n" << options;
        EXPECT_EQ(rendered.find(std::string("       ") + o + "\n"), rendered.rfind(std::string("       ") + o + "\n"));
    }
    std::string commands = section("COMMANDS", "GLOBAL OPTIONS");
    for (const char* c : {"kivo push [resource...]", "kivo flow run <flow:id>", "kivo completion install",
                          "kivo variables set <key>=<value>"}) {
        EXPECT_NE(commands.find(c), std::string::npos) << c;
    }
    std::string statuses = section("EXIT STATUS", "ENVIRONMENT");
    for (const auto& s : kivo::exitStatusTable()) {
        EXPECT_NE(statuses.find("\n       " + std::to_string(s.code) + " "), std::string::npos) << s.code << statuses;
    }
    std::string environment = section("ENVIRONMENT", "FILES");
    for (const char* v : {"KIVO_API_URL", "KIVO_NO_UPDATE_NOTIFIER", "KIVO_RELEASE_URL", "KIVO_ERROR_FORMAT",
                          "NO_COLOR", "DO_NOT_TRACK", "CI", "CLICOLOR_FORCE"}) {
        EXPECT_NE(environment.find(v), std::string::npos) << v;
    }
    std::string files = section("FILES", "EXAMPLES");
    for (const char* f : {"~/.kivo/auth.json", ".kivo/index.json", ".kivo-session"}) {
        EXPECT_NE(files.find(f), std::string::npos) << f;
    }
}
