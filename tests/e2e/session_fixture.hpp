#pragma once
// A test with an emulator, a HOME of its own logged in to it, and a
// workspace folder beside it (not initialised).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "emulator.hpp"
#include "harness.hpp"

namespace kivo::e2e {

class SessionTest : public ::testing::Test {
protected:
    explicit SessionTest(const std::string& seedJSON = "", const std::vector<std::string>& emulatorArgs = {})
        : emu(seedJSON, emulatorArgs) {}

    void SetUp() override {
        home = tmp.path() / "home";
        ws = tmp.path() / "ws";
        fs::create_directories(home);
        auto login = kivo({"auth", "login", "--email", "demo@talix.example", "--password", "demo-password"},
                          tmp.path());
        ASSERT_EQ(login.status, 0) << login.err;
    }

    // Runs kivo in the workspace (or cwd) with this test's HOME and server.
    RunResult kivo(std::vector<std::string> args, fs::path cwd = {}) {
        std::map<std::string, std::string> env = extraEnv;
        env["HOME"] = home.string();
        env["KIVO_API_URL"] = emu.apiURL();
        return runKivo(args, {.cwd = cwd.empty() ? ws : cwd, .env = env});
    }

    TempDir tmp;
    Emulator emu;
    fs::path home, ws;
    std::map<std::string, std::string> extraEnv;  // added to every run's environment
};

}  // namespace kivo::e2e
