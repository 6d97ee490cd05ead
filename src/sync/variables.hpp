#pragma once
// The tenant variables as key/value pairs: reading them from a document's
// body, changing one key of a body, and storing the server's document in the
// workspace after a change.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "api/api.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "sync/persist.hpp"
#include "workspace/workspace.hpp"

namespace kivo::sync {

struct VariableValue {
    std::string value;  // the value in its default text form
    bool secret = false;
};
using VariableEntries = std::map<std::string, VariableValue>;

// Every item of body.items that is an object with a non-empty text "key";
// a later item with the same key replaces an earlier one.
VariableEntries variablesMapFromBody(const json::Value& body);

// The values of the secret variables of a body (non-empty ones only), as the
// kind table finds them.
std::vector<std::string> secretValues(const json::Value& body);

// Gives the first item whose key is exactly key the new value (its other
// members stay), or appends a new item that is not secret.
void setVariableItem(json::Value& body, const std::string& key, const std::string& value);

// Removes every item whose key is exactly key; gives how many were removed.
size_t removeVariableItems(json::Value& body, const std::string& key);

// What a listing shows in place of a secret variable's value.
inline constexpr const char* kMaskedValue = "***";

// The key/value map of a listing: secret values replaced by kMaskedValue.
std::map<std::string, std::string> maskedVariables(const VariableEntries& vars);

// The variables as one view reads them, with the secret values to keep out
// of messages.
struct VariablesView {
    VariableEntries vars;
    std::vector<std::string> secrets;
};

// GET /variables (failures classified under "variables list"), decoded.
Result<VariablesDoc> readServerVariables(api::Context ctx, const api::Client& client, std::int64_t tenantID);

// The variables of the WORKING file "variables/tenant.yaml" (local edits
// included). Without a STATE entry: exit status 12.
Result<VariablesView> variablesFromWorkspace(const workspace::Workspace& ws);

// Reads the server's variables document again and stores it: STATE, the
// index entries and the WORKING file (one with local edits is kept when mode
// is Keep); the index is saved.
Result<workspace::StateEntry> fetchAndPersistVariables(api::Context ctx, const api::Client& client,
                                                       const workspace::Workspace& ws, std::int64_t tenantID,
                                                       EditedWorking mode);

// err with every occurrence of a secret value in its text replaced by "***";
// err itself when none occurs. The exit status is kept.
Error maskSecretsIn(const Error& err, const std::vector<std::string>& secrets);

}  // namespace kivo::sync
