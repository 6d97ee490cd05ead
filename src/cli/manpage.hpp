#pragma once
// The manual page of the program, written in roff from the command tree: the
// same texts as `kivo help`.
#include <string>

#include "cli/command.hpp"

namespace kivo::cli {

// The page for section 1, dated by the build.
std::string manPage(const CommandTree& tree, const std::string& version, const std::string& date);

}  // namespace kivo::cli
