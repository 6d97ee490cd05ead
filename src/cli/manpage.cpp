/*
 * Builds the roff source of the manual page as one string, which the hidden __man command prints.
 * manPage appends the sections in page order: commands, global options and exit statuses are read
 * from the command tree, its parser and exitStatusTable, while the description, environment, files
 * and examples are text kept here. Plain text passes through roff() once, before markup is put
 * around it; a second pass would print the markup instead of obeying it. Each piece ends with a
 * newline, because the next one may open with a request such as .SH, which roff sees only at the
 * start of a line.
 */
#include "cli/manpage.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <utf8proc.h>

#include "cli/parser.hpp"
#include "core/exit.hpp"

namespace kivo::cli {

namespace {

// Text made safe for roff: backslashes, leading dots and quotes, hyphens,
// and characters beyond ASCII as named code points (\[u2014]).
std::string roff(const std::string& text) {
    std::string out;
    // The first character counts as a line start even when the caller puts the result after
    // markup, as bold() does after "\fB". The extra "\&" prints nothing, so this costs nothing
    // there.
    bool lineStart = true;
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    for (size_t i = 0; i < text.size();) {
        utf8proc_int32_t cp = 0;
        // The length given is what is left of the text, so a sequence cut off at the end comes
        // back as an error and is not read past the buffer.
        auto n = utf8proc_iterate(bytes + i, static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
        if (n <= 0) {  // not UTF-8: shown as the replacement character
            out += "\\[uFFFD]";
            // One byte is skipped, not a whole sequence, so decoding picks up again at the next
            // valid character. A text ending in the bytes E2 80 gives two replacement characters,
            // one for each byte.
            ++i;
            lineStart = false;
            continue;
        }
        i += static_cast<size_t>(n);
        // A line that begins with "." or "'" is a request to roff and would vanish from the page.
        // The zero-width "\&" in front makes it text: ".kivo" becomes "\&.kivo".
        if (lineStart && (cp == '.' || cp == '\'')) out += "\\&";
        if (cp == '\\') {
            // "\e" prints the escape character itself, so "%s\n" in an example shows as typed and
            // its "\n" is not taken for a roff escape.
            out += "\\e";
        } else if (cp == '-') {
            // A bare "-" may be set as a typographic hyphen, which a shell does not accept when an
            // option is copied from the page; "\-" is the minus sign. "--jq" becomes "\-\-jq".
            out += "\\-";
        } else if (cp >= 0x80) {
            // The code point is padded to four hexadecimal digits and grows beyond that when
            // needed: U+00E9 gives \[u00E9], U+1F600 gives \[u1F600].
            out += fmt::format("\\[u{:04X}]", cp);
        } else {
            out += static_cast<char>(cp);
        }
        lineStart = cp == '\n';
    }
    return out;
}

// The closing "\fR" goes back to roman, not to the font in use before, so bold() and italic() are
// joined side by side and not nested. Nesting would also send the inner markup through roff()
// again.
std::string bold(const std::string& s) { return "\\fB" + roff(s) + "\\fR"; }
std::string italic(const std::string& s) { return "\\fI" + roff(s) + "\\fR"; }

// A tagged paragraph: the tag on its own line, then the text.
std::string entry(const std::string& tag, const std::string& text) { return ".TP\n" + tag + "\n" + text + "\n"; }

// Lines shown as typed, indented.
std::string example(const std::string& what, const std::vector<std::string>& lines) {
    // Between .nf and .fi roff keeps the line breaks, and .RS 4 with .RE indents the block; both
    // pairs must stay closed or the rest of the page takes on the layout. The heading and lines
    // are escaped here, so callers pass them plain.
    std::string out = ".PP\n" + roff(what) + "\n.PP\n.RS 4\n.nf\n";
    for (const auto& l : lines) out += roff(l) + "\n";
    return out + ".fi\n.RE\n";
}

// Help texts are written without a final period, and the page shows them as sentences. Empty text
// stays empty, and one that already ends with "." gets no second one.
std::string withPeriod(const std::string& s) { return s.empty() || s.ends_with('.') ? s : s + "."; }

void commandEntries(const Command& c, std::string& out) {
    // Pointers are collected so that sorting leaves the tree's own order alone. A hidden command
    // is dropped here together with everything below it, since the recursion starts from this
    // list.
    std::vector<const Command*> kids;
    for (const Command* k : c.children) {
        if (!k->spec.hidden) kids.push_back(k);
    }
    std::sort(kids.begin(), kids.end(), [](const Command* a, const Command* b) { return a->name() < b->name(); });
    for (const Command* k : kids) {
        std::string tag = bold(k->path());
        // The arguments are whatever follows the first space of use: "completion <bash|zsh|fish>"
        // gives "<bash|zsh|fish>". A command whose use is a single word gets no argument part.
        if (auto sp = k->spec.use.find(' '); sp != std::string::npos) {
            // A long list of alternatives may break after each "|".
            std::string args = italic(k->spec.use.substr(sp + 1));
            // "\:" is a break point that prints nothing. It goes in after italic() has escaped the
            // text, otherwise its backslash would be printed. The two inserted characters stand at
            // at + 1 and at + 2, so the search resumes at at + 3; resuming at the bar itself would
            // find it again without end.
            for (auto at = args.find('|'); at != std::string::npos; at = args.find('|', at + 3)) args.insert(at + 1, "\\:");
            tag += " " + args;
        }
        out += entry(tag, roff(withPeriod(k->spec.shortHelp)));
        // Subcommands come right after their parent, depth first, so "completion install" follows
        // "completion" and stands before the next top-level command.
        commandEntries(*k, out);
    }
}

std::string globalOptions(const Command& root) {
    std::string out;
    // Reading the options from the parser lists a newly added global option without an edit here.
    // Options with no long name are skipped, and that test must come first, because front() of an
    // empty list is undefined.
    for (const auto* o : root.app->parser()->get_options()) {
        // --help and --version belong to the root alone (see SYNOPSIS).
        if (o->get_lnames().empty() || o->get_lnames().front() == "help" || o->get_lnames().front() == "version") {
            continue;
        }
        std::string tag = bold("--" + o->get_lnames().front());
        if (std::string type = optionValueType(o); !type.empty()) tag += " " + italic(type);
        out += entry(tag, roff(withPeriod(o->get_description())));
    }
    return out;
}

// This text and the two tables below are roff already and do not pass through roff(): a hyphen in
// an option is typed "\\-" and fonts are switched by hand. A line of prose here must not begin
// with "." or "'", which would make it a request.
const char* const kDescription =
    "kivo is the command-line client of one Talix BI tenant. It turns a local folder into a declarative\n"
    "workspace: every server resource (flows, tables, apps, credentials, schedules, agents, desks, decks,\n"
    "presentations and the tenant variables) is one editable YAML file of two documents, a header and a\n"
    "body (WORKING), and the hidden folder .kivo keeps what the server last returned (STATE), an index\n"
    "between files and resources, and a sync log.\n"
    ".PP\n"
    "The workflow:\n"
    ".IP 1. 4\n"
    "\\fBkivo auth login\\fR logs you in (once per user);\n"
    ".IP 2. 4\n"
    "\\fBkivo init\\fR \\fItenant-id\\fR mirrors the tenant into the folder;\n"
    ".IP 3. 4\n"
    "you edit the YAML files, and \\fBkivo lint\\fR checks them offline against the schemas and rules;\n"
    ".IP 4. 4\n"
    "\\fBkivo status\\fR and \\fBkivo diff\\fR compare them with STATE (and, on request, the server);\n"
    ".IP 5. 4\n"
    "\\fBkivo push\\fR saves the edits, refusing to overwrite a change made on the server since;\n"
    ".IP 6. 4\n"
    "\\fBkivo fetch\\fR and \\fBkivo pull\\fR bring in what changed on the server.\n"
    ".PP\n"
    "Beside the loop, imperative commands run flows and single nodes, publish, query and export apps,\n"
    "decks and presentations, and manage agents, schedules, credentials, tables and variables.\n"
    ".PP\n"
    "Output is text for people, or JSON with \\fB\\-\\-format json\\fR (one document per command, which\n"
    "\\fB\\-\\-jq\\fR \\fIEXPR\\fR filters). Data goes to standard output; progress, prompts, warnings and\n"
    "errors go to standard error. Every run ends with a status from the table under EXIT STATUS.\n";

// Each entry is .TP, a tag line and its text. Where several variables share a tag, .B starts the
// line in bold, "\fR" sets the comma in roman and "\fB" returns to bold for the next name.
const char* const kEnvironment =
    ".TP\n.B KIVO_API_URL\n"
    "The API base URL, used when neither \\fB\\-\\-server\\fR nor the workspace's binding names one.\n"
    ".TP\n.B KIVO_EMAIL\\fR, \\fBKIVO_PASSWORD\\fR, \\fBKIVO_OTP\n"
    "The e-mail, password and second-factor code of \\fBkivo auth login\\fR. KIVO_PASSWORD, or\n"
    "\\fB\\-\\-password\\-stdin\\fR, keeps the password out of the shell's history.\n"
    ".TP\n.B KIVO_ERROR_FORMAT\n"
    "Set to \\fBjson\\fR, a failed run under \\fB\\-\\-format json\\fR also writes its error as a JSON object\n"
    "on standard error, on the line after the text.\n"
    ".TP\n.B KIVO_NO_UPDATE_NOTIFIER\n"
    "Set, the daily release check and its notice are off.\n"
    ".TP\n.B KIVO_RELEASE_URL\n"
    "Replaces the release host: an https:// address, or http:// for a loopback host only.\n"
    ".TP\n.B DO_NOT_TRACK\\fR, \\fBCI\n"
    "The daily release check is skipped when CI is set, when standard error is not a terminal, under\n"
    "\\fB\\-\\-format json\\fR, after \\fBkivo completion\\fR, and when DO_NOT_TRACK is set.\n"
    ".TP\n.B NO_COLOR\n"
    "Set, output is plain: no colours and no Unicode glyphs (as with \\fB\\-\\-no\\-color\\fR).\n"
    ".TP\n.B CLICOLOR_FORCE\\fR, \\fBTERM\n"
    "CLICOLOR_FORCE forces colour; TERM=dumb turns it off, and the progress display too.\n"
    ".TP\n.B HOME\n"
    "The user's folder: it holds ~/.kivo, and the search for a workspace stops there.\n"
    ".TP\n.B SHELL\n"
    "The shell that \\fBkivo completion install\\fR writes for when none is named.\n"
    ".TP\n.B PATH\n"
    "Searched by \\fBkivo update\\fR for competing copies of the program.\n"
    ".TP\n.B SSL_CERT_FILE\\fR, \\fBSSL_CERT_DIR\\fR, \\fBCURL_CA_BUNDLE\n"
    "The certificate authorities trusted for HTTPS, in place of the system's.\n";

// A name such as .kivo/index.json needs no "\&" here, since it is the argument of .I and so does
// not stand at the start of its line.
const char* const kFiles =
    ".TP\n.I ~/.kivo/auth.json\n"
    "The cached session (mode 0600).\n"
    ".TP\n.I ~/.kivo/config.json\n"
    "The user's preferences: the API URL last logged in to.\n"
    ".TP\n.I ~/.kivo/version\\-check.json\n"
    "When the release host was last asked, and what it answered.\n"
    ".TP\n.I .kivo\\-session\n"
    "A session for one folder and everything below it (\\fBkivo auth login \\-\\-local\\fR).\n"
    ".TP\n.I .kivo/workspace.json\n"
    "The workspace's binding: tenant, API URL, lineage.\n"
    ".TP\n.I .kivo/index.json\n"
    "The index between WORKING paths and resources.\n"
    ".TP\n.I .kivo/state/\\fIkind\\fP/\\fIid\\fP.json\n"
    "STATE: what the server last returned for a resource, with its canonical hash.\n"
    ".TP\n.I .kivo/sync.log\n"
    "The append-only log of synchronisations (\\fBkivo log\\fR).\n"
    ".TP\n.I .kivo/.lock\n"
    "Held by a command that writes the workspace while it runs.\n"
    ".TP\n.I \\fIfolder\\fP/\\fIslug\\fP\\-\\-\\fIid\\fP.yaml\\fR, \\fIvariables/tenant.yaml\n"
    "WORKING: one file per resource, in its kind's folder (flows, tables, apps, ...).\n";

std::string examples() {
    std::string out;
    // Unlike the tables above, these are commands exactly as a user types them; example() does the
    // escaping, so no roff escapes belong in them.
    out += example("Log in and mirror a tenant into a new folder:",
                   {"kivo auth login --email ana@talix.example", "kivo tenants list", "kivo init 101 demo"});
    out += example("Check an edit, look at it and save it:",
                   {"kivo lint", "kivo diff flows/daily-sales--48241.yaml", "kivo push"});
    out += example("Bring in what changed on the server:", {"kivo fetch", "kivo status", "kivo pull"});
    out += example("Run a flow and follow it:", {"kivo flow run flow:48241 --context Total --wait"});
    out += example("In a script, with the password on standard input and JSON output:",
                   {"printf '%s\\n' \"$PASSWORD\" | kivo auth login --email ana@talix.example --password-stdin",
                    "kivo status --format json --jq .data.modified"});
    out += example("Install shell completion once:", {"kivo completion install"});
    return out;
}

}  // namespace

std::string manPage(const CommandTree& tree, const std::string& version, const std::string& date) {
    const Command& root = tree.root();
    std::string name = root.spec.shortHelp;
    // Takes the part of the root's short help after the dash: "Kivo CLI — declarative workspace
    // for Talix BI" gives "declarative workspace for Talix BI". The dash is three bytes in UTF-8
    // and the space one, hence 4. Without a dash the whole text is used.
    if (auto dash = name.find("— "); dash != std::string::npos) name = name.substr(dash + 4);
    std::string out;
    out += ".TH KIVO 1 \"" + roff(date) + "\" \"kivo " + roff(version) + "\" \"User Commands\"\n";
    out += ".nh\n.ad l\n";  // no hyphenation, ragged right: names and options stay whole
    // Indexing tools such as whatis read this section and expect the form "name \- description" on
    // one line.
    out += ".SH NAME\nkivo \\- " + roff(name) + "\n";
    out += ".SH SYNOPSIS\n.B kivo\n[\\fIglobal options\\fR] \\fIcommand\\fR [\\fIarguments\\fR] [\\fIoptions\\fR]\n"
           ".br\n.B kivo \\-\\-version\n";
    out += ".SH DESCRIPTION\n";
    out += kDescription;
    out += ".SH COMMANDS\n";
    out += "Each entry is a command and its arguments; \\fBkivo help\\fR \\fIcommand\\fR (or \\fBkivo\\fR "
           "\\fIcommand\\fR \\fB\\-\\-help\\fR) shows its options and examples.\n";
    // The root gets no entry of its own: commandEntries starts with its children.
    commandEntries(root, out);
    out += ".SH GLOBAL OPTIONS\n";
    out += "These options are accepted by every command, before or after its name.\n";
    out += globalOptions(root);
    out += ".SH EXIT STATUS\n";
    // The statuses come from the table in core/exit.hpp, so the page follows it when a status is
    // added or reworded.
    for (const auto& s : exitStatusTable()) {
        out += entry(bold(std::to_string(s.code)), roff(withPeriod(std::string(s.meaning))));
    }
    out += ".PP\nWhen several statuses meet in one run (a push of several files), the most severe is reported.\n";
    out += ".SH ENVIRONMENT\n";
    out += kEnvironment;
    out += ".SH FILES\n";
    out += kFiles;
    out += ".SH EXAMPLES\n";
    out += examples();
    return out;
}

}  // namespace kivo::cli
