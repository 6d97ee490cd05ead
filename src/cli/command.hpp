#pragma once
// The command tree as data: each command family registers its commands with
// addCommand; the entry parses once and runs exactly one command.
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/completion.hpp"
#include "core/error.hpp"

// The command-line parser is seen by the frame alone (cli/parser.hpp):
// every file that includes the parser's headers builds a set of its objects
// at start-up.
namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace kivo::cli {

// One option of a command, refined where it is added: the part of the
// parser's option interface that registrations use.
class CommandOption {
public:
    explicit CommandOption(CLI::Option* option) : option_(option) {}
    // The option's default value is shown in help.
    CommandOption* captureDefaultStr();
    // The option's value is stored as each occurrence is parsed.
    CommandOption* triggerOnParse();
    // Whether words after the value may belong to it.
    CommandOption* allowExtraArgs(bool allow);
    // Every occurrence's value is kept, in order.
    CommandOption* takeAll();
    // The word for the option's value in help.
    CommandOption* typeName(std::string name);
    // How many times the option was given.
    std::size_t count() const;

private:
    CLI::Option* option_;
};

// The options of a command, as its registration adds them. Values are stored into the variable given, which must
// outlive the run; its type is one of those instantiated in command.cpp (a
// new one is added there).
class CommandOptions {
public:
    explicit CommandOptions(CLI::App* app) : app_(app) {}
    template <typename T>
    CommandOption* addOption(std::string name, T& into, std::string description = {});
    template <typename T>
    CommandOption* addFlag(std::string name, T& into, std::string description = {});
    // Another name of the command.
    CommandOptions* alias(std::string name);
    // The parser's own command (the frame's business).
    CLI::App* parser() const { return app_; }

private:
    CLI::App* app_;
    std::deque<CommandOption> options_;
};

struct CommandSpec {
    std::string use;        // "init <tenant-id> [<dir>]": the first word is the name
    std::string shortHelp;  // one line, shown in command lists
    std::string longHelp;   // shown by help (defaults to shortHelp)
    int minArgs = 0;        // positional argument count bounds
    int maxArgs = 0;        // -1: unbounded
    bool hidden = false;
    // Writes the workspace's metadata: the run holds the workspace lock.
    bool writesWorkspace = false;
};

class Invocation;
// A command's run: everything outside the command comes through the
// Invocation the frame hands it.
using RunFn = std::function<Status(Invocation& inv)>;
// Completion of the word being typed (a positional argument or an option's value).
using CompleteFn = std::function<Completion(const std::string& partial)>;

struct Command {
    CommandSpec spec;
    std::unique_ptr<CommandOptions> app;
    Command* parent = nullptr;
    std::vector<Command*> children;
    RunFn run;  // empty for a group: it prints its help
    // Text appended to the command's help after the generated part (empty: none).
    std::function<std::string()> helpFooter;
    // Completion of positional arguments (empty: file names).
    CompleteFn completeArgs;
    // Completion of option values by long name ("format").
    std::map<std::string, CompleteFn> completeOptions;
    std::vector<std::string> args;
    bool help = false;

    std::string name() const;
    std::string path() const;  // "kivo auth login"
};

class CommandTree;

// Adds a subcommand under parent. Options are added on the returned
// command's `app`; their storage must outlive the run (capture a shared_ptr
// in run).
Command& addCommand(Command& parent, CommandSpec spec, RunFn run = {});

class CommandTree {
public:
    explicit CommandTree(CommandSpec rootSpec);
    ~CommandTree();
    Command& root() { return *root_; }
    const Command& root() const { return *root_; }
    Command& add(Command& parent, CommandSpec spec, RunFn run);

    // Parses argv; gives the command selected (deepest parsed) or a parse error.
    Result<Command*> parse(int argc, char** argv);
    // The command named by a path of names under the root, or nullptr.
    Command* find(const std::vector<std::string>& names);

    std::string helpText(const Command& c) const;
    // Completion of the words typed after the program name (the last one is
    // the partial word being completed).
    Completion complete(const std::vector<std::string>& words);

private:
    std::unique_ptr<CLI::App> app_;
    std::deque<Command> commands_;
    Command* root_ = nullptr;
};

CommandTree& treeOf(Command& c);

// The word for an option's value in help ("string", "int"); empty for a flag.
std::string optionValueType(const CLI::Option* o);

// The positional-argument count check of a command ("accepts 1 arg(s), received 2").
Status checkArgs(const Command& c);

// The lines printed after a wrong argument count: the command's usage, the
// valid values where the missing argument is one of a fixed set, and where
// to read more.
std::string argumentHint(const Command& c);

// Option values completed from a fixed list, or as folder names.
void completeOptionValues(Command& c, const std::string& longName, std::vector<std::string> values);
void completeOptionDirs(Command& c, const std::string& longName);

// The lines `kivo __complete` prints: "value<TAB>description" per candidate,
// then ":<mode>".
std::string completionLines(const Completion& c);

// Shell completion scripts.
std::string completionScript(const std::string& shell);

}  // namespace kivo::cli
