// Unit tests of the turning of Unix times into DOS stamps in local time:
// the offsets learned for the days asked about (a day's first time goes to
// localtime_r, later ones through its learned offsets) must give exactly what
// localtime_r gives, in zones with and without summer time, with offsets
// of half and quarter hours, across every change of offset, and in a zone
// that counts leap seconds, learned on one thread or on several at once;
// and the range is held to 1980-2107. Also
// put_digits, the decimal digits of sizes and dates in listing lines.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "shared/dostime.h"

namespace {

shared::DosStamp reference(std::int64_t seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return {0, shared::pack_date(1980, 1, 1)};
    return shared::clamp_to_dos(tm.tm_year + 1900L, static_cast<unsigned>(tm.tm_mon + 1),
                                static_cast<unsigned>(tm.tm_mday), static_cast<unsigned>(tm.tm_hour),
                                static_cast<unsigned>(tm.tm_min), static_cast<unsigned>(tm.tm_sec));
}

void use_zone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
}

TEST(UnixToDos, AsLocaltimeInEveryZone) {
    std::mt19937_64 rng(1985);
    const std::int64_t from = -86400LL * 400, to = 86400LL * 365 * 142;  // 1969 to 2111
    for (const char* zone : {"UTC", "Asia/Tokyo", "America/New_York", "Europe/London", "Australia/Lord_Howe",
                             "Asia/Kathmandu", "Pacific/Chatham", "America/St_Johns", "right/UTC"}) {
        use_zone(zone);
        for (int i = 0; i < 20000; ++i) {
            std::int64_t t = from + static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(to - from));
            shared::DosStamp got = shared::unix_to_dos(t), want = reference(t);
            ASSERT_EQ(got.date, want.date) << zone << " " << t;
            ASSERT_EQ(got.time, want.time) << zone << " " << t;
        }
        // Several times of one day: the first converted by localtime_r, the
        // later ones through the day's learned offsets.
        for (int i = 0; i < 2000; ++i) {
            std::int64_t t0 = from + static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(to - from));
            std::int64_t day = t0 >= 0 ? t0 / 86400 : (t0 - 86399) / 86400;
            for (int k = 0; k < 4; ++k) {
                std::int64_t t = day * 86400 + static_cast<std::int64_t>(rng() % 86400);
                shared::DosStamp got = shared::unix_to_dos(t), want = reference(t);
                ASSERT_EQ(got.date, want.date) << zone << " " << t;
                ASSERT_EQ(got.time, want.time) << zone << " " << t;
            }
        }
        // Every quarter hour of every day on which the offset changes, 1980 to 2040.
        for (std::int64_t day = 3652; day < 25567; ++day) {
            std::time_t a = static_cast<std::time_t>(day * 86400), b = static_cast<std::time_t>(day * 86400 + 86400);
            std::tm ta{}, tb{};
            localtime_r(&a, &ta);
            localtime_r(&b, &tb);
            if (ta.tm_gmtoff == tb.tm_gmtoff) continue;
            for (std::int64_t t = day * 86400 - 900; t <= day * 86400 + 86400 + 900; t += 899) {
                shared::DosStamp got = shared::unix_to_dos(t), want = reference(t);
                ASSERT_EQ(got.date, want.date) << zone << " " << t;
                ASSERT_EQ(got.time, want.time) << zone << " " << t;
            }
        }
    }
    use_zone("UTC");
}

// The offset local_offset gives is the zone's own wherever it says it
// holds, on both sides of the years it keeps in a table (1900 to 2155 and
// a day either side) and far outside them.
TEST(UnixToDos, LocalOffsetAsTheZoneOnEitherSideOfTheTable) {
    const std::int64_t day = 86400;
    const std::int64_t ends[] = {-2208988800LL - 3 * day, 5869584000LL - 3 * day,  // 1900-01-01, 2156-01-01
                                 -5364662400LL, 10413792000LL};                    // 1800, 2300
    for (const char* zone : {"UTC", "America/New_York", "Asia/Tokyo", "Australia/Lord_Howe"}) {
        use_zone(zone);
        for (std::int64_t from : ends) {
            for (std::int64_t t = from; t < from + 6 * day; t += 1800) {
                std::int32_t offset = 0;
                if (!shared::local_offset(t, &offset)) continue;
                std::time_t tt = static_cast<std::time_t>(t);
                std::tm tm{};
                ASSERT_TRUE(localtime_r(&tt, &tm)) << zone << " " << t;
                ASSERT_EQ(offset, tm.tm_gmtoff) << zone << " " << t;
            }
        }
    }
    use_zone("UTC");
}

TEST(UnixToDos, HeldToTheDosRange) {
    use_zone("UTC");
    EXPECT_EQ(shared::unix_to_dos(0).date, shared::pack_date(1980, 1, 1));
    EXPECT_EQ(shared::unix_to_dos(315532800).date, shared::pack_date(1980, 1, 1));  // 1980-01-01 00:00
    EXPECT_EQ(shared::unix_to_dos(315532800 + 86400 + 3661).time, shared::pack_time(1, 1, 0));
    shared::DosStamp late = shared::unix_to_dos(4354819200LL);  // 2108-01-01
    EXPECT_EQ(late.date, shared::pack_date(2107, 12, 31));
    EXPECT_EQ(late.time, shared::pack_time(23, 59, 58));
    EXPECT_EQ(shared::days_from_civil(1970, 1, 1), 0);
    EXPECT_EQ(shared::days_from_civil(2000, 3, 1), 11017);
}

// A Unix time at an offset east of UTC as a DOS stamp: every day of the
// years DOS dates hold and a week either side (leap days, 2000 and 2100
// among them), at times across each day, as gmtime_r gives the shifted time.
TEST(UnixToDos, StampAtAnOffsetOnEveryDay) {
    const std::int64_t first = 315532800LL - 7 * 86400, last = 4354819200LL + 7 * 86400;  // 1979-12-25 to 2108-01-08
    for (std::int32_t offset : {0, 3600, -18000, 31500, -43200, 50400}) {
        for (std::int64_t t = first; t < last; t += 86400 + 7) {
            for (std::int64_t at : {t, t + 43199, t - 1}) {
                std::time_t shifted = static_cast<std::time_t>(at + offset);
                std::tm tm{};
                ASSERT_TRUE(gmtime_r(&shifted, &tm));
                shared::DosStamp want = shared::clamp_to_dos(
                    tm.tm_year + 1900L, static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday),
                    static_cast<unsigned>(tm.tm_hour), static_cast<unsigned>(tm.tm_min),
                    static_cast<unsigned>(tm.tm_sec));
                shared::DosStamp got = shared::dos_stamp_at(at, offset);
                ASSERT_EQ(got.date, want.date) << at << " " << offset;
                ASSERT_EQ(got.time, want.time) << at << " " << offset;
            }
        }
    }
}

// The offsets learned on several threads at once (as the host drive's
// read-ahead learns them) are the zone's own, and only said to hold all
// day where localtime_r agrees with them.
TEST(UnixToDos, OffsetsLearnedOnManyThreadsAtOnce) {
    for (const char* zone : {"America/New_York", "Australia/Lord_Howe", "right/UTC"}) {
        use_zone(zone);
        shared::check_local_zone();
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        for (int k = 0; k < 4; ++k)
            threads.emplace_back([k, &wrong] {
                std::mt19937_64 rng(static_cast<std::uint64_t>(1985 + k));
                for (int i = 0; i < 20000; ++i) {
                    std::int64_t t = 315532800LL + static_cast<std::int64_t>(rng() % (86400ULL * 365 * 40));
                    std::int32_t offset = 0;
                    if (!shared::local_offset_learned(t, &offset)) continue;
                    shared::DosStamp got = shared::dos_stamp_at(t, offset), want = reference(t);
                    if (got.date != want.date || got.time != want.time) ++wrong;
                }
            });
        for (std::thread& th : threads) th.join();
        EXPECT_EQ(wrong.load(), 0) << zone;
    }
    use_zone("UTC");
}

}  // namespace

// put_digits right-aligns the decimal digits at `last`, as printf's %u
// writes them, and touches nothing left of the first digit.
TEST(PutDigits, AsPrintfWritesThem) {
    std::vector<std::uint32_t> values{0, 1, 9, 10, 11, 99, 100, 101, 999, 1000, 9999, 10000, 65535, 99999,
                                      100000, 999999, 1000000, 4294967295u, 1000000000u, 999999999u};
    std::mt19937 random(1985);
    for (int i = 0; i < 1000; ++i) values.push_back(static_cast<std::uint32_t>(random() >> (random() % 32)));
    for (std::uint32_t v : values) {
        char want[16];
        int len = std::snprintf(want, sizeof want, "%u", v);
        std::string line(24, '#');
        int first = shared::put_digits(line.data(), v, 19);
        EXPECT_EQ(first, 20 - len) << v;
        EXPECT_EQ(line, std::string(static_cast<std::size_t>(20 - len), '#') + want + "####") << v;
    }
}
