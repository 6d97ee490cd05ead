#pragma once
// What to suggest after a parse error: the nearest command or option to the
// first word of the command line that names none.
#include <string>
#include <vector>

#include "cli/command.hpp"

namespace kivo::cli {

// Lines to print after the parser's message: "Did you mean `status`?" when a
// close name exists, and where to find the usage. Empty when every word of
// args is known.
std::string suggestionFor(const Command& root, const std::vector<std::string>& args);

// The edit distance of two texts (insertions, deletions, substitutions and
// transpositions of adjacent characters each cost 1).
std::size_t editDistance(const std::string& a, const std::string& b);

}  // namespace kivo::cli
