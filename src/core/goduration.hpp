#pragma once
// Durations written as numbers with unit suffixes ("90s", "5m", "1m30s",
// "1500ms", "1.5h"), read and written in the common command-line notation.
#include <chrono>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace kivo::duration {

// Units ns, us (or µs), ms, s, m, h; a sign and fractions allowed; "0" alone
// is zero. Errors read `time: invalid duration "<text>"`.
Result<std::chrono::nanoseconds> parse(std::string_view text);

// "20m0s", "1m30s", "1.5s", "1.5ms", "0s": hours, minutes and seconds with
// a fraction, or one smaller unit below a second.
std::string format(std::chrono::nanoseconds d);

}  // namespace kivo::duration
