/*
 * Completes sync log records with defaults, turns them into JSON and appends them to the
 * workspace's log.
 */
#include "cli/syncrecord.hpp"

namespace kivo::cli {

json::Record syncRecord::toJSON() const {
    json::Record r;
    r["schemaVersion"] = schemaVersion;
    r["timestamp"] = timefmt::formatNano(timestamp);
    r["operation"] = operation;
    // Empty or zero fields are left out, so a reader must take a missing exitCode as 0.
    if (!kind.empty()) r["kind"] = kind;
    if (id != 0) r["id"] = id;
    if (!path.empty()) r["path"] = path;
    if (!hashBefore.empty()) r["hashBefore"] = hashBefore;
    if (!hashAfter.empty()) r["hashAfter"] = hashAfter;
    r["resultStatus"] = resultStatus;
    if (exitCode != 0) r["exitCode"] = exitCode;
    if (!message.empty()) r["message"] = message;
    if (ignoredFields != 0) r["ignoredFields"] = ignoredFields;
    return r;
}

// Works on its own copy and returns it with the defaults filled in. The result of the append is
// discarded, so a caller isn't told of a failed write.
syncRecord appendSyncLog(const workspace::Workspace& ws, syncRecord rec) {
    rec.schemaVersion = 1;
    if (!rec.timestamp.set) rec.timestamp = timefmt::nowUTC();
    if (rec.resultStatus.empty()) rec.resultStatus = "ok";
    (void)ws.AppendSyncLog(rec.toJSON());
    return rec;
}

}  // namespace kivo::cli
