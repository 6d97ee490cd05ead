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

// The stable code of a failure that carries none of its own, by its exit
// status ("NO_WORKSPACE" for 12); "GENERAL_FAILURE" for statuses without one.
std::string_view errorCodeOf(int status);
// What to do about a failure of that status ("" when nothing general helps).
std::string_view errorHintOf(int status);

// The one-line JSON object a failed run writes to the error stream under
// --format json: {"error": {"exitCode", "code", "message", "detail"?,
// "fix"?, "hint"?}}. code and hint, when given, replace the ones the status
// gives; a structured error block's code and fix come first.
std::string errorJSON(const Error& err, int status, std::string_view code = {}, std::string_view hint = {});

}  // namespace kivo::cli
