#pragma once
// The listing of tenant variables for people and programs, shared by
// `variables list` and `list variables`.
#include <map>
#include <string>

#include "cli/funnel.hpp"

namespace kivo::cli {

// JSON: an envelope "variables list" with {"count", "variables"}. Text:
// "variables (N):" and one aligned line per key in byte order, values cut to
// 80 bytes; keys and values are escaped for the terminal (a line feed shows
// as \n).
void printVariablesMap(const Output& out, const std::map<std::string, std::string>& vars);

// A value as one listing cell: cut to 80 bytes, control characters escaped.
std::string variableListCell(std::string value);

}  // namespace kivo::cli
