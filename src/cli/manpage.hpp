#pragma once
// The manual page of the program, in roff: the workflow, one entry per
// command of the tree (its details stay in `kivo help <command>`), the global
// options once, the exit-status table, the environment, files and examples.
#include <string>

#include "cli/command.hpp"

namespace kivo::cli {

// The page for section 1, dated by the build.
std::string manPage(const CommandTree& tree, const std::string& version, const std::string& date);

}  // namespace kivo::cli
