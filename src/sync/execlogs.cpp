/*
 * Turns time arguments into a history window, pages through a flow's executions and renders
 * entries as text. A time argument is read as a timestamp or a duration and ends up in the query
 * of every page; each answer is narrowed to its entry list, whose elements go one by one to the
 * caller's sink. The printing path finds entries the same way, then derives a status and one line
 * for each. Later pages are requested on other threads, so client.Send can run concurrently, while
 * the sink runs on the calling thread.
 */
#include "sync/execlogs.hpp"

#include <deque>
#include <future>

#include "core/text.hpp"
#include "sync/flowgraph.hpp"
#include "sync/flowtext.hpp"

namespace kivo::sync {

Result<std::chrono::seconds> parseExtendedDuration(std::string_view s) {
    if (s.size() < 2) return fail(Error("too short"));
    std::string_view number = s.substr(0, s.size() - 1);
    char unit = s.back();
    // The leading integer of the number part, with an optional sign.
    size_t i = 0;
    bool negative = false;
    // The sign is consumed here so that "-7d" is refused as a bad number instead of becoming a
    // time after now.
    if (i < number.size() && (number[i] == '+' || number[i] == '-')) negative = number[i++] == '-';
    size_t digits = i;
    while (digits < number.size() && number[digits] >= '0' && number[digits] <= '9') ++digits;
    // digits > i demands at least one digit, so "xd" or a lone sign before the unit is a bad
    // number.
    auto n = digits > i ? text::parseInt64(number.substr(0, digits)) : std::nullopt;
    if (!n || negative) return fail(errorf("bad number {}", text::quote(number)));
    std::int64_t per = 0;
    switch (unit) {
        case 's': per = 1; break;
        case 'm': per = 60; break;
        case 'h': per = 3600; break;
        case 'd': per = 86400; break;
        case 'w': per = 7 * 86400; break;
        default: return fail(errorf("unknown unit {}", text::quote(std::string(1, unit))));
    }
    // Durations beyond a few centuries are not times anyone means.
    if (*n > std::int64_t{1} << 40) return fail(errorf("bad number {}", text::quote(number)));
    return std::chrono::seconds(*n * per);
}

Result<timefmt::SysTime> parseSinceArg(std::string_view s, timefmt::SysTime now) {
    std::string t = text::trimSpace(s);
    if (t.empty()) return fail(Error("empty"));
    // The timestamp is tried first; when both readings fail, the duration's own error is dropped
    // for the common one below.
    if (auto ts = timefmt::parse(t)) return ts->instant;
    if (auto d = parseExtendedDuration(t)) return now - std::chrono::duration_cast<std::chrono::nanoseconds>(*d);
    return fail(errorf("not an ISO timestamp or duration: {}", text::quote(t)));
}

// The result points into data and is valid only as long as data lives. An empty "lista" does not
// hide a filled "logs".
const json::Value* logEntryList(const json::Value& data) {
    if (data.is_object()) {
        for (const char* key : {"lista", "logs"}) {
            const json::Value* list = json::member(data, key);
            if (list && list->is_array() && !list->empty()) return list;
        }
        return nullptr;
    }
    // An empty top-level list comes back as itself, not as nullptr, so callers check the size too.
    return data.is_array() ? &data : nullptr;
}

std::vector<json::Value> extractLogEntries(const json::Value& data) {
    const json::Value* list = logEntryList(data);
    if (!list) return {};
    return {list->begin(), list->end()};
}

std::string logStatus(const json::Value& entry) {
    // A boolean "success" outranks the status text: false with status "finished" gives "error". A
    // value of another type falls through to the text.
    if (const json::Value* ok = json::member(entry, "success"); ok && ok->is_boolean()) {
        return ok->get<bool>() ? "success" : "error";
    }
    std::string status = text::toLowerASCII(json::stringMember(entry, "status"));
    if (status == "ok" || status == "success" || status == "finished") return "success";
    if (status == "error" || status == "failed") return "error";
    if (status == "running" || status == "queued") return "running";
    return {};
}

std::string executionLogsHeading(const std::string& ref, size_t count) {
    std::string out = fmt::format("{} logs ({} entry/entries):\n", ref, count);
    if (count == 0) out += "  (no entries in this window)\n";
    return out;
}

std::string executionLogLine(const json::Value& entry, bool glyphs) {
    std::string when;
    for (const char* key : {"finishedWhen", "timestamp", "created_at"}) {
        when = json::stringMember(entry, key);
        if (!when.empty()) break;
    }
    std::string status = logStatus(entry);
    std::string message = json::stringMember(entry, "message");
    // This mark stays for entries whose status is not recognised.
    const char* glyph = glyphs ? "·" : "-";
    if (status == "error") {
        glyph = glyphs ? "✗" : "[!]";
    } else if (status == "running") {
        glyph = glyphs ? "⏳" : "[..]";
    } else if (status == "success") {
        glyph = glyphs ? "✓" : "[ok]";
    }
    // Times, statuses and messages are the server's: escaped for the terminal.
    return fmt::format("  {} {} {}  {}\n", glyph, text::padRight(text::escapeControls(when), 24),
                       text::padRight(text::escapeControls(status), 8),
                       text::escapeControls(truncateOneLine(message, 80)));
}

void printExecutionLogs(std::FILE* out, const std::string& ref, const json::Value& data, bool glyphs) {
    auto entries = extractLogEntries(data);
    std::string text = executionLogsHeading(ref, entries.size());
    for (const auto& e : entries) text += executionLogLine(e, glyphs);
    std::fwrite(text.data(), 1, text.size(), out);
}

api::Query buildLogsQuery(const flowLogsOpts& opts, int page, timefmt::SysTime now) {
    api::Query q;
    q["page"] = {std::to_string(page)};
    q["per_page"] = {std::to_string(kLogsPerPage)};
    if (opts.Success) q["success"] = {"true"};
    // With both flags set, this assignment replaces the one above and only failures are asked for.
    if (opts.Failed) q["success"] = {"false"};
    auto when = [&](const std::string& arg, const char* key) {
        if (arg.empty()) return;
        if (auto t = parseSinceArg(arg, now)) {
            q[key] = {timefmt::formatSeconds(std::chrono::floor<std::chrono::seconds>(*t), 0)};
        }
    };
    when(opts.Since, "start_date");
    when(opts.Until, "end_date");
    return q;
}

const std::vector<std::string>& logColumns() {
    static const std::vector<std::string> columns = {"executionId", "flowId",   "success", "context",
                                                     "startedWhen", "finishedWhen", "duration", "rowsIn",
                                                     "rowsOut",     "memory",   "jobId",   "message"};
    return columns;
}

Result<size_t> fetchFlowLogs(api::Context ctx, const api::Client& client, std::int64_t flowID,
                             const flowLogsOpts& opts, const std::function<void(const json::Value&)>& sink) {
    // Taken once for all pages: with a duration such as 24h, a fresh time per page would move the
    // window and shift entries between pages.
    auto now = timefmt::now();
    // client and opts are captured by reference and used on other threads. That holds on early
    // returns too, because the futures in ahead come from std::async and their destructors wait
    // for the running requests.
    auto getPage = [&client, ctx, flowID, &opts, now](int page) -> Result<json::Value> {
        json::Value answer;
        auto r = client.Send(ctx, {.method = "GET",
                                   .path = fmt::format("/flow/{}/logs", flowID),
                                   .query = buildLogsQuery(opts, page, now),
                                   .dest = &answer});
        if (!r) return fail(r.error());
        return answer;
    };
    size_t gathered = 0;
    // The next pages are asked for while the entries of this one go to the
    // sink: one ahead for --tail (where the last page needed is known only
    // from what came), two for the whole history.
    const int depth = opts.All ? 2 : 1;
    std::deque<std::future<Result<json::Value>>> ahead;
    // The highest page asked for so far; page 1 is fetched directly, without a future.
    int requested = 1;
    for (int page = 1;; ++page) {
        // Pages are queued in ascending order and one is popped per turn, so the front is always
        // this page.
        auto answer = page == 1 ? getPage(page) : ahead.front().get();
        if (page > 1) ahead.pop_front();
        // Entries of earlier pages have already reached the sink when this error is returned.
        if (!answer) return fail(answer.error());
        const json::Value* data = json::member(*answer, "data");
        json::Value empty;
        const json::Value& d = data ? *data : empty;
        const json::Value* list = logEntryList(d);
        size_t count = list ? list->size() : 0;
        // Without a readable totalPages this stays 0, and the fetch ends after the current page.
        std::int64_t totalPages = 0;
        if (const json::Value* p = json::member(d, "pagination")) {
            if (const json::Value* t = json::member(*p, "totalPages")) totalPages = jsonInteger(*t).value_or(0);
        }
        // With Tail 600 and full pages of 500, page 1 gives 500 < 600 and goes on; page 2 gives
        // 1000 >= 600, so no further page is requested and the loop below hands over just 100
        // more.
        bool tailFilled = opts.Tail > 0 && gathered + count >= static_cast<size_t>(opts.Tail);
        bool more = count > 0 && page < totalPages && (opts.All || opts.Tail != 0) && !tailFilled;
        // With depth 2 and 5 pages, page 1 requests 2 and 3, then page 2 requests 4. When more is
        // true, the next page is always queued by the end of this loop.
        while (more && requested < page + depth && requested < totalPages)
            ahead.push_back(std::async(std::launch::async, getPage, ++requested));
        for (size_t i = 0; i < count; ++i) {
            if (opts.Tail > 0 && gathered >= static_cast<size_t>(opts.Tail)) break;
            sink((*list)[i]);
            ++gathered;
        }
        if (!more) return gathered;
    }
}

}  // namespace kivo::sync
