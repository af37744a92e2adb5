// DOS packed dates and times, the turning of calendar and Unix times into
// them (held to the years DOS dates can hold), and put_digits, which both
// programs use to right-align numbers in their listing and report lines.
//   date = (year - 1980) * 512 + month * 32 + day
//   time = hours * 2048 + minutes * 32 + seconds / 2
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace shared {

using DosDate = std::uint16_t;
using DosTime = std::uint16_t;

constexpr DosDate pack_date(unsigned year, unsigned month, unsigned day) {
    return static_cast<DosDate>((year - 1980) * 512 + month * 32 + day);
}
constexpr DosTime pack_time(unsigned hours, unsigned minutes, unsigned seconds) {
    return static_cast<DosTime>(hours * 2048 + minutes * 32 + seconds / 2);
}
constexpr unsigned date_month(DosDate d) { return (d >> 5) & 15; }
constexpr unsigned date_day(DosDate d) { return d & 31; }
// The two-digit year both programs print.
constexpr unsigned date_year2(DosDate d) { return ((d >> 9) + 80) % 100; }
constexpr unsigned time_hours(DosTime t) { return t >> 11; }
constexpr unsigned time_minutes(DosTime t) { return (t >> 5) & 63; }
constexpr unsigned time_seconds(DosTime t) { return (t & 31) * 2; }

// A DOS date and time stamp.
struct DosStamp {
    DosTime time;
    DosDate date;
};

// A calendar date and time (full year, month 1-12, ...) as a DOS stamp,
// held to the range DOS dates can hold: a year before 1980 gives 1-01-1980
// 0:00:00, a year after 2107 gives 12-31-2107 23:59:58. Odd seconds are
// rounded down, as the packed time holds two-second steps.
DosStamp clamp_to_dos(long year, unsigned month, unsigned day, unsigned hours, unsigned minutes,
                      unsigned seconds);

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar (full
// year, month 1-12, day 1-31).
std::int64_t days_from_civil(long year, unsigned month, unsigned day);

// A Unix time (seconds since 1970 UTC) as a DOS stamp in local time, held
// to the same range; a time the host cannot convert gives 1-01-1980.
DosStamp unix_to_dos(std::int64_t seconds);

// The local zone's offset from UTC in seconds at a Unix time, when it is
// known to hold all that UTC day; false when the time must go through
// unix_to_dos (a day on which the offset changes, a zone that counts leap
// seconds). Local time is then the Unix time plus the offset.
bool local_offset(std::int64_t seconds, std::int32_t* offset);

// For conversions on other threads beside the one that calls the two
// above (a host listing read ahead): check_local_zone, on that one thread,
// learns anew when TZ has changed since the offsets were learned, as
// local_offset does; local_offset_learned is local_offset without that
// check, safe on any thread; dos_stamp_at turns a Unix time at an offset
// east of UTC into a DOS stamp, held to the same range.
void check_local_zone();
bool local_offset_learned(std::int64_t seconds, std::int32_t* offset);
DosStamp dos_stamp_at(std::int64_t seconds, std::int32_t offset);

// Writes the decimal digits of value into line so that the last digit lands
// at index last and the others to its left; no leading zeros or blanks, a
// single 0 for 0. Returns the index of the first digit. The caller leaves
// room: a 32-bit value has at most 10 digits.
int put_digits(char* line, std::uint32_t value, int last);
// The same for a 64-bit value (a size past 4 GiB): at most 20 digits.
int put_digits64(char* line, std::uint64_t value, int last);
// "00" to "99" in a row: the two digits of value v < 100 are at 2 * v, so
// that numbers are written two digits per division.
constexpr std::array<char, 200> make_digit_pairs() {
    std::array<char, 200> t{};
    for (int i = 0; i < 100; ++i) {
        t[static_cast<std::size_t>(2 * i)] = static_cast<char>('0' + i / 10);
        t[static_cast<std::size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
    }
    return t;
}
inline constexpr std::array<char, 200> digit_pairs = make_digit_pairs();
// put_digits for a value below 100 (a month, day, two-digit year, hour,
// minute or second), inline for the listing lines.
inline void put_below_100(char* line, unsigned value, int last) {
    if (value >= 10) line[last - 1] = digit_pairs[2 * value];
    line[last] = digit_pairs[2 * value + 1];
}

}  // namespace shared
