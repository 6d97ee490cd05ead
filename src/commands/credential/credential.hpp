#pragma once
// The credential command group, and the pieces of it that are pure.
#include <chrono>
#include <string>
#include <string_view>

#include "cli/command.hpp"
#include "core/error.hpp"

namespace kivo::cli {

// A duration in the usual "1h2m3.5s" form: a sequence of decimal numbers,
// each with a unit among ns, us, µs, ms, s, m and h; "0" alone is zero.
Result<std::chrono::nanoseconds> parseDurationText(std::string_view s);
// The same form written back: "1m30s", "15m0s", "1h0m0s", "500ms", "0s".
std::string formatDurationText(std::chrono::nanoseconds d);

// The error with connection secrets in its text masked (see
// api::redactConnectionSecrets); its exit status is kept.
Error redactError(const Error& err);

}  // namespace kivo::cli
