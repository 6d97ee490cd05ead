#pragma once
// Rows of a query answer as an aligned table, shared by the commands that
// show rows (app queries, credential queries, table previews).
#include <cstdio>
#include <functional>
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
// for the terminal and padded to the display width of their column. Each
// line goes to line as soon as it is made, so that only one is held.
void writeRowsTable(const json::Value& rows, const std::function<void(std::string_view)>& line);

// The same table as one text (for small tables).
std::string renderRowsTable(const json::Value& rows);

// Writes the table to out, a line at a time.
void printRowsTable(std::FILE* out, const json::Value& rows);

// text with prefix in front of every line.
std::string indentLines(std::string_view text, std::string_view prefix);

}  // namespace kivo::cli
