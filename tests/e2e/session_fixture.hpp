#pragma once
// The fixtures the end-to-end tests build on. KivoTest: a temporary folder
// with a HOME and a workspace folder, and kivo run in them. SessionTest: the
// same with an emulator and the HOME logged in to it; the workspace folder
// is initialised by init(tenant) when a test wants it.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "emulator.hpp"
#include "harness.hpp"

namespace kivo::e2e {

class KivoTest : public ::testing::Test {
protected:
    void SetUp() override {
        home = tmp.path() / "home";
        ws = tmp.path() / "ws";
        fs::create_directories(home);
    }

    // The options of a run in the workspace (or cwd): extraEnv, this test's
    // HOME and server, then env over them.
    RunOptions options(const std::map<std::string, std::string>& env = {}, fs::path cwd = {}) const {
        RunOptions o{.cwd = cwd.empty() ? ws : cwd, .env = extraEnv};
        o.env["HOME"] = home.string();
        if (!apiURL.empty()) o.env["KIVO_API_URL"] = apiURL;
        for (const auto& [k, v] : env) o.env[k] = v;
        return o;
    }
    // Runs kivo in the workspace (or cwd).
    RunResult kivo(const std::vector<std::string>& args, fs::path cwd = {}) const {
        return runKivo(args, options({}, std::move(cwd)));
    }
    // Runs kivo in the workspace with more environment and a standard input
    // (empty: an input that ends at once).
    RunResult kivoWith(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                       const std::string& stdinText = {}) const {
        RunOptions o = options(env);
        o.stdinText = stdinText;
        return runKivo(args, o);
    }
    // Runs kivo in the workspace on a pseudo-terminal (so that it may
    // prompt), typing answer once prompt shows.
    RunResult kivoOnTerminal(const std::vector<std::string>& args, const std::string& prompt,
                             const std::string& answer) const {
        return runOnTerminal(args, options(), {{prompt, answer}});
    }

    // Puts the hand-written example workspace at ws.
    void copyExampleWorkspace() const {
        fs::copy(fs::path(binaryFromEnv("KIVO_SOURCE_DIR")) / "examples" / "workspace", ws,
                 fs::copy_options::recursive);
    }

    TempDir tmp;
    fs::path home, ws;
    // The server's API address (empty: none). It stays when the emulator is
    // stopped, so that a later run finds no server there.
    std::string apiURL;
    std::map<std::string, std::string> extraEnv;  // added to every run's environment
};

class SessionTest : public KivoTest {
protected:
    // seedJSON empty: the emulator's bundled demo tenant.
    explicit SessionTest(std::string seedJSON = "", std::vector<std::string> emulatorArgs = {})
        : seedJSON_(std::move(seedJSON)), emulatorArgs_(std::move(emulatorArgs)) {}

    void SetUp() override {
        KivoTest::SetUp();
        startSession(seedJSON_, emulatorArgs_);
    }

    // Starts an emulator on seedJSON (replacing the running one) and logs
    // HOME in to it as the demo user.
    void startSession(const std::string& seedJSON, const std::vector<std::string>& emulatorArgs = {}) {
        fs::create_directories(home);
        emu = std::make_unique<Emulator>(seedJSON, emulatorArgs);
        apiURL = emu->apiURL();
        auto login = kivo({"auth", "login", "--email", "demo@talix.example", "--password", "demo-password"},
                          tmp.path());
        ASSERT_EQ(login.status, 0) << login.err;
    }
    // Initialises the workspace folder on tenant.
    void init(std::int64_t tenant) const {
        auto r = kivo({"init", std::to_string(tenant), ws.string()}, tmp.path());
        ASSERT_EQ(r.status, 0) << r.err;
    }

    std::unique_ptr<Emulator> emu;

private:
    std::string seedJSON_;
    std::vector<std::string> emulatorArgs_;
};

}  // namespace kivo::e2e
