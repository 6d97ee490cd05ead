#pragma once
// How the entry reports an error: the structured error block and the text
// written to the error stream. (The exit statuses are in core/exit.hpp.)
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/exit.hpp"

namespace kivo::cli {

// The structured error block: "Error: msg", then Code, Detail and Fix lines.
std::string formatError(const OutputError& e, int code);

// What the entry writes to the error stream for err ("" when silent).
std::string errorReport(const Error& err);

}  // namespace kivo::cli
