// Dates on the command line and counts in the summary: parse_date with its
// "*" and "*-N" forms (run under faketime, today pinned to 2025-03-02),
// month-day-year texts, and format_count.
#include <gtest/gtest.h>

#include <string>

#include "platform/dos.h"
#include "shared/dostime.h"
#include "zorp/run.h"

namespace {

struct DateCase {
    const char* text;
    unsigned year, month, day;
    bool reported;        // "Invalid date format!" expected
    const char* rest;     // what is left behind the date
};

// Packs without the range check, for the values an invalid date computes.
std::uint16_t raw(int year, int month, int day) {
    return static_cast<std::uint16_t>((year - 1980) * 512 + month * 32 + day);
}

TEST(ParseDate, TodayAndDaysBack) {
    platform::DosDate today = platform::dos_get_date();
    ASSERT_EQ(today.year, 2025) << "run under faketime '2025-03-02 12:00:00'";
    const DateCase cases[] = {
        {"*", 2025, 3, 2, false, ""},
        {"*-0", 2025, 3, 2, false, ""},
        {"*-1", 2025, 3, 1, false, ""},
        {"*-2", 2025, 2, 28, false, ""},   // February always has 28 days
        {"*-7", 2025, 2, 23, false, ""},
        {"*-62", 2024, 12, 30, false, ""}, // across the year: Feb, Jan, then December
        {"*-7:x", 2025, 2, 23, false, ":x"},
        {"1-1-95", 1995, 1, 1, false, ""},
        {"12/31/1999", 1999, 12, 31, false, ""},
        {"1-5-2005:3-4-06", 2005, 1, 5, false, ":3-4-06"},
        {"2-29-96", 1996, 2, 29, false, ""},
    };
    for (const DateCase& c : cases) {
        const char* p = c.text;
        testing::internal::CaptureStdout();
        std::uint16_t d = zorp::parse_date(p);
        platform::dos_flush_output();
        std::string said = testing::internal::GetCapturedStdout();
        EXPECT_EQ(d, shared::pack_date(c.year, c.month, c.day)) << c.text;
        EXPECT_STREQ(p, c.rest) << c.text;
        EXPECT_EQ(said, "") << c.text;
    }
}

TEST(ParseDate, InvalidDatesAreReportedAndStillComputed) {
    // One message for each wrong or missing separator, one more for a value
    // out of range.
    const struct {
        const char* text;
        std::uint16_t value;
        int messages;
    } cases[] = {
        {"13-1-95", raw(1995, 13, 1), 1},
        {"1-32-95", raw(1995, 1, 32), 1},
        {"1-1-79", raw(1979, 1, 1), 1},
        {"1.1.95", raw(1995, 1, 1), 2},
        {"0.5.95", raw(1995, 0, 5), 3},
        {"5", raw(1900, 5, 0), 3},
    };
    for (const auto& c : cases) {
        const char* p = c.text;
        testing::internal::CaptureStdout();
        std::uint16_t d = zorp::parse_date(p);
        platform::dos_flush_output();
        std::string want;
        for (int i = 0; i < c.messages; ++i) want += "Invalid date format!\a\r\n";
        EXPECT_EQ(testing::internal::GetCapturedStdout(), want) << c.text;
        EXPECT_EQ(d, c.value) << c.text;
    }
}

TEST(FormatCount, ThousandsCommas) {
    const struct {
        std::uint32_t value;
        const char* text;
    } cases[] = {{0, "0"}, {7, "7"}, {999, "999"}, {1000, "1,000"}, {65536, "65,536"},
                 {1234567, "1,234,567"}, {23456789, "23,456,789"}, {4294967295u, "4,294,967,295"}};
    for (const auto& c : cases) {
        char out[16];
        zorp::format_count(c.value, out);
        EXPECT_STREQ(out, c.text);
    }
}

TEST(ParseNumber, StopsAtTheFirstNonDigitAndWraps) {
    const char* p = "1000:2000";
    EXPECT_EQ(zorp::parse_number(p), 1000u);
    EXPECT_STREQ(p, ":2000");
    p = "x";
    EXPECT_EQ(zorp::parse_number(p), 0u);
    p = "4294967296";
    EXPECT_EQ(zorp::parse_number(p), 0u);
}

}  // namespace
