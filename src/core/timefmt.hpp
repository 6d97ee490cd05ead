#pragma once
// RFC 3339 times: instants with nanosecond precision and the offset they were
// written with (zero offset is written "Z").
//
// Instants count nanoseconds since 1970 in 128 bits, so that every time of
// the RFC 3339 range (years 0000 to 9999, any offset) and any sum of such a
// time and a 64-bit number of seconds is held without overflow.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kivo::timefmt {

__extension__ typedef __int128 WideCount;
using Duration = std::chrono::duration<WideCount, std::nano>;
using SysTime = std::chrono::time_point<std::chrono::system_clock, Duration>;

struct Timestamp {
    SysTime instant{};
    int offsetSeconds = 0;  // the zone the time was written in
    bool set = false;       // false: the zero time
};

SysTime now();
Timestamp nowUTC();

// The first and the last instant that RFC 3339 can write in UTC:
// 0000-01-01T00:00:00Z and 9999-12-31T23:59:59.999999999Z.
SysTime minTime();
SysTime maxTime();
// t moved into [minTime(), maxTime()]: for times computed by arithmetic (an
// expiry of now plus a server-given number of seconds) that must be written
// and read back.
SysTime clampToRange(SysTime t);

// The instant of a civil date and time written with the given offset. The
// fields are taken as they are (callers check their ranges).
SysTime fromCivil(int year, unsigned month, unsigned day, int hour, int minute, int second, long long nanos,
                  int offsetSeconds);

// RFC 3339 in UTC with fractional seconds trimmed of trailing zeros:
// 2026-05-01T10:20:30.5Z.
std::string formatNano(SysTime t);
// RFC 3339 with fractional seconds trimmed, in the timestamp's own offset.
std::string formatNano(const Timestamp& t);
// RFC 3339 to the second, in the given offset.
std::string formatSeconds(SysTime t, int offsetSeconds);
// Layout 2006-01-02T15:04:05.000Z in UTC (milliseconds truncated).
std::string formatMillisUTC(SysTime t);
// The UTC date alone: 2026-05-01.
std::string formatDateUTC(SysTime t);
// Whole seconds since 1970 (rounded down).
std::int64_t unixSeconds(SysTime t);

// A year outside 0000..9999 (an instant just beyond the range, in UTC, of a
// time written with an offset) is written with a sign or with more digits,
// as ISO 8601 expanded years are: -0001-12-31, 10000-01-01. Instants further
// out than years -32767..32767 are written as the nearest of those limits.

// Parses RFC 3339 (date, 'T' or 't', time, optional fraction, 'Z' or offset).
// Every year from 0000 to 9999 is accepted; the zero time
// 0001-01-01T00:00:00Z reads as an unset Timestamp.
std::optional<Timestamp> parse(std::string_view s);

// The zero time written the way an unset time is stored.
inline constexpr std::string_view kZeroTime = "0001-01-01T00:00:00Z";

}  // namespace kivo::timefmt
