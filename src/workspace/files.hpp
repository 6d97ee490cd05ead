#pragma once
// File-system steps of the store that the core helpers do not cover.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>
#include <sys/types.h>

#include "core/error.hpp"
#include "core/json.hpp"

namespace kivo::workspace::files {

// Creates the folder and its missing parents with the mode (before umask).
// An existing folder is success; an existing non-folder is "not a directory".
Status mkdirAll(const std::string& path, mode_t mode);

// Fails when the tree holds a number JSON cannot represent (NaN, infinity).
Status checkEncodable(const json::Value& v);
Status checkEncodable(const json::Record& v);

// Rejects kinds that would leave their folder below .kivo/state.
Status checkKind(std::string_view kind);

// Accepts a WORKING path as metadata may hold it: relative, "/"-separated,
// without empty, "." or ".." components, not inside .kivo. The error says
// why ("is absolute", "leaves the workspace", ...).
Status checkWorkingPath(std::string_view path);

// The type of a listed entry, a link as a link: the one the listing gave
// where the file system gives one (no lstat of each entry), else lstat's;
// `unknown` for anything but a link, a folder or a regular file.
std::filesystem::file_type listedType(const std::filesystem::directory_entry& e, std::error_code& ec);

// The temporary files that a killed write left (a target's name, ".tmp."
// and the 12 lower-case hexadecimal digits of writeAtomicRandom): removed
// from everywhere below root/.kivo, from the given folders of root (files
// ending in ".yaml" only) and, for .gitignore, from the root. Only a command
// that holds the workspace lock may call it: no other writer can be midway.
// Gives how many it removed; a file it cannot remove is passed over.
int removeLeftTemps(const std::string& root, const std::vector<std::string>& workingFolders);

}  // namespace kivo::workspace::files
