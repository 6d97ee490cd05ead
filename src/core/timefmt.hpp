#pragma once
// RFC 3339 times: instants with nanosecond precision and the offset they were
// written with (zero offset is written "Z").
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kivo::timefmt {

using SysTime = std::chrono::sys_time<std::chrono::nanoseconds>;

struct Timestamp {
    SysTime instant{};
    int offsetSeconds = 0;  // the zone the time was written in
    bool set = false;       // false: the zero time
};

SysTime now();
Timestamp nowUTC();

// RFC 3339 in UTC with fractional seconds trimmed of trailing zeros:
// 2026-05-01T10:20:30.5Z.
std::string formatNano(SysTime t);
// RFC 3339 with fractional seconds trimmed, in the timestamp's own offset.
std::string formatNano(const Timestamp& t);
// RFC 3339 to the second, in the given offset.
std::string formatSeconds(SysTime t, int offsetSeconds);
// Layout 2006-01-02T15:04:05.000Z in UTC (milliseconds truncated).
std::string formatMillisUTC(SysTime t);

// Parses RFC 3339 (date, 'T' or 't', time, optional fraction, 'Z' or offset).
std::optional<Timestamp> parse(std::string_view s);

// The zero time written the way an unset time is stored.
inline constexpr std::string_view kZeroTime = "0001-01-01T00:00:00Z";

}  // namespace kivo::timefmt
