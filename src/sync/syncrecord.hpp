#pragma once
// Sync-log records: one JSON line per write operation in .kivo/sync.log.
#include <cstdint>
#include <string>

#include "core/json.hpp"
#include "core/timefmt.hpp"
#include "workspace/workspace.hpp"

namespace kivo::sync {

struct syncRecord {
    int schemaVersion = 1;
    timefmt::Timestamp timestamp;
    std::string operation;
    std::string kind;
    std::int64_t id = 0;
    std::string path;
    std::string hashBefore;
    std::string hashAfter;
    std::string resultStatus;
    int exitCode = 0;
    std::string message;
    std::int64_t ignoredFields = 0;

    json::Record toJSON() const;
};

// Fills the defaults (schema version 1, now, "ok") and appends the record;
// gives back the filled record. Callers ignore a failure to write the log.
syncRecord appendSyncLog(const workspace::Workspace& ws, syncRecord rec);

}  // namespace kivo::sync

namespace kivo::sync {

// Decodes one sync-log line; unknown members are ignored, a member of the
// wrong type is an error.
Result<syncRecord> decodeSyncRecord(const json::Value& v);

}  // namespace kivo::sync
