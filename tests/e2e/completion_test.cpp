// Shell completion in real bash, zsh and fish driven through a pseudo-
// terminal: commands, option values, resource references from the workspace
// index and file names, on the first TAB, with the scripts installed the ways
// the help gives.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <algorithm>
#include <filesystem>
#include <thread>

#include "harness.hpp"

using namespace kivo::e2e;
namespace fs = std::filesystem;

namespace {

// An interactive shell on a pseudo-terminal.
class Shell {
public:
    Shell(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, const fs::path& cwd) {
        pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            ::clearenv();
            for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
            if (::chdir(cwd.c_str()) != 0) ::_exit(126);
            std::vector<std::string> args = argv;
            std::vector<char*> cargv;
            for (auto& a : args) cargv.push_back(a.data());
            cargv.push_back(nullptr);
            ::execv(cargv[0], cargv.data());
            ::_exit(127);
        }
    }
    ~Shell() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) ::close(master_);
    }

    void send(const std::string& keys) {
        if (::write(master_, keys.data(), keys.size()) < 0) ADD_FAILURE() << "write to terminal";
    }

    // Reads the terminal until it has shown `want` after everything read so
    // far, or until the time limit; gives whether it did.
    bool waitFor(const std::string& want, int seconds = 30) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            if (screen_.find(want, mark_) != std::string::npos) {
                mark_ = screen_.find(want, mark_) + want.size();
                return true;
            }
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0) continue;
            char buf[4096];
            ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) break;
            std::string chunk;
            for (ssize_t i = 0; i < n; ++i) {
                if (buf[i] != '\r') chunk += buf[i];
            }
            // fish with its configuration switches bracketed paste on and
            // off around each command line.
            for (const std::string mode : {"\x1b[?2004h", "\x1b[?2004l"}) {
                for (auto at = chunk.find(mode); at != std::string::npos; at = chunk.find(mode)) chunk.erase(at, mode.size());
            }
            screen_ += chunk;
        }
        return false;
    }

    // Types `line` at a fresh prompt, presses TAB, then turns the completed
    // line into an echo of itself and gives what the echo printed (without the
    // suffix the shell adds). Markers are split by quotes in what is typed, so that
    // only the shell's output matches them.
    std::string complete(const std::string& line) {
        waitFor("$ ");
        send(line + "\t");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::string n = std::to_string(++n_);
        send(std::string("\x01") + "echo 'X=" + "\x05" + "'; echo DO\"\"NE" + n + "\n");
        if (!waitFor("DONE" + n + "\n")) return "(timed out) " + tail();
        std::string text = screen_.substr(0, mark_);
        auto at = text.rfind("\nX=");
        if (at == std::string::npos) return "(no echo) " + tail();
        auto end = text.find('\n', at + 1);
        std::string got = text.substr(at + 3, end - at - 3);
        // A suffix the shell adds (a blank, a folder's slash) may be taken
        // back when the next key is typed (zsh does so): it is not compared.
        while (!got.empty() && (got.back() == ' ' || got.back() == '/')) got.pop_back();
        return got;
    }

    std::string tail() const { return screen_.substr(screen_.size() > 600 ? screen_.size() - 600 : 0); }

    const std::string& screen() const { return screen_; }

private:
    int master_ = -1;
    pid_t pid_ = -1;
    std::string screen_;
    size_t mark_ = 0;
    int n_ = 0;
};

class CompletionTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        home = tmp.path() / "home";
        bin = tmp.path() / "bin";
        ws = tmp.path() / "ws";
        fs::create_directories(home);
        fs::create_directories(bin);
        fs::create_symlink(binaryFromEnv("KIVO_BIN"), bin / "kivo");
        // A workspace: the example's files and index, bound to a tenant.
        fs::copy(fs::path(binaryFromEnv("KIVO_SOURCE_DIR")) / "examples" / "workspace", ws,
                 fs::copy_options::recursive);
        writeFile(ws / ".kivo" / "workspace.json",
                  R"({"schemaVersion": 2, "tenantId": 7, "lineage": "l", "serial": 1, "baseUrl": "", )"
                  R"("createdAt": "2026-01-01T00:00:00Z"})");
        writeFile(ws / "first-file.yaml", "x: 1\n");
        fs::create_directories(ws / "subfolder");
    }

    std::unique_ptr<Shell> start() {
        std::map<std::string, std::string> env{{"HOME", home.string()},
                                               {"PATH", bin.string() + ":/usr/bin:/bin"},
                                               {"TERM", "dumb"},
                                               {"KIVO_NO_UPDATE_NOTIFIER", "1"},
                                               {"LANG", "C.UTF-8"}};
        const std::string& shell = GetParam();
        std::unique_ptr<Shell> s;
        if (shell.ends_with("-install")) return startInstalled(shell.substr(0, shell.find('-')), env);
        if (shell == "bash") {
            env["PS1"] = "$ ";
            s = std::make_unique<Shell>(std::vector<std::string>{"/bin/bash", "--norc", "--noprofile", "-i"}, env, ws);
            s->send("source <(kivo completion bash)\n");
        } else if (shell == "zsh-fpath" || shell == "zsh-source") {
            s = std::make_unique<Shell>(std::vector<std::string>{"/usr/bin/zsh", "-f", "-i"}, env, ws);
            s->send("PS1='$ '; unsetopt PROMPT_SP\n");
            if (shell == "zsh-fpath") {
                // As the help says: the script saved as _kivo in a folder of fpath.
                fs::create_directories(home / "zfunc");
                auto script = runKivo({"completion", "zsh"}, {.cwd = ws, .env = {{"HOME", home.string()}}});
                writeFile(home / "zfunc" / "_kivo", script.out);
                s->send("fpath=(" + (home / "zfunc").string() + " $fpath); autoload -Uz compinit; compinit -u\n");
            } else {
                s->send("source <(kivo completion zsh)\n");
            }
        } else {
            s = std::make_unique<Shell>(std::vector<std::string>{"/usr/bin/fish", "--no-config", "-i"}, env, ws);
            s->send("function fish_prompt; echo '$ '; end; kivo completion fish | source\n");
        }
        s->send("echo RE\"\"ADY\n");
        EXPECT_TRUE(s->waitFor("READY\n")) << s->screen();
        return s;
    }

    // A shell that finds the script where `kivo completion install` put it,
    // after the start-up lines the command asked for.
    std::unique_ptr<Shell> startInstalled(const std::string& shell, std::map<std::string, std::string> env) {
        auto install = runKivo({"completion", "install", shell},
                               {.cwd = ws,
                                .env = {{"HOME", home.string()},
                                        {"XDG_DATA_HOME", ""},
                                        {"XDG_CONFIG_HOME", ""},
                                        {"BASH_COMPLETION_USER_DIR", ""},
                                        {"FPATH", ""}}});
        EXPECT_EQ(install.status, 0) << install.err;
        EXPECT_TRUE(install.out.starts_with("Wrote " + home.string() + "/")) << install.out;
        std::vector<std::string> startup;
        auto at = install.out.find(":\n  ");
        for (; at != std::string::npos; at = install.out.find("\n  ", at + 1)) {
            auto from = install.out.find("  ", at) + 2;
            startup.push_back(install.out.substr(from, install.out.find('\n', from) - from));
        }
        std::unique_ptr<Shell> s;
        if (shell == "bash") {
            env["PS1"] = "$ ";
            s = std::make_unique<Shell>(std::vector<std::string>{"/bin/bash", "--norc", "--noprofile", "-i"}, env, ws);
            // With bash-completion present nothing is to be added: it loads the script itself.
            if (startup.empty()) startup.push_back("source /usr/share/bash-completion/bash_completion");
        } else if (shell == "zsh") {
            s = std::make_unique<Shell>(std::vector<std::string>{"/usr/bin/zsh", "-f", "-i"}, env, ws);
            s->send("PS1='$ '; unsetopt PROMPT_SP\n");
        } else {
            EXPECT_TRUE(startup.empty()) << install.out;
            s = std::make_unique<Shell>(std::vector<std::string>{"/usr/bin/fish", "-i"}, env, ws);
            s->send("function fish_prompt; echo '$ '; end\n");
        }
        for (const auto& line : startup) s->send(line + "\n");
        s->send("echo RE\"\"ADY\n");
        EXPECT_TRUE(s->waitFor("READY\n")) << s->screen();
        return s;
    }

    TempDir tmp;
    fs::path home, bin, ws;
};

}  // namespace

TEST_P(CompletionTest, FirstTabCompletes) {
    auto sh = start();
    struct Case {
        std::string typed, want;
    } cases[] = {
        {"kivo sta", "kivo status"},                       // a command
        {"kivo auth lo", "kivo auth log"},                  // login and logout share "log"
        {"kivo --format js", "kivo --format json"},        // an option's value
        {"kivo diff flow:482", "kivo diff flow:48241"},    // a reference from the index
        {"kivo diff tab", "kivo diff table:"},              // a kind prefix
        {"kivo lint first", "kivo lint first-file.yaml"},  // file names as the fallback
        {"kivo --workspace subf", "kivo --workspace subfolder"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sh->complete(c.typed), c.want) << GetParam() << ": " << c.typed;
    }
}

INSTANTIATE_TEST_SUITE_P(Shells, CompletionTest, ::testing::Values("bash", "zsh-fpath", "zsh-source", "fish", "bash-install",
                                                            "zsh-install", "fish-install"),
                         [](const auto& p) {
                             std::string n = p.param;
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

// The candidates behind the scripts: descriptions, and the edited files that
// push would send first.
TEST(CompletionCandidates, PushOffersEditedFilesFirst) {
    TempDir tmp;
    fs::path ws = tmp.path() / "ws";
    fs::copy(fs::path(binaryFromEnv("KIVO_SOURCE_DIR")) / "examples" / "workspace", ws, fs::copy_options::recursive);
    writeFile(ws / ".kivo" / "workspace.json",
              R"({"schemaVersion": 2, "tenantId": 7, "lineage": "l", "serial": 1, "baseUrl": "", )"
              R"("createdAt": "2026-01-01T00:00:00Z"})");
    RunOptions o{.cwd = ws, .env = {{"HOME", tmp.path().string()}}};
    auto refs = runKivo({"__complete", "diff", "flow:"}, o);
    EXPECT_EQ(refs.out, "flow:48241\tdaily-sales\n:1\n");
    std::string flow = readFile(ws / "flows" / "daily-sales--48241.yaml");
    writeFile(ws / "flows" / "daily-sales--48241.yaml", flow + "\n# edited\n");  // a comment: not an edit
    auto unedited = runKivo({"__complete", "push", ""}, o);
    EXPECT_TRUE(unedited.out.starts_with("flow:\ntable:\n")) << unedited.out;
    EXPECT_TRUE(unedited.out.ends_with(":12\n")) << unedited.out;
    auto pos = flow.rfind("nome:");
    ASSERT_NE(pos, std::string::npos);
    flow.insert(pos + 5, " Edited");
    writeFile(ws / "flows" / "daily-sales--48241.yaml", flow);
    auto push = runKivo({"__complete", "push", ""}, o);
    EXPECT_TRUE(push.out.starts_with("flows/daily-sales--48241.yaml\tmodified\nflow:\n")) << push.out;
    EXPECT_TRUE(push.out.ends_with(":8\n")) << push.out;
}

// install writes only a file it wrote itself and follows no link; a second
// run replaces its own script.
TEST(CompletionInstall, ReplacesOnlyItsOwnScript) {
    TempDir tmp;
    fs::path home = tmp.path();
    RunOptions o{.cwd = home, .env = {{"HOME", home.string()}, {"XDG_CONFIG_HOME", ""}, {"SHELL", "/usr/bin/fish"}}};
    fs::path script = home / ".config/fish/completions/kivo.fish";

    auto first = runKivo({"completion", "install"}, o);  // the shell of $SHELL
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, "Wrote " + script.string() +
                             " (fish completion)\nfish loads it by itself in a new shell; nothing to add to a "
                             "start-up file.\n");
    std::string ours = readFile(script);
    EXPECT_NE(ours.find("__complete"), std::string::npos);
    writeFile(script, ours + "# an older copy\n");
    auto again = runKivo({"completion", "install", "fish"}, o);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(readFile(script), ours);

    // Someone else's file stays as it is.
    writeFile(script, "complete -c kivo -a mine\n");
    auto foreign = runKivo({"completion", "install", "fish"}, o);
    EXPECT_EQ(foreign.status, 1);
    EXPECT_EQ(foreign.out, "");
    EXPECT_EQ(foreign.err, "Error: completion install: " + script.string() +
                               " exists and kivo did not write it: move it away or remove it, then run again\n");
    EXPECT_EQ(readFile(script), "complete -c kivo -a mine\n");

    // A link at the file, or on the way to it, is not followed.
    fs::remove(script);
    writeFile(home / "elsewhere", "keep\n");
    fs::create_symlink(home / "elsewhere", script);
    auto link = runKivo({"completion", "install", "fish"}, o);
    EXPECT_EQ(link.status, 1);
    EXPECT_NE(link.err.find("is a symbolic link"), std::string::npos) << link.err;
    EXPECT_EQ(readFile(home / "elsewhere"), "keep\n");
    fs::remove_all(home / ".config");
    fs::create_directories(home / "dotfiles");
    fs::create_symlink(home / "dotfiles", home / ".config");
    auto folder = runKivo({"completion", "install", "fish"}, o);
    EXPECT_EQ(folder.status, 1);
    EXPECT_EQ(folder.err, "Error: completion install: " + (home / ".config").string() +
                              " is a symbolic link: kivo writes no completion script through a link\n");
    EXPECT_TRUE(fs::is_empty(home / "dotfiles"));

    auto unknown = runKivo({"completion", "install"}, {.cwd = home, .env = {{"HOME", home.string()}, {"SHELL", "/bin/tcsh"}}});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.err, "Error: cannot tell your shell from SHELL=\"/bin/tcsh\"; name it: kivo completion install "
                           "<bash|zsh|fish>\n");
}

// zsh: the first writable fpath folder inside the home folder, when fpath is
// exported; nothing to add then.
TEST(CompletionInstall, ZshUsesAWritableFpathFolderInsideHome) {
    TempDir tmp;
    fs::path home = tmp.path() / "home";
    fs::create_directories(home / "funcs");
    fs::create_directories(tmp.path() / "outside");
    RunOptions o{.cwd = home,
                 .env = {{"HOME", home.string()},
                         {"FPATH", (tmp.path() / "outside").string() + ":" + (home / "missing").string() + ":" +
                                       (home / "funcs").string()}}};
    auto r = runKivo({"completion", "install", "zsh"}, o);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Wrote " + (home / "funcs/_kivo").string() +
                         " (zsh completion)\nzsh loads it by itself in a new shell; nothing to add to a start-up "
                         "file.\n");
    EXPECT_TRUE(readFile(home / "funcs/_kivo").starts_with("#compdef kivo\n"));
    EXPECT_TRUE(fs::is_empty(tmp.path() / "outside"));
}
