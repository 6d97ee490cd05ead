#pragma once
// A kivo process that a test watches while it runs: its standard output is
// read line by line as it arrives, it can be sent a signal, and its end is
// waited for.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "harness.hpp"

namespace kivo::e2e {

class Spawned {
public:
    // Starts `kivo args...` (standard input is empty).
    Spawned(const std::vector<std::string>& args, const RunOptions& opts);
    ~Spawned();
    Spawned(const Spawned&) = delete;
    Spawned& operator=(const Spawned&) = delete;

    // The next line of standard output (without its line feed), or nullopt
    // when the output ended or nothing came within the time-out.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    void signal(int sig);
    // Waits for the end; out holds what readLine has not taken.
    RunResult wait();

private:
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string outBuf_;
    std::string errBuf_;
    bool outEOF_ = false;
    bool errEOF_ = false;
    std::optional<int> status_;

    // Reads what is available from both pipes, waiting up to timeout.
    void pump(int timeoutMs);
};

}  // namespace kivo::e2e
