#pragma once
// kivo lint: validates WORKING files offline against their kind's schema and
// rules, and flows and schedules against the rest of the workspace.
#include <string>
#include <vector>

#include "cli/invocation.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "lint/lint.hpp"

namespace kivo::cli {

class lintCrossRef;

struct lintFileResult {
    std::string Path;
    std::string Kind;
    std::vector<lint::Issue> Issues;
    int Errors = 0;
    int Warnings = 0;

    void add(lint::Issue issue);  // appends and counts by severity
    json::Record toJSON() const;  // "kind" and "issues" left out when empty
};

// The run's arguments (with or without a leading @) or, without arguments,
// every file tracked by the index of the run's workspace; sorted by byte order.
// When the targets come from the workspace's index, the index is handed to
// the cross-reference checks through xref (when given), so it is read once.
Result<std::vector<std::string>> resolveLintTargets(Invocation& inv, lintCrossRef* xref = nullptr);
lintFileResult lintOneFile(const std::string& path);
// The same for content already read (standard input for "-"); a read
// failure is the file's one issue.
lintFileResult lintOneFile(const std::string& path, const Result<std::string>& bytes);
// The same, with the cross-reference checks of flows and schedules when xref
// is given.
lintFileResult lintOneFile(const std::string& path, const Result<std::string>& bytes, lintCrossRef* xref);
// The command: lint every target, print the report, and fail with status 8
// on errors or, under strict, status 2 on warnings.
Status runLint(Invocation& inv, bool strict);
std::string printLintResults(const std::vector<lintFileResult>& results, bool glyphs);

}  // namespace kivo::cli
