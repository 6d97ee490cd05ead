/*
 * Keeps a tree of commands in step with a tree of CLI11 parsers and answers parsing, help and
 * shell completion from it. The CommandTree constructor makes the root and publishes the tree
 * through a global pointer, so it has to run before addCommand registers anything. parse lets
 * CLI11 read the words, then follows the selected subcommands down to one Command, whose argument
 * count checkArgs tests separately. helpText, argumentHint and complete read the same specs and
 * options. The shell scripts call the program back and read replies in the format that
 * completionLines writes.
 */
#include "cli/command.hpp"

#include <algorithm>
#include <cstdint>

#include "cli/parser.hpp"
#include "core/text.hpp"
#include "kinds/kinds.hpp"

namespace kivo::cli {

namespace {
// Set by the CommandTree constructor, so the tree built last is the one that addCommand extends.
// It is null until then, and treeOf dereferences it without a test.
CommandTree* gTree = nullptr;

// Help is an ordinary flag stored in c.help, so parsing "-h" returns normally and leaves showing
// the text to the caller. c.app must be set before this is called.
void addHelpFlag(Command& c) {
    c.app->addFlag("-h,--help", c.help, "help for " + c.name());
}
}  // namespace

// This and the setters below forward to the CLI11 option and return this, so that calls can be
// chained.
CommandOption* CommandOption::captureDefaultStr() {
    option_->capture_default_str();
    return this;
}

// CLI11 then stores the value as soon as the option is read, rather than after the whole command
// line has been processed.
CommandOption* CommandOption::triggerOnParse() {
    option_->trigger_on_parse();
    return this;
}

// With false, a list option takes one value per occurrence and leaves the words after it to be
// positional arguments.
CommandOption* CommandOption::allowExtraArgs(bool allow) {
    option_->allow_extra_args(allow);
    return this;
}

// Values from repeated occurrences are all kept.
CommandOption* CommandOption::takeAll() {
    option_->take_all();
    return this;
}

CommandOption* CommandOption::typeName(std::string name) {
    option_->type_name(std::move(name));
    return this;
}

// Zero when the option was not given, which tells a default apart from the same value typed by the
// user.
std::size_t CommandOption::count() const { return option_->count(); }

// CLI11 keeps a reference to into, so the variable must outlive parsing. The returned pointer
// refers to an element of options_ and relies on that container not moving its elements as it
// grows. As the body is in a source file, a value type links elsewhere only if it is instantiated
// below.
template <typename T>
CommandOption* CommandOptions::addOption(std::string name, T& into, std::string description) {
    return &options_.emplace_back(app_->add_option(std::move(name), into, std::move(description)));
}

template <typename T>
CommandOption* CommandOptions::addFlag(std::string name, T& into, std::string description) {
    return &options_.emplace_back(app_->add_flag(std::move(name), into, std::move(description)));
}

// The value types that registrations store options into.
template CommandOption* CommandOptions::addOption(std::string, std::string&, std::string);
template CommandOption* CommandOptions::addOption(std::string, int&, std::string);
template CommandOption* CommandOptions::addOption(std::string, std::int64_t&, std::string);
template CommandOption* CommandOptions::addOption(std::string, std::vector<std::string>&, std::string);
template CommandOption* CommandOptions::addFlag(std::string, bool&, std::string);

CommandOptions* CommandOptions::alias(std::string name) {
    app_->alias(std::move(name));
    return this;
}

// The first word of the use line: "show <id>" gives "show". Without a space, find returns npos and
// substr keeps the whole text.
std::string Command::name() const {
    auto sp = spec.use.find(' ');
    return spec.use.substr(0, sp);
}

// Joins the names from the root down, as in "kivo auth login".
std::string Command::path() const {
    return parent ? parent->path() + " " + name() : name();
}

// The argument is not consulted; there is one current tree.
CommandTree& treeOf(Command&) { return *gTree; }

Command& addCommand(Command& parent, CommandSpec spec, RunFn run) {
    return treeOf(parent).add(parent, std::move(spec), std::move(run));
}

CommandTree::~CommandTree() = default;

CommandTree::CommandTree(CommandSpec rootSpec) {
    gTree = this;
    // The address of this element is kept in root_, and later ones are kept as parent and child
    // pointers, so elements of commands_ must stay where they are.
    commands_.emplace_back();
    root_ = &commands_.back();
    root_->spec = std::move(rootSpec);
    app_ = std::make_unique<CLI::App>(root_->spec.shortHelp, root_->name());
    // Called without a name, this removes CLI11's built-in help flag, which would otherwise throw
    // during parsing. Subcommands inherit the setting when they are created, so it has to come
    // before any add.
    app_->set_help_flag();
    // Makes CLI11 record each option's initial value as text, which appendOptions prints as the
    // default. Options and subcommands pick this up on creation, so it also belongs here.
    app_->option_defaults()->always_capture_default();
    // An option that a subcommand doesn't know is passed up to its parent, so global flags also
    // work after the subcommand's name.
    app_->fallthrough();
    // At most one subcommand per level, which lets parse take the front of the parsed list as the
    // selected one.
    app_->require_subcommand(0, 1);
    root_->app = std::make_unique<CommandOptions>(app_.get());
    addHelpFlag(*root_);
}

// Creates the Command and its CLI11 subcommand together and links them both ways. The parent's
// children are plain pointers; commands_ owns the objects.
Command& CommandTree::add(Command& parent, CommandSpec spec, RunFn run) {
    commands_.emplace_back();
    Command& c = commands_.back();
    c.spec = std::move(spec);
    c.parent = &parent;
    c.run = std::move(run);
    CLI::App* app = parent.app->parser()->add_subcommand(c.name(), c.spec.shortHelp);
    c.app = std::make_unique<CommandOptions>(app);
    app->fallthrough();
    app->require_subcommand(0, 1);
    if (c.spec.hidden) app->group("");
    addHelpFlag(c);
    // Only a command that can run gets a positional list, with no upper limit here because
    // checkArgs enforces the count. For a mere group, a stray word is left for CLI11 to reject.
    if (c.run) {
        app->add_option("args", c.args)->expected(0, CLI::detail::expected_max_vector_size);
    }
    parent.children.push_back(&c);
    return c;
}

Result<Command*> CommandTree::parse(int argc, char** argv) {
    // "--" ends option parsing: every word after it is a positional argument
    // of the selected command, whatever it looks like.
    int end = argc;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--") {
            end = i;
            break;
        }
    }
    try {
        // CLI11 sees just the words before "--". For "kivo run x -- --y", end is 3, so it parses
        // "run x", and "--y" is appended to the arguments further down.
        app_->parse(end, argv);
    } catch (const CLI::ParseError& e) {
        return fail(Error(e.what()));
    }
    Command* cur = root_;
    for (;;) {
        // Without arguments, get_subcommands returns the subcommands that were found on the
        // command line, so each round descends one level. When no subcommand was typed, the root
        // itself is returned.
        auto parsed = cur->app->parser()->get_subcommands();
        if (parsed.empty()) break;
        Command* next = nullptr;
        for (Command* ch : cur->children) {
            if (ch->app->parser() == parsed.front()) next = ch;
        }
        if (!next) break;
        cur = next;
    }
    if (end < argc) {
        // A group takes no arguments, so "kivo auth -- x" reports "x" as unknown. If "--" is the
        // last word, the message names "--" itself.
        if (!cur->run) return fail(errorf("unknown command {} for {}", text::quote(argv[end + 1 < argc ? end + 1 : end]), text::quote(cur->path())));
        cur->args.insert(cur->args.end(), argv + end + 1, argv + argc);
    }
    return cur;
}

// The names start below the root, and an empty list yields the root. Comparison is with the name
// in the use line, so an alias is not found; one unmatched name makes the result null.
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
    // Four spaces stand in for "-o, ", so long names line up whether or not a short one exists.
    std::string out = shortName.empty() ? "    " : shortName + ", ";
    out += longName;
    if (std::string type = optionValueType(o); !type.empty()) out += " " + type;
    return out;
}

// Works in two passes: the rows are collected first to learn the widest name column, then printed
// padded to it. An empty list prints nothing, not even the title.
void appendOptions(std::string& out, const std::string& title, const std::vector<const CLI::Option*>& opts) {
    if (opts.empty()) return;
    out += title + ":\n";
    size_t width = 0;
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto* o : opts) {
        std::string desc = o->get_description();
        const std::string& def = o->get_default_str();
        // A help text that states its default already is left as it is.
        if (!def.empty() && def != "false" && def != "0" && def != "[]" && o->get_expected_max() > 0 &&
            desc.find("(default ") == std::string::npos) {
            desc += " (default " + def + ")";
        }
        rows.emplace_back(optionNames(o), desc);
        width = std::max(width, rows.back().first.size());
    }
    for (const auto& [names, desc] : rows) {
        out += "  " + text::padRightBytes(names, width) + "   " + desc + "\n";
    }
}

// CLI11 lists the "args" positional among the options; having neither a short nor a long name is
// what sets it apart.
bool isPositional(const CLI::Option* o) { return o->get_lnames().empty() && o->get_snames().empty(); }

}  // namespace

namespace {

// The "Usage:" lines of a command: its use line, and its subcommands' form.
std::string usageLines(const Command& c) {
    std::string out;
    // The parent's path is followed by the whole use line, not just the name, so the placeholders
    // are shown.
    std::string usePath = c.parent ? c.parent->path() + " " + c.spec.use : c.spec.use;
    if (c.run) out += "  " + usePath + " [flags]\n";
    // A command that runs and also has visible children gets both lines; hidden children alone
    // don't produce the second.
    bool groups = std::any_of(c.children.begin(), c.children.end(), [](const Command* k) { return !k->spec.hidden; });
    if (groups) out += "  " + c.path() + " [command]\n";
    return out;
}

// A help text split into its "Examples:" section (the heading and the
// indented lines under it) and the rest.
std::pair<std::string, std::string> splitExamples(const std::string& help) {
    std::vector<std::string> lines = text::split(help, '\n');
    auto heading = std::find(lines.begin(), lines.end(), "Examples:");
    if (heading == lines.end()) return {help, {}};
    auto end = heading + 1;
    // A blank line belongs to the section only if an indented line follows it. In "Lead", blank,
    // "Examples:", "  a", blank, "  b", blank, "Tail", the section ends after "  b".
    while (end != lines.end() && (end->starts_with(" ") || (end->empty() && end + 1 != lines.end() &&
                                                            end[1].starts_with(" ")))) {
        ++end;
    }
    std::vector<std::string> rest(lines.begin(), heading), examples(heading, end);
    while (!rest.empty() && rest.back().empty()) rest.pop_back();
    auto after = end;
    while (after != lines.end() && after->empty()) ++after;
    // The blank lines on both sides of the removed section were dropped, so one is put back
    // between the two remaining parts: "Lead", blank, "Tail" in the example above.
    if (after != lines.end()) {
        if (!rest.empty()) rest.emplace_back();
        rest.insert(rest.end(), after, lines.end());
    }
    return {text::join(rest, "\n"), text::join(examples, "\n") + "\n"};
}

}  // namespace

// Empty means that the option takes no value. CLI11's "TEXT" becomes "string" and "UINT" becomes
// "int"; other names are just lowercased.
std::string optionValueType(const CLI::Option* o) {
    if (o->get_type_size() == 0 || o->get_expected_max() <= 0) return {};
    std::string type = text::toLowerASCII(o->get_type_name());
    if (type.empty() || type == "text") type = "string";
    if (type == "int" || type == "uint" || type == "int64") type = "int";
    return type;
}

std::string CommandTree::helpText(const Command& c) const {
    std::string out;
    // The examples of a help text close the page, after the options.
    auto [lead, examples] = splitExamples(c.spec.longHelp.empty() ? c.spec.shortHelp : c.spec.longHelp);
    if (!lead.empty()) out += lead + "\n\n";
    out += "Usage:\n" + usageLines(c) + "\n";
    std::vector<Command*> kids;
    for (Command* k : c.children) {
        if (!k->spec.hidden) kids.push_back(k);
    }
    if (!kids.empty()) {
        // Sorts a copy of the pointers, so the registration order in c.children stays untouched.
        std::sort(kids.begin(), kids.end(), [](Command* a, Command* b) { return a->name() < b->name(); });
        size_t width = 0;
        for (Command* k : kids) width = std::max(width, k->name().size());
        out += "Available Commands:\n";
        for (Command* k : kids) out += "  " + text::padRightBytes(k->name(), width) + "  " + k->spec.shortHelp + "\n";
        out += "\n";
    }
    std::vector<const CLI::Option*> local;
    for (const auto* o : c.app->parser()->get_options()) {
        if (!isPositional(o)) local.push_back(o);
    }
    if (c.parent) {
        std::vector<const CLI::Option*> global;
        for (const auto* o : root_->app->parser()->get_options()) {
            // The root's help flag is left out because each command has its own, already listed
            // under "Flags".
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
    if (!examples.empty()) out += "\n" + examples;
    return out;
}

namespace {

// The command is searched before the root, so its own option hides a global one of the same name.
const CLI::Option* optionNamed(const Command& c, const Command& root, const std::string& longName) {
    for (const Command* at : {&c, &root}) {
        for (const auto* o : at->app->parser()->get_options()) {
            for (const auto& l : o->get_lnames()) {
                if (l == longName) return o;
            }
        }
    }
    return nullptr;
}

// Accepts null, so an unknown option counts as taking no value.
bool takesValue(const CLI::Option* o) { return o && o->get_type_size() != 0 && o->get_expected_max() > 0; }

// The nearest command wins: a completer registered on a parent serves its subcommands unless one
// of them registers its own for that name.
const CompleteFn* optionCompleter(const Command& c, const Command& root, const std::string& longName) {
    for (const Command* at = &c; at; at = at->parent) {
        if (auto it = at->completeOptions.find(longName); it != at->completeOptions.end()) return &it->second;
    }
    if (auto it = root.completeOptions.find(longName); it != root.completeOptions.end()) return &it->second;
    return nullptr;
}

Completion valueOf(const Command& c, const Command& root, const std::string& longName, const std::string& partial) {
    if (const CompleteFn* fn = optionCompleter(c, root, longName)) return (*fn)(partial);
    return Completion{};
}

}  // namespace

// Takes the words after the program name, the last being the partial word under the cursor,
// possibly empty. The earlier words are replayed to find the command. For "pull", "--output", "",
// the first selects pull, the second becomes the pending option if it takes a value, and the empty
// word is completed as that value.
Completion CommandTree::complete(const std::vector<std::string>& words) {
    Command* cur = root_;
    const std::string partial = words.empty() ? "" : words.back();
    std::string pendingOption;  // the option whose value the next word is
    bool positionalOnly = false;
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        const std::string& w = words[i];
        // This word is the previous option's value. Skipping it keeps a value that happens to
        // equal a subcommand's name from selecting that subcommand.
        if (!pendingOption.empty()) {
            pendingOption.clear();
            continue;
        }
        if (w == "--") {
            positionalOnly = true;
            continue;
        }
        if (!positionalOnly && w.starts_with("--")) {
            // "--output=json" already holds its value, and a flag takes none, so neither claims
            // the next word.
            if (w.find('=') == std::string::npos && takesValue(optionNamed(*cur, *root_, w.substr(2)))) {
                pendingOption = w.substr(2);
            }
            continue;
        }
        if (!positionalOnly && w.starts_with("-")) continue;
        for (Command* ch : cur->children) {
            if (ch->name() == w) {
                cur = ch;
                break;
            }
        }
    }
    if (!pendingOption.empty()) return valueOf(*cur, *root_, pendingOption, partial);

    Completion out;
    // For "--output=js", the name is "output" and the part completed is "js". The prefix
    // "--output=" is put back on every candidate because the candidate replaces the whole word.
    if (!positionalOnly && partial.starts_with("--") && partial.find('=') != std::string::npos) {
        std::string name = partial.substr(2, partial.find('=') - 2);
        std::string prefix = partial.substr(0, partial.find('=') + 1);
        Completion v = valueOf(*cur, *root_, name, partial.substr(prefix.size()));
        for (auto& c : v.candidates) c.value = prefix + c.value;
        return v;
    }
    // Only long names are offered, so "-" lists them all but "-o" matches none. Names found on
    // both the command and the root, such as "--help", are reduced to one at the end.
    if (!positionalOnly && partial.starts_with("-")) {
        out.mode = Completion::NoFiles;
        std::vector<const CLI::Option*> opts;
        for (const auto* o : cur->app->parser()->get_options()) opts.push_back(o);
        if (cur != root_) {
            for (const auto* o : root_->app->parser()->get_options()) opts.push_back(o);
        }
        for (const auto* o : opts) {
            for (const auto& l : o->get_lnames()) {
                std::string n = "--" + l;
                if (n.starts_with(partial)) out.candidates.push_back({n, o->get_description()});
            }
        }
    } else {
        if (!positionalOnly) {
            for (Command* ch : cur->children) {
                if (!ch->spec.hidden && ch->name().starts_with(partial)) {
                    out.candidates.push_back({ch->name(), ch->spec.shortHelp});
                }
            }
        }
        if (!cur->run) {
            out.mode = Completion::NoFiles;
        } else if (cur->completeArgs) {
            // The command's completer decides the mode, and its candidates follow any matching
            // subcommand names. Returning here skips the sorting and the removal of duplicates
            // below.
            Completion args = cur->completeArgs(partial);
            out.mode = args.mode;
            out.candidates.insert(out.candidates.end(), args.candidates.begin(), args.candidates.end());
            return out;  // the command's own order
        }
    }
    // Sorting has to come first, since std::unique removes only adjacent equals.
    std::sort(out.candidates.begin(), out.candidates.end(),
              [](const CompletionCandidate& a, const CompletionCandidate& b) { return a.value < b.value; });
    out.candidates.erase(std::unique(out.candidates.begin(), out.candidates.end(),
                                     [](const CompletionCandidate& a, const CompletionCandidate& b) {
                                         return a.value == b.value;
                                     }),
                         out.candidates.end());
    return out;
}

// The closure owns its copy of the values, so the caller's list may go away. Registering the same
// option again replaces the earlier completer.
void completeOptionValues(Command& c, const std::string& longName, std::vector<std::string> values) {
    c.completeOptions[longName] = [values = std::move(values)](const std::string& partial) {
        Completion out;
        out.mode = Completion::NoFiles;
        for (const auto& v : values) {
            if (v.starts_with(partial)) out.candidates.push_back({v, ""});
        }
        return out;
    };
}

// No candidates are returned, so the shell script does the directory listing itself.
void completeOptionDirs(Command& c, const std::string& longName) {
    c.completeOptions[longName] = [](const std::string&) { return Completion{.mode = Completion::Dirs}; };
}

std::string completionLines(const Completion& c) {
    std::string out;
    for (const auto& cand : c.candidates) {
        std::string value = cand.value, desc = cand.description;
        // Tabs and newlines separate the fields and lines of the reply, so inside a text they
        // become spaces. The mode line is written even when there are no candidates.
        for (std::string* t : {&value, &desc}) {
            std::replace(t->begin(), t->end(), '\n', ' ');
            std::replace(t->begin(), t->end(), '\t', ' ');
        }
        out += desc.empty() ? value + "\n" : value + "\t" + desc + "\n";
    }
    out += fmt::format(":{}\n", c.mode);
    return out;
}

// A negative maxArgs means no upper limit. With limits 1 and 3, four arguments give "accepts
// between 1 and 3 arg(s), received 4"; with 1 and -1, no argument gives "requires at least 1
// arg(s), only received 0".
Status checkArgs(const Command& c) {
    int n = static_cast<int>(c.args.size());
    int lo = c.spec.minArgs, hi = c.spec.maxArgs;
    // A command that takes no arguments treats the first one as a mistyped subcommand.
    if (hi == 0 && n > 0) return fail(errorf("unknown command {} for {}", text::quote(c.args[0]), text::quote(c.path())));
    if (hi >= 0 && lo == hi && n != lo) return fail(errorf("accepts {} arg(s), received {}", lo, n));
    if (lo == 0 && hi > 0 && n > hi) return fail(errorf("accepts at most {} arg(s), received {}", hi, n));
    if (lo > 0 && hi < 0 && n < lo) return fail(errorf("requires at least {} arg(s), only received {}", lo, n));
    if (lo > 0 && hi > lo && (n < lo || n > hi)) {
        return fail(errorf("accepts between {} and {} arg(s), received {}", lo, hi, n));
    }
    return {};
}

namespace {

// The values a positional placeholder stands for: "<bash|zsh|fish>" and
// "<flow|table>:<id>" list them; "<kind>" takes them from the command's
// completion of that argument.
std::vector<std::string> placeholderValues(const Command& c, const std::string& word) {
    std::vector<std::string> values;
    auto open = word.find('<'), close = word.find('>');
    if (open == std::string::npos || close == std::string::npos || close < open) return values;
    // Only the first bracket pair counts: "<flow|table>:<id>" gives "flow|table" and so two
    // values, while "<id>" gives none.
    std::string inner = word.substr(open + 1, close - open - 1);
    if (inner.find('|') != std::string::npos) return text::split(inner, '|');
    if (inner == "kind" && c.completeArgs) {
        for (const auto& cand : c.completeArgs("").candidates) values.push_back(cand.value);
    }
    return values;
}

// An empty list would satisfy the first test, so the caller passes only lists with values. A name
// counts as a shell if completionScript has a script for it.
std::string valuesLabel(const std::vector<std::string>& values) {
    auto all = [&](auto pred) { return std::all_of(values.begin(), values.end(), pred); };
    if (all([](const std::string& v) { return kinds::isKnownKind(v); })) return "Valid kinds";
    if (all([](const std::string& v) { return !completionScript(v).empty(); })) return "Valid shells";
    return "Valid values";
}

}  // namespace

std::string argumentHint(const Command& c) {
    std::string out = "Usage:\n" + usageLines(c);
    std::vector<std::string> words;
    for (const auto& w : text::split(c.spec.use, ' ')) {
        if (!w.empty()) words.push_back(w);
    }
    // The placeholder of the first argument missing; none when there are too many.
    size_t missing = c.args.size() + 1;
    // The command's name is words[0], so the placeholder of argument n is words[n]. For "pull
    // <kind> <id>" with one argument given, missing is 2 and selects "<id>".
    if (static_cast<int>(c.args.size()) < c.spec.minArgs && missing < words.size()) {
        auto values = placeholderValues(c, words[missing]);
        if (!values.empty()) out += valuesLabel(values) + ": " + text::join(values, ", ") + "\n";
    }
    out += "Run `" + c.path() + " --help` for details.\n";
    return out;
}

// Every script asks `kivo __complete <words>` and reads "value<TAB>description"
// lines and a last line ":<mode>" (the bits of Completion::Mode).
std::string completionScript(const std::string& shell) {
    // The line is cut at the cursor, and a trailing space adds an empty word, so the last word is
    // always the partial one. Candidates after a colon are shortened: with "flow:ab" typed,
    // "flow:abc" is inserted as "abc". With no candidates, mode bit 2 lists directories, bit 1
    // suppresses files, and otherwise bash falls back to its default.
    if (shell == "bash") {
        return R"(# bash completion for kivo
_kivo() {
    local line=${COMP_LINE:0:COMP_POINT}
    local -a words
    read -r -a words <<< "$line"
    [[ $line =~ [[:space:]]$ ]] && words+=("")
    local cur=${words[${#words[@]}-1]}
    local out
    out=$("${words[0]}" __complete "${words[@]:1}" 2>/dev/null) || return 0
    local mode=${out##*:}
    out=${out%:*}
    local -a cands=()
    local l
    while IFS= read -r l; do
        [[ -n $l ]] && cands+=("${l%%$'\t'*}")
    done <<< "$out"
    if (( ${#cands[@]} == 0 )); then
        if (( mode & 2 )); then
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -d -- "$cur"))
        elif (( mode & 1 )); then
            compopt +o default 2>/dev/null
            COMPREPLY=()
        fi
        return 0
    fi
    # bash splits words at ':': only the part after the last ':' is replaced.
    if [[ $cur == *:* && $COMP_WORDBREAKS == *:* ]]; then
        local colon=${cur%"${cur##*:}"}
        local i
        for i in "${!cands[@]}"; do cands[$i]=${cands[$i]#"$colon"}; done
    fi
    COMPREPLY=("${cands[@]}")
    (( mode & 4 )) && compopt -o nospace 2>/dev/null
    (( mode & 8 )) && compopt -o nosort 2>/dev/null
    return 0
}
complete -o default -F _kivo kivo
)";
    }
    // The script works both ways of loading: autoloaded from fpath, it completes at once; sourced,
    // it registers itself with compdef, starting compinit if needed. Mode bit 8 selects an
    // unsorted group, which keeps the order of the reply.
    if (shell == "zsh") {
        return R"(#compdef kivo
# zsh completion for kivo
_kivo() {
    local out mode line
    local -a lines vals disp opts
    out=$("${words[1]}" __complete "${(@)words[2,CURRENT]}" 2>/dev/null) || return 1
    lines=("${(@f)out}")
    mode=${lines[-1]#:}
    lines=("${(@)lines[1,-2]}")
    for line in "${lines[@]}"; do
        [[ -z $line ]] && continue
        vals+=("${line%%$'\t'*}")
        if [[ $line == *$'\t'* ]]; then
            disp+=("${line%%$'\t'*}  -- ${line#*$'\t'}")
        else
            disp+=("$line")
        fi
    done
    if (( ${#vals} == 0 )); then
        if (( mode & 2 )); then
            _path_files -/
        elif (( mode & 1 )); then
            return 1
        else
            _files
        fi
        return
    fi
    (( mode & 4 )) && opts+=(-S '')
    if (( mode & 8 )); then opts+=(-V kivo-ordered); else opts+=(-J kivo); fi
    compadd "${opts[@]}" -l -d disp -a vals
}
if [[ ${funcstack[1]} == _kivo ]]; then
    # Loaded from fpath on the first TAB: complete now.
    _kivo "$@"
else
    (( ${+functions[compdef]} )) || { autoload -Uz compinit && compinit; }
    compdef _kivo kivo
fi
)";
    }
    // Fish reads "value<TAB>description" itself, so the lines are printed unchanged. The -f option
    // turns off its own file completion, which is why the function calls the path helpers when
    // there are no candidates. Bits are tested by arithmetic: mode 2 gives 0 for the first test
    // and 1 for the second, so directories are listed.
    if (shell == "fish") {
        return R"(# fish completion for kivo
function __kivo_complete
    set -l tokens (commandline -opc)
    set -l current (commandline -ct)
    set -l out ($tokens[1] __complete $tokens[2..-1] $current 2>/dev/null)
    test (count $out) -gt 0; or return
    set -l mode (string replace ':' '' -- $out[-1])
    set -e out[-1]
    if test (count $out) -eq 0
        if test (math "$mode % 2") -eq 1
            return
        end
        if test (math "floor($mode / 2) % 2") -eq 1
            __fish_complete_directories $current
            return
        end
        __fish_complete_path $current
        return
    end
    printf '%s\n' $out
end
complete -c kivo -f -k -a '(__kivo_complete)'
)";
    }
    // An unknown shell yields an empty string, which valuesLabel relies on.
    return {};
}

}  // namespace kivo::cli
