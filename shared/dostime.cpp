// Calendar and Unix times as DOS stamps, and put_digits: decimal digits
// right-aligned at a column of a line.
#include "shared/dostime.h"

#include <array>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>
#include <mutex>
#include <unordered_map>

namespace shared {

DosStamp clamp_to_dos(long year, unsigned month, unsigned day, unsigned hours, unsigned minutes,
                      unsigned seconds) {
    if (year < 1980) return {0, pack_date(1980, 1, 1)};
    if (year > 2107) return {pack_time(23, 59, 58), pack_date(2107, 12, 31)};
    return {pack_time(hours, minutes, seconds), pack_date(static_cast<unsigned>(year), month, day)};
}

std::int64_t days_from_civil(long year, unsigned month, unsigned day) {
    std::int64_t y = year - (month <= 2);
    std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    auto yoe = static_cast<unsigned>(y - era * 400);
    unsigned doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

namespace {

// a / b rounded down (towards minus infinity), for b > 0: the day of a
// time, before 1970 too.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a >= 0 ? a / b : (a - b + 1) / b; }

// The proleptic Gregorian date of a day counted from 1970-01-01.
void civil_from_days(std::int64_t z, long* year, unsigned* month, unsigned* day) {
    z += 719468;
    std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    auto doe = static_cast<unsigned>(z - era * 146097);
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    *day = doy - (153 * mp + 2) / 5 + 1;
    *month = mp < 10 ? mp + 3 : mp - 9;
    *year = static_cast<long>(yoe + era * 400 + (*month <= 2));
}

// The days that DOS dates hold (1980-01-01 to 2107-12-31, counted from
// 1970-01-01), the first day of each of their years counted from the first
// of them, and each day of a year (0 = 1 January) as the month and day
// fields of a DOS date, for common and leap years.
constexpr std::int64_t dos_first_day = 3652;
constexpr std::int64_t dos_days = 46751;
constexpr std::array<std::uint32_t, 129> make_year_starts() {
    std::array<std::uint32_t, 129> t{};
    std::uint32_t day = 0;
    for (unsigned k = 0; k < 129; ++k) {
        t[k] = day;
        unsigned y = 1980 + k;
        day += (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) ? 366 : 365;
    }
    return t;
}
constexpr std::array<std::uint32_t, 129> dos_year_starts = make_year_starts();
static_assert(dos_year_starts[128] == dos_days, "the years 1980 to 2107");
constexpr std::array<std::array<std::uint16_t, 366>, 2> make_month_and_day() {
    std::array<std::array<std::uint16_t, 366>, 2> t{};
    constexpr unsigned lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (unsigned leap = 0; leap < 2; ++leap) {
        unsigned at = 0;
        for (unsigned m = 1; m <= 12; ++m)
            for (unsigned d = 1; d <= lengths[m - 1] + (m == 2 ? leap : 0); ++d)
                t[leap][at++] = static_cast<std::uint16_t>(m * 32 + d);
    }
    return t;
}
constexpr std::array<std::array<std::uint16_t, 366>, 2> month_and_day = make_month_and_day();

DosStamp from_tm(const std::tm& tm) {
    return clamp_to_dos(tm.tm_year + 1900L, static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday),
                        static_cast<unsigned>(tm.tm_hour), static_cast<unsigned>(tm.tm_min),
                        static_cast<unsigned>(tm.tm_sec));
}

// The local zone's offsets from UTC at UTC midnights, each learned when a
// time of a day next to it is first asked for. A day that begins and ends
// with the same offset has that offset all day (no zone changes its offset
// twice within a day), so a time in it is turned into local time by
// arithmetic; a day with a change, a zone that counts leap seconds, or a
// time the host cannot convert goes to localtime_r. A listing then asks the
// zone at most about twice for each day its times fall on -- far fewer
// times than once a file where many share a day, and never more than that
// where they lie years apart. unix_to_dos learns a day's midnights from its
// second time on: the first goes to localtime_r, one conversion where
// learning costs two (archive members' dates often lie years apart, one a
// day). localtime_r itself sees a new TZ only after
// tzset, which sets the zone's names and offset: when they change and TZ
// is not what it was, the offsets are learned anew. The table is shared by
// every thread (a host listing is read on helper threads): its slots are
// read and written whole, a day learned twice at once is learned alike, and
// a new zone clears it in place rather than giving it back, so that a
// thread in the middle of a conversion never holds a slot that is gone.
constexpr std::int32_t unknown_offset = INT32_MIN;
struct ZoneSeen {
    const char* names[2] = {nullptr, nullptr};  // tzname as tzset left it
    long west = 0;                              // timezone
    int summer = 0;                             // daylight
    bool operator==(const ZoneSeen&) const = default;
};
// The offsets learned, by day. The days from 1899-12-31 to 2156-01-02 --
// all that a CD's recorded dates (1900 to 2155, offsets of up to 13 hours)
// and 32-bit Unix times fall on -- have a slot each in a flat table, since
// a listing asks about two days for each of its entries; other days go to
// a map. A slot is one byte, the number of its offset among the few that a
// zone has (one list for the whole table), so that the days of a
// collection's decades lie in a few kilobytes that stay in the cache where
// a listing's dates fall at random. The table is zeroed memory taken whole
// from the system, so only the pages of the years a listing's dates fall in
// are ever touched. A slot holds 0 for a day not yet learned, asked_mark
// for one not learned whose first time went to localtime_r, no_offset for
// one the host cannot convert, else first_offset plus the offset's place in
// the list. A zone with more offsets than a byte numbers (none has) leaves
// the days of the rest to localtime_r.
constexpr std::int64_t table_first_day = -25568;  // 1899-12-31
constexpr std::int64_t table_days = 93505;        // to 2156-01-02
constexpr std::uint8_t asked_mark = 1;
constexpr std::uint8_t no_offset = 2;
constexpr std::uint8_t first_offset = 3;
constexpr unsigned max_offsets = 256 - first_offset;
std::atomic<std::uint8_t*> midnight_table{nullptr};
// The offsets the slots number, each written before any slot names it.
std::atomic<std::int32_t> offset_list[max_offsets];
std::atomic<unsigned> offset_count{0};
std::mutex offset_list_lock;  // taken only to add an offset to the list
std::unordered_map<std::int64_t, std::int32_t> midnight_offsets;  // day -> seconds east of UTC, or unknown_offset
std::atomic<std::size_t> offsets_learned{0};                    // in the table and the map
ZoneSeen zone_seen;
std::string zone_value(1, '\1');                // TZ the offsets were learned for ("\0": unset)

// The offset at the UTC midnight that begins `day`, where the broken-down
// time is UTC plus the offset (no leap seconds); else unknown_offset.
std::int32_t learn(std::int64_t day) {
    std::time_t t = static_cast<std::time_t>(day * 86400);
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return unknown_offset;
    std::int64_t local = static_cast<std::int64_t>(t) + tm.tm_gmtoff;
    std::int64_t days = floor_div(local, 86400);
    std::int64_t secs = local - days * 86400;
    long y = 0;
    unsigned m = 0, d = 0;
    civil_from_days(days, &y, &m, &d);
    if (y == tm.tm_year + 1900L && m == static_cast<unsigned>(tm.tm_mon + 1) &&
        d == static_cast<unsigned>(tm.tm_mday) && secs == tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec)
        return static_cast<std::int32_t>(tm.tm_gmtoff);
    return unknown_offset;
}

// A slot of the table, read or written whole whichever thread asks.
std::uint8_t slot_load(std::uint8_t* slot) {
    return std::atomic_ref<std::uint8_t>(*slot).load(std::memory_order_acquire);
}
void slot_store(std::uint8_t* slot, std::uint8_t value) {
    std::atomic_ref<std::uint8_t>(*slot).store(value, std::memory_order_release);
}

// The slot value of an offset, added to the list when it is new;
// no_offset for one the list has no room for, as for none.
std::uint8_t slot_of(std::int32_t offset) {
    if (offset == unknown_offset) return no_offset;
    auto find = [offset](unsigned n) {
        for (unsigned i = 0; i < n; ++i)
            if (offset_list[i].load(std::memory_order_relaxed) == offset) return i;
        return max_offsets;
    };
    unsigned i = find(offset_count.load(std::memory_order_acquire));
    if (i == max_offsets) {
        std::lock_guard<std::mutex> hold(offset_list_lock);
        unsigned n = offset_count.load(std::memory_order_relaxed);
        i = find(n);
        if (i == max_offsets) {
            if (n == max_offsets) return no_offset;
            offset_list[n].store(offset, std::memory_order_relaxed);
            offset_count.store(n + 1, std::memory_order_release);
            i = n;
        }
    }
    return static_cast<std::uint8_t>(first_offset + i);
}

// Forgets the offsets learned when TZ has changed since.
void check_zone() {
    if (offsets_learned == 0) tzset();  // as localtime_r does on its first call
    ZoneSeen now;
    now.names[0] = tzname[0];
    now.names[1] = tzname[1];
    now.west = timezone;
    now.summer = daylight;
    if (now == zone_seen) return;
    // The names also change as times of other rules are converted, so only
    // a new TZ counts as a new zone.
    const char* tz = std::getenv("TZ");
    std::string zone = tz ? tz : std::string(1, '\0');
    if (zone != zone_value) {
        midnight_offsets.clear();
        // Only slots found set are written, so that pages never touched
        // stay so. The list of offsets stays: what the new zone's slots
        // name is added to it.
        if (std::uint8_t* table = midnight_table.load(std::memory_order_acquire))
            for (std::int64_t i = 0; i < table_days; ++i)
                if (slot_load(table + i) != 0) slot_store(table + i, 0);
        offsets_learned = 0;
        zone_value = zone;
    }
    zone_seen = now;
}

// The table, set up at its first use; null when there is no memory for it.
std::uint8_t* the_table() {
    std::uint8_t* table = midnight_table.load(std::memory_order_acquire);
    if (!table) {  // the first thread to set one up keeps it
        auto* fresh = static_cast<std::uint8_t*>(std::calloc(table_days, sizeof *table));
        if (!fresh) return nullptr;
        if (midnight_table.compare_exchange_strong(table, fresh, std::memory_order_acq_rel)) {
            table = fresh;
        } else {
            std::free(fresh);
        }
    }
    return table;
}

// The table's slot of a day; null for a day outside it (or no table).
std::uint8_t* table_slot(std::int64_t day) {
    std::uint64_t slot = static_cast<std::uint64_t>(day - table_first_day);
    if (slot >= static_cast<std::uint64_t>(table_days)) return nullptr;
    std::uint8_t* table = the_table();
    return table ? table + slot : nullptr;
}

// The offset of a slot not learned yet, learned now; out of the way of the
// slots learned, which nearly every lookup finds.
[[gnu::noinline]] std::int32_t learn_slot(std::uint8_t* held, std::uint8_t v, std::int64_t day) {
    if (v == no_offset) return unknown_offset;
    if (v == 0) offsets_learned.fetch_add(1, std::memory_order_relaxed);
    v = slot_of(learn(day));
    slot_store(held, v);
    if (v == no_offset) return unknown_offset;
    return offset_list[v - first_offset].load(std::memory_order_relaxed);
}

// The offset a slot holds at the midnight that begins `day`, learned now
// when the slot holds none yet.
inline std::int32_t offset_in_slot(std::uint8_t* held, std::int64_t day) {
    std::uint8_t v = slot_load(held);
    if (v < first_offset) return learn_slot(held, v, day);
    return offset_list[v - first_offset].load(std::memory_order_relaxed);
}

std::int32_t offset_at_midnight(std::int64_t day) {
    if (std::uint8_t* held = table_slot(day)) return offset_in_slot(held, day);
    auto [it, fresh] = midnight_offsets.try_emplace(day, unknown_offset);
    if (fresh) {
        it->second = learn(day);
        ++offsets_learned;
    }
    return it->second;
}

// The offset all of `day` has, from both its midnights.
bool offset_all_day(std::int64_t day, std::int32_t* offset) {
    *offset = offset_at_midnight(day);
    return *offset != unknown_offset && *offset == offset_at_midnight(day + 1);
}

}  // namespace

bool local_offset(std::int64_t seconds, std::int32_t* offset) {
    std::int64_t day = floor_div(seconds, 86400);
    check_zone();
    return offset_all_day(day, offset);
}

void check_local_zone() { check_zone(); }

bool local_offset_learned(std::int64_t seconds, std::int32_t* offset) {
    std::int64_t day = floor_div(seconds, 86400);
    auto slot = static_cast<std::uint64_t>(day - table_first_day);
    std::uint8_t* table = slot + 1 < static_cast<std::uint64_t>(table_days) ? the_table() : nullptr;
    if (!table) return false;
    *offset = offset_in_slot(table + slot, day);
    return *offset != unknown_offset && *offset == offset_in_slot(table + slot + 1, day + 1);
}

DosStamp dos_stamp_at(std::int64_t seconds, std::int32_t offset) {
    std::int64_t local = seconds + offset;
    std::int64_t days = floor_div(local, 86400);
    auto secs = static_cast<unsigned>(local - days * 86400);
    std::int64_t since = days - dos_first_day;
    if (since < 0 || since >= dos_days) {  // held to the range, as clamp_to_dos holds it
        long y = 0;
        unsigned m = 0, d = 0;
        civil_from_days(days, &y, &m, &d);
        return clamp_to_dos(y, m, d, secs / 3600, secs / 60 % 60, secs % 60);
    }
    // The year from the four-year rhythm (at most 127 over the range),
    // put right where 2100, no leap year, has moved the years after it a
    // day earlier.
    auto day = static_cast<std::uint32_t>(since);
    std::uint32_t year = day * 4 / 1461;
    if (year < 127 && day >= dos_year_starts[year + 1]) ++year;
    std::uint32_t in_year = day - dos_year_starts[year];
    bool leap = year % 4 == 0 && year != 120;  // 1980 + year; 2100 is no leap year
    auto date = static_cast<DosDate>(year * 512 + month_and_day[leap][in_year]);
    return {pack_time(secs / 3600, secs / 60 % 60, secs % 60), date};
}

DosStamp unix_to_dos(std::int64_t seconds) {
    std::int64_t day = floor_div(seconds, 86400);
    check_zone();
    std::int32_t offset = 0;
    std::uint8_t* first = table_slot(day);
    if (first && slot_load(first) == 0) {
        slot_store(first, asked_mark);  // a day's first time: localtime_r, below
        ++offsets_learned;
    } else if (offset_all_day(day, &offset)) {
        return dos_stamp_at(seconds, offset);
    }
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    // localtime_r: localtime would look at the time zone file again for every call.
    if (!localtime_r(&t, &local)) return {0, pack_date(1980, 1, 1)};
    return from_tm(local);
}

int put_digits64(char* line, std::uint64_t value, int last) {
    if (value <= 0xFFFFFFFFu) return put_digits(line, static_cast<std::uint32_t>(value), last);
    int at = last;
    while (value > 0xFFFFFFFFu) {
        line[at--] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return put_digits(line, static_cast<std::uint32_t>(value), at);
}

int put_digits(char* line, std::uint32_t value, int last) {
    int at = last;
    while (value >= 100) {
        std::uint32_t pair = (value % 100) * 2;
        value /= 100;
        line[at] = digit_pairs[pair + 1];
        line[at - 1] = digit_pairs[pair];
        at -= 2;
    }
    if (value >= 10) {
        line[at] = digit_pairs[value * 2 + 1];
        line[at - 1] = digit_pairs[value * 2];
        return at - 1;
    }
    line[at] = static_cast<char>('0' + value);
    return at;
}

}  // namespace shared
