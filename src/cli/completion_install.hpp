#pragma once
// `kivo completion install`: the completion script written into the user's
// folder of the shell that loads it, so that no start-up file has to run
// `kivo completion <shell>` each time.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace kivo::cli {

namespace fs = std::filesystem;

// Where the script goes and what the user still has to do.
struct CompletionInstallPlan {
    std::string shell;
    fs::path file;                        // the script
    fs::path base;                        // the folder below which no link is followed
    std::string startupFile;              // where the lines go ("~/.zshrc"); empty: none
    std::vector<std::string> startupLines;
};

// Reads an environment variable (nullptr when unset).
using EnvLookup = std::function<const char*(const char*)>;

// The shell named, or else the one of $SHELL; an unknown one is a usage error.
Result<std::string> completionShell(const std::string& named, const EnvLookup& env);

// The plan for a shell, from the home folder and the environment:
// bash-completion's user folder, zsh's first writable fpath folder inside
// the home folder (from an exported FPATH) or ~/.zfunc, fish's completions folder.
Result<CompletionInstallPlan> planCompletionInstall(const std::string& shell, const fs::path& home,
                                                    const EnvLookup& env);

// The script as installed: the shell's script with a line saying that
// kivo wrote it (the mark install looks for before it replaces a file).
std::string installedScript(const std::string& script);

// Writes the script. It creates the folders it needs, follows no symbolic
// link below plan.base, and replaces only a file that it wrote itself.
// Gives whether the file changed.
Result<bool> installCompletion(const CompletionInstallPlan& plan, const std::string& installed);

class Invocation;

// The run of `kivo completion install [shell]`: installs and says what it
// wrote and what to add to the shell's start-up file.
Status runCompletionInstall(Invocation& inv);

}  // namespace kivo::cli
