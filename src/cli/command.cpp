#include "cli/command.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace kivo::cli {

namespace {
CommandTree* gTree = nullptr;

void addHelpFlag(Command& c) {
    c.app->add_flag("-h,--help", c.help, "help for " + c.name());
}
}  // namespace

std::string Command::name() const {
    auto sp = spec.use.find(' ');
    return spec.use.substr(0, sp);
}

std::string Command::path() const {
    return parent ? parent->path() + " " + name() : name();
}

CommandTree& treeOf(Command&) { return *gTree; }

Command& addCommand(Command& parent, CommandSpec spec, RunFn run) {
    return treeOf(parent).add(parent, std::move(spec), std::move(run));
}

CommandTree::CommandTree(CommandSpec rootSpec) {
    gTree = this;
    commands_.emplace_back();
    root_ = &commands_.back();
    root_->spec = std::move(rootSpec);
    app_ = std::make_unique<CLI::App>(root_->spec.shortHelp, root_->name());
    app_->set_help_flag();
    app_->fallthrough();
    app_->require_subcommand(0, 1);
    root_->app = app_.get();
    addHelpFlag(*root_);
}

Command& CommandTree::add(Command& parent, CommandSpec spec, RunFn run) {
    commands_.emplace_back();
    Command& c = commands_.back();
    c.spec = std::move(spec);
    c.parent = &parent;
    c.run = std::move(run);
    c.app = parent.app->add_subcommand(c.name(), c.spec.shortHelp);
    c.app->fallthrough();
    c.app->require_subcommand(0, 1);
    if (c.spec.hidden) c.app->group("");
    addHelpFlag(c);
    if (c.run) {
        c.app->add_option("args", c.args)->expected(0, CLI::detail::expected_max_vector_size);
    }
    parent.children.push_back(&c);
    return c;
}

Result<Command*> CommandTree::parse(int argc, char** argv) {
    try {
        app_->parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return fail(Error(e.what()));
    }
    Command* cur = root_;
    for (;;) {
        auto parsed = cur->app->get_subcommands();
        if (parsed.empty()) break;
        Command* next = nullptr;
        for (Command* ch : cur->children) {
            if (ch->app == parsed.front()) next = ch;
        }
        if (!next) break;
        cur = next;
    }
    return cur;
}

Command* CommandTree::find(const std::vector<std::string>& names) {
    Command* cur = root_;
    for (const auto& n : names) {
        Command* next = nullptr;
        for (Command* ch : cur->children) {
            if (ch->name() == n) next = ch;
        }
        if (!next) return nullptr;
        cur = next;
    }
    return cur;
}

namespace {

std::string optionNames(const CLI::Option* o) {
    std::string shortName, longName;
    for (const auto& s : o->get_snames()) shortName = "-" + s;
    for (const auto& l : o->get_lnames()) longName = "--" + l;
    std::string out = shortName.empty() ? "    " : shortName + ", ";
    out += longName;
    if (o->get_type_size() != 0 && o->get_expected_max() > 0) {
        std::string type = text::toLowerASCII(o->get_type_name());
        if (type.empty() || type == "text") type = "string";
        if (type == "int" || type == "uint" || type == "int64") type = "int";
        out += " " + type;
    }
    return out;
}

void appendOptions(std::string& out, const std::string& title, const std::vector<const CLI::Option*>& opts) {
    if (opts.empty()) return;
    out += title + ":\n";
    size_t width = 0;
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto* o : opts) {
        rows.emplace_back(optionNames(o), o->get_description());
        width = std::max(width, rows.back().first.size());
    }
    for (const auto& [names, desc] : rows) {
        out += "  " + text::padRightBytes(names, width) + "   " + desc + "\n";
    }
}

bool isPositional(const CLI::Option* o) { return o->get_lnames().empty() && o->get_snames().empty(); }

}  // namespace

std::string CommandTree::helpText(const Command& c) const {
    std::string out;
    const std::string& lead = c.spec.longHelp.empty() ? c.spec.shortHelp : c.spec.longHelp;
    if (!lead.empty()) out += lead + "\n\n";
    out += "Usage:\n";
    std::string usePath = c.parent ? c.parent->path() + " " + c.spec.use : c.spec.use;
    if (c.run) out += "  " + usePath + " [flags]\n";
    std::vector<Command*> kids;
    for (Command* k : c.children) {
        if (!k->spec.hidden) kids.push_back(k);
    }
    if (!kids.empty()) out += "  " + c.path() + " [command]\n";
    if (!c.spec.longHelp.empty() || true) out += "\n";
    if (!kids.empty()) {
        std::sort(kids.begin(), kids.end(), [](Command* a, Command* b) { return a->name() < b->name(); });
        size_t width = 0;
        for (Command* k : kids) width = std::max(width, k->name().size());
        out += "Available Commands:\n";
        for (Command* k : kids) out += "  " + text::padRightBytes(k->name(), width) + "  " + k->spec.shortHelp + "\n";
        out += "\n";
    }
    std::vector<const CLI::Option*> local;
    for (const auto* o : c.app->get_options()) {
        if (!isPositional(o)) local.push_back(o);
    }
    if (c.parent) {
        std::vector<const CLI::Option*> global;
        for (const auto* o : root_->app->get_options()) {
            if (!isPositional(o) && o->get_lnames() != std::vector<std::string>{"help"}) global.push_back(o);
        }
        appendOptions(out, "Flags", local);
        if (!local.empty()) out += "\n";
        appendOptions(out, "Global Flags", global);
    } else {
        appendOptions(out, "Flags", local);
    }
    if (!kids.empty()) {
        out += fmt::format("\nUse \"{} [command] --help\" for more information about a command.\n", c.path());
    }
    if (c.helpFooter) out += c.helpFooter();
    return out;
}

std::vector<std::string> CommandTree::complete(const std::vector<std::string>& words) {
    Command* cur = root_;
    std::string partial = words.empty() ? "" : words.back();
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        for (Command* ch : cur->children) {
            if (ch->name() == words[i]) {
                cur = ch;
                break;
            }
        }
    }
    std::vector<std::string> out;
    if (!partial.starts_with("-")) {
        for (Command* ch : cur->children) {
            if (!ch->spec.hidden && ch->name().starts_with(partial)) out.push_back(ch->name());
        }
    } else {
        std::vector<const CLI::Option*> opts;
        for (const auto* o : cur->app->get_options()) opts.push_back(o);
        if (cur != root_) {
            for (const auto* o : root_->app->get_options()) opts.push_back(o);
        }
        for (const auto* o : opts) {
            for (const auto& l : o->get_lnames()) {
                std::string n = "--" + l;
                if (n.starts_with(partial)) out.push_back(n);
            }
        }
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

Status checkArgs(const Command& c) {
    int n = static_cast<int>(c.args.size());
    int lo = c.spec.minArgs, hi = c.spec.maxArgs;
    if (hi == 0 && n > 0) return fail(errorf("unknown command {} for {}", text::quote(c.args[0]), text::quote(c.path())));
    if (hi >= 0 && lo == hi && n != lo) return fail(errorf("accepts {} arg(s), received {}", lo, n));
    if (lo == 0 && hi > 0 && n > hi) return fail(errorf("accepts at most {} arg(s), received {}", hi, n));
    if (lo > 0 && hi < 0 && n < lo) return fail(errorf("requires at least {} arg(s), only received {}", lo, n));
    if (lo > 0 && hi > lo && (n < lo || n > hi)) {
        return fail(errorf("accepts between {} and {} arg(s), received {}", lo, hi, n));
    }
    return {};
}

std::string completionScript(const std::string& shell) {
    if (shell == "bash") {
        return R"(# bash completion for kivo
_kivo_complete() {
    local IFS=$'\n'
    COMPREPLY=( $(kivo __complete "${COMP_WORDS[@]:1:$COMP_CWORD}" 2>/dev/null) )
}
complete -o default -F _kivo_complete kivo
)";
    }
    if (shell == "zsh") {
        return R"(#compdef kivo
# zsh completion for kivo
_kivo() {
    local -a candidates
    candidates=("${(@f)$(kivo __complete "${(@)words[2,CURRENT]}" 2>/dev/null)}")
    compadd -a candidates
}
compdef _kivo kivo
)";
    }
    if (shell == "fish") {
        return R"(# fish completion for kivo
function __kivo_complete
    set -l tokens (commandline -opc) (commandline -ct)
    kivo __complete $tokens[2..-1] 2>/dev/null
end
complete -c kivo -f -a '(__kivo_complete)'
)";
    }
    return {};
}

}  // namespace kivo::cli
