#pragma once
// Turning one server resource into a STATE entry, an index entry and a
// WORKING file; the variables singleton's document.
#include <cstdint>
#include <map>
#include <string>

#include "core/error.hpp"
#include "core/json.hpp"
#include "workspace/workspace.hpp"

namespace kivo::sync {

inline constexpr const char* kVariablesPath = "variables/tenant.yaml";

// A STATE entry of the current schema, fetched now.
workspace::StateEntry newStateEntry(const std::string& kind, std::int64_t id, const std::string& hash,
                                    const json::Value& header, const json::Value& body, const std::string& linkPath);

// The header's "id" as an integer (numbers truncated toward zero); 0 when missing.
std::int64_t payloadID(const json::Value& header);

// The member of an object whose key equals key without regard to ASCII
// letter case; nullptr when there is none (or obj is not an object).
const json::Value* memberFold(const json::Value& obj, std::string_view key);

// The file-name slug of a resource from its body's name members.
std::string deriveSlug(const std::string& kind, const json::Value& body, const json::Value& header);

// Writes the two-document WORKING file (not atomic).
Status writeWorkingYAML(const std::string& root, const std::string& relPath, const json::Value& header,
                        const json::Value& body);

// Stores one raw {"header", "body"} document: STATE entry, index entries in
// memory and, unless fetchOnly, the WORKING file. Gives the entry.
Result<workspace::StateEntry> persistResource(const workspace::Workspace& ws, workspace::Index& idx,
                                              const std::string& kind, const json::Value& raw, bool fetchOnly);

// Writes .kivo/.gitignore unless the user owns it (first line changed).
Status writeKivoGitignore(const std::string& root);

// The variables singleton.
using variableMap = std::map<std::string, std::string>;
struct variablesDoc {
    json::Value header;
    json::Value body;
};
Result<variablesDoc> decodeVariablesDoc(const json::Value& data, std::int64_t tenantID);
Result<variableMap> decodeVariables(const json::Value& data);
json::Value variablesBody(const variableMap& vars);
Result<workspace::StateEntry> persistVariablesDoc(const workspace::Workspace& ws, workspace::Index& idx,
                                                  const json::Value& header, const json::Value& body,
                                                  bool skipWorking);

}  // namespace kivo::sync
