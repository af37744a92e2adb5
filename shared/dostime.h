// DOS packed dates and times, and put_digits, which both programs use to
// right-align numbers in their listing and report lines.
//   date = (year - 1980) * 512 + month * 32 + day
//   time = hours * 2048 + minutes * 32 + seconds / 2
#pragma once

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

// Writes the decimal digits of value into line so that the last digit lands
// at index last and the others to its left; no leading zeros or blanks, a
// single 0 for 0. Returns the index of the first digit. The caller leaves
// room: a 32-bit value has at most 10 digits.
int put_digits(char* line, std::uint32_t value, int last);

}  // namespace shared
