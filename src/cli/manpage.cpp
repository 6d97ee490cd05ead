/*
 * Builds the whole roff page as one string: a fixed header, the root's help, then a subsection for
 * each visible command. walk goes depth first, so subcommands directly follow their parent. Text
 * from the tree passes through roff(), while macros and font escapes are appended raw, since
 * escaping them would print them as text.
 */
#include "cli/manpage.hpp"

#include <algorithm>

namespace kivo::cli {

namespace {

// Text made safe for roff: backslashes, leading dots and quotes, hyphens.
std::string roff(const std::string& text) {
    std::string out;
    bool lineStart = true;
    for (char c : text) {
        // At the start of a line these characters introduce a roff request; the zero-width escape
        // makes ".x" print as text.
        if (lineStart && (c == '.' || c == '\'')) out += "\\&";
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            out += "\\-";
        } else {
            out += c;
        }
        lineStart = c == '\n';
    }
    return out;
}

// Help text as a literal block (kept as written, no filling).
std::string block(const std::string& text) { return ".nf\n" + roff(text) + (text.ends_with('\n') ? "" : "\n") + ".fi\n"; }

void walk(const CommandTree& tree, const Command& c, std::string& out) {
    std::vector<const Command*> kids;
    for (const Command* k : c.children) {
        // Hiding a command also drops its subcommands, because the recursion below visits only
        // kids.
        if (!k->spec.hidden) kids.push_back(k);
    }
    std::sort(kids.begin(), kids.end(), [](const Command* a, const Command* b) { return a->name() < b->name(); });
    for (const Command* k : kids) {
        out += ".SS \"" + roff(k->path()) + "\"\n";
        out += block(tree.helpText(*k));
        walk(tree, *k, out);
    }
}

}  // namespace

std::string manPage(const CommandTree& tree, const std::string& version, const std::string& date) {
    const Command& root = tree.root();
    std::string out;
    out += ".TH KIVO 1 \"" + roff(date) + "\" \"kivo " + roff(version) + "\" \"User Commands\"\n";
    // The 4 skips the dash, three bytes in UTF-8, and its blank: "Kivo CLI — declarative" gives
    // "declarative". Without a dash the whole text is kept.
    out += ".SH NAME\nkivo \\- " + roff(root.spec.shortHelp.substr(root.spec.shortHelp.find("— ") == std::string::npos
                                                                           ? 0
                                                                           : root.spec.shortHelp.find("— ") + 4)) +
           "\n";
    out += ".SH SYNOPSIS\n.B kivo\n[\\fIflags\\fR] \\fIcommand\\fR [\\fIarguments\\fR]\n";
    out += ".SH DESCRIPTION\n" + block(tree.helpText(root));
    out += ".SH COMMANDS\n";
    walk(tree, root, out);
    out += ".SH FILES\n.TP\n.I ~/.kivo/\nthe user's session and preferences\n.TP\n.I .kivo/\n"
           "the workspace's metadata: binding, index, STATE and sync log\n";
    return out;
}

}  // namespace kivo::cli
