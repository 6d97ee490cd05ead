#pragma once
// Execution histories: the time-argument grammar (an RFC 3339 time or a
// duration back from now such as 24h, 7d, 2w), the entries of a history
// answer and their status, the human list of executions, and the paged
// fetch of a flow's history with its server-side filters.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "api/api.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/timefmt.hpp"

namespace kivo::sync {

// "<n><unit>" with the units s, m, h, d (24 hours) and w (7 days); only the
// leading integer of the number part counts ("1h30m" is one minute).
// Errors: "too short", "bad number %q", "unknown unit %q".
Result<std::chrono::seconds> parseExtendedDuration(std::string_view s);

// An RFC 3339 time, or now minus an extended duration. Errors: "empty",
// "not an ISO timestamp or duration: %q".
Result<timefmt::SysTime> parseSinceArg(std::string_view s, timefmt::SysTime now);

// The entries of a history answer's data: a non-empty "lista", else a
// non-empty "logs", else the data itself when it is a list.
std::vector<json::Value> extractLogEntries(const json::Value& data);
// The same list in place (nullptr when there are no entries).
const json::Value* logEntryList(const json::Value& data);

// "success", "error", "running" or "" for one entry.
std::string logStatus(const json::Value& entry);

// The human list: a heading with the count, then one line per entry.
std::string executionLogsHeading(const std::string& ref, size_t count);
// One entry as a line; the server's texts in it are escaped.
std::string executionLogLine(const json::Value& entry, bool glyphs);
void printExecutionLogs(std::FILE* out, const std::string& ref, const json::Value& data, bool glyphs);

// The selection of flow logs.
struct flowLogsOpts {
    std::string Since;
    std::string Until;
    bool Success = false;
    bool Failed = false;
    bool All = false;
    int Tail = 0;
};

inline constexpr int kLogsPerPage = 500;

// The query of one page; times that parseSinceArg rejects are left out.
api::Query buildLogsQuery(const flowLogsOpts& opts, int page, timefmt::SysTime now);

// The twelve columns of the tab-separated form, in order.
const std::vector<std::string>& logColumns();

// Fetches the history page by page and hands each entry to sink in order, so
// that the caller decides what to keep. Stops after Tail entries when Tail
// is above 0; follows further pages only with All or a non-zero Tail. Gives
// the number of entries handed over, or the first request error
// (unclassified).
Result<size_t> fetchFlowLogs(api::Context ctx, const api::Client& client, std::int64_t flowID,
                             const flowLogsOpts& opts, const std::function<void(const json::Value&)>& sink);

}  // namespace kivo::sync
