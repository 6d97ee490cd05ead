#include "cli/root.hpp"

#include "api/api.hpp"
#include "cli/commands.hpp"
#include "cli/errors.hpp"
#include "cli/globals.hpp"
#include "core/buildinfo.hpp"
#include "core/text.hpp"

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
    "Main commands: init, status, fetch, pull, push, diff, log.";

void addGlobalOptions(Command& root) {
    Globals& g = mutableGlobals();
    CLI::App& app = *root.app;
    app.add_flag("--debug", g.debug, "verbose debug output to stderr");
    app.add_flag("--no-color", g.noColor, "disable colored output");
    app.add_flag("--no-input", g.noInput, "disable interactive prompts");
    app.add_option("--format", g.format,
                   "output format: text | json | yaml (yaml is honored by `info` and `diff`; other commands "
                   "fall back to text or json)");
    app.add_option("--workspace", g.workspace, "workspace path (default: walk up from PWD)");
    app.add_option("--server", g.server, "API base URL (overrides workspace.json)");
}

}  // namespace

void postRunHook(const std::string&, const std::string&, std::FILE*) {
    // The release notice hooks in here.
}

std::unique_ptr<CommandTree> newRootCmd() {
    auto tree = std::make_unique<CommandTree>(CommandSpec{
        .use = "kivo",
        .shortHelp = "Kivo CLI — declarative workspace for Talix BI",
        .longHelp = kLongHelp,
    });
    Command& root = tree->root();
    addGlobalOptions(root);
    // Command families, in registration order (help lists them sorted).
    registerInitCommand(root);
    registerStatusCommand(root);
    registerFetchCommand(root);
    registerPullCommand(root);
    registerPushCommand(root);
    registerDiffCommand(root);
    registerLintCommand(root);
    registerLogCommand(root);
    registerAuthCommands(root);
    registerBackupCommand(root);
    registerRmCommand(root);
    registerNewCommand(root);
    registerFlowCommands(root);
    registerVersionCommand(root);
    registerCompletionCommands(root);
    registerScaffoldCommand(root);
    return tree;
}

Status Execute(int argc, char** argv) {
    api::SetVersion(buildinfo::version);
    auto tree = newRootCmd();
    if (argc >= 2 && std::string(argv[1]) == "__complete") {
        // Completion words may look like options; they bypass the parser.
        std::vector<std::string> words(argv + 2, argv + argc);
        for (const auto& c : tree->complete(words)) std::printf("%s\n", c.c_str());
        return {};
    }
    auto selected = tree->parse(argc, argv);
    if (!selected) return fail(selected.error());
    Command* cmd = *selected;
    if (cmd->help || !cmd->run) {
        std::fputs(tree->helpText(*cmd).c_str(), stdout);
        return {};
    }
    if (auto st = checkArgs(*cmd); !st) return st;
    if (auto st = cmd->run(cmd->args); !st) return st;
    postRunHook(buildinfo::version, cmd->name(), stderr);
    return {};
}

int mainEntry(int argc, char** argv) {
    auto st = Execute(argc, argv);
    std::fflush(stdout);
    if (st) return 0;
    std::string report = errorReport(st.error());
    std::fputs(report.c_str(), stderr);
    return exitCodeOf(st.error());
}

void registerVersionCommand(Command& root) {
    addCommand(root, {.use = "version", .shortHelp = "Print build information"},
               [](const std::vector<std::string>&) -> Status {
                   std::fprintf(stderr, "kivo %s (commit %s, built %s)\n", buildinfo::version,
                                buildinfo::commit, buildinfo::buildTime);
                   return {};
               });
}

void registerCompletionCommands(Command& root) {
    Command* rootPtr = &root;
    addCommand(root,
               {.use = "help [command]",
                .shortHelp = "Help about any command",
                .longHelp = "Help provides help for any command in the application.\n"
                            "Simply type kivo help [path to command] for full details.",
                .maxArgs = -1},
               [rootPtr](const std::vector<std::string>& args) -> Status {
                   CommandTree& tree = treeOf(*rootPtr);
                   Command* c = tree.find(args);
                   if (!c) return fail(errorf("unknown help topic {}", text::quote(text::join(args, " "))));
                   std::fputs(tree.helpText(*c).c_str(), stdout);
                   return {};
               });
    addCommand(root,
               {.use = "completion <bash|zsh|fish>",
                .shortHelp = "Generate the autocompletion script for the specified shell",
                .longHelp = "Generate the autocompletion script for kivo for the specified shell.\n"
                            "  bash:  source <(kivo completion bash)\n"
                            "  zsh:   kivo completion zsh > \"${fpath[1]}/_kivo\"\n"
                            "  fish:  kivo completion fish | source",
                .minArgs = 1,
                .maxArgs = 1},
               [](const std::vector<std::string>& args) -> Status {
                   std::string script = completionScript(args[0]);
                   if (script.empty()) {
                       return fail(newExitf(ExitUsage, "unsupported shell {} (use bash, zsh or fish)",
                                            text::quote(args[0])));
                   }
                   std::fputs(script.c_str(), stdout);
                   return {};
               });
    addCommand(root, {.use = "__complete", .shortHelp = "completion candidates", .maxArgs = -1, .hidden = true},
               [rootPtr](const std::vector<std::string>& args) -> Status {
                   for (const auto& c : treeOf(*rootPtr).complete(args)) std::printf("%s\n", c.c_str());
                   return {};
               });
}

}  // namespace kivo::cli
