#pragma once
// Rows of a query answer as an aligned table, shared by the commands that
// show rows (app queries, credential queries, table previews).
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace kivo::cli {

// Every key of the rows once: the first row's keys in its order, then the
// keys only later rows have, in ascending byte order.
std::vector<std::string> orderedColumnNames(const json::Value& rows);

// The table of rows (a JSON array of objects): a header, a rule and one line
// per row; "  (no rows)" when there are none. Names and cells are escaped
// for the terminal.
std::string renderRowsTable(const json::Value& rows);

// Writes renderRowsTable(rows) to out.
void printRowsTable(std::FILE* out, const json::Value& rows);

// text with prefix in front of every line.
std::string indentLines(std::string_view text, std::string_view prefix);

}  // namespace kivo::cli
