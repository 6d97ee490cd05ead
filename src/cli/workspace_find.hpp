#pragma once
// Locating the workspace a command works on.
#include <string>

#include "cli/command.hpp"
#include "core/error.hpp"

namespace kivo::cli {

// The workspace root: the --workspace folder (which must hold .kivo), else
// the nearest workspace at or above the current folder. Fails with status 12.
Result<std::string> findWorkspace();

// A completer of positional arguments that asks fn with the workspace's root;
// outside a workspace it offers file names.
CompleteFn workspaceCompleter(std::function<Completion(const std::string& root, const std::string& partial)> fn);

}  // namespace kivo::cli
