#pragma once
// Status of WORKING against STATE, and what other commands share of it: the
// scan of every WORKING file (push selects its edited files with it), the
// hash of a WORKING file and the list of orphaned files.
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/timefmt.hpp"
#include "sync/resource.hpp"
#include "workspace/workspace.hpp"

namespace kivo::sync {

struct statusReport {
    std::vector<std::string> Clean;
    std::vector<std::string> Modified;
    // Unedited files whose resource changed on the server since they were
    // written (a fetch refreshed STATE): pull takes the server's copy.
    std::vector<std::string> Incoming;
    std::vector<std::string> Deleted;
    std::vector<std::string> Untracked;
    std::vector<std::string> Orphaned;
};

struct orphanRef {
    resourceRef Ref;
    std::string Path;
};

// How a WORKING file stands against its STATE entry.
enum class WorkingCondition {
    Missing,   // no file
    Clean,     // equal to STATE
    Incoming,  // equal to the STATE it was last written from; the server changed since
    Edited,    // anything else: local edits
};

// The condition of the file at path (the entry's linkPath when empty). A file
// that is not valid two-document YAML is an error naming it ("hash <path>: ...").
Result<WorkingCondition> workingConditionOf(const std::string& root, const workspace::StateEntry& e,
                                            const std::string& path = {});

// Every STATE entry (its head) with the condition of its WORKING file: the
// entries are read in walk order, each given to `seen` (when set) as it is
// read, and their files read and hashed on a few threads, each entry then
// given to `checked` with its condition, one call at a time in no set order.
// The error is the first in walk order: a WORKING file's as
// workingConditionOf tells it, a failure to read STATE wrapped "list state".
Status scanWorking(const workspace::Workspace& ws, const std::function<void(const workspace::StateEntry&)>& seen,
                   const std::function<void(const workspace::StateEntry&, WorkingCondition)>& checked);

Result<statusReport> buildStatusReport(const workspace::Workspace& ws);
// Index entries without a STATE entry. `present`, when given, holds the
// "kind:id" keys of every STATE entry (as a walk of STATE found them), so
// that no entry is read again.
Result<std::vector<orphanRef>> findOrphans(const workspace::Workspace& ws,
                                           const std::set<std::string>* present = nullptr);
Result<std::string> hashYAML(std::string_view bytes);
std::vector<std::string> findUntrackedYAMLs(const std::string& root, const std::set<std::string>& tracked);
// The age of a workspace for people: 59s, 1m, 23h, 9d. The span is wide
// enough for any two RFC 3339 times.
std::string humanDuration(timefmt::Duration d);

}  // namespace kivo::sync
