#pragma once
// File helpers the release code shares: folders created with 0755, files
// written with a given mode.
#include <filesystem>
#include <string_view>

#include "core/error.hpp"

namespace kivo::release::files {

namespace fs = std::filesystem;

// Creates p and its missing parents with permissions 0755 (less the umask).
Status mkdirs(const fs::path& p);

// Creates or truncates p with mode (less the umask) and writes bytes.
Status writeWithMode(const fs::path& p, std::string_view bytes, mode_t mode);

// Removes a file or a whole folder, ignoring failures.
void removeAll(const fs::path& p);

}  // namespace kivo::release::files
