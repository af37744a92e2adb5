// The duplicate-info writer: the bytes of the records, one directory record
// per run of files from one directory, and the -uu echo.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "shared/bytes.h"
#include "shared/dostime.h"
#include "zorp/disk/walk.h"
#include "zorp/dupinfo_writer.h"
#include "zorp/entry.h"
#include "zorp/run.h"

namespace {

namespace fs = std::filesystem;

struct Scratch {
    fs::path before = fs::current_path();
    fs::path dir = fs::temp_directory_path() / ("zq-dupinfo-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    Scratch() {
        fs::create_directories(dir);
        fs::current_path(dir);
        platform::Handle h = 0;
        EXPECT_EQ(platform::dos_create("zorplist.tmp", 0, &h), platform::err_none);
        zorp::options.dupinfo_file = h;
        zorp::options.dupinfo_mode = 1;
    }
    std::vector<std::uint8_t> bytes() {
        platform::dos_close(zorp::options.dupinfo_file);
        std::ifstream in(dir / "zorplist.tmp", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    ~Scratch() {
        fs::current_path(before);
        fs::remove_all(dir);
    }
};

void enter(const char* path) {
    std::strcpy(zorp::cur_path, path);
    zorp::dir_changed = true;
}

void match(const char* name, std::uint16_t time, std::uint16_t date, std::uint32_t size) {
    std::uint8_t entry[zorp::dir_entry_size] = {};
    shared::st16(entry + zorp::de_time, time);
    shared::st16(entry + zorp::de_date, date);
    shared::st32(entry + zorp::de_size, size);
    std::strcpy(zorp::cur_name, name);
    zorp::cur_name_len = static_cast<std::uint16_t>(std::strlen(name));
    zorp::write_duplicate_info(entry);
}

TEST(DupinfoWriter, ReadmeInTheRootByteForByte) {
    Scratch s;
    enter("C:");
    match("README", shared::pack_time(10, 30, 0), shared::pack_date(1995, 1, 5), 1234);
    std::vector<std::uint8_t> expected = {0x02, 0x43, 0x3A, 0x86, 0xC0, 0x53, 0x25, 0x1E, 0xD2,
                                          0x04, 0x00, 0x00, 0x52, 0x45, 0x41, 0x44, 0x4D, 0x45};
    EXPECT_EQ(s.bytes(), expected);
    EXPECT_FALSE(zorp::dir_changed);
}

TEST(DupinfoWriter, OneDirectoryRecordPerDirectory) {
    Scratch s;
    enter("C:\\A");
    match("X.TXT", 0, 0, 1);
    match("Y.TXT", 0, 0, 2);
    enter("C:\\A\\B");
    match("Z", 0, 0, 3);
    enter("C:\\B");
    match("W.C", 0, 0, 4);
    std::vector<std::uint8_t> b = s.bytes();
    std::vector<std::string> dirs;
    int files = 0;
    for (std::size_t at = 0; at < b.size();) {
        std::uint8_t len = b[at] & 0x7F;
        if (b[at] & 0x80) {
            ++files;
            at += 9u + len;
        } else {
            dirs.emplace_back(reinterpret_cast<const char*>(&b[at + 1]), len);
            at += 1u + len;
        }
    }
    EXPECT_EQ(dirs, (std::vector<std::string>{"C:\\A", "C:\\A\\B", "C:\\B"}));
    EXPECT_EQ(files, 4);
}

TEST(DupinfoWriter, EchoUnderUU) {
    Scratch s;
    zorp::options.dupinfo_mode = 2;
    testing::internal::CaptureStdout();
    enter("C:\\DOS");
    match("A.EXE", 0, 0, 1);
    match("B.EXE", 0, 0, 1);
    platform::dos_flush_output();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "C:\\DOS\n");
    zorp::options.dupinfo_mode = 1;
}

}  // namespace
