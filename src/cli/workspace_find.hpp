#pragma once
// Locating the workspace a command works on.
#include <string>

#include "core/error.hpp"

namespace kivo::cli {

// The workspace root: the --workspace folder (which must hold .kivo), else
// the nearest workspace at or above the current folder. Fails with status 12.
Result<std::string> findWorkspace();

}  // namespace kivo::cli
