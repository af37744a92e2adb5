// Calendar and Unix times as DOS stamps, and put_digits: decimal digits
// right-aligned at a column of a line.
#include "shared/dostime.h"

#include <ctime>

namespace shared {

DosStamp clamp_to_dos(long year, unsigned month, unsigned day, unsigned hours, unsigned minutes,
                      unsigned seconds) {
    if (year < 1980) return {0, pack_date(1980, 1, 1)};
    if (year > 2107) return {pack_time(23, 59, 58), pack_date(2107, 12, 31)};
    return {pack_time(hours, minutes, seconds), pack_date(static_cast<unsigned>(year), month, day)};
}

DosStamp unix_to_dos(std::int64_t seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    // localtime_r: localtime would look at the time zone file again for every call.
    const std::tm* tm = localtime_r(&t, &local);
    if (!tm) return {0, pack_date(1980, 1, 1)};
    return clamp_to_dos(tm->tm_year + 1900L, static_cast<unsigned>(tm->tm_mon + 1),
                        static_cast<unsigned>(tm->tm_mday), static_cast<unsigned>(tm->tm_hour),
                        static_cast<unsigned>(tm->tm_min), static_cast<unsigned>(tm->tm_sec));
}

int put_digits(char* line, std::uint32_t value, int last) {
    int at = last;
    do {
        line[at--] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return at + 1;
}

}  // namespace shared
