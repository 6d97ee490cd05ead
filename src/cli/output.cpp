/*
 * Turns the result of a command into JSON or into text for a person, and answers the questions
 * about format and terminal that decide between them. A command fills an imperativeOutput; toJSON
 * makes the envelope from it, and renderHumanImperative makes the text from reference blocks, the
 * field diff and the warnings. The format tests read the parsed global options, so they hold only
 * once parsing is done. Names, paths and reasons pass through escapeControls on their way into
 * text, while the JSON keeps them as they are.
 */
#include "cli/output.hpp"

#include <algorithm>
#include <cstdlib>

#include <unistd.h>

#include "cli/errors.hpp"
#include "cli/globals.hpp"
#include "core/term.hpp"
#include "core/text.hpp"

namespace kivo::cli {

// The result is not escaped; the renderers below pass it through escapeControls before it joins
// their text.
std::string resourceOutputRef::text() const {
    std::string s = fmt::format("{}:{}", kind, id);
    if (!path.empty()) s += fmt::format("  ({})", path);
    return s;
}

json::Record resourceOutputRef::toJSON() const {
    json::Record r;
    r["kind"] = kind;
    r["id"] = id;
    if (!path.empty()) r["path"] = path;
    return r;
}

// The path stays empty, so text() gives just "flow:9" and toJSON leaves the path out. The
// comparison includes the path, so this reference differs from one to the same resource that has a
// path.
resourceOutputRef resourceRefOf(std::string kind, std::int64_t id) { return {std::move(kind), id, ""}; }

// The message is written even when empty; the code, detail and fix appear only when they have
// text, so a reader must expect them to be absent.
json::Record outputErrorJSON(const OutputError& e) {
    json::Record r;
    if (!e.code.empty()) r["code"] = e.code;
    r["message"] = e.message;
    if (!e.detail.empty()) r["detail"] = e.detail;
    if (!e.fix.empty()) r["fix"] = e.fix;
    return r;
}

namespace {
// Keeps the order of the list as the command filled it; the text form in printRefBlock sorts
// instead.
json::Record refList(const std::vector<resourceOutputRef>& refs) {
    json::Record a = json::Record::array();
    for (const auto& r : refs) a.push_back(r.toJSON());
    return a;
}
}  // namespace

// The version, command, status and exit code are present in every envelope. The rest is left out
// when it holds nothing, so a missing "created" means that no resource was listed as created.
json::Record imperativeOutput::toJSON() const {
    json::Record r;
    r["schemaVersion"] = 1;
    r["command"] = command;
    r["status"] = status;
    r["exitCode"] = exitCode;
    if (resource) r["resource"] = resource->toJSON();
    if (!affected.empty()) r["affected"] = refList(affected);
    if (!removed.empty()) r["removed"] = refList(removed);
    if (!created.empty()) r["created"] = refList(created);
    if (!modified.empty()) r["modified"] = refList(modified);
    // Written whenever a diff was set, even one with no entries; the text form drops an empty
    // diff.
    if (fieldDiff) r["fieldDiff"] = fieldDiff->toJSON();
    if (!warnings.empty()) {
        json::Record w = json::Record::array();
        for (const auto& x : warnings) w.push_back(json::toRecord(x));
        r["warnings"] = w;
    }
    if (error) r["error"] = outputErrorJSON(*error);
    // Details that are not an object, or are an empty one as by default, leave no key behind.
    if (details.is_object() && !details.empty()) r["details"] = json::toRecord(details);
    return r;
}

// Case and surrounding blanks do not matter, so " JSON " counts. The option is read afresh on each
// call, which lets Execute set the format to json for --jq and have later calls see it.
bool asJSON() { return text::toLowerASCII(text::trimSpace(globals().format)) == "json"; }
bool asYAML() { return text::toLowerASCII(text::trimSpace(globals().format)) == "yaml"; }

bool isCharDevice(std::FILE* f) { return f != nullptr && term::isCharDevice(fileno(f)); }

// A format given by the user wins over both defaults and comes back trimmed and in lower case, but
// not checked: "XML" gives "xml", and the caller has to deal with names it does not know.
std::string effectiveFormat(const std::string& onTerminal, const std::string& otherwise) {
    std::string f = text::toLowerASCII(text::trimSpace(globals().format));
    if (!f.empty()) return f;
    return isCharDevice(stdout) ? onTerminal : otherwise;
}

// The terminal test is on standard input, where the answer would come from; sending the output
// into a pipe does not by itself rule out a prompt.
bool cannotPrompt() { return globals().noInput || asJSON() || !term::isTerminal(STDIN_FILENO); }

namespace {
// A variable set to nothing counts as unset, while any other value counts: NO_COLOR=0 still turns
// colour off.
bool envSet(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0';
}
}  // namespace

// --no-color and NO_COLOR always win; CLICOLOR_FORCE (any value but 0)
// brings colours into a pipe (a pager); a dumb terminal gets none.
bool useGlyphs() {
    // Decided at the first call and kept for the whole run, so the options must be parsed before
    // anything asks for a glyph; a later change to noColor or the environment has no effect.
    static const bool decided = [] {
        if (globals().noColor || envSet("NO_COLOR")) return false;
        const char* force = std::getenv("CLICOLOR_FORCE");
        // This test stands before the one on TERM, so CLICOLOR_FORCE=1 gives true even with
        // TERM=dumb. An empty value or 0 forces nothing and falls through to the tests below.
        if (force && *force && std::string_view(force) != "0") return true;
        const char* termName = std::getenv("TERM");
        if (termName && std::string_view(termName) == "dumb") return false;
        return isCharDevice(stdout);
    }();
    return decided;
}

std::string glyph(const std::string& unicode, const std::string& ascii) { return useGlyphs() ? unicode : ascii; }

// The result of the write is not looked at here. On standard output a failure leaves the stream's
// error flag set, which mainEntry tests at the end and turns into a failed run.
void writeJSON(std::FILE* out, const json::Record& v) {
    std::string s = json::write(v, json::pretty());
    s += '\n';
    std::fwrite(s.data(), 1, s.size(), out);
}

void writeJSON(std::FILE* out, const json::Value& v) {
    std::string s = json::write(v, json::pretty());
    s += '\n';
    std::fwrite(s.data(), 1, s.size(), out);
}

// The list is taken by value because it is sorted here. Ids compare as numbers, so flow:9 comes
// before flow:10. An empty list gives an empty string without the title, which lets
// renderHumanImperative join blocks freely and see whether there were any.
std::string printRefBlock(const std::string& title, std::vector<resourceOutputRef> refs) {
    if (refs.empty()) return {};
    std::sort(refs.begin(), refs.end(), [](const auto& a, const auto& b) {
        if (a.kind != b.kind) return a.kind < b.kind;
        return a.id < b.id;
    });
    std::string out = title + ":\n";
    for (const auto& r : refs) out += "  " + text::escapeControls(r.text()) + "\n";
    out += "\n";
    return out;
}

// A missing value and a JSON null both read as null. Strings are quoted, so the text "null" can be
// told from a real null.
std::string fmtVal(const std::optional<json::Value>& v) {
    if (!v || v->is_null()) return "null";
    if (v->is_string()) return text::quote(v->get_ref<const std::string&>());
    return json::write(*v);
}

// Warnings, reasons and paths of a write answer are the server's text: their
// control characters are escaped before they reach the terminal (values are
// quoted by fmtVal).
std::string formatWarning(const json::Value& w) {
    // The reason is preferred over the message when both have text. A warning with neither is
    // shown as its whole JSON, so that it is not lost.
    for (const char* key : {"reason", "message"}) {
        std::string s = json::stringMember(w, key);
        if (!s.empty()) return text::escapeControls(s);
    }
    return text::escapeControls(json::write(w));
}

// Each group is left out when empty, but the heading is not, so the caller tests IsEmpty first. An
// accepted change of limit from 1 to 2 reads "- limit: 1 → 2", or with "->" where glyphs are off.
std::string writeFieldDiff(const fielddiff::Result& r) {
    std::string arrow = glyph("→", "->");
    std::string out = "Field diff:\n";
    if (!r.accepted.empty()) {
        out += fmt::format("  Accepted ({}):\n", r.accepted.size());
        for (const auto& e : r.accepted) {
            out += fmt::format("    - {}: {} {} {}\n", text::escapeControls(e.path), fmtVal(e.from), arrow,
                               fmtVal(e.to));
        }
    }
    if (!r.ignored.empty()) {
        out += fmt::format("  Ignored by server ({}):\n", r.ignored.size());
        for (const auto& e : r.ignored) {
            out += fmt::format("    {} {}: server kept {} (your value: {})\n", glyph("⚠", "[?]"),
                               text::escapeControls(e.path), fmtVal(e.final_), fmtVal(e.intent));
            if (!e.reason.empty()) out += fmt::format("       Reason: {}\n", text::escapeControls(e.reason));
        }
    }
    if (!r.normalized.empty()) {
        out += fmt::format("  Normalized ({}):\n", r.normalized.size());
        for (const auto& e : r.normalized) {
            // The left side is the value the user sent and the right side the one the server
            // stored, whereas the accepted group above shows the old value and the new.
            out += fmt::format("    ~ {}: {} {} {}\n", text::escapeControls(e.path), fmtVal(e.intent), arrow,
                               fmtVal(e.final_));
        }
    }
    if (!r.augmented.empty()) {
        out += fmt::format("  Augmented by server ({}):\n", r.augmented.size());
        for (const auto& e : r.augmented) {
            out += fmt::format("    + {} = {}\n", text::escapeControls(e.path), fmtVal(e.value));
        }
    }
    out += "\n";
    return out;
}

// The error block goes into errText, apart from the returned text, so that the caller can send the
// two to different streams. Without an error errText is left untouched, so it should be empty on
// entry.
std::string renderHumanImperative(const imperativeOutput& o, std::string& errText) {
    std::string out;
    if (o.resource && o.status == "success") {
        out += fmt::format("{} {} {}\n\n", glyph("✓", "[ok]"), o.command, text::escapeControls(o.resource->text()));
    }
    // A dry run changed nothing: its blocks say what would happen, so that
    // no one reads that a resource is gone.
    bool dry = o.status == "dry-run";
    std::string blocks = printRefBlock(dry ? "Would create" : "Created", o.created);
    blocks += printRefBlock(dry ? "Would modify" : "Modified", o.modified);
    blocks += printRefBlock(dry ? "Would remove" : "Removed", o.removed);
    // Affected is dropped when it would only repeat the block above. The lists must match in order
    // and in path too: the same flow with a path in one and none in the other is printed in both.
    if (o.affected != o.modified && o.affected != o.created) {
        blocks += printRefBlock(dry ? "Would affect" : "Affected", o.affected);
    }
    // The blocks are gathered apart from out so that this line can stand before them, and only
    // when there is at least one.
    if (dry && !blocks.empty()) out += "Dry run: nothing was sent or changed.\n\n";
    out += blocks;
    if (o.fieldDiff && !o.fieldDiff->IsEmpty()) out += writeFieldDiff(*o.fieldDiff);
    if (!o.warnings.empty()) {
        out += "Warnings:\n";
        for (const auto& w : o.warnings) out += fmt::format("  - {}\n", formatWarning(w));
        out += "\n";
    }
    if (o.error) errText = formatError(*o.error, o.exitCode) + "\n";
    return out;
}

}  // namespace kivo::cli
