// The workspace lock with two real processes: a second writer waits, then
// fails naming the holder; a killed holder frees the lock at once; readers
// never wait.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include "emulator.hpp"
#include "harness.hpp"
#include "session_fixture.hpp"

using namespace kivo::e2e;
namespace fs = std::filesystem;

namespace {

class LockTest : public SessionTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SessionTest::SetUp());
        ASSERT_NO_FATAL_FAILURE(init(101));
    }
    // Starts `kivo args...` in the workspace without waiting for it.
    pid_t spawn(const std::vector<std::string>& args) {
        pid_t pid = ::fork();
        if (pid == 0) {
            if (::chdir(ws.c_str()) != 0) ::_exit(126);
            // The child starts from the test's own environment.
            for (const auto& [k, v] : options({{"KIVO_NO_UPDATE_NOTIFIER", "1"}}).env) {
                ::setenv(k.c_str(), v.c_str(), 1);
            }
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            std::vector<std::string> argv{binaryFromEnv("KIVO_BIN")};
            argv.insert(argv.end(), args.begin(), args.end());
            std::vector<char*> cargv;
            for (auto& a : argv) cargv.push_back(a.data());
            cargv.push_back(nullptr);
            ::execv(cargv[0], cargv.data());
            ::_exit(127);
        }
        return pid;
    }
    // Waits until the lock file names a holder.
    bool heldBy(const std::string& command) {
        for (int i = 0; i < 600; ++i) {
            if (fs::exists(ws / ".kivo/.lock") && readFile(ws / ".kivo/.lock").find(command) != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
};

}  // namespace

TEST_F(LockTest, SecondWriterFailsNamingTheHolderAndAKillFreesTheLock) {
    // A slow fetch holds the lock.
    emu->addFault({{"method", "GET"}, {"path", "/flow*"}, {"delay_ms", 60000}, {"times", -1}});
    pid_t holder = spawn({"fetch"});
    ASSERT_TRUE(heldBy("`kivo fetch` (process " + std::to_string(holder) + ")"));

    auto second = kivo({"push"});
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err, "Error: workspace is in use by `kivo fetch` (process " + std::to_string(holder) +
                              "); try again when it has finished\n");

    // Readers do not wait for the lock.
    auto status = kivo({"status"});
    EXPECT_EQ(status.status, 0) << status.err;

    // A killed holder releases the lock with its process.
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    emu->clearFaults();
    auto after = kivo({"fetch"});
    EXPECT_EQ(after.status, 0) << after.err;
}

// Init on top of an existing workspace writes its metadata: it waits for the
// lock like any writer, and gives up before fetching anything.
TEST_F(LockTest, RecoveringInitTakesTheLock) {
    const std::string index = readFile(ws / ".kivo/index.json");
    emu->clearRequests();
    int fd = ::open((ws / ".kivo/.lock").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::string holder = "`kivo test` (process 1)\n";
    ASSERT_EQ(::write(fd, holder.data(), holder.size()), static_cast<ssize_t>(holder.size()));
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    auto locked = kivo({"init", "101", "--recover"});
    ::close(fd);
    EXPECT_NE(locked.status, 0);
    EXPECT_NE(locked.err.find("workspace is in use by `kivo test` (process 1)"), std::string::npos) << locked.err;
    EXPECT_TRUE(emu->requestsTo("GET", "/flow").empty());
    EXPECT_EQ(readFile(ws / ".kivo/index.json"), index);
    EXPECT_FALSE(fs::exists(ws / ".kivo/incomplete"));

    // Once free, the same run goes through.
    auto later = kivo({"init", "101", "--recover"});
    EXPECT_EQ(later.status, 0) << later.err;
}
