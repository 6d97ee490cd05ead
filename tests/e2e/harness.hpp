#pragma once
// End-to-end harness: runs the built kivo binary in a temporary HOME and
// workspace, capturing standard output, standard error and the exit status.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace kivo::e2e {

namespace fs = std::filesystem;

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

struct RunOptions {
    fs::path cwd;
    std::map<std::string, std::string> env;  // added to (or replacing) the base environment
    std::string stdinText;
};

// Runs `kivo args...` and waits for it.
RunResult runKivo(const std::vector<std::string>& args, const RunOptions& opts);

// The environment of a child: the test's own, without KIVO_API_URL,
// NO_COLOR and the runner's CI switches, with the release notice off, and
// opts.env added.
std::vector<std::string> childEnvironment(const RunOptions& opts);

// Runs any program (argv[0] is the path) and waits for it.
RunResult runProgram(const std::vector<std::string>& argv, const RunOptions& opts);

// Runs `kivo args...` on a pseudo-terminal (standard input, output and error
// all the terminal), writing each answer once its prompt has appeared; out
// holds everything the terminal showed, err is empty.
RunResult runOnTerminal(const std::vector<std::string>& args, const RunOptions& opts,
                        const std::vector<std::pair<std::string, std::string>>& answers = {});

// A fresh temporary folder for one test; removed at destruction unless the
// test failed, in which case its path is printed so it can be inspected.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::string readFile(const fs::path& p);
void writeFile(const fs::path& p, const std::string& bytes);

// Path of a built binary passed through the environment (KIVO_BIN, ...).
std::string binaryFromEnv(const char* name);

}  // namespace kivo::e2e
