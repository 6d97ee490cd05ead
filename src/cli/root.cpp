#include "cli/root.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "api/api.hpp"
#include "cli/commands.hpp"
#include "cli/completion_install.hpp"
#include "cli/errors.hpp"
#include "cli/globals.hpp"
#include "cli/invocation.hpp"
#include "cli/jqfilter.hpp"
#include "cli/manpage.hpp"
#include "cli/output.hpp"
#include "cli/suggest.hpp"
#include "cli/workspace_find.hpp"
#include "core/json.hpp"
#include "core/buildinfo.hpp"
#include "core/interrupt.hpp"
#include "core/progress.hpp"
#include "core/term.hpp"
#include "core/text.hpp"
#include "release/release.hpp"

namespace kivo::cli {

namespace {

const char* const kLongHelp =
    "Kivo CLI — declarative workspace for Talix BI\n"
    "\n"
    "kivo manages one Talix BI tenant through a local declarative workspace:\n"
    "every server resource is a YAML file you can edit, review and version.\n"
    "\n"
    "Workflow:\n"
    "  1. kivo init <tenant-id>   mirror the tenant into this folder\n"
    "  2. edit the YAML files     (kivo lint checks them offline)\n"
    "  3. kivo push               save your edits to the server\n"
    "\n"
    "Main commands: init, status, fetch, pull, push, diff, log.\n"
    "\n"
    "Examples:\n"
    "  kivo init 101 demo\n"
    "  kivo push --dry-run";

// Set by the root's --version flag.
bool gVersionFlag = false;

std::string versionLine() {
    return fmt::format("kivo {} (commit {}, built {})\n", buildinfo::version, buildinfo::commit, buildinfo::buildTime);
}

void addGlobalOptions(Command& root) {
    Globals& g = mutableGlobals();
    CommandOptions& app = *root.app;
    app.addFlag("--version", gVersionFlag, "print the version and exit");
    app.addFlag("--debug", g.debug, "verbose debug output to stderr");
    app.addFlag("--no-color", g.noColor, "disable colored output");
    app.addFlag("--no-input", g.noInput, "disable interactive prompts");
    app.addOption("--format", g.format,
                   "output format: text | json | yaml (yaml is honored by `info` and `diff`; other commands "
                   "fall back to text or json)");
    app.addOption("--workspace", g.workspace, "workspace path (default: walk up from PWD)");
    app.addOption("--server", g.server, "API base URL (overrides workspace.json)");
    app.addOption("--jq", g.jq,
                   "filter the JSON output with a jq expression (implies --format json; texts print as they are)");
    completeOptionValues(root, "format", {"text", "json", "yaml"});
    completeOptionDirs(root, "workspace");
}

}  // namespace

// The release check is for a person at a terminal: a program reading JSON
// or an error stream that goes to a file or a pipe gets no notice, and then
// no request is made either.
void postRunHook(const std::string& version, const std::string& command, std::FILE* err) {
    std::fflush(stdout);
    // The entry reports a failed write to standard output by its errno:
    // the terminal test below must not replace it.
    int saved = errno;
    bool person = !asJSON() && term::isTerminal(::fileno(err));
    errno = saved;
    if (person) release::MaybeNotify(version, command, err);
}

// Progress is drawn only for a person watching a terminal: never into a
// pipe, a dumb terminal, JSON output or a run that must not interact.
static void enableProgress() {
    const char* termName = std::getenv("TERM");
    bool dumb = termName && std::string_view(termName) == "dumb";
    if (term::isTerminal(2) && !dumb && !globals().noInput && !asJSON()) progress::enable(stderr);
}

// Lines printed after a parse error: a suggestion and where to find usage.
static std::string gParseHint;

namespace {

// The command families and the top-level words each registers. The family
// of "help", "completion" and "__man" walks the whole tree.
struct Family {
    std::vector<std::string_view> words;
    void (*add)(Command&);
};

const std::vector<Family>& families() {
    static const std::vector<Family> all{
        {{"init"}, registerInitCommand},
        {{"status"}, registerStatusCommand},
        {{"fetch"}, registerFetchCommand},
        {{"pull"}, registerPullCommand},
        {{"push"}, registerPushCommand},
        {{"diff"}, registerDiffCommand},
        {{"lint"}, registerLintCommand},
        {{"log"}, registerLogCommand},
        {{"auth", "tenants"}, registerAuthCommands},
        {{"backup"}, registerBackupCommand},
        {{"rm"}, registerRmCommand},
        {{"new"}, registerNewCommand},
        {{"update"}, registerUpdateCommand},
        {{"flow"}, registerFlowCommands},
        {{"version"}, registerVersionCommand},
        {{"help", "completion", "__man"}, registerCompletionCommands},
        {{"scaffold"}, registerScaffoldCommand},
        {{"app"}, registerAppCommands},
        {{"deck"}, registerDeckCommands},
        {{"presentation"}, registerPresentationCommands},
        {{"agent"}, registerAgentCommands},
        {{"schedule"}, registerScheduleCommands},
        {{"credential"}, registerCredentialCommands},
        {{"table", "variables", "info", "list", "columns"}, registerInspectCommands},
    };
    return all;
}

bool named(const Family& f, const std::vector<std::string>& words) {
    for (const auto& w : words) {
        if (std::find(f.words.begin(), f.words.end(), w) != f.words.end()) return true;
    }
    return false;
}

}  // namespace

std::unique_ptr<CommandTree> newRootCmd(const std::vector<std::string>& words) {
    auto tree = std::make_unique<CommandTree>(CommandSpec{
        .use = "kivo",
        .shortHelp = "Kivo CLI — declarative workspace for Talix BI",
        .longHelp = kLongHelp,
    });
    Command& root = tree->root();
    addGlobalOptions(root);
    // Building the whole tree costs more than a quick command: only the
    // families the words name are built, since the command that runs is
    // among them. Words that name none (help, a typo, nothing) and the
    // families that walk the tree get every family.
    bool every = words.empty();
    bool any = false;
    for (const auto& f : families()) {
        if (!named(f, words)) continue;
        any = true;
        if (f.add == registerCompletionCommands) every = true;
    }
    for (const auto& f : families()) {
        if (every || !any || named(f, words)) f.add(root);
    }
    return tree;
}

static Status runCommand(Command* cmd, std::FILE* out);

Status Execute(int argc, char** argv) {
    api::SetVersion(buildinfo::version);
    std::vector<std::string> args(argv + 1, argv + argc);
    bool completing = !args.empty() && args[0] == "__complete";
    // The tree lives as long as the process: taking its thousands of parts
    // down again would cost more than a quick command itself.
    static CommandTree* const tree = newRootCmd(completing ? std::vector<std::string>{} : args).release();
    if (completing) {
        // Completion words may look like options; they bypass the parser.
        std::fputs(completionLines(tree->complete({args.begin() + 1, args.end()})).c_str(), stdout);
        return {};
    }
    auto selected = tree->parse(argc, argv);
    if (!selected) {
        std::string hint = suggestionFor(tree->root(), args);
        gParseHint = hint;
        return fail(selected.error());
    }
    Command* cmd = *selected;
    if (gVersionFlag && cmd == &tree->root()) {
        std::fputs(versionLine().c_str(), stdout);
        return {};
    }
    if (cmd->help || !cmd->run) {
        std::fputs(tree->helpText(*cmd).c_str(), stdout);
        return {};
    }
    if (auto st = checkArgs(*cmd); !st) {
        gParseHint = argumentHint(*cmd);
        return st;
    }
    // --jq: the filter is compiled before anything runs, so that a bad
    // expression changes nothing; the command writes its JSON into it.
    std::unique_ptr<JqFilter> jq;
    if (!globals().jq.empty()) {
        Globals& g = mutableGlobals();
        if (text::trimSpace(g.format).empty()) g.format = "json";
        if (!asJSON()) {
            return fail(newExitf(ExitUsage, "--jq filters JSON output; it cannot be used with --format {}",
                                 text::trimSpace(g.format)));
        }
        auto compiled = JqFilter::compile(g.jq, stdout, isCharDevice(stdout));
        if (!compiled) return fail(compiled.error());
        jq = std::move(*compiled);
    }
    Status ran = runCommand(cmd, jq ? jq->stream() : stdout);
    if (jq) {
        // What the command wrote is filtered even when it failed (lint's
        // report before its status); the command's own failure comes first.
        auto filtered = jq->finish();
        if (ran && !filtered) return filtered;
    }
    return ran;
}

// Runs the selected command with its standard output on out; after a
// success the post-run hook runs.
static Status runCommand(Command* cmd, std::FILE* out) {
    Invocation inv(*cmd, cmd->args, Streams{.out = out});
    if (inv.writes()) {
        // A writer holds the lock from its start. Outside a workspace the
        // command reports that itself.
        if (inv.workspaceRoot()) {
            if (auto ws = inv.workspace(); !ws) return fail(ws.error());
        }
    }
    // Commands that work through many resources stop cleanly on Ctrl-C; a run
    // cut short ends with the interrupt status even when what it did succeeded.
    interrupt::install();
    enableProgress();
    auto ran = cmd->run(inv);
    bool reported = !ran && exitCodeOf(ran.error()) == interrupt::ExitInterrupted;
    if (interrupt::requested() && !reported) {
        if (!ran) std::fputs(errorReport(ran.error()).c_str(), stderr);
        return fail(interrupt::interruptedError());
    }
    if (!ran) return ran;
    // The check is skipped by the command under the root, so that
    // `completion install` counts as `completion`.
    const Command* top = cmd;
    while (top->parent && top->parent->parent) top = top->parent;
    postRunHook(buildinfo::version, top->name(), stderr);
    return {};
}

int mainEntry(int argc, char** argv) {
    auto st = Execute(argc, argv);
    // A failed write to standard output (a full disk, a closed pipe) is a
    // failure, not a success with lost output.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        int saved = errno;
        if (st) st = fail(errorf("write standard output: {}", std::strerror(saved != 0 ? saved : EIO)));
    }
    if (st) return 0;
    int code = exitCodeOf(st.error());
    // The parser's hint lines are ours: they follow the escaped error text.
    std::string report = errorReport(st.error()) + gParseHint;
    std::fputs(report.c_str(), stderr);
    // Under --format json the error also comes as one JSON object after the
    // text line, with a stable code and what to do about it. (A silent
    // failure has reported itself already.)
    if (asJSON() && !report.empty()) {
        std::string hint = text::join(text::split(text::trimSpace(gParseHint), '\n'), " ");
        std::fputs(errorJSON(st.error(), code, gParseHint.empty() ? "" : "INVALID_ARGUMENTS", hint).c_str(), stderr);
    }
    return code;
}

void registerVersionCommand(Command& root) {
    addCommand(root,
               {.use = "version",
                .shortHelp = "Print build information",
                .longHelp = "Print build information: the version, the source commit and the build time\n"
                            "(on standard error; `kivo --version` prints the version on standard output).\n\n"
                            "Examples:\n"
                            "  kivo version"},
               [](Invocation& inv) -> Status {
                   // The line stays on the error stream; programs get the
                   // build values as one envelope on standard output.
                   inv.out().noteText(versionLine());
                   if (inv.out().json()) {
                       json::Record data;
                       data["version"] = buildinfo::version;
                       data["commit"] = buildinfo::commit;
                       data["built"] = buildinfo::buildTime;
                       inv.out().envelope("version", std::nullopt, data);
                   }
                   return {};
               });
}

void registerCompletionCommands(Command& root) {
    Command* rootPtr = &root;
    addCommand(root,
               {.use = "help [command]",
                .shortHelp = "Help about any command",
                .longHelp = "Help provides help for any command in the application.\n"
                            "Simply type kivo help [path to command] for full details.\n\n"
                            "Examples:\n"
                            "  kivo help push\n"
                            "  kivo help flow run",
                .maxArgs = -1},
               [rootPtr](Invocation& inv) -> Status {
                   CommandTree& tree = treeOf(*rootPtr);
                   Command* c = tree.find(inv.args());
                   if (!c) return fail(errorf("unknown help topic {}", text::quote(text::join(inv.args(), " "))));
                   inv.out().text(tree.helpText(*c));
                   return {};
               });
    Command& completion = addCommand(
        root,
        {.use = "completion <bash|zsh|fish>",
         .shortHelp = "Generate the autocompletion script for the specified shell",
         .longHelp = "Generate the autocompletion script for kivo for the specified shell.\n"
                     "`kivo completion install` writes it into your shell's own folder once; or\n"
                     "load it at every shell start, as below.\n"
                     "\n"
                     "Examples:\n"
                     "  source <(kivo completion bash)\n"
                     "  kivo completion zsh > \"${fpath[1]}/_kivo\"\n"
                     "  kivo completion fish | source",
         .minArgs = 1,
         .maxArgs = 1},
        [](Invocation& inv) -> Status {
            std::string script = completionScript(inv.arg(0));
            if (script.empty()) {
                return fail(newExitf(ExitUsage, "unsupported shell {} (use bash, zsh or fish)", text::quote(inv.arg(0))));
            }
            inv.out().text(script);
            return {};
        });
    addCommand(completion,
               {.use = "install [bash|zsh|fish]",
                .shortHelp = "Install the completion script into your shell's folder",
                .longHelp = "Write the completion script of your shell (the one named, else the one of\n"
                            "$SHELL) where the shell finds it by itself:\n"
                            "  bash:  bash-completion's user folder,\n"
                            "         ~/.local/share/bash-completion/completions/kivo\n"
                            "  zsh:   the first writable folder of fpath inside your home folder, seen\n"
                            "         when fpath is exported (FPATH=$FPATH kivo completion install);\n"
                            "         else ~/.zfunc/_kivo, with the lines to add to ~/.zshrc\n"
                            "  fish:  ~/.config/fish/completions/kivo.fish\n"
                            "It says what it wrote and which line, if any, to add to the shell's start-up\n"
                            "file. Run it again after an update to refresh the script. It replaces only a\n"
                            "script it wrote itself and writes through no symbolic link.\n"
                            "\n"
                            "Examples:\n"
                            "  kivo completion install\n"
                            "  FPATH=$FPATH kivo completion install zsh",
                .maxArgs = 1},
               runCompletionInstall);
    // The shells, as the first argument of both.
    completion.completeArgs = [](const std::string& partial) {
        Completion out{.mode = Completion::NoFiles};
        for (const char* shell : {"bash", "zsh", "fish"}) {
            if (std::string_view(shell).starts_with(partial)) out.candidates.push_back({shell, ""});
        }
        return out;
    };
    completion.children.back()->completeArgs = completion.completeArgs;
    addCommand(root, {.use = "__man", .shortHelp = "manual page in roff", .hidden = true},
               [rootPtr](Invocation& inv) -> Status {
                   std::string built = buildinfo::buildTime;
                   inv.out().text(manPage(treeOf(*rootPtr), buildinfo::version,
                                          built == "unknown" ? built : built.substr(0, 10)));
                   return {};
               });
    addCommand(root, {.use = "__complete", .shortHelp = "completion candidates", .maxArgs = -1, .hidden = true},
               [rootPtr](Invocation& inv) -> Status {
                   inv.out().text(completionLines(treeOf(*rootPtr).complete(inv.args())));
                   return {};
               });
}

}  // namespace kivo::cli
