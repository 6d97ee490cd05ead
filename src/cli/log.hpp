#pragma once
// Reading, filtering and printing the sync log.
#include <optional>
#include <string>
#include <vector>

#include "cli/resource.hpp"
#include "cli/syncrecord.hpp"

namespace kivo::cli {

struct logFilter {
    std::optional<resourceRef> ref;
    std::optional<timefmt::SysTime> since;
    std::string operation;
    bool errorsOnly = false;
};

// Every record of the log; a missing log has none. Malformed lines are
// reported on standard error and skipped.
Result<std::vector<syncRecord>> readSyncLog(const std::string& path);
std::vector<syncRecord> filterSyncLog(const std::vector<syncRecord>& in, const logFilter& f);
// The table of records (local times), or "(no entries)".
std::string printSyncLog(const std::vector<syncRecord>& records);

}  // namespace kivo::cli
