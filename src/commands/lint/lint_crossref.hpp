#pragma once
// Cross-reference checks of kivo lint: a flow against its destination table
// and its last server state, and a schedule's load contexts against the flows
// it runs. Whatever cannot be found silently removes the check that needs it.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/invocation.hpp"
#include "core/json.hpp"
#include "lint/lint.hpp"
#include "workspace/workspace.hpp"

namespace kivo::cli {

struct flowFacts {
    std::string name;
    std::string loadType;      // as written, not trimmed
    std::string windowColumn;  // load_type_column
    std::int64_t tableId = 0;
    bool hasTable = false;
    bool keySweepPresent = false;     // the key exists (null counts)
    bool keySweepConfigured = false;  // a mapping with a query or a credential id > 0
    std::string keySweepQuery;        // trimmed
    std::int64_t keySweepCredentialId = 0;
    bool keySweepCredentialIsInt = false;

    std::string effectiveLoadType() const;  // "Total" when empty
    std::string label(std::int64_t flowId) const;
};

struct tableFacts {
    std::string name;
    std::string tableType;
    std::string keyType;
    int keyColumns = 0;  // non-blank entries of key_columns
    std::string path;    // relative to the workspace root

    std::string label() const;
    bool hasUniqueKey() const;
};

flowFacts flowFactsFrom(const json::Value& body);

// Reading rules shared by the checks.
std::string memberText(const json::Value& obj, std::string_view key);
std::optional<std::int64_t> memberInt(const json::Value& obj, std::string_view key);

// Reads the run's workspace (its index, WORKING files and STATE) on first
// use; outside a workspace no cross-reference check runs. Each flow and table
// it looks up is read once per run; the checks may run on several threads.
class lintCrossRef {
public:
    explicit lintCrossRef(Invocation& inv) : inv_(inv) {}

    std::vector<lint::Issue> flowIssues(const std::string& path);
    std::vector<lint::Issue> scheduleContextIssues(const std::string& path);
    // The same checks of a file's content already read.
    std::vector<lint::Issue> flowIssuesIn(std::string_view bytes);
    std::vector<lint::Issue> scheduleContextIssuesIn(std::string_view bytes);
    // The same checks of a document {"header", "body"} already parsed.
    std::vector<lint::Issue> flowIssuesOf(const json::Value& document);
    std::vector<lint::Issue> scheduleContextIssuesOf(const json::Value& document);

    // The workspace and its index, when the caller has read them already.
    void adopt(const workspace::Workspace* ws, workspace::Index index);

    std::optional<flowFacts> flowFactsOf(std::int64_t flowId);
    std::optional<tableFacts> tableFactsOf(std::int64_t tableId);
    std::string serverLoadType(std::int64_t flowId);

private:
    bool load();
    std::optional<flowFacts> readFlowFacts(std::int64_t flowId);
    std::optional<tableFacts> readTableFacts(std::int64_t tableId);
    std::optional<json::Value> workingBody(const std::string& kind, std::int64_t id, std::string* relPath = nullptr);

    Invocation& inv_;
    const workspace::Workspace* ws_ = nullptr;
    workspace::Index index_;
    std::once_flag loadOnce_;
    bool loaded_ = false;
    std::mutex factsMu_;
    std::map<std::int64_t, std::optional<flowFacts>> flows_;
    std::map<std::int64_t, std::optional<tableFacts>> tables_;
};

std::vector<lint::Issue> incrementalKeyIssues(const flowFacts& f, std::int64_t flowId, const std::string& serverLoadType,
                                              const std::optional<tableFacts>& table);
std::vector<lint::Issue> keySweepConfigIssues(const flowFacts& f, std::int64_t flowId,
                                              const std::optional<tableFacts>& table, bool incrementalIssued);
std::optional<lint::Issue> keySweepContextIssues(const std::string& context, const flowFacts& f, std::int64_t flowId,
                                                 size_t position);

}  // namespace kivo::cli
