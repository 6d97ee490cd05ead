#pragma once
// WORKING-file operations shared by every command: writing a resource's two
// documents as a YAML file, writing a STATE entry's payload to its path, and
// removing a WORKING file.
#include <string>

#include "core/error.hpp"
#include "core/json.hpp"
#include "workspace/workspace.hpp"

namespace kivo::sync {

// A deep copy in which every map has text keys. Decoded trees already have
// text keys (the YAML reader renders other keys as text), so this is a copy.
json::Value normalizeMaps(const json::Value& v);

// Writes header and body as the two-document file root/relPath (not atomic).
Status projectToYaml(const std::string& root, const std::string& relPath, const json::Value& header,
                     const json::Value& body);

// Writes the entry's payload to its linkPath; gives that path.
Result<std::string> projectStateEntryToYaml(const std::string& root, const workspace::StateEntry& entry);

// Removes root/relPath; a missing file or an empty path is success.
Status removeWorkingFile(const std::string& root, const std::string& relPath);

}  // namespace kivo::sync
