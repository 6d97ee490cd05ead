#pragma once
// The listing of tenant variables for people and programs, shared by
// `variables list` and `list variables`.
#include <map>
#include <string>

namespace kivo::cli {

// JSON: an envelope "variables list" with {"count", "variables"}. Text:
// "variables (N):" and one aligned line per key in byte order, values cut to
// 80 bytes and line feeds shown as \n.
void printVariablesMap(const std::map<std::string, std::string>& vars);

// A value as one listing cell.
std::string variableListCell(std::string value);

}  // namespace kivo::cli
