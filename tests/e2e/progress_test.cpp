// Progress of long work: drawn on a terminal's error stream, never into a
// pipe, under --no-input or with JSON output.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "emulator.hpp"
#include "harness.hpp"
#include "session_fixture.hpp"

using namespace kivo::e2e;
namespace fs = std::filesystem;

namespace {

class ProgressTest : public SessionTest {
protected:
    // Every answer takes a while, so that the work outlasts the quiet start.
    ProgressTest() : SessionTest("", {"--latency-ms", "100"}) { extraEnv = {{"TERM", "xterm"}}; }
    // True when the output shows the label's progress line at least once and
    // every such line is taken away ("\r", then a clear) before anything else
    // is printed.
    static bool showsProgress(const std::string& out, const std::string& label) {
        std::regex line("\r\x1b\\[K" + label + R"( \d+(/\d+)? \(\d+\.\d/s, \d+\.\ds\))");
        int seen = 0;
        for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it) {
            size_t end = static_cast<size_t>(it->position() + it->length());
            if (out.compare(end, 1, "\r") != 0) return false;
            ++seen;
        }
        return seen > 0;
    }
};

}  // namespace

TEST_F(ProgressTest, TerminalShowsProgressPipesAndScriptsDoNot) {
    auto init = runOnTerminal({"init", "101", ws.string()}, options({}, tmp.path()));
    ASSERT_EQ(init.status, 0) << init.out;
    EXPECT_TRUE(showsProgress(init.out, "init")) << init.out;
    EXPECT_NE(init.out.find("> Workspace initialized: "), std::string::npos) << init.out;

    auto fetch = runOnTerminal({"fetch"}, options());
    ASSERT_EQ(fetch.status, 0) << fetch.out;
    EXPECT_TRUE(showsProgress(fetch.out, "fetch")) << fetch.out;
    EXPECT_NE(fetch.out.find("Fetched "), std::string::npos) << fetch.out;

    // Neither under --no-input nor with JSON output, and never into a pipe.
    for (const auto& args : std::vector<std::vector<std::string>>{{"--no-input", "fetch"},
                                                                   {"fetch", "--format", "json"}}) {
        auto quiet = runOnTerminal(args, options());
        EXPECT_EQ(quiet.status, 0) << quiet.out;
        EXPECT_EQ(quiet.out.find("\x1b[K"), std::string::npos) << args[0] << quiet.out;
    }
    auto piped = kivo({"fetch"});
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.err.find("\x1b[K"), std::string::npos) << piped.err;
    EXPECT_EQ(piped.out.find("\x1b[K"), std::string::npos) << piped.out;
}
