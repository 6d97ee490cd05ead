#pragma once
// File helpers the release code shares: folders created with 0755, removal
// that ignores failures.
#include <filesystem>
#include <string_view>

#include "core/error.hpp"

namespace kivo::release::files {

namespace fs = std::filesystem;

// Creates p and its missing parents with permissions 0755 (less the umask).
Status mkdirs(const fs::path& p);

// Removes a file or a whole folder, ignoring failures.
void removeAll(const fs::path& p);

}  // namespace kivo::release::files
