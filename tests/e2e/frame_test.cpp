// Conventions of the command frame through the built binary: --version,
// suggestions after a parse error, "--", option defaults in help, JSON
// errors, one JSON document per command, --jq, and a failed write to
// standard output.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>

#include "core/exit.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

#include "harness.hpp"
#include "session_fixture.hpp"

using namespace kivo::e2e;
namespace fs = std::filesystem;

namespace {

// No workspace, no server: HOME and the current folder are the temporary
// folder itself.
class FrameTest : public KivoTest {
protected:
    // The base SetUp is not called here. With home and ws the same folder, the search for .kivo/
    // from the current folder up to $HOME has a single folder to look in.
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
    // Comparing the two streams with each other keeps the version number out of the test.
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
    // The whole error text is compared, so an extra line fails too. `qqqqqqqq` is near no known
    // name and gets no suggestion line, and the usage hint names the command reached before the
    // bad argument.
    for (const auto& c : cases) {
        auto r = kivo(c.args);
        EXPECT_EQ(r.status, 1) << c.args[0];
        EXPECT_EQ(r.err, c.firstLine + c.rest) << c.args[0];
    }
}

TEST_F(FrameTest, DoubleDashEndsOptions) {
    // After "--" the leading dashes no longer make an option: lint takes the word as a file name
    // and ends with its own status 8, not the 1 of a parse error.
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
    // The text line stays first; one JSON object with the status, a stable
    // code and what to do follows it.
    auto json = kivo({"--format", "json", "status"});
    EXPECT_EQ(json.status, 12);
    EXPECT_EQ(json.out, "");
    EXPECT_EQ(json.err, text.err +
                            "{\"error\":{\"exitCode\":12,\"code\":\"NO_WORKSPACE\",\"message\":\"workspace: no .kivo/ "
                            "found between cwd and $HOME (run `kivo init` first)\",\"hint\":\"run `kivo init <tenant-id>` "
                            "first, or `kivo fetch` for missing STATE\"}}\n");
    // A parse error carries the parser's hint; text output gets no JSON.
    auto parse = kivo({"--format", "json", "statsu"});
    EXPECT_EQ(parse.status, 1);
    EXPECT_TRUE(parse.err.ends_with("Run `kivo --help` for usage.\n{\"error\":{\"exitCode\":1,\"code\":\"INVALID_ARGUMENTS\","
                                    "\"message\":\"The following argument was not expected: statsu\",\"hint\":\"Did you "
                                    "mean `status`? Run `kivo --help` for usage.\"}}\n"))
        << parse.err;
    EXPECT_EQ(kivo({"statsu"}).err.find("{\"error\""), std::string::npos);
}

// --jq filters the one JSON document a command writes; a filter that does
// not compile fails before the command runs.
TEST_F(FrameTest, JqFiltersTheJSONOutput) {
    auto version = kivo({"version", "--jq", ".data | {command: \"v\", has: (.version | length > 0)}"});
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out, "{\n  \"command\": \"v\",\n  \"has\": true\n}\n");
    // Texts print as they are, one per line, for scripts.
    auto texts = kivo({"--jq", ".data.results[].kind // \"none\", .command", "lint", "--", "missing.yaml"});
    EXPECT_EQ(texts.status, 8);
    EXPECT_EQ(texts.out, "none\nlint\n");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"version", "--jq", ".["}, "Error: --jq \".[\": syntax error, unexpected $end (Unix shell quoting issues?) at "
                                    "<top-level>, line 1: .[\n"},
        {{"version", "--jq", ".data[0]"}, "Error: --jq: Cannot index object with number\n"},
        {{"scaffold", "flow", "--jq", "."}, "Error: --jq: the command's output is not JSON: "},
        {{"--format", "text", "version", "--jq", "."}, "Error: --jq filters JSON output; it cannot be used with --format text\n"},
    };
    for (const auto& c : cases) {
        auto r = kivo(c.args);
        EXPECT_EQ(r.status, 2) << c.args[0];
        EXPECT_TRUE(r.err.find(c.err) != std::string::npos) << r.err;
    }
    // A bad filter stops a writer before it starts: no backup is made.
    auto backup = kivo({"backup", "-o", (tmp.path() / "x.tar.gz").string(), "--jq", ".["});
    EXPECT_EQ(backup.status, 2);
    EXPECT_FALSE(fs::exists(tmp.path() / "x.tar.gz"));
    // On a terminal the texts a filter gives are escaped.
    auto tty = runOnTerminal({"version", "--jq", "\"a\\u001b[2Jb\""}, options());
    EXPECT_EQ(tty.status, 0) << tty.out;
    EXPECT_NE(tty.out.find("a\\x1b[2Jb"), std::string::npos) << tty.out;
    EXPECT_EQ(tty.out.find("\x1b[2J"), std::string::npos) << tty.out;
}

TEST_F(FrameTest, FailedWriteToStandardOutputIsAnError) {
    // The argument after the script becomes $0, so the path of the binary needs no quoting of its
    // own. Writes to /dev/full fail with ENOSPC, and the shell passes on the exit status of kivo.
    auto r = runProgram({"/bin/sh", "-c", "\"$0\" scaffold ls >/dev/full", binaryFromEnv("KIVO_BIN")}, options());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: write standard output: No space left on device\n");
}

namespace {

// The JSON values of a text, in order; nullopt when something in it is not JSON.
std::optional<std::vector<kivo::json::Value>> jsonValues(const std::string& text) {
    std::vector<kivo::json::Value> out;
    std::istringstream in(text);
    try {
        while (!(in >> std::ws).eof()) {
            kivo::json::Value v;
            in >> v;
            out.push_back(std::move(v));
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return out;
}

// The demo tenant's workspace, logged in.
class JSONDocumentTest : public SessionTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SessionTest::SetUp());
        ASSERT_NO_FATAL_FAILURE(init(101));
    }
};

}  // namespace

// Under --format json every command writes exactly one JSON document on
// standard output; a failure adds one JSON error object, after its text
// line, as the last line of standard error.
TEST_F(JSONDocumentTest, EveryCommandWritesOneDocument) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string command;  // the envelope's "command" ("": a document of the command's own form)
        std::string code;     // the error's code, for a failure
    } cases[] = {
        {{"init", "101", (tmp.path() / "second").string()}, 0, "init", ""},
        {{"version"}, 0, "version", ""},
        {{"status"}, 0, "status", ""},
        {{"fetch"}, 0, "fetch", ""},
        {{"pull"}, 0, "pull", ""},
        {{"pull", "--no-fetch"}, 0, "pull", ""},
        {{"diff", "flow:48241"}, 0, "diff", ""},
        {{"log"}, 0, "log", ""},
        {{"lint"}, 0, "lint", ""},
        {{"auth", "status"}, 0, "auth status", ""},
        {{"tenants", "list"}, 0, "tenants list", ""},
        {{"info", "flow:48241"}, 0, "info", ""},
        {{"list", "flow"}, 0, "list", ""},
        {{"columns", "table:7001"}, 0, "columns", ""},
        {{"flow", "nodes", "flow:48241"}, 0, "flow nodes", ""},
        {{"flow", "run", "flow:48241"}, 0, "flow run", ""},
        {{"agent", "health", "agent:61"}, 0, "", ""},
        {{"variables", "list"}, 0, "variables list", ""},
        {{"rm", "flow:48241", "--dry-run"}, 0, "rm", ""},
        {{"backup", "-o", (tmp.path() / "b.tar.gz").string()}, 0, "backup", ""},
        {{"push"}, 0, "push", ""},
        {{"auth", "login", "--email", "demo@talix.example", "--password", "demo-password"}, 0, "auth login", ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"--format", "json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = kivo(args);
        std::string what = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
        EXPECT_EQ(r.status, c.status) << what << ": " << r.err;
        auto docs = jsonValues(r.out);
        ASSERT_TRUE(docs) << what << ": " << r.out;
        ASSERT_EQ(docs->size(), 1u) << what << ": " << r.out;
        const auto& doc = docs->front();
        if (!c.command.empty()) {
            EXPECT_EQ(doc.value("schemaVersion", 0), 1) << what;
            EXPECT_EQ(kivo::json::stringMember(doc, "command"), c.command) << what;
        }
        if (c.status == 0) continue;
        ASSERT_TRUE(r.err.ends_with("}\n")) << what << ": " << r.err;
        std::string last = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
        auto e = kivo::json::parse(last);
        ASSERT_TRUE(e) << what << ": " << r.err;
        EXPECT_EQ(e->value("/error/exitCode"_json_pointer, 0), c.status) << what;
        EXPECT_EQ(e->value("/error/code"_json_pointer, std::string()), c.code) << what;
        EXPECT_TRUE(r.err.starts_with("Error: ")) << what << ": " << r.err;
    }
    // Pull's one document carries the summary of the fetch it ran first.
    auto pull = kivo({"--format", "json", "pull"});
    auto doc = kivo::json::parse(pull.out);
    ASSERT_TRUE(doc) << pull.out;
    EXPECT_TRUE(doc->contains("/data/fetch"_json_pointer)) << pull.out;
    EXPECT_TRUE(doc->contains("/data/pulled"_json_pointer)) << pull.out;
}

// Failures without a document of their own: only the error object, its code
// fixed by the status.
TEST_F(JSONDocumentTest, FailuresCarryStableCodes) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string code;
    } cases[] = {
        {{"variables", "get", "NOPE"}, 5, "NOT_FOUND"},
        {{"rm", "flow:48241", "--force"}, 13, "HAS_DEPENDENTS"},
        {{"rm", "flow:x"}, 2, "INVALID_USAGE"},
        {{"init", "101", "."}, 11, "WORKSPACE_CONFLICT"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"--format", "json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = kivo(args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.args[0];
        auto lines = kivo::text::split(kivo::text::trimSpace(r.err), '\n');
        ASSERT_EQ(lines.size(), 2u) << r.err;
        EXPECT_TRUE(lines[0].starts_with("Error: ")) << r.err;
        auto e = kivo::json::parse(lines[1]);
        ASSERT_TRUE(e) << r.err;
        EXPECT_EQ(e->value("/error/exitCode"_json_pointer, 0), c.status);
        EXPECT_EQ(e->value("/error/code"_json_pointer, std::string()), c.code);
        EXPECT_FALSE(e->value("/error/hint"_json_pointer, std::string()).empty()) << r.err;
    }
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
