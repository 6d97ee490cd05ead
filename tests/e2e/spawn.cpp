/*
 * Runs the binary named by KIVO_BIN as a child process and lets a test read its output while it is
 * still running. The constructor forks and keeps the read ends of two pipes; pump is the one place
 * that reads them, filling the buffers that readLine and wait take from. wait drains both pipes
 * before it reaps the child, and the status it stores tells signal and the destructor that the pid
 * must no longer be killed.
 */
#include "spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace kivo::e2e {

Spawned::Spawned(const std::vector<std::string>& args, const RunOptions& opts) {
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) || pipe(errPipe)) throw std::runtime_error("pipe");
    std::vector<std::string> argv{binaryFromEnv("KIVO_BIN")};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envStrings = childEnvironment(opts);
    std::vector<char*> envp, cargv;
    // These arrays borrow the strings' storage, so envStrings and argv must stay unchanged until
    // execve.
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    for (auto& s : argv) cargv.push_back(s.data());
    cargv.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        close(outPipe[0]); close(outPipe[1]);
        close(errPipe[0]); close(errPipe[1]);
        if (!opts.cwd.empty() && chdir(opts.cwd.c_str()) != 0) _exit(127);
        execve(cargv[0], cargv.data(), envp.data());
        _exit(127);
    }
    // If the parent kept its write ends, read would not see the end of the output after the child
    // exits.
    close(outPipe[1]);
    close(errPipe[1]);
    out_ = outPipe[0];
    err_ = errPipe[0];
}

Spawned::~Spawned() {
    if (pid_ > 0 && !status_) {
        kill(pid_, SIGKILL);
        int st = 0;
        waitpid(pid_, &st, 0);
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
}

void Spawned::pump(int timeoutMs) {
    // poll ignores a negative descriptor, so a pipe that has ended cannot wake it again.
    pollfd fds[2] = {{outEOF_ ? -1 : out_, POLLIN, 0}, {errEOF_ ? -1 : err_, POLLIN, 0}};
    if (poll(fds, 2, timeoutMs) <= 0) return;
    char buf[8192];
    for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
        ssize_t n = read(fds[i].fd, buf, sizeof buf);
        if (n <= 0) {
            (i == 0 ? outEOF_ : errEOF_) = true;
        } else {
            (i == 0 ? outBuf_ : errBuf_).append(buf, static_cast<size_t>(n));
        }
    }
}

std::optional<std::string> Spawned::readLine(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (auto nl = outBuf_.find('\n'); nl != std::string::npos) {
            std::string line = outBuf_.substr(0, nl);
            outBuf_.erase(0, nl + 1);
            return line;
        }
        if (outEOF_) return std::nullopt;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pump(static_cast<int>(left.count()));
    }
}

void Spawned::signal(int sig) {
    if (pid_ > 0 && !status_) kill(pid_, sig);
}

RunResult Spawned::wait() {
    while (!outEOF_ || !errEOF_) pump(-1);
    int st = 0;
    waitpid(pid_, &st, 0);
    // A death by signal becomes 128 plus its number, as in a shell: SIGKILL (9) gives 137.
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return RunResult{*status_, outBuf_, errBuf_};
}

}  // namespace kivo::e2e
