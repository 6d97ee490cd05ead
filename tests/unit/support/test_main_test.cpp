// The test entry refuses a run that touched the real home's .kivo folder:
// this binary is run again with a stand-in "real" home and a case that
// writes there.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Runs only inside the child run below: writes into the home it was given.
TEST(TestMainGuard, WriterOfTheRealHome) {
    const char* target = std::getenv("KIVO_TEST_GUARD_WRITE");
    if (!target) GTEST_SKIP() << "runs only as the child of RunThatTouchesTheRealHomeFails";
    fs::create_directories(fs::path(target) / ".kivo");
    std::ofstream(fs::path(target) / ".kivo" / "auth.json") << "{}";
}

// Runs this binary with HOME=home and the writer case; gives its exit
// status and standard error.
std::pair<int, std::string> runChild(const fs::path& home, bool write) {
    fs::path errFile = home.parent_path() / "child.err";
    std::string cmd = "HOME='" + home.string() + "' ";
    if (write) cmd += "KIVO_TEST_GUARD_WRITE='" + home.string() + "' ";
    cmd += "'" + fs::read_symlink("/proc/self/exe").string() +
           "' --gtest_filter=TestMainGuard.WriterOfTheRealHome >/dev/null 2>'" + errFile.string() + "'";
    int raw = std::system(cmd.c_str());
    std::ifstream in(errFile);
    std::string err((std::istreambuf_iterator<char>(in)), {});
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, err};
}

TEST(TestMainGuard, RunThatTouchesTheRealHomeFails) {
    std::string tmpl = (fs::temp_directory_path() / "kivo-guard-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    fs::path home = fs::path(tmpl) / "home";
    fs::create_directories(home);

    auto [quiet, quietErr] = runChild(home, false);
    EXPECT_EQ(quiet, 0) << quietErr;

    auto [touched, err] = runChild(home, true);
    EXPECT_NE(touched, 0);
    EXPECT_NE(err.find("the test run changed the real user configuration folder " + (home / ".kivo").string()),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("created " + (home / ".kivo" / "auth.json").string()), std::string::npos) << err;
    fs::remove_all(tmpl);
}

}  // namespace
