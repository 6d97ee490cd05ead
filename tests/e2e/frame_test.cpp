// Conventions of the command frame through the built binary: --version,
// suggestions after a parse error, "--", option defaults in help, JSON
// errors, and a failed write to standard output.
#include <gtest/gtest.h>

#include "harness.hpp"
#include "session_fixture.hpp"

using namespace kivo::e2e;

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
    // The text line stays the default, also under --format json.
    auto plain = kivo({"--format", "json", "status"});
    EXPECT_EQ(plain.err, text.err);
    // The environment variable, not --format, turns on the JSON line, which follows the text line
    // instead of replacing it.
    auto json = kivoWith({"--format", "json", "status"}, {{"KIVO_ERROR_FORMAT", "json"}});
    EXPECT_EQ(json.status, 12);
    EXPECT_EQ(json.err, text.err +
                            "{\"error\":{\"exitCode\":12,\"message\":\"workspace: no .kivo/ found between cwd and "
                            "$HOME (run `kivo init` first)\"}}\n");
}

TEST_F(FrameTest, FailedWriteToStandardOutputIsAnError) {
    // The argument after the script becomes $0, so the path of the binary needs no quoting of its
    // own. Writes to /dev/full fail with ENOSPC, and the shell passes on the exit status of kivo.
    auto r = runProgram({"/bin/sh", "-c", "\"$0\" scaffold ls >/dev/full", binaryFromEnv("KIVO_BIN")}, options());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: write standard output: No space left on device\n");
}
