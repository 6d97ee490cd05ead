/*
 * Runs the built kivo binary or another program as a child process for the end-to-end tests and
 * returns its output and exit status. runKivo goes through runProgram, which uses pipes to keep
 * standard output and standard error apart; runOnTerminal gives the child a pseudo-terminal, where
 * both arrive as one stream. Both take the child's environment from childEnvironment, which drops
 * settings of the calling shell that would change results. The remaining helpers give tests a
 * temporary folder and whole-file reads and writes.
 */
#include "harness.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

extern char** environ;

namespace kivo::e2e {

std::string binaryFromEnv(const char* name) {
    const char* v = std::getenv(name);
    // An empty variable counts as unset and falls through to the built-in defaults.
    if (v && *v) return v;
    std::string n = name;
    if (n == "KIVO_BIN") return KIVO_DEFAULT_BIN;
    if (n == "KIVO_SOURCE_DIR") return KIVO_SOURCE_DIR;
#ifdef KIVO_DEFAULT_EMULATOR_BIN
    if (n == "KIVO_EMULATOR_BIN") return KIVO_DEFAULT_EMULATOR_BIN;
#endif
    throw std::runtime_error(n + " is not set");
}

RunResult runKivo(const std::vector<std::string>& args, const RunOptions& opts) {
    std::vector<std::string> argv{binaryFromEnv("KIVO_BIN")};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, opts);
}

std::vector<std::string> childEnvironment(const RunOptions& opts) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        // Splits at the first '=' only, so "A=b=c" gives A the value "b=c".
        if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    env.erase("KIVO_API_URL");
    env.erase("KIVO_RELEASE_URL");
    env.erase("NO_COLOR");
    // Nor do the runner's own switches (CI, DO_NOT_TRACK, forced colours) leak in.
    for (const char* name : {"CI", "DO_NOT_TRACK", "CLICOLOR_FORCE"}) env.erase(name);
    // No run asks a release host unless its test sets these.
    env["KIVO_NO_UPDATE_NOTIFIER"] = "1";
    // Applied last, so a test can set again what was erased above.
    for (const auto& [k, v] : opts.env) env[k] = v;
    std::vector<std::string> envStrings;
    for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
    return envStrings;
}

RunResult runOnTerminal(const std::vector<std::string>& args, const RunOptions& opts,
                        const std::vector<std::pair<std::string, std::string>>& answers) {
    std::vector<std::string> envStrings = childEnvironment(opts);
    // These pointers point into envStrings, which must stay unchanged until execve; the null entry
    // ends the list.
    std::vector<char*> envp;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv{binaryFromEnv("KIVO_BIN")};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);

    int master = -1;
    pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) throw std::runtime_error("forkpty");
    if (pid == 0) {
        if (!opts.cwd.empty() && chdir(opts.cwd.c_str()) != 0) _exit(127);
        execve(cargv[0], cargv.data(), envp.data());
        // _exit skips the exit handlers and buffered output the child copied from the test
        // process.
        _exit(127);
    }
    RunResult r;
    size_t answered = 0;
    char buf[4096];
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 60000) <= 0) break;
        ssize_t n = ::read(master, buf, sizeof buf);
        // On Linux a read from the master fails once the child's side is closed, so an error here
        // is also the normal end.
        if (n <= 0) break;
        r.out.append(buf, static_cast<size_t>(n));
        // Answers go out in order, each once its prompt appears anywhere in the output so far. A
        // prompt text that was already shown earlier is therefore answered at once.
        while (answered < answers.size() && r.out.find(answers[answered].first) != std::string::npos) {
            const std::string& a = answers[answered++].second;
            if (::write(master, a.data(), a.size()) < 0) break;
        }
    }
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Death by a signal gives -1 here, but 128 plus the signal number in runProgram.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

RunResult runProgram(const std::vector<std::string>& argv, const RunOptions& opts) {
    int outPipe[2], errPipe[2], inPipe[2];
    if (pipe(outPipe) || pipe(errPipe) || pipe(inPipe)) throw std::runtime_error("pipe");

    std::vector<std::string> envStrings = childEnvironment(opts);
    std::vector<char*> envp;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> cargv;
    for (auto& s : args) cargv.push_back(s.data());
    cargv.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        // The child must not keep the write end of its own standard input, or it would never see
        // end of file.
        close(inPipe[0]); close(inPipe[1]);
        close(outPipe[0]); close(outPipe[1]);
        close(errPipe[0]); close(errPipe[1]);
        if (!opts.cwd.empty() && chdir(opts.cwd.c_str()) != 0) _exit(127);
        execve(cargv[0], cargv.data(), envp.data());
        _exit(127);
    }
    // While the parent held these write ends, the reads below would never reach end of file.
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    if (!opts.stdinText.empty()) {
        ssize_t ignored = write(inPipe[1], opts.stdinText.data(), opts.stdinText.size());
        (void)ignored;
    }
    close(inPipe[1]);

    RunResult r;
    // Both pipes are polled together, so a child that fills one is not stuck while the parent
    // waits on the other.
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    char buf[8192];
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                // poll ignores an entry with a negative descriptor.
                fds[i].fd = -1;
                --open;
            } else {
                (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
            }
        }
    }
    int st = 0;
    waitpid(pid, &st, 0);
    // For example, SIGKILL (9) gives 137.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "kivo-e2e-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    // mkdtemp has filled in the name in place; canonical then resolves symbolic links in it.
    path_ = fs::canonical(tmpl);
}

TempDir::~TempDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (info && info->result() && info->result()->Failed()) {
        std::fprintf(stderr, "kept temporary folder of failed test: %s\n", path_.c_str());
        return;
    }
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// A file that cannot be opened reads as an empty string.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

}  // namespace kivo::e2e
