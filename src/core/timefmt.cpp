/*
 * Converts between instants, held as 128-bit nanosecond counts, and RFC 3339 text. Writing limits
 * the instant to years the calendar can name, splits it into a day and a time of day, and joins on
 * a fraction and an offset as each format needs. Reading picks digits from fixed positions, checks
 * their ranges and lets fromCivil build the instant. An offset is added to the instant before
 * writing and subtracted after reading, so the stored instant is in UTC.
 */
#include "core/timefmt.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace kivo::timefmt {
namespace {

using namespace std::chrono;

std::string offsetText(int offsetSeconds) {
    if (offsetSeconds == 0) return "Z";
    char sign = offsetSeconds < 0 ? '-' : '+';
    int a = offsetSeconds < 0 ? -offsetSeconds : offsetSeconds;
    // The sign was taken off first, so division and remainder work on a positive number: -12600
    // gives 3 hours and 210 % 60 = 30 minutes, written "-03:30".
    return fmt::format("{}{:02}:{:02}", sign, a / 3600, (a / 60) % 60);
}

// The calendar can name years -32767..32767; instants beyond are written as
// the nearest of those limits rather than wrapping around.
SysTime calendarClamp(SysTime t) {
    static const SysTime lo{sys_days{year::min() / January / 1}};
    // Midnight of the last day plus 24 hours less one tick, which is the last nanosecond of that
    // day.
    static const SysTime hi = SysTime{sys_days{year::max() / December / 31}} + hours{24} - Duration{1};
    return std::clamp(t, lo, hi);
}

std::string yearText(int y) {
    // The sign is written apart so that the padding counts digits only: -1 becomes "-0001", where
    // padding the signed number would give "-001".
    if (y < 0) return fmt::format("-{:04}", -y);
    return fmt::format("{:04}", y);
}

std::string date(sys_days day) {
    year_month_day ymd{day};
    return fmt::format("{}-{:02}-{:02}", yearText(static_cast<int>(ymd.year())), static_cast<unsigned>(ymd.month()),
                       static_cast<unsigned>(ymd.day()));
}

std::string dateTime(SysTime t) {
    t = calendarClamp(t);
    // Rounding down, not towards zero, keeps the time of day from being negative before 1970: one
    // nanosecond before the epoch is 23:59:59 of the previous day.
    auto day = floor<days>(t);
    hh_mm_ss hms{floor<seconds>(t - day)};
    return fmt::format("{}T{:02}:{:02}:{:02}", date(sys_days{day.time_since_epoch()}), hms.hours().count(),
                       hms.minutes().count(), hms.seconds().count());
}

long long nanosOf(SysTime t) { return static_cast<long long>((t - floor<seconds>(t)).count()); }

std::string fraction(SysTime t) {
    // Clamped just as dateTime does, so that both parts of the text describe the same instant.
    auto ns = nanosOf(calendarClamp(t));
    if (ns == 0) return "";
    // Padding to nine digits keeps leading zeros: 5000000 ns is ".005000000", then ".005". Zero
    // has already returned, so the trimming stops at a digit.
    std::string f = fmt::format(".{:09}", ns);
    while (f.back() == '0') f.pop_back();
    return f;
}

bool digits(std::string_view s, size_t pos, size_t n, int& out) {
    if (pos + n > s.size()) return false;
    out = 0;
    for (size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

}  // namespace

SysTime now() { return time_point_cast<Duration>(system_clock::now()); }

Timestamp nowUTC() { return Timestamp{now(), 0, true}; }

SysTime minTime() { return SysTime{sys_days{year{0} / January / 1}}; }

SysTime maxTime() { return SysTime{sys_days{year{9999} / December / 31}} + hours{24} - Duration{1}; }

SysTime clampToRange(SysTime t) { return std::clamp(t, minTime(), maxTime()); }

SysTime fromCivil(int y, unsigned mo, unsigned d, int h, int mi, int s, long long nanos, int offsetSeconds) {
    SysTime local = SysTime{sys_days{year{y} / month{mo} / day{d}}};
    // 10:00 written at +02:00 loses 7200 seconds and is stored as 08:00 UTC. The fields are
    // summed, so a second of 60 runs over into the next minute.
    return local + hours{h} + minutes{mi} + seconds{s} + nanoseconds{nanos} - seconds{offsetSeconds};
}

std::string formatNano(SysTime t) { return dateTime(t) + fraction(t) + "Z"; }

std::string formatNano(const Timestamp& t) {
    if (!t.set) return std::string(kZeroTime);
    SysTime local = t.instant + seconds(t.offsetSeconds);
    return dateTime(local) + fraction(local) + offsetText(t.offsetSeconds);
}

std::string formatSeconds(SysTime t, int offsetSeconds) {
    return dateTime(t + seconds(offsetSeconds)) + offsetText(offsetSeconds);
}

std::string formatMillisUTC(SysTime t) { return dateTime(t) + fmt::format(".{:03}Z", nanosOf(calendarClamp(t)) / 1000000); }

std::string formatDateUTC(SysTime t) { return date(floor<days>(calendarClamp(t))); }

std::int64_t unixSeconds(SysTime t) {
    return static_cast<std::int64_t>(floor<seconds>(calendarClamp(t)).time_since_epoch().count());
}

std::optional<Timestamp> parse(std::string_view s) {
    int Y, M, D, h, m, sec;
    // digits checks its own bounds; the length test right after it makes the direct indexing up to
    // s[16] valid, so it has to stay ahead of s[4].
    if (!digits(s, 0, 4, Y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, M) || s[7] != '-' ||
        !digits(s, 8, 2, D) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, h) || s[13] != ':' ||
        !digits(s, 14, 2, m) || s[16] != ':' || !digits(s, 17, 2, sec)) {
        return std::nullopt;
    }
    size_t pos = 19;
    long long nanos = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        int n = 0;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            // Digits after the ninth are still consumed but dropped, which truncates the fraction
            // and keeps nanos below 10^9.
            if (n < 9) nanos = nanos * 10 + (s[pos] - '0');
            ++n;
            ++pos;
        }
        if (n == 0) return std::nullopt;
        // Scales a short fraction to nanoseconds: ".5" has n = 1, so 5 is multiplied by ten eight
        // times to 500000000.
        for (int k = n; k < 9; ++k) nanos *= 10;
    }
    int offset = 0;
    if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
        ++pos;
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        int oh, om;
        if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om)) {
            return std::nullopt;
        }
        if (oh > 23 || om > 59) return std::nullopt;
        offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != s.size()) return std::nullopt;
    year_month_day ymd{year{Y}, month{static_cast<unsigned>(M)}, day{static_cast<unsigned>(D)}};
    // ok() refuses days such as 30 February. Second 60 passes as a leap second.
    if (!ymd.ok() || h > 23 || m > 59 || sec > 60) return std::nullopt;
    // The zero time stands for "unset".
    if (Y == 1 && M == 1 && D == 1 && h == 0 && m == 0 && sec == 0 && nanos == 0 && offset == 0) return Timestamp{};
    return Timestamp{fromCivil(Y, static_cast<unsigned>(M), static_cast<unsigned>(D), h, m, sec, nanos, offset), offset,
                     true};
}

}  // namespace kivo::timefmt
