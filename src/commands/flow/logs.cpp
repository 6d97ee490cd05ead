// kivo flow logs: a flow's execution history, page by page, in one of four
// forms. Entries are spilled to an anonymous temporary file as they arrive,
// so a history of any length is held in memory one page at a time, and
// nothing is printed unless every page was read.
#include <cstdio>
#include <memory>

#include "api/classify.hpp"
#include "commands/flow/flow.hpp"
#include "core/exit.hpp"
#include "core/fsutil.hpp"
#include "core/text.hpp"
#include "sync/execlogs.hpp"
#include "sync/flowtext.hpp"

namespace kivo::cli {

namespace {

// Fetches a flow's executions into a spill file and then renders them by replaying that file. The
// handler rejects contradictory options, fills the spill through a callback, checks it for write
// failures and only then chooses a renderer. Since rendering starts after the last entry has
// arrived, the total is known when a heading or an envelope is begun. The renderers see entries as
// stored lines and parse them again where they need single fields or a new layout.
const char* const kLogsLongHelp =
    "Show the execution history of a flow: one entry per execution with its\n"
    "status, times, duration, row counts, memory and the agent's message.\n"
    "\n"
    "Selection:\n"
    "  --since / --until   an ISO-8601 timestamp or a duration back from now\n"
    "                      such as 24h, 7d or 2w\n"
    "  --success / --failed  only successful or only failed executions\n"
    "  --all               the complete history (pages are followed)\n"
    "  --tail N            only the most recent N entries (not with --all)\n"
    "\n"
    "Output: text by default; --format json for one envelope, --format ndjson\n"
    "for one execution per line and --format tsv for a tab table, both meant\n"
    "for downstream aggregation.\n"
    "\n"
    "Examples:\n"
    "  kivo flow logs flow:48241 --all --format ndjson\n"
    "  kivo flow logs flow:48241 --since 30d --failed";

// Entries kept one per line (compact JSON) in a file that disappears with
// the process.
class LogSpill {
public:
    // tmpfile returns null when it fails, so a new spill has to be tested with ok() before it is
    // filled.
    LogSpill() : file_(std::tmpfile()) {}
    ~LogSpill() {
        if (file_) std::fclose(file_);
    }
    LogSpill(const LogSpill&) = delete;
    LogSpill& operator=(const LogSpill&) = delete;

    // False both when the file could not be created and after any short write. The write failure
    // is remembered, as failed_ is never reset.
    bool ok() const { return file_ != nullptr && !failed_; }
    size_t count() const { return count_; }

    // Relies on JSON writing a line feed inside a string as an escape: the only raw line feed is
    // the one added here, so one entry is one line for each().
    void add(const json::Value& entry) {
        if (!file_) return;
        std::string line = json::write(entry);
        line += '\n';
        if (std::fwrite(line.data(), 1, line.size(), file_) != line.size()) failed_ = true;
        // Counts the entry even if its write failed, so the count is meaningful only while ok()
        // holds.
        ++count_;
    }

    // Calls f with each stored line (without its line feed), in order.
    template <class F>
    void each(F f) {
        if (!file_) return;
        // Going back to the start also makes the switch from writing to reading valid, as C
        // requires a repositioning between the two on one stream.
        std::rewind(file_);
        char* buf = nullptr;
        size_t cap = 0;
        ssize_t n;
        // getline reuses and enlarges the same buffer, so the view given to f is valid only during
        // that call. f must copy what it wants to keep.
        while ((n = ::getline(&buf, &cap, file_)) > 0) {
            std::string_view line(buf, static_cast<size_t>(n));
            if (line.ends_with('\n')) line.remove_suffix(1);
            f(line);
        }
        std::free(buf);
    }

private:
    std::FILE* file_;
    size_t count_ = 0;
    bool failed_ = false;
};

// The JSON envelope, written around the entries one at a time: the envelope
// itself comes from the JSON writer with a marker in place of the list.
void renderLogsEnvelope(const Output& out, const sync::resourceRef& ref, LogSpill& spill) {
    const std::string marker = "\x01kivo-entries\x01";
    json::Record env;
    env["schemaVersion"] = 1;
    env["command"] = "flow logs";
    env["resource"] = resourceRefOf("flow", ref.ID).toJSON();
    json::Record data;
    // Without entries the member is a default Record and holds no marker, which is why the
    // envelope is then written whole and the search below is skipped.
    data["lista"] = spill.count() == 0 ? json::Record() : json::Record::array({marker});
    env["data"] = data;
    std::string whole = json::write(env, json::pretty()) + "\n";
    if (spill.count() == 0) return out.text(whole);
    std::string quoted;
    // The marker's control bytes appear as escapes in the written envelope, so the search needs
    // its quoted JSON form. The raw marker would not be found.
    json::appendString(quoted, marker, false);
    size_t at = whole.find(quoted);
    // rfind stops at the line feed before the marker and the added 1 moves to the start of that
    // line. If the marker stands six blanks in, indent becomes those six blanks.
    size_t lineStart = whole.rfind('\n', at) + 1;
    std::string indent = whole.substr(lineStart, at - lineStart);
    out.text(whole.substr(0, lineStart));
    bool first = true;
    spill.each([&](std::string_view line) {
        auto entry = json::parse(line);
        std::string text = json::write(entry ? *entry : json::Value(), json::pretty());
        // The separator goes before each entry but the first, so no comma is left after the last
        // one. The line feed that ends the last entry belongs to the tail of the envelope.
        std::string piece = first ? std::string() : ",\n";
        first = false;
        piece += indent;
        for (char c : text) {
            piece += c;
            // Shifts every further line of a nested entry. With an indent of six, a member that
            // the writer put two blanks in ends up eight blanks in, and the closing brace six.
            if (c == '\n') piece += indent;
        }
        out.text(piece);
    });
    out.text(whole.substr(at + quoted.size()));
}

void renderFlowLogs(const Output& out, const std::string& formatOption, const sync::resourceRef& ref,
                    LogSpill& spill) {
    // Case and surrounding blanks do not matter, so " JSON " selects json. A value that is none of
    // the three names, the empty one included, falls through to text.
    std::string format = text::toLowerASCII(text::trimSpace(formatOption));
    if (format == "tsv") {
        // A table for other programs: its cells are data, passed on as the
        // server sent them (tabs and line breaks blanked).
        out.bytes(text::join(sync::logColumns(), "\t") + "\n");
        spill.each([&](std::string_view line) {
            auto entry = json::parse(line);
            std::vector<std::string> cells;
            for (const auto& col : sync::logColumns()) {
                // A cell is added for each column even if the entry lacks it, so later cells stay
                // under their own headings.
                cells.push_back(sync::tsvCell(entry ? json::member(*entry, col) : nullptr));
            }
            out.bytes(text::join(cells, "\t") + "\n");
        });
    } else if (format == "ndjson") {
        // Stored lines are already compact JSON, one per entry, so they need no parsing here.
        spill.each([&](std::string_view line) { out.text(std::string(line) + "\n"); });
    } else if (format == "json") {
        renderLogsEnvelope(out, ref, spill);
    } else {
        bool glyphs = useGlyphs();
        out.text(sync::executionLogsHeading(ref.String(), spill.count()));
        spill.each([&](std::string_view line) {
            auto entry = json::parse(line);
            out.text(sync::executionLogLine(entry ? *entry : json::Value::object(), glyphs));
        });
    }
}

Status runFlowLogs(Invocation& inv, const sync::flowLogsOpts& o) {
    auto ref = inv.ref(inv.arg(0), "flow", "logs");
    if (!ref) return fail(ref.error());
    if (o.All && o.Tail > 0) return fail(newExitf(ExitUsage, "--all and --tail are mutually exclusive"));
    if (o.Success && o.Failed) return fail(newExitf(ExitUsage, "--success and --failed are mutually exclusive"));
    auto client = inv.client();
    if (!client) return fail(client.error());
    LogSpill spill;
    // Tested before the first request, so a missing temporary file costs no download.
    if (!spill.ok()) return fail(Error("logs: cannot create a temporary file"));
    auto fetched = sync::fetchFlowLogs({}, **client, ref->ID, o, [&](const json::Value& e) { spill.add(e); });
    if (!fetched) return fail(api::classifyAPIErr(fetched.error(), "logs " + ref->String()));
    // add() reports nothing to the fetch, it only sets a flag. Without this second test a history
    // cut short by a full disk would be printed as if complete.
    if (!spill.ok()) return fail(Error("logs: cannot write the temporary file"));
    renderFlowLogs(inv.out(), inv.globals().format, *ref, spill);
    return {};
}

}  // namespace

void registerFlowLogsCommand(Command& flow) {
    // The options are bound to the fields of this object and read when the handler runs, so it
    // must outlive this function. The handler's captured pointer sees to that.
    auto o = std::make_shared<sync::flowLogsOpts>();
    Command& c = addCommand(flow,
                            {.use = "logs <flow:id>",
                             .shortHelp = "Show execution history for a flow",
                             .longHelp = kLogsLongHelp,
                             .minArgs = 1,
                             .maxArgs = 1},
                            [o](Invocation& inv) { return runFlowLogs(inv, *o); });
    c.app->addOption("--since", o->Since, "only entries newer than this (ISO-8601 or duration: 24h, 7d, 2w)");
    c.app->addOption("--until", o->Until, "only entries older than this (ISO-8601 or duration)");
    c.app->addFlag("--success", o->Success, "only successful executions");
    c.app->addFlag("--failed", o->Failed, "only failed executions");
    c.app->addFlag("--all", o->All, "fetch the complete history (transparent pagination)");
    c.app->addOption("--tail", o->Tail, "only the most recent N entries (0 = first page)");
}

}  // namespace kivo::cli
