/*
 * Installs a shell's completion script into the user's own folders. runCompletionInstall drives
 * the steps in order: completionShell settles the shell, planCompletionInstall picks the file, its
 * base folder and the start-up lines, installedScript adds the mark, and installCompletion writes.
 * Nothing on disk changes until that last step, and a failure in one step ends the run. The mark
 * ties the last two together: a later install replaces a file only when it finds that line in
 * second place.
 */
#include "cli/completion_install.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "cli/command.hpp"
#include "cli/invocation.hpp"
#include "core/exit.hpp"
#include "core/fsutil.hpp"
#include "core/text.hpp"

namespace kivo::cli {

namespace {

// Compared whole with the second line of an existing file, so a change to this wording makes
// scripts installed with the old one count as not written by kivo.
const std::string kMark = "# Written by `kivo completion install`, which replaces this file when run again.";

// A folder named by a variable: used when set to an absolute path.
std::optional<fs::path> folderFrom(const EnvLookup& env, const char* name) {
    const char* v = env(name);
    // An empty or relative value counts as unset, and the caller takes its next choice.
    if (!v || *v != '/') return std::nullopt;
    return fs::path(v);
}

// Compares spelling alone, without reading the disk. For folder /home/u, the path /home/u/../x
// becomes /home/x and then ../x, which is refused; the folder itself gives "." and counts as
// inside.
bool inside(const fs::path& p, const fs::path& folder) {
    auto rel = p.lexically_normal().lexically_relative(folder.lexically_normal());
    return !rel.empty() && *rel.begin() != "..";
}

bool writableFolder(const fs::path& p) {
    struct stat st{};
    // lstat looks at the last component itself, so a link to a folder is passed over here instead
    // of failing later in makeFolders.
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(p.c_str(), W_OK) == 0;
}

// A word a shell reads back as the path itself.
std::string shellWord(const std::string& s) {
    if (!s.empty() && s.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+") ==
                          std::string::npos) {
        return s;
    }
    std::string out = "'";
    // Inside single quotes only a quote needs care: it closes the string, adds an escaped quote
    // and opens it again, so it's becomes 'it'\''s'.
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The folders from base down to the file's folder, each made when missing;
// a symbolic link on the way is refused, never followed.
Status makeFolders(const fs::path& base, const fs::path& folder) {
    fs::path at = base;
    std::vector<fs::path> steps{base};
    for (const auto& part : folder.lexically_relative(base)) {
        // When folder equals base, the relative path is "." and base alone is checked.
        if (part == ".") continue;
        at /= part;
        steps.push_back(at);
    }
    // Parents come first because mkdir makes one level: base /home/u and folder
    // /home/u/.config/fish give /home/u, /home/u/.config and /home/u/.config/fish. A missing base
    // is made too, but its own parent must exist.
    for (const auto& p : steps) {
        struct stat st{};
        if (::lstat(p.c_str(), &st) != 0) {
            if (errno != ENOENT) return fail(fsutil::errnoError("inspect", p, errno));
            if (::mkdir(p.c_str(), 0755) != 0) return fail(fsutil::errnoError("create folder", p, errno));
            continue;
        }
        if (S_ISLNK(st.st_mode)) {
            return fail(errorf("{} is a symbolic link: kivo writes no completion script through a link", p.string()));
        }
        if (!S_ISDIR(st.st_mode)) return fail(errorf("{} is not a folder", p.string()));
    }
    return {};
}

}  // namespace

Result<std::string> completionShell(const std::string& named, const EnvLookup& env) {
    std::string shell = named;
    if (shell.empty()) {
        const char* sh = env("SHELL");
        shell = sh ? fs::path(sh).filename().string() : "";
    }
    // An empty script is the sign of an unknown shell, so the names accepted are those
    // completionScript knows.
    if (completionScript(shell).empty()) {
        if (named.empty()) {
            return fail(newExitf(ExitUsage, "cannot tell your shell from SHELL={}; name it: kivo completion install "
                                            "<bash|zsh|fish>",
                                 text::quote(env("SHELL") ? env("SHELL") : "")));
        }
        return fail(newExitf(ExitUsage, "unsupported shell {} (use bash, zsh or fish)", text::quote(named)));
    }
    return shell;
}

Result<CompletionInstallPlan> planCompletionInstall(const std::string& shell, const fs::path& home,
                                                    const EnvLookup& env) {
    if (home.empty() || !home.is_absolute()) return fail(Error("no home folder to install into (set HOME)"));
    CompletionInstallPlan plan{.shell = shell, .base = home};
    if (shell == "bash") {
        if (auto dir = folderFrom(env, "BASH_COMPLETION_USER_DIR")) {
            plan.base = *dir;
            plan.file = *dir / "completions" / "kivo";
        } else {
            auto data = folderFrom(env, "XDG_DATA_HOME");
            // base moves with the file, since makeFolders builds its steps from the file's folder
            // relative to base.
            if (data) plan.base = *data;
            plan.file = data.value_or(home / ".local" / "share") / "bash-completion" / "completions" / "kivo";
        }
        // bash-completion loads the folder's scripts on demand; without it,
        // the start-up file has to read the script.
        bool loader = fs::exists("/usr/share/bash-completion/bash_completion") || fs::exists("/etc/bash_completion");
        if (!loader) {
            plan.startupFile = "~/.bashrc";
            plan.startupLines = {"source " + shellWord(plan.file.string())};
        }
    } else if (shell == "zsh") {
        // zsh's own fpath is a shell variable: kivo sees it when exported
        // (FPATH=$FPATH kivo completion install).
        if (const char* fp = env("FPATH")) {
            for (const auto& dir : text::split(fp, ':')) {
                if (dir.empty() || dir[0] != '/' || !inside(dir, home) || !writableFolder(dir)) continue;
                plan.file = fs::path(dir) / "_kivo";
                break;
            }
        }
        // Still empty when FPATH is not exported or none of its folders passed the tests above.
        if (plan.file.empty()) {
            plan.file = home / ".zfunc" / "_kivo";
            const char* zdot = env("ZDOTDIR");
            plan.startupFile = zdot && *zdot ? (fs::path(zdot) / ".zshrc").string() : "~/.zshrc";
            // The fpath line has to come before compinit, which looks for completion functions in
            // the fpath folders at the moment it runs.
            plan.startupLines = {"fpath=(" + shellWord((home / ".zfunc").string()) + " $fpath)",
                                 "autoload -Uz compinit && compinit"};
        }
    } else {
        // Reached for every name but bash and zsh, so the shell must have passed completionShell
        // first.
        auto config = folderFrom(env, "XDG_CONFIG_HOME");
        if (config) plan.base = *config;
        plan.file = config.value_or(home / ".config") / "fish" / "completions" / "kivo.fish";
    }
    return plan;
}

// The mark goes second because zsh reads a completion file's #compdef tag from its first line: a
// tag line followed by a body becomes the tag, the mark, then the body. A script without a line
// feed gets one, so the mark still lands on line two.
std::string installedScript(const std::string& script) {
    auto nl = script.find('\n');
    if (nl == std::string::npos) return script + "\n" + kMark + "\n";
    return script.substr(0, nl + 1) + kMark + "\n" + script.substr(nl + 1);
}

Result<bool> installCompletion(const CompletionInstallPlan& plan, const std::string& installed) {
    if (auto st = makeFolders(plan.base, plan.file.parent_path()); !st) return fail(st.error());
    struct stat st{};
    if (::lstat(plan.file.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            return fail(errorf("{} is a symbolic link: kivo replaces only a script it wrote itself", plan.file.string()));
        }
        auto current = fsutil::readRegularFile(plan.file, 1 << 20);
        if (!current) return fail(wrap(current.error(), "read " + plan.file.string()));
        auto lines = text::split(*current, '\n');
        if (lines.size() < 2 || lines[1] != kMark) {
            return fail(errorf("{} exists and kivo did not write it: move it away or remove it, then run again",
                               plan.file.string()));
        }
        // Identical content leaves the file untouched, and the run then reports "Up to date:".
        if (*current == installed) return false;
    } else if (errno != ENOENT) {
        // Only a missing file may go on to the write; another lstat failure ends the install.
        return fail(fsutil::errnoError("inspect", plan.file, errno));
    }
    if (auto w = fsutil::replaceFile(plan.file, installed, 0644); !w) return fail(w.error());
    return true;
}

Status runCompletionInstall(Invocation& inv) {
    EnvLookup env = [](const char* name) -> const char* { return std::getenv(name); };
    auto shell = completionShell(inv.args().empty() ? "" : inv.arg(0), env);
    if (!shell) return fail(shell.error());
    auto plan = planCompletionInstall(*shell, fsutil::homeDir(), env);
    if (!plan) return fail(plan.error());
    auto changed = installCompletion(*plan, installedScript(completionScript(*shell)));
    if (!changed) return fail(wrap(changed.error(), "completion install"));
    const Output& out = inv.out();
    out.print("{} {} ({} completion)\n", ours(*changed ? "Wrote" : "Up to date:"), plan->file.string(), *shell);
    if (plan->startupLines.empty()) {
        out.print("{} loads it by itself in a new shell; nothing to add to a start-up file.\n", *shell);
        return {};
    }
    out.print("Add {} to {}:\n", ours(plan->startupLines.size() == 1 ? "this line" : "these lines"), plan->startupFile);
    for (const auto& l : plan->startupLines) out.print("  {}\n", l);
    return {};
}

}  // namespace kivo::cli
