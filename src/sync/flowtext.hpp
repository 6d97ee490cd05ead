#pragma once
// Text forms of the values flow commands print: JSON values in their plain
// text form, row counts, variable assignments, reference lists, one-line
// shortened messages and tab-separated cells.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api/api.hpp"
#include "core/json.hpp"

namespace kivo::sync {

// A number in the shortest general form: exponent notation when the decimal
// exponent is below -4 or from 6 on (2500000 gives 2.5e+06, 8124 gives 8124).
std::string generalNumber(double d);

// The plain text form of a JSON value: texts as they are, booleans as true or
// false, numbers in the general form (integers beyond 2^53, which a double
// cannot hold, in decimal), null as <nil>, lists and maps as compact JSON.
std::string valueText(const json::Value& v);

// "?" for an absent (null) value, the integer part of a number, else the
// plain text form.
std::string fmtRowsCount(const json::Value& rows);

// "key=value" items joined by ", " ({"key", "value"} maps; other elements
// are skipped).
std::string formatVariableEntries(const json::Value& entries);

// "kind:id" items joined by ", ".
std::string formatAffected(const std::vector<api::ResourceRef>& refs);

// s on one line (line feeds and carriage returns as blanks); when longer
// than limit bytes, its first limit-1 bytes and "…".
std::string truncateOneLine(std::string_view s, size_t limit);

// s in lower case, Unicode letters included.
std::string lowerText(std::string_view s);

// A tab-separated cell: empty for an absent or null value, else the plain
// text form with tabs, line feeds and carriage returns as blanks.
std::string tsvCell(const json::Value* v);

}  // namespace kivo::sync
