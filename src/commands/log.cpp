// kivo log: the workspace's audit trail from .kivo/sync.log.
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <optional>

#include "commands/log.hpp"

#include "cli/commands.hpp"
#include "cli/errors.hpp"
#include "cli/output.hpp"
#include "cli/workspace_find.hpp"
#include "core/text.hpp"
#include "sync/complete.hpp"
#include "sync/resource.hpp"
#include "sync/syncrecord.hpp"

namespace kivo::cli {

using namespace sync;

namespace {
// Reads the workspace's sync log, one JSON record per line, narrows it down and shows it as a
// table or a JSON envelope. runLog drives the path: readSyncLog decodes the file, filterSyncLog
// applies the resource, time, operation and error criteria, then the last entries are kept and
// printed. File order is preserved throughout, so the tail holds the records appended last. This
// limit bounds the memory one line can take; a longer line fails the whole read.
constexpr size_t kMaxLogLine = 1 << 20;
}  // namespace

// Streams the file in 64 KiB chunks and carries an unfinished line over to the next chunk. A bad
// line costs only itself, while an open or read failure returns no records at all.
Result<std::vector<syncRecord>> readSyncLog(const std::string& path, std::FILE* warn) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        // errno has to be read before another library call can overwrite it. Any cause but a
        // missing file, such as denied permission, is an error and not an empty log.
        if (errno == ENOENT) return std::vector<syncRecord>{};
        return fail(wrap(Error(std::strerror(errno)), "open sync.log"));
    }
    std::vector<syncRecord> out;
    std::string line;
    bool tooLong = false;
    auto flush = [&] {
        // Blank lines are dropped without a warning.
        if (line.empty()) return;
        auto v = json::parse(line);
        // Folds a JSON syntax error and a record that does not decode into one result, so both end
        // in the same warning.
        Result<syncRecord> rec = v ? decodeSyncRecord(*v) : Result<syncRecord>(fail(v.error()));
        if (rec) {
            out.push_back(std::move(*rec));
        } else {
            std::fprintf(warn, "warning: skipping malformed sync.log entry: %s\n", rec.error().text().c_str());
        }
        // The read loop appends to this same buffer, so without the reset the next line would be
        // glued to this one.
        line.clear();
    };
    char buf[65536];
    size_t n;
    while (!tooLong && (n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        for (size_t i = 0; i < n; ++i) {
            if (buf[i] == '\n') {
                // Accepts CRLF endings; a line holding only a carriage return becomes empty and is
                // skipped.
                if (!line.empty() && line.back() == '\r') line.pop_back();
                flush();
            } else {
                line += buf[i];
                // Checked per byte: 1,048,576 bytes still pass, and the next one sets tooLong. The
                // break leaves only the inner loop; the flag ends the outer one.
                if (line.size() > kMaxLogLine) {
                    tooLong = true;
                    break;
                }
            }
        }
    }
    // fread returns 0 both at the end and on failure, so the stream must be asked, and before
    // fclose invalidates it.
    bool readError = std::ferror(f) != 0;
    std::fclose(f);
    if (tooLong) return fail(wrap(Error("line longer than 1 MiB"), "read sync.log"));
    if (readError) return fail(wrap(Error("read error"), "read sync.log"));
    // Handles a last line without a newline. It runs after the error checks so that a line cut
    // short by a failed read is not parsed.
    flush();
    return out;
}

// Criteria combine with AND, and an unset one lets every record through.
std::vector<syncRecord> filterSyncLog(const std::vector<syncRecord>& in, const LogFilter& f) {
    // Only the wanted operation is normalised: " PUSH " finds records stored as "push".
    std::string op = text::toLowerASCII(text::trimSpace(f.operation));
    std::vector<syncRecord> out;
    for (const auto& r : in) {
        if (f.ref && (r.kind != f.ref->Kind || r.id != f.ref->ID)) continue;
        // The bound is inclusive: a record at exactly that instant stays.
        if (f.since && r.timestamp.instant < *f.since) continue;
        if (!op.empty() && r.operation != op) continue;
        // Either sign of failure is enough: status "error" with exit code 0 is kept, and so is
        // exit code 1 with another status.
        if (f.errorsOnly && r.resultStatus != "error" && r.exitCode == 0) continue;
        out.push_back(r);
    }
    return out;
}

namespace {

// The record's time in local time; a record without a time says so, in the
// width of a time so that the columns stay aligned.
std::string localTime(const timefmt::Timestamp& t) {
    if (!t.set) return text::padRight("(unset)", 19);
    auto secs = static_cast<std::time_t>(timefmt::unixSeconds(t.instant));
    std::tm tm{};
    if (localtime_r(&secs, &tm) == nullptr) return timefmt::formatSeconds(t.instant, 0);
    // tm_year counts from 1900 and tm_mon from 0, so 126 and 4 print as 2026-05.
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                       tm.tm_min, tm.tm_sec);
}

// A message takes precedence over the hashes, and the ignored-field count is added to either:
// "done" with 2 ignored fields gives "done; 2 field(s) ignored".
std::string detailOf(const syncRecord& r) {
    std::string d = r.message;
    if (d.empty()) {
        auto short8 = [](const std::string& h) { return h.substr(0, 8); };
        // Equal hashes fall through to the single-hash form; a record with only a hash before
        // shows no hash.
        if (!r.hashBefore.empty() && !r.hashAfter.empty() && r.hashBefore != r.hashAfter) {
            d = fmt::format("hash {}→{}", short8(r.hashBefore), short8(r.hashAfter));
        } else if (!r.hashAfter.empty()) {
            d = fmt::format("hash {}", short8(r.hashAfter));
        }
    }
    if (r.ignoredFields > 0) {
        if (!d.empty()) d += "; ";
        d += fmt::format("{} field(s) ignored", r.ignoredFields);
    }
    return d;
}

}  // namespace

std::string printSyncLog(const std::vector<syncRecord>& records) {
    if (records.empty()) return "(no entries)\n";
    std::string out;
    for (const auto& r : records) {
        std::string target = (!r.kind.empty() && r.id != 0) ? fmt::format("{}:{}", r.kind, r.id) : "(workspace)";
        std::string status = r.resultStatus.empty() ? "OK" : r.resultStatus;
        // toupper is undefined for negative values, which a plain char can hold for non-ASCII
        // bytes, hence the cast.
        for (auto& c : status) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // The record's texts may hold what a server said: escaped for the terminal.
        out += fmt::format("{}  {} {} {} {}\n", localTime(r.timestamp),
                           text::padRight(text::escapeControls(r.operation), 6),
                           text::padRight(text::escapeControls(target), 24),
                           text::padRight(text::escapeControls(status), 7), text::escapeControls(detailOf(r)));
    }
    return out;
}

namespace {

struct LogOptions {
    std::int64_t count = 50;
    std::string since;
    std::string operation;
    bool errors = false;
};

Status runLog(Invocation& inv, const LogOptions& o) {
    auto ws = inv.workspace();
    if (!ws) return fail(ws.error());
    LogFilter f;
    if (!inv.args().empty()) {
        auto ref = inv.ref(inv.arg(0));
        if (!ref) return fail(ref.error());
        f.ref = *ref;
    }
    if (!o.since.empty()) {
        auto t = timefmt::parse(o.since);
        if (!t) return fail(newExitf(ExitUsage, "invalid --since: parsing time {} as RFC 3339", text::quote(o.since)));
        f.since = t->instant;
    }
    f.operation = o.operation;
    f.errorsOnly = o.errors;
    const Output& out = inv.out();
    auto records = readSyncLog((*ws)->SyncLogPath(), out.err());
    if (!records) return fail(records.error());
    auto kept = filterSyncLog(*records, f);
    // Trimming follows filtering, so the count applies to matching records: 120 kept with a count
    // of 50 drops the first 70. Zero or a negative count means no limit, and that test must
    // precede the unsigned cast.
    if (o.count > 0 && static_cast<std::uint64_t>(o.count) < kept.size()) {
        kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(o.count));
    }
    if (out.json()) {
        json::Record list = json::Record::array();
        for (const auto& r : kept) list.push_back(r.toJSON());
        json::Record data;
        data["count"] = kept.size();
        data["records"] = list;
        out.envelope("log", std::nullopt, data);
        return {};
    }
    out.text(printSyncLog(kept));
    return {};
}

}  // namespace

void registerLogCommand(Command& root) {
    // The options bind to these fields and the run function reads them later, so its shared
    // pointer keeps them alive after registration returns.
    auto o = std::make_shared<LogOptions>();
    Command& c = addCommand(
        root,
        {.use = "log [resource]",
         .shortHelp = "Show audit log of sync operations",
         .longHelp = "Show audit log of sync operations.\n\n"
                     "The log is read from the workspace's .kivo/sync.log (one JSON record per line,\n"
                     "append-only). Without arguments the last records across all resources are\n"
                     "shown; a kind:id argument filters to that resource.\n\n"
                     "Examples:\n"
                     "  kivo log -n 20\n"
                     "  kivo log flow:48241 --operation push --since 2026-05-01T00:00:00Z",
         .maxArgs = 1},
        [o](Invocation& inv) { return runLog(inv, *o); });
    c.completeArgs = workspaceCompleter(sync::completeResourceRefs);
    // This option and --limit write the same field as they are parsed, so the one given last wins:
    // "-n 20 --limit 5" shows 5.
    c.app->addOption("-n,--count", o->count, "show last N entries (alias: --limit)")->triggerOnParse();
    c.app->addOption("--limit", o->count, "show last N entries (canonical name; --count -n is an alias)")
        ->triggerOnParse();
    c.app->addOption("--since", o->since, "only entries since RFC3339 timestamp (e.g. 2026-05-01T00:00:00Z)");
    c.app->addOption("--operation", o->operation, "filter by operation: init, fetch, pull, push, new, rm");
    c.app->addFlag("--errors", o->errors, "only show entries with non-zero exit code");
}

}  // namespace kivo::cli
