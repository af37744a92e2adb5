// Unit tests of the byte sources: every kind keeps "all or nothing" (a read
// that reaches outside the source fails and leaves the buffer as it was, and
// a check of the range answers as the read does), windows and record windows
// map their bytes, only host files that can be written take writes, and a
// file of a drive reads as the file it is.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/volumes/byte_source.h"
#include "platform/internal.h"

using namespace platform;

namespace {

// A host file of n bytes, byte i = i % 251.
std::string make_file(const char* tag, std::size_t n) {
    std::string path = testing::TempDir() + "zq_source_" + tag + ".bin";
    FILE* f = std::fopen(path.c_str(), "wb");
    for (std::size_t i = 0; i < n; ++i) std::fputc(static_cast<int>(i % 251), f);
    std::fclose(f);
    return path;
}

ByteSource open_file(const std::string& path) {
    ByteSource s;
    int error = 0;
    EXPECT_TRUE(source_open_host_file(s, path, &error)) << error;
    return s;
}

// Reads that must succeed give the expected bytes; those that must fail
// leave the buffer's fill in place. `expect(i)` is byte i of the source.
template <class Expect>
void check_reads(ByteSource& s, std::uint64_t size, Expect expect) {
    ASSERT_EQ(source_size(s), size);
    struct Case { std::uint64_t at; std::size_t n; bool ok; } cases[] = {
        {0, 1, true}, {0, static_cast<std::size_t>(size), true}, {size - 1, 1, true}, {size, 0, true},
        {size, 1, false}, {size - 1, 2, false}, {size + 5, 0, false}, {~0ull - 1, 4, false},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> buf(c.n + 1, 0xA5);
        EXPECT_EQ(source_read(s, c.at, buf.data(), c.n), c.ok) << c.at << "+" << c.n;
        for (std::size_t i = 0; i < c.n; ++i)
            ASSERT_EQ(buf[i], c.ok ? expect(c.at + i) : 0xA5) << c.at << "+" << i;
        EXPECT_EQ(buf[c.n], 0xA5);
        // A check answers as the read does.
        EXPECT_EQ(source_check(s, c.at, c.n), c.ok) << "check " << c.at << "+" << c.n;
    }
}

}  // namespace

TEST(ByteSource, HostFileBoundsEveryRead) {
    ByteSource s = open_file(make_file("host", 5000));
    check_reads(s, 5000, [](std::uint64_t i) { return static_cast<std::uint8_t>(i % 251); });
}

TEST(ByteSource, HostFileRefusals) {
    ByteSource s;
    int error = 0;
    EXPECT_FALSE(source_open_host_file(s, testing::TempDir() + "zq_source_missing", &error));
    EXPECT_EQ(error, ENOENT);
    EXPECT_FALSE(source_open_host_file(s, testing::TempDir(), &error));
    EXPECT_EQ(error, EISDIR);
    std::uint8_t b = 0;
    EXPECT_FALSE(source_read(s, 0, &b, 1));  // no source reads nothing
    EXPECT_TRUE(source_is_open(s) == false);
}

TEST(ByteSource, WindowsMapAndCut) {
    ByteSource s;
    source_window(s, open_file(make_file("window", 5000)), 1000, 3000);
    check_reads(s, 3000, [](std::uint64_t i) { return static_cast<std::uint8_t>((i + 1000) % 251); });
    ByteSource cut;
    source_window(cut, open_file(make_file("window_cut", 5000)), 4000, 3000);  // runs past the end
    check_reads(cut, 1000, [](std::uint64_t i) { return static_cast<std::uint8_t>((i + 4000) % 251); });
    ByteSource nested;  // a window on a window
    source_window(nested, static_cast<ByteSource&&>(s), 10, 100);
    check_reads(nested, 100, [](std::uint64_t i) { return static_cast<std::uint8_t>((i + 1010) % 251); });
}

TEST(ByteSource, RecordWindowsTakeThePayloadOfEachRecord) {
    // Records of 2352 bytes with 2048 payload bytes 16 bytes in, as raw CD
    // sectors of mode 1; the last record is cut short and does not count.
    std::string path = make_file("records", 3 * 2352 + 100);
    ByteSource s;
    source_record_window(s, open_file(path), 0, 2352, 16, 2048, ~0ull);
    auto at = [](std::uint64_t i) { return static_cast<std::uint8_t>(((i / 2048) * 2352 + 16 + i % 2048) % 251); };
    check_reads(s, 3 * 2048, at);
    ByteSource two;
    source_record_window(two, open_file(path), 0, 2352, 16, 2048, 2);
    check_reads(two, 2 * 2048, at);
    EXPECT_FALSE(source_writable(s));
}

// A host file's view is its bytes in place; pages of it that another
// program cuts off read as zeros, and the view says it is no longer whole.
TEST(ByteSource, HostFileViewSurvivesACut) {
    const std::size_t n = 3 * 65536;
    std::string path = make_file("view", n);
    ByteSource s = open_file(path);
    const std::uint8_t* v = source_view(s);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v, source_view(s));  // mapped once
    for (std::size_t i : {std::size_t{0}, std::size_t{70000}, n - 1}) EXPECT_EQ(v[i], i % 251);
    EXPECT_TRUE(source_view_intact(s));
    ASSERT_EQ(::truncate(path.c_str(), 4096), 0);
    EXPECT_EQ(v[100], 100 % 251);  // still in the file
    EXPECT_EQ(v[n - 1], 0);        // cut off: zeros, not a crash
    EXPECT_FALSE(source_view_intact(s));
    source_close(s);
    std::remove(path.c_str());
}

TEST(ByteSource, MemoryIsReadOnly) {
    std::vector<std::uint8_t> bytes(300);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    ByteSource s;
    source_memory(s, bytes);
    check_reads(s, 300, [](std::uint64_t i) { return static_cast<std::uint8_t>(i * 7); });
    EXPECT_FALSE(source_writable(s));
    EXPECT_FALSE(source_write(s, 0, bytes.data(), 1));
}

TEST(ByteSource, OnlyWritableFilesTakeWrites) {
    std::string path = make_file("write", 1000);
    ByteSource s;
    source_window(s, open_file(path), 100, 500);
    ASSERT_TRUE(source_writable(s));
    const std::uint8_t put[3] = {1, 2, 3};
    EXPECT_TRUE(source_write(s, 10, put, 3));
    EXPECT_FALSE(source_write(s, 499, put, 3));  // past the window's end
    EXPECT_TRUE(source_sync(s));
    std::uint8_t back[3] = {};
    ASSERT_TRUE(source_read(s, 10, back, 3));
    EXPECT_EQ(back[2], 3);
    ::chmod(path.c_str(), 0444);
    ByteSource locked = open_file(path);
    if (::geteuid() != 0) {  // the super user writes every file
        EXPECT_FALSE(source_writable(locked));
        EXPECT_FALSE(source_write(locked, 0, put, 1));
        EXPECT_FALSE(source_sync(locked));  // the failed write is reported
    }
}

TEST(ByteSource, FileOfADriveReadsThroughTheFileServices) {
    std::string dir = testing::TempDir() + "zq_source_drive";
    ::mkdir(dir.c_str(), 0755);
    std::string path = dir + "/DISK.IMG";
    std::rename(make_file("drive", 70000).c_str(), path.c_str());
    std::string table = "D=" + dir;
    drive_table_load(table.c_str());
    ByteSource s;
    ASSERT_EQ(source_open_drive_file(s, "D:\\DISK.IMG"), err_none);
    check_reads(s, 70000, [](std::uint64_t i) { return static_cast<std::uint8_t>(i % 251); });
    EXPECT_FALSE(source_writable(s));
    ByteSource none;
    EXPECT_EQ(source_open_drive_file(none, "D:\\NONE.IMG"), err_file_not_found);
}
