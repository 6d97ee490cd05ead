#pragma once
// Reading, filtering and printing the sync log.
#include <optional>
#include <string>
#include <vector>

#include "cli/invocation.hpp"
#include "sync/resource.hpp"
#include "sync/syncrecord.hpp"

namespace kivo::cli {

struct LogFilter {
    std::optional<sync::resourceRef> ref;
    std::optional<timefmt::SysTime> since;
    std::string operation;
    bool errorsOnly = false;
};

// Every record of the log; a missing log has none. Malformed lines are
// reported on warn (the standard error stream unless given) and skipped.
Result<std::vector<sync::syncRecord>> readSyncLog(const std::string& path, std::FILE* warn = Streams{}.err);
std::vector<sync::syncRecord> filterSyncLog(const std::vector<sync::syncRecord>& in, const LogFilter& f);
// The table of records (local times, texts escaped for the terminal), or
// "(no entries)".
std::string printSyncLog(const std::vector<sync::syncRecord>& records);

}  // namespace kivo::cli
