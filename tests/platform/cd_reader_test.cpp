// Unit tests of the CD reader on volumes built here byte by byte: names,
// attributes, dates, multi-extent files, raw sector layouts, High Sierra,
// and every kind of damage the reader must survive (records of length 0,
// records across a sector's end, loops, extents past the image's end, a
// descriptor set without its terminator, truncated images).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/volumes/cdrom/cd_source.h"
#include "platform/volumes/cdrom/iso_volume.h"
#include "shared/bytes.h"
#include "shared/dostime.h"

using namespace platform;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Hand-built directory records and sector images are fed to the CD reader, and what it lists,
// stamps and reads is compared with what was put in. In the volume tests, record() makes the
// entries, Image lays them into sectors behind its descriptors, and Mounted passes the bytes
// through a memory source to cd_mount. names() and cat() then ask the mounted volume for listings
// and file contents. The two date tests skip the volume and hand a record's date bytes straight to
// cd_record_stamp. Stamps depend on the process-wide time zone, so the fixture sets it before each
// test.
ByteSource memory_of(const Bytes& b) {
    ByteSource s;
    source_memory(s, b);
    return s;
}

// Fills eight bytes: the number as st32 stores it, then again with the highest byte first, so
// 0x00000812 ends in 00 00 08 12. Extents and sizes in a record are both held this way.
void both32(std::uint8_t* p, std::uint32_t v) {
    shared::st32(p, v);
    for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// A recording time as the disc states it. The quarters are the offset from UTC in steps of 15
// minutes, so 36 is nine hours ahead and -16 is four hours behind. A record keeps the year as one
// byte counted from 1900, which limits it to 2155.
struct Date {
    int year = 2000, month = 6, day = 15, hour = 12, minute = 30, second = 10, quarters = 0;
};

// One directory record.
Bytes record(const std::string& name, std::uint32_t extent, std::uint32_t size, std::uint8_t flags,
             Date d = {}, bool hs = false) {
    // The 33 fixed bytes and the name are rounded up to an even length: "X" gives 34, and
    // "A.TXT;1" gives 33 + 7 = 40. The length must fit in one byte, so a name may have at most 221
    // characters; 222 would give 256, which is stored as 0.
    std::size_t len = 33 + name.size();
    len += len & 1;
    Bytes r(len, 0);
    r[0] = static_cast<std::uint8_t>(len);
    both32(&r[2], extent);
    both32(&r[10], size);
    r[18] = static_cast<std::uint8_t>(d.year - 1900);
    r[19] = static_cast<std::uint8_t>(d.month);
    r[20] = static_cast<std::uint8_t>(d.day);
    r[21] = static_cast<std::uint8_t>(d.hour);
    r[22] = static_cast<std::uint8_t>(d.minute);
    r[23] = static_cast<std::uint8_t>(d.second);
    // High Sierra has its flags at byte 24, where ISO 9660 has the UTC offset, so the quarters of
    // the date are not stored at all in that form.
    if (hs)
        r[24] = flags;
    else {
        // The offset is a signed byte: -16 is stored as 0xF0.
        r[24] = static_cast<std::uint8_t>(static_cast<std::int8_t>(d.quarters));
        r[25] = flags;
    }
    // Volume sequence number 1 in both byte orders: bytes 28 to 31 read 01 00 00 01.
    r[28] = 1;
    r[31] = 1;
    r[32] = static_cast<std::uint8_t>(name.size());
    std::memcpy(&r[33], name.data(), name.size());
    return r;
}
// The length is given because a string made from the literal "\0" alone would stop at the zero and
// be empty, while the record for "." needs a name of one byte.
std::string dot() { return std::string(1, '\0'); }
std::string dotdot() { return std::string(1, '\1'); }

// A volume of 2048-byte sectors: descriptors at 16 (primary), 17
// (terminator), the root at 18, then whatever the test puts.
struct Image {
    Bytes b;
    bool hs = false;
    // The image needs at least 18 sectors, since the terminator is written to sector 17 whatever
    // size is asked for. Sectors not written later stay zero, which a directory reader sees as
    // records of length 0.
    explicit Image(std::uint32_t sectors = 40, bool high_sierra = false) : b(sectors * 2048u, 0), hs(high_sierra) {
        std::uint8_t* pvd = &b[16 * 2048];
        std::uint8_t* term = &b[17 * 2048];
        // The descriptor fields written here sit 8 bytes further on than in ISO 9660: type at 8,
        // not 0, signature at 9, not 1, version at 14, not 6, and block size at 136, not 128.
        if (hs) {
            pvd[8] = 1;
            std::memcpy(pvd + 9, "CDROM", 5);
            term[8] = 255;
            std::memcpy(term + 9, "CDROM", 5);
            pvd[14] = term[14] = 1;
            shared::st16(pvd + 136, 2048);
        } else {
            pvd[0] = 1;
            std::memcpy(pvd + 1, "CD001", 5);
            term[0] = 255;
            std::memcpy(term + 1, "CD001", 5);
            pvd[6] = term[6] = 1;
            shared::st16(pvd + 128, 2048);
        }
        set_root(18, 2048);
    }
    // Only the root record inside the primary descriptor changes; the directory's own sectors are
    // left to the test. Called again, it replaces the root that the constructor set, which is how
    // tests get a root of several sectors.
    void set_root(std::uint32_t extent, std::uint32_t size) {
        Bytes r = record(dot(), extent, size, 0x02, {}, hs);
        // A record named by a single byte is exactly 33 + 1 = 34 bytes long, so this copies all of
        // it.
        std::memcpy(&b[16 * 2048 + (hs ? 180 : 156)], r.data(), 34);
    }
    // Writes records one after another from byte `at` of sector `sector`.
    std::size_t put(std::uint32_t sector, std::size_t at, const std::vector<Bytes>& records) {
        // Nothing stops at a sector's end, so the caller must see that the records fit. The
        // returned offset is where the next record would start, counted from the start of the
        // given sector; tests use it to place damage right behind the last good record.
        for (const Bytes& r : records) {
            std::memcpy(&b[sector * 2048u + at], r.data(), r.size());
            at += r.size();
        }
        return at;
    }
    void fill(std::uint32_t sector, char c, std::size_t n) { std::memset(&b[sector * 2048u], c, n); }
};

// Mounting happens in the constructor, so a refused volume still gives an object, with the reason
// in its result.
struct Mounted {
    CdVolume v;
    CdMount how;
    explicit Mounted(const Bytes& b) { how = cd_mount(memory_of(b), v); }
};

// A failed listing comes back as the single name "<error>", so it can't be mistaken for an empty
// directory, and one comparison covers both the error and the names.
std::vector<std::string> names(CdVolume& v, const std::vector<std::string>& dir) {
    std::vector<FoundEntry> out;
    std::vector<std::string> n;
    if (cd_find(v, dir, out) != err_none) return {"<error>"};
    for (const FoundEntry& f : out) n.push_back(f.name);
    return n;
}

// Reads in pieces of 1000 bytes until one comes back short. A file of 4099 bytes takes four full
// reads and one of 99; one of exactly 3000 takes three full reads and a fourth that gives 0. If
// the open fails, the loop is never entered and the text is empty, so a caller who must tell an
// error from an empty file has to pass the error pointer.
std::string cat(CdVolume& v, const std::vector<std::string>& path, DosError* error = nullptr) {
    CdFile f;
    DosError e = cd_file_open(v, path, &f);
    std::string out;
    while (e == err_none) {
        char buf[1000];
        std::uint16_t got = 0;
        e = cd_file_read(f, buf, sizeof buf, &got);
        out.append(buf, got);
        if (got < sizeof buf) break;
    }
    if (error) *error = e;
    return out;
}

class CdReader : public ::testing::Test {
protected:
    void SetUp() override {
        // Some tests below switch the zone, and the environment outlives them within the process.
        // Without this reset, later stamps would depend on the order the tests run in.
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

TEST_F(CdReader, NamesAttributesAndOrder) {
    Image img;
    img.put(18, 0, {record(dot(), 18, 2048, 2), record(dotdot(), 18, 2048, 2),
                    record("ZED.TXT;1", 30, 5, 0), record("NOEXT.;1", 30, 5, 0),
                    record("HIDDEN.DAT;1", 30, 5, 0x01), record("ASSOC.DAT;1", 30, 5, 0x04),
                    record("SUB", 20, 2048, 0x02),
                    record("A_VERY_LONG_NAME.TEXT;1", 30, 5, 0), record("lower.txt;1", 30, 5, 0)});
    img.put(20, 0, {record(dot(), 20, 2048, 2, {2001, 1, 2, 3, 4, 6}), record(dotdot(), 18, 2048, 2),
                    record("INNER.TXT;1", 30, 5, 0)});
    std::memcpy(&img.b[30 * 2048], "hello", 5);
    Mounted m(img.b);
    ASSERT_EQ(m.how, CdMount::ok);
    std::vector<FoundEntry> root;
    ASSERT_EQ(cd_find(m.v, {}, root), err_none);
    // Nine records give six entries: the root shows neither "." nor "..", and the one with the
    // associated-file flag 0x04 is left out.
    ASSERT_EQ(root.size(), 6u);
    EXPECT_STREQ(root[0].name, "ZED.TXT");
    // Plain files come out read-only (0x01). The disc's hidden flag adds 0x02, giving 0x03, and a
    // directory adds 0x10, giving 0x11.
    EXPECT_EQ(root[0].attribute, 0x01);
    EXPECT_EQ(root[0].size, 5u);
    EXPECT_STREQ(root[1].name, "NOEXT");
    EXPECT_STREQ(root[2].name, "HIDDEN.DAT");
    EXPECT_EQ(root[2].attribute, 0x03);
    EXPECT_STREQ(root[3].name, "SUB");
    EXPECT_EQ(root[3].attribute, 0x11);
    std::string alias = root[4].name;
    // The alias is a full 8.3 name: "A_", four characters that this test leaves open, "~1", a dot
    // and "TEX", which makes 12. It is read back from the listing and used to open the file, so
    // both sides must build the same alias.
    EXPECT_EQ(alias.size(), 12u) << alias;
    EXPECT_EQ(alias.substr(0, 2), "A_");
    EXPECT_EQ(alias.substr(6), "~1.TEX");
    EXPECT_STREQ(root[5].name, "LOWER.TXT");
    EXPECT_EQ(names(m.v, {"SUB"}), (std::vector<std::string>{".", "..", "INNER.TXT"}));
    std::vector<FoundEntry> sub;
    // The path is given in small letters on purpose: lookup must ignore case.
    ASSERT_EQ(cd_find(m.v, {"sub"}, sub), err_none);
    EXPECT_EQ(sub[0].attribute, 0x11);
    EXPECT_EQ(sub[0].date, shared::pack_date(2001, 1, 2));
    EXPECT_EQ(sub[0].time, shared::pack_time(3, 4, 6));
    EXPECT_EQ(cat(m.v, {"SUB", "INNER.TXT"}), "hello");
    EXPECT_EQ(cat(m.v, {alias}), "hello");
    DosError e = err_none;
    cat(m.v, {"ASSOC.DAT"}, &e);
    EXPECT_EQ(e, err_file_not_found);
    cat(m.v, {"SUB"}, &e);
    EXPECT_EQ(e, err_access_denied);
    std::vector<FoundEntry> none;
    // A name that does not exist and a name that is a file give the same error when used as a
    // directory.
    EXPECT_EQ(cd_find(m.v, {"NOPE"}, none), err_path_not_found);
    EXPECT_EQ(cd_find(m.v, {"ZED.TXT"}, none), err_path_not_found);
}

// The offset is taken away to reach UTC: 12:00 with 36 quarters is 03:00, 01:00 with 8 is 23:00
// the day before, and 23:45 with -16 is 03:45 the day after. Results outside the DOS range are
// held to 1980-01-01 or to 2107-12-31 23:59:58. Days and seconds that are too large carry over, so
// 30 February 2001 becomes 2 March. DOS counts seconds in twos, so 59 comes out as 58.
TEST_F(CdReader, DatesApplyTheirOffsetAndStayInRange) {
    struct Case {
        Date d;
        bool hs;
        std::uint16_t date, time;
    } cases[] = {
        {{2000, 6, 15, 12, 0, 0, 36}, false, shared::pack_date(2000, 6, 15), shared::pack_time(3, 0, 0)},
        {{2000, 6, 15, 1, 0, 0, 8}, false, shared::pack_date(2000, 6, 14), shared::pack_time(23, 0, 0)},
        {{2000, 6, 15, 23, 45, 0, -16}, false, shared::pack_date(2000, 6, 16), shared::pack_time(3, 45, 0)},
        {{1975, 1, 1, 0, 0, 0, 0}, false, shared::pack_date(1980, 1, 1), 0},
        {{2150, 1, 1, 0, 0, 0, 0}, false, shared::pack_date(2107, 12, 31), shared::pack_time(23, 59, 58)},
        {{2000, 0, 0, 0, 0, 0, 0}, false, shared::pack_date(1980, 1, 1), 0},
        {{2001, 2, 30, 10, 0, 0, 0}, false, shared::pack_date(2001, 3, 2), shared::pack_time(10, 0, 0)},
        {{2000, 2, 29, 10, 0, 0, 0}, false, shared::pack_date(2000, 2, 29), shared::pack_time(10, 0, 0)},
        {{1999, 12, 31, 23, 59, 60, 0}, false, shared::pack_date(2000, 1, 1), 0},
        {{1999, 12, 31, 23, 59, 59, 0}, true, shared::pack_date(1999, 12, 31), shared::pack_time(23, 59, 58)},
    };
    for (const Case& c : cases) {
        // Just the seven or so bytes from offset 18 matter here; name, extent and size are
        // fillers.
        Bytes r = record("X", 0, 0, 0, c.d, c.hs);
        std::uint16_t date = 0, time = 0;
        cd_record_stamp(&r[18], c.hs, &date, &time);
        EXPECT_EQ(date, c.date) << c.d.year << "-" << c.d.hour << " q" << c.d.quarters;
        EXPECT_EQ(time, c.time) << c.d.year << "-" << c.d.hour << " q" << c.d.quarters;
    }
    // The stamp is local time, not UTC: 12:00 UTC is 21:00 in Tokyo, nine hours ahead.
    setenv("TZ", "Asia/Tokyo", 1);
    tzset();
    Bytes r = record("X", 0, 0, 0, {2000, 6, 15, 12, 0, 0, 0});
    std::uint16_t date = 0, time = 0;
    cd_record_stamp(&r[18], false, &date, &time);
    EXPECT_EQ(time, shared::pack_time(21, 0, 0));
}

// A directory's records go through one remembered day of the zone's
// answers: each comes out as it does alone, hour after hour across the
// days of a change of offset, with offsets that move the time into
// another UTC day, and before 1970.
TEST_F(CdReader, DatesOfOneDirectoryAsEachAlone) {
    std::vector<Date> dates;
    for (std::int64_t first : {-21686400LL, -5961600LL, 985305600LL, 1173398400LL, 1194048000LL}) {
        // 1969-04-25, 1969-10-24, 2001-03-23, 2007-03-09, 2007-11-03: four days, an hour apart
        for (std::int64_t t = first; t < first + 4 * 86400; t += 3600) {
            std::time_t tt = static_cast<std::time_t>(t);
            std::tm tm{};
            gmtime_r(&tt, &tm);
            // Among these are the offsets of the zones tested below: -20 and -16 are New York's
            // winter and summer time, 36 is Tokyo's, 42 and 44 are Lord Howe's. With -48 and 52
            // the UTC day often differs from the day written in the record.
            for (int quarters : {0, -20, -16, 36, 42, 44, -48, 52})
                dates.push_back(Date{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                                     quarters});
        }
    }
    for (const char* zone : {"UTC", "America/New_York", "Asia/Tokyo", "Australia/Lord_Howe"}) {
        setenv("TZ", zone, 1);
        tzset();
        for (int quarters : {0, -20, -16, 36, 42, 44, -48, 52}) {
            // Started afresh for each zone and offset: a day remembered under one zone would give
            // wrong answers under the next.
            CdDayOffset last;
            for (const Date& d : dates) {
                // The list mixes all eight offsets for every hour. Picking one at a time makes
                // neighbouring records an hour apart, so up to 24 in a row share a UTC day and the
                // remembered answer really is used again.
                if (d.quarters != quarters) continue;
                Bytes r = record("X", 0, 0, 0, d);
                std::uint16_t date = 0, time = 0, alone_date = 0, alone_time = 0;
                // The same bytes are stamped twice, first with the remembered day and then without
                // it; the second result is the measure for the first.
                cd_record_stamp(&r[18], false, &date, &time, &last);
                cd_record_stamp(&r[18], false, &alone_date, &alone_time);
                ASSERT_EQ(date, alone_date) << zone << " " << d.year << "-" << d.month << "-" << d.day << " "
                                            << d.hour << " q" << d.quarters;
                ASSERT_EQ(time, alone_time) << zone << " " << d.year << "-" << d.month << "-" << d.day << " "
                                            << d.hour << " q" << d.quarters;
            }
        }
    }
}

TEST_F(CdReader, MultiExtentFilesAreOneFile) {
    Image img;
    // Flag 0x80 says that another record of the same file follows. The extents lie at 30, 25 and
    // 32, so the data is only right if they are joined in record order, not disk order. The third
    // record lacks the flag and ends the file, so NEXT.DAT stands alone.
    img.put(18, 0, {record(dot(), 18, 2048, 2), record(dotdot(), 18, 2048, 2),
                    record("BIG.DAT;1", 30, 2048, 0x80), record("BIG.DAT;1", 25, 2048, 0x80),
                    record("BIG.DAT;1", 32, 3, 0), record("NEXT.DAT;1", 32, 3, 0)});
    img.fill(30, 'a', 2048);
    img.fill(25, 'b', 2048);
    img.fill(32, 'c', 3);
    Mounted m(img.b);
    std::vector<FoundEntry> root;
    ASSERT_EQ(cd_find(m.v, {}, root), err_none);
    ASSERT_EQ(root.size(), 2u);
    EXPECT_STREQ(root[0].name, "BIG.DAT");
    EXPECT_EQ(root[0].size, 4099u);
    EXPECT_EQ(cat(m.v, {"BIG.DAT"}), std::string(2048, 'a') + std::string(2048, 'b') + "ccc");
    // A seek into the second extent reads from there.
    CdFile f;
    ASSERT_EQ(cd_file_open(m.v, {"BIG.DAT"}, &f), err_none);
    // Byte 4095 is the last of the second extent (2048 to 4095), so the read must cross into the
    // third: one "b", then three "c", and 4 bytes of the 8 asked for.
    f.position = 4095;
    char buf[8];
    std::uint16_t got = 0;
    EXPECT_EQ(cd_file_read(f, buf, sizeof buf, &got), err_none);
    EXPECT_EQ(std::string(buf, got), "bccc");

    // Extents whose sum passes 4 GB are held to 4294967295.
    Image big;
    // The sum is 0x10FFFF800; kept in 32 bits it would wrap to 0x0FFFF800, a believable but wrong
    // size.
    big.put(18, 0, {record("HUGE.DAT;1", 30, 0xFFFFF800u, 0x80), record("HUGE.DAT;1", 30, 0x10000000u, 0)});
    Mounted h(big.b);
    ASSERT_EQ(cd_find(h.v, {}, root), err_none);
    // The vector still holds the two entries of the first volume, so this also needs cd_find to
    // replace the list, not add to it.
    ASSERT_EQ(root.size(), 1u);
    EXPECT_EQ(root[0].size, 0xFFFFFFFFu);
}

TEST_F(CdReader, RawSectorsReadAsCookedOnes) {
    Image img;
    img.put(18, 0, {record(dot(), 18, 2048, 2), record(dotdot(), 18, 2048, 2), record("F.TXT;1", 19, 3000, 0)});
    img.fill(19, 'x', 2048);
    img.fill(20, 'y', 952);
    for (int mode = 1; mode <= 2; ++mode) {
        Bytes raw;
        for (std::size_t s = 0; s < img.b.size() / 2048; ++s) {
            // A raw sector has 2352 bytes: a 12-byte sync pattern (00, ten times FF, 00), an
            // address, the mode at byte 15, then the data. In mode 1 the data starts at 16; in
            // mode 2 an 8-byte subheader comes first, so it starts at 24.
            Bytes sec(2352, 0);
            sec[0] = 0;
            for (int i = 1; i < 11; ++i) sec[i] = 0xFF;
            sec[15] = static_cast<std::uint8_t>(mode);
            std::size_t data = mode == 1 ? 16 : 24;
            // The subheader is stored twice, at 16 and at 20, and its third byte holds the
            // submode; 0x08 marks a data sector in both copies.
            if (mode == 2) sec[18] = sec[22] = 0x08;
            std::memcpy(&sec[data], &img.b[s * 2048], 2048);
            raw.insert(raw.end(), sec.begin(), sec.end());
        }
        ByteSource image = memory_of(raw);
        CdLayout layout = cd_detect_layout(image);
        EXPECT_EQ(layout, mode == 1 ? CdLayout::raw_mode1 : CdLayout::raw_mode2);
        ByteSource logical;
        // The source is moved into the logical one, so the layout has to be detected before this
        // and the raw source must not be used after it.
        cd_logical_source(logical, static_cast<ByteSource&&>(image), 0, layout);
        CdVolume v;
        ASSERT_EQ(cd_mount(static_cast<ByteSource&&>(logical), v), CdMount::ok);
        EXPECT_EQ(names(v, {}), (std::vector<std::string>{"F.TXT"}));
        // The 3000 bytes span two sectors (2048 + 952), so sync or header bytes left in the stream
        // would show up in the middle of the text.
        EXPECT_EQ(cat(v, {"F.TXT"}), std::string(2048, 'x') + std::string(952, 'y'));
    }
    ByteSource cooked = memory_of(img.b);
    EXPECT_EQ(cd_detect_layout(cooked), CdLayout::cooked);
    ByteSource junk = memory_of(Bytes(40 * 2352, 0));
    EXPECT_EQ(cd_detect_layout(junk), CdLayout::none);
    // The signature alone is not a descriptor: its type and version must be ones.
    Bytes text = img.b;
    text[16 * 2048 + 6] = 'x';
    ByteSource looks = memory_of(text);
    EXPECT_EQ(cd_detect_layout(looks), CdLayout::none);
}

TEST_F(CdReader, HighSierraHasItsOwnLayout) {
    Image img(40, true);
    img.put(18, 0, {record(dot(), 18, 2048, 2, {}, true), record(dotdot(), 18, 2048, 2, {}, true),
                    record("OLD.TXT;1", 30, 4, 0, {1988, 7, 12, 0, 37, 37}, true),
                    record("DIR", 20, 2048, 0x02, {}, true), record("SECRET.TXT;1", 30, 4, 0x01, {}, true)});
    img.put(20, 0, {record(dot(), 20, 2048, 2, {}, true), record(dotdot(), 18, 2048, 2, {}, true)});
    std::memcpy(&img.b[30 * 2048], "1988", 4);
    Mounted m(img.b);
    ASSERT_EQ(m.how, CdMount::ok);
    EXPECT_TRUE(m.v.high_sierra);
    std::vector<FoundEntry> root;
    ASSERT_EQ(cd_find(m.v, {}, root), err_none);
    ASSERT_EQ(root.size(), 3u);
    EXPECT_STREQ(root[0].name, "OLD.TXT");
    EXPECT_EQ(root[0].date, shared::pack_date(1988, 7, 12));
    EXPECT_EQ(root[0].time, shared::pack_time(0, 37, 37));
    // Both attributes hang on the flags being taken from byte 24. Byte 25, the ISO 9660 place, is
    // 0 in these records, so reading it would make DIR a plain file and show SECRET.TXT as not
    // hidden.
    EXPECT_EQ(root[1].attribute, 0x11);
    EXPECT_EQ(root[2].attribute, 0x03);
    EXPECT_EQ(cat(m.v, {"OLD.TXT"}), "1988");
    EXPECT_EQ(names(m.v, {"DIR"}), (std::vector<std::string>{".", ".."}));
}

TEST_F(CdReader, DamagedDirectoriesEndWithoutHarm) {
    Image img(60);
    img.set_root(18, 6144);
    // Root: a zero-length byte in the middle of sector 18 skips the rest of
    // it; sector 19 goes on; a record that would cross into sector 20 ends 19.
    std::size_t at = img.put(18, 0, {record(dot(), 18, 6144, 2), record(dotdot(), 18, 6144, 2),
                                     record("ONE.TXT;1", 40, 1, 0)});
    // The three records take 34 + 34 + 42 = 110 bytes. LOST.TXT starts at 111 and is sound in
    // itself, so it can only be missed because of the zero at 110.
    img.put(18, at + 1, {record("LOST.TXT;1", 40, 1, 0)});  // behind the 0 byte
    img.b[18 * 2048 + at] = 0;
    at = img.put(19, 0, {record("TWO.TXT;1", 40, 1, 0), record("LOOP", 18, 2048, 2),
                         record("PARENT", 22, 2048, 2), record("FAR", 5000, 2048, 2),
                         record("FARFILE.TXT;1", 5000, 10, 0), record("SHARE1", 23, 2048, 2),
                         record("SHARE2", 23, 2048, 2), record("SHORT.TXT;1", 40, 1, 0)});
    // The 44 is the length of this last record, 33 + 11 for "SHORT.TXT;1", and leads back to its
    // start; it must follow if the name changes. A name of 40 bytes would need 73.
    img.b[19 * 2048 + at - 44 + 32] = 40;  // SHORT.TXT's name runs past its record
    img.put(20, 0, {record("THREE.TXT;1", 40, 1, 0)});
    // PARENT holds a directory that points back at PARENT itself.
    img.put(22, 0, {record(dot(), 22, 2048, 2), record(dotdot(), 18, 6144, 2), record("BACK", 22, 2048, 2),
                    record("UP", 18, 6144, 2)});
    img.put(23, 0, {record(dot(), 23, 2048, 2), record(dotdot(), 18, 6144, 2), record("IN.TXT;1", 40, 1, 0)});
    Mounted m(img.b);
    ASSERT_EQ(m.how, CdMount::ok);
    // LOST.TXT and SHORT.TXT are missing, while THREE.TXT in the next sector is still found. FAR
    // and FARFILE.TXT are listed although their extents lie outside the image.
    EXPECT_EQ(names(m.v, {}), (std::vector<std::string>{"ONE.TXT", "TWO.TXT", "LOOP", "PARENT", "FAR",
                                                        "FARFILE.TXT", "SHARE1", "SHARE2", "THREE.TXT"}));
    // A directory whose extent is one on the way to it loops back (the
    // listing is refused with err_loops_back, as a FAT drive refuses it).
    EXPECT_EQ(names(m.v, {"LOOP"}), (std::vector<std::string>{"<error>"}));
    EXPECT_EQ(names(m.v, {"PARENT"}), (std::vector<std::string>{".", "..", "BACK", "UP"}));
    EXPECT_EQ(names(m.v, {"PARENT", "BACK"}), (std::vector<std::string>{"<error>"}));
    EXPECT_EQ(names(m.v, {"PARENT", "UP"}), (std::vector<std::string>{"<error>"}));
    EXPECT_EQ(names(m.v, {"PARENT", "BACK", "BACK"}), (std::vector<std::string>{"<error>"}));
    // Extent 5000 is beyond the 60 sectors, yet the directory answers as an empty one and not with
    // an error.
    EXPECT_EQ(names(m.v, {"FAR"}), (std::vector<std::string>{".", ".."}));
    EXPECT_EQ(names(m.v, {"SHARE1"}), (std::vector<std::string>{".", "..", "IN.TXT"}));
    // Both records name extent 23, but it is shown under one name only: SHARE1 has the contents
    // and SHARE2 comes out empty.
    EXPECT_EQ(names(m.v, {"SHARE2"}), (std::vector<std::string>{".", ".."}));
    // Asked again (from the cache or read anew), the same directory answers the same.
    m.v.cache.clear();
    // The count belongs to the listings in the cache, so it is reset together with them.
    m.v.cached_items = 0;
    EXPECT_EQ(names(m.v, {"SHARE1"}), (std::vector<std::string>{".", "..", "IN.TXT"}));
    EXPECT_EQ(names(m.v, {"SHARE2"}), (std::vector<std::string>{".", ".."}));
    DosError e = err_none;
    EXPECT_EQ(cat(m.v, {"FARFILE.TXT"}, &e), "");
    // Data outside the image must be reported as a fault; an empty text with no error would look
    // like an empty file.
    EXPECT_EQ(e, err_read_fault);
}

// Listings of empty directories count against the listings kept too: a
// volume of thousands of them does not keep one for each.
TEST_F(CdReader, ListingsKeptStayBoundedForEmptyDirectories) {
    constexpr int dirs = 3000;
    constexpr std::uint32_t per_sector = 2048 / 40;  // "Dnnnn" records of 38 bytes, two to spare
    // Rounded up: (3000 + 50) / 51 = 59 sectors, which have room for 3009 records. In a full
    // sector 51 records of 38 bytes fill 1938, and the zeros behind them send the reader on to the
    // next sector.
    constexpr std::uint32_t root_sectors = (dirs + per_sector - 1) / per_sector;
    Image img(18 + root_sectors + 1);
    img.set_root(18, root_sectors * 2048);
    for (int i = 0; i < dirs; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "D%04d", i);
        // Each its own extent of no bytes: an empty listing.
        img.put(18 + static_cast<std::uint32_t>(i) / per_sector, (static_cast<std::uint32_t>(i) % per_sector) * 38,
                {record(name, 100000 + static_cast<std::uint32_t>(i), 0, 2)});
    }
    Mounted m(img.b);
    ASSERT_EQ(m.how, CdMount::ok);
    ASSERT_EQ(names(m.v, {}).size(), static_cast<std::size_t>(dirs));
    for (int i = 0; i < dirs; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "D%04d", i);
        ASSERT_EQ(names(m.v, {name}), (std::vector<std::string>{".", ".."})) << name;
    }
    // The bound is loose on purpose: fewer than 1500 of the 3000 listings may remain, without
    // fixing the exact limit.
    EXPECT_LT(m.v.cache.size(), static_cast<std::size_t>(dirs) / 2);
}

TEST_F(CdReader, ARecordAcrossASectorsEndEndsThatSector) {
    Image img;
    img.set_root(18, 4096);
    std::vector<Bytes> fill;
    // Eight names of 217 characters make records of 33 + 217 = 250 bytes, which brings the next
    // one to offset 2000.
    for (char c = 'A'; c < 'I'; ++c) fill.push_back(record(std::string(217, c), 30, 1, 0));
    std::size_t at = img.put(18, 0, fill);
    ASSERT_EQ(at, 2000u);
    Bytes across = record("ACROSS_THE_END.TXT;1", 30, 1, 0);  // 54 bytes from 2000: 6 past the end
    // Copies only the 48 bytes left in the sector, so sector 19 stays free for AFTER.TXT, which
    // must still be found.
    std::memcpy(&img.b[18 * 2048 + at], across.data(), 48);
    img.put(19, 0, {record("AFTER.TXT;1", 30, 1, 0)});
    Mounted m(img.b);
    std::vector<std::string> n = names(m.v, {});
    ASSERT_EQ(n.size(), 9u);
    EXPECT_EQ(n.back(), "AFTER.TXT");
    // Only the first two letters are compared, as names this long are listed under a shortened
    // alias.
    EXPECT_EQ(n[0].substr(0, 2), "AA");
}

TEST_F(CdReader, BadVolumesAreRefusedWithAReason) {
    Image good;
    good.put(18, 0, {record(dot(), 18, 2048, 2), record(dotdot(), 18, 2048, 2), record("A.TXT;1", 30, 1, 0)});
    {
        Image img = good;
        std::memset(&img.b[17 * 2048], 0, 2048);
        EXPECT_EQ(Mounted(img.b).how, CdMount::no_terminator);
    }
    {
        // A set of descriptors that runs on through every sector.
        Image img(300);
        for (std::uint32_t s = 17; s < 300; ++s) {
            img.b[s * 2048] = 2;
            std::memcpy(&img.b[s * 2048 + 1], "CD001", 5);
        }
        EXPECT_EQ(Mounted(img.b).how, CdMount::no_terminator);
    }
    {
        Image img = good;
        img.b[16 * 2048] = 2;  // a supplementary descriptor only
        EXPECT_EQ(Mounted(img.b).how, CdMount::no_volume);
    }
    {
        Image img = good;
        shared::st16(&img.b[16 * 2048 + 128], 3000);
        EXPECT_EQ(Mounted(img.b).how, CdMount::bad_block_size);
    }
    {
        Image img = good;
        // Byte 156 is the length of the root record in the descriptor; with 0 there is no root to
        // start from.
        img.b[16 * 2048 + 156] = 0;
        EXPECT_EQ(Mounted(img.b).how, CdMount::bad_root);
    }
    // The cuts fall before the descriptors, inside the primary one, right before the terminator,
    // inside the root directory (A.TXT's record runs from 68 to 108 and is cut at 100) and right
    // behind the root.
    for (std::size_t cut : {std::size_t{0}, std::size_t{100}, std::size_t{16 * 2048 + 5}, std::size_t{17 * 2048},
                            std::size_t{18 * 2048 + 100}, std::size_t{19 * 2048}}) {
        Bytes b(good.b.begin(), good.b.begin() + static_cast<std::ptrdiff_t>(cut));
        Mounted m(b);
        if (m.how == CdMount::ok) {
            std::vector<FoundEntry> out;
            // The result is ignored because a cut directory may either fail or list what is left;
            // what counts is that it returns and makes up no entries.
            cd_find(m.v, {}, out);
            EXPECT_LE(out.size(), 1u);
        }
        // Without a whole terminator in sector 17 the mount must fail. From sector 18 on, either
        // outcome is accepted.
        EXPECT_TRUE(cut >= 18 * 2048 || m.how != CdMount::ok) << cut;
    }
    EXPECT_EQ(Mounted(good.b).how, CdMount::ok);
    EXPECT_STRNE(cd_mount_reason(CdMount::no_terminator), "");
}

}  // namespace
