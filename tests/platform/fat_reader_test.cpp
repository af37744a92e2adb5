// Unit tests of the FAT reader on small images written byte by byte: FAT-12
// entries across byte boundaries, chains that loop or leave the data area,
// files longer than their chain, directories whose chain loops, names of
// deleted and odd entries, lookups that resume at the directory read last,
// and the bounds of absolute reads.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/volumes/image_drive.h"
#include "shared/bytes.h"

using namespace platform;

namespace {

// A 64-sector FAT-12 file system: 1 reserved sector, two 1-sector FATs, a
// 16-entry root, data from sector 4 (cluster 2), 60 clusters.
struct TinyImage {
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(64 * 512, 0);
    TinyImage() {
        std::uint8_t* b = bytes.data();
        b[0] = 0xEB; b[1] = 0x3C; b[2] = 0x90;
        shared::st16(b + 0x0B, 512);
        b[0x0D] = 1;
        shared::st16(b + 0x0E, 1);
        b[0x10] = 2;
        shared::st16(b + 0x11, 16);
        shared::st16(b + 0x13, 64);
        b[0x15] = 0xF8;
        shared::st16(b + 0x16, 1);
        b[510] = 0x55; b[511] = 0xAA;
        set_fat(0, 0xFF8);
        set_fat(1, 0xFFF);
    }
    void set_fat(std::uint32_t cl, std::uint16_t v) {
        for (int copy = 0; copy < 2; ++copy) {
            std::uint8_t* f = bytes.data() + 512 * (1 + copy) + cl * 3 / 2;
            std::uint16_t w = shared::ld16(f);
            w = (cl & 1) ? static_cast<std::uint16_t>((w & 0x000F) | (v << 4))
                         : static_cast<std::uint16_t>((w & 0xF000) | (v & 0x0FFF));
            shared::st16(f, w);
        }
    }
    // Directory entry `i` of the directory whose first byte is at `at`.
    void entry(std::size_t at, int i, const char* name11, std::uint8_t attr, std::uint16_t cl,
               std::uint32_t size) {
        std::uint8_t* e = bytes.data() + at + 32 * i;
        std::memcpy(e, name11, 11);
        e[11] = attr;
        shared::st16(e + 26, cl);
        shared::st32(e + 28, size);
    }
    static std::size_t root() { return 3 * 512; }
    static std::size_t cluster(std::uint32_t cl) { return (4 + cl - 2) * 512; }
    std::string write(const char* tag) {
        std::string path = testing::TempDir() + "zq_tiny_" + tag + ".img";
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        return path;
    }
};

ImageFs open_image(const std::string& path) {
    DriveEntry d;
    d.present = true;
    d.path = path;
    ImageFs fs;
    EXPECT_TRUE(image_open(d, fs));
    return fs;
}

}  // namespace

TEST(FatReader, Fat12EntriesAcrossBytes) {
    TinyImage img;
    img.set_fat(2, 0x003);
    img.set_fat(3, 0xABC);
    img.set_fat(4, 0xFF8);
    ImageFs fs = open_image(img.write("fat12"));
    EXPECT_EQ(fs.fat_bits, 12);
    EXPECT_EQ(fs.cluster_count, 60u);
    EXPECT_EQ(fat_value(fs, 2), 0x003u);
    EXPECT_EQ(fat_value(fs, 3), 0xABCu);
    EXPECT_EQ(fat_next(fs, 2), 3u);
    EXPECT_EQ(fat_next(fs, 3), 0u);  // beyond the data area: the chain ends
    EXPECT_EQ(fat_next(fs, 4), 0u);  // end mark
    EXPECT_EQ(fat_next(fs, 999), 0u);
    image_close(fs);
}

TEST(FatReader, LoopingChainsStayBounded) {
    TinyImage img;
    img.entry(TinyImage::root(), 0, "LOOP    BIN", 0x20, 2, 1000000);
    img.entry(TinyImage::root(), 1, "SUB        ", 0x10, 5, 0);
    img.set_fat(2, 3);
    img.set_fat(3, 2);  // 2 -> 3 -> 2 -> ...
    img.set_fat(5, 5);  // the directory's chain points at itself
    for (int i = 0; i < 16; ++i) img.entry(TinyImage::cluster(5), i, "FILE    TXT", 0x20, 0, 1);
    ImageFs fs = open_image(img.write("loop"));
    ImageFile f;
    ASSERT_EQ(image_file_open(fs, {"LOOP.BIN"}, &f), err_none);
    std::vector<std::uint8_t> buf(60000);
    std::uint16_t got = 0;
    DosError e = err_none;
    std::uint32_t total = 0;
    for (int n = 0; n < 40 && e == err_none; ++n) {
        e = image_file_read(f, buf.data(), static_cast<std::uint16_t>(buf.size()), &got);
        total += got;
    }
    // The loop supplies no more clusters than the drive has (a longer chain
    // must repeat itself), then the read fails...
    EXPECT_EQ(e, err_read_fault);
    EXPECT_GT(total, 0u);
    EXPECT_LE(total, fs.cluster_count * 512u);
    std::vector<ImageEntry> entries;
    ASSERT_TRUE(image_read_dir(fs, 5, entries));
    EXPECT_LE(entries.size(), 65536u);  // ...but a directory stops at FAT's limit
    image_close(fs);
}

TEST(FatReader, FileLongerThanItsChainIsAReadFault) {
    TinyImage img;
    img.entry(TinyImage::root(), 0, "SHORT   TXT", 0x20, 2, 5000);
    img.set_fat(2, 0xFFF);
    std::memset(img.bytes.data() + TinyImage::cluster(2), 'x', 512);
    ImageFs fs = open_image(img.write("short"));
    ImageFile f;
    ASSERT_EQ(image_file_open(fs, {"short.txt"}, &f), err_none);
    std::vector<std::uint8_t> buf(5000);
    std::uint16_t got = 0;
    EXPECT_EQ(image_file_read(f, buf.data(), 5000, &got), err_read_fault);
    EXPECT_EQ(got, 512);
    EXPECT_EQ(buf[511], 'x');
    image_close(fs);
}

TEST(FatReader, DirectoryOrderAndWhatFindFirstLeavesOut) {
    TinyImage img;
    std::size_t r = TinyImage::root();
    img.entry(r, 0, "VOLUME     ", 0x08, 0, 0);
    img.entry(r, 1, "\xE5" "ELETEDTXT", 0x20, 0, 0);
    img.entry(r, 2, "Ab\0\0\0\0\0\0\0\0\0", 0x0F, 0, 0);  // long-name entry
    img.entry(r, 3, "ZED     C  ", 0x20, 0, 7);
    img.entry(r, 4, "\x05" "BC        ", 0x21, 0, 3);
    img.entry(r, 5, "ALPHA      ", 0x10, 0, 0);
    img.entry(r, 7, "AFTEREND   ", 0x20, 0, 0);  // behind the end mark at entry 6
    ImageFs fs = open_image(img.write("order"));
    std::vector<ImageEntry> entries;
    ASSERT_TRUE(image_read_dir(fs, 0, entries));
    ASSERT_EQ(entries.size(), 4u);  // label, ZED.C, (E5)BC, ALPHA
    EXPECT_EQ(entries[1].long_name_offsets.size(), 1u);
    std::vector<FoundEntry> found;
    ASSERT_EQ(image_find(fs, {}, found), err_none);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_STREQ(found[0].name, "ZED.C");
    EXPECT_EQ(found[0].size, 7u);
    EXPECT_STREQ(found[1].name, "\xE5" "BC");
    EXPECT_STREQ(found[2].name, "ALPHA");
    EXPECT_EQ(found[2].attribute, 0x10);
    // A subdirectory whose entry has no cluster is empty, not the root again.
    std::vector<FoundEntry> sub;
    EXPECT_EQ(image_find(fs, {"ALPHA"}, sub), err_none);
    EXPECT_TRUE(sub.empty());
    EXPECT_EQ(image_find(fs, {"NOPE"}, sub), err_path_not_found);
    image_close(fs);
}

// A lookup resumes at the directory the one before it read last: in any
// order, every path resolves as it does on a reader that has read nothing,
// a path that loops back is still refused, and a delete drops what was kept.
TEST(FatReader, LookupsResumingAtTheLastDirectoryFindWhatFreshOnesFind) {
    TinyImage img;
    img.entry(TinyImage::root(), 0, "SUB        ", 0x10, 5, 0);
    img.entry(TinyImage::root(), 1, "TOP     TXT", 0x20, 0, 1);
    img.set_fat(5, 0xFFF);
    img.set_fat(6, 0xFFF);
    img.set_fat(7, 0xFFF);
    std::size_t sub = TinyImage::cluster(5), deep = TinyImage::cluster(6), back = TinyImage::cluster(7);
    img.entry(sub, 0, ".          ", 0x10, 5, 0);
    img.entry(sub, 1, "..         ", 0x10, 0, 0);
    img.entry(sub, 2, "A       TXT", 0x20, 0, 2);
    img.entry(sub, 3, "B       TXT", 0x20, 0, 3);
    img.entry(sub, 4, "DEEP       ", 0x10, 6, 0);
    img.entry(sub, 5, "BACK       ", 0x10, 7, 0);
    img.entry(deep, 0, ".          ", 0x10, 6, 0);
    img.entry(deep, 1, "..         ", 0x10, 5, 0);
    img.entry(deep, 2, "C       TXT", 0x20, 0, 4);
    img.entry(back, 0, ".          ", 0x10, 7, 0);
    img.entry(back, 1, "..         ", 0x10, 5, 0);
    img.entry(back, 2, "UP         ", 0x10, 5, 0);  // SUB again: a loop
    std::string path = img.write("lookups");
    const std::vector<std::vector<std::string>> paths = {
        {"SUB", "A.TXT"}, {"SUB", "B.TXT"}, {"SUB", "NONE.TXT"}, {"SUB", "DEEP", "C.TXT"},
        {"SUB", "A.TXT"}, {"TOP.TXT"}, {"SUB", "DEEP"}, {"SUB", "BACK", "UP"},
        {"SUB", "BACK", "UP", "A.TXT"}, {"SUB", "A.TXT", "X"}, {"SUB"}, {"SUB", "DEEP", "C.TXT"}, {}};
    ImageFs walked = open_image(path);
    for (const auto& parts : paths) {
        ImageFs fresh = open_image(path);
        ImageEntry want, got;
        bool want_loop = false, got_loop = false;
        DosError want_e = image_lookup(fresh, parts, &want, &want_loop);
        DosError got_e = image_lookup(walked, parts, &got, &got_loop);
        std::string shown = parts.empty() ? "(root)" : parts.back();
        EXPECT_EQ(got_e, want_e) << shown;
        EXPECT_EQ(got_loop, want_loop) << shown;
        if (want_e == err_none) {
            EXPECT_EQ(std::memcmp(got.raw, want.raw, 32), 0) << shown;
            EXPECT_EQ(got.offset, want.offset) << shown;
        }
        image_close(fresh);
    }
    ImageEntry e;
    ASSERT_EQ(image_lookup(walked, {"SUB", "A.TXT"}, &e), err_none);
    ASSERT_EQ(image_delete(walked, {"SUB", "A.TXT"}), err_none);
    EXPECT_EQ(image_lookup(walked, {"SUB", "A.TXT"}, &e), err_file_not_found);
    EXPECT_EQ(image_lookup(walked, {"SUB", "B.TXT"}, &e), err_none);
    image_close(walked);
}

TEST(FatReader, SectorReadsStayInsideThePartition) {
    TinyImage img;
    ImageFs fs = open_image(img.write("bounds"));
    std::vector<std::uint8_t> buf(3 * 512, 0x5A);
    EXPECT_TRUE(image_read_sectors(fs, 62, 2, buf.data()));
    std::fill(buf.begin(), buf.end(), 0x5A);
    EXPECT_FALSE(image_read_sectors(fs, 63, 2, buf.data()));
    EXPECT_FALSE(image_read_sectors(fs, 0xFFFFFFFF, 2, buf.data()));
    for (std::uint8_t b : buf) ASSERT_EQ(b, 0x5A);  // a failed read leaves the buffer
    image_close(fs);
}

TEST(FatReader, InsaneBootSectorsAreNoFileSystem) {
    struct Case { std::size_t at; std::uint8_t value; } cases[] = {
        {0x00, 0x00},  // no jump
        {0x0C, 0x01},  // 256-byte sectors
        {0x0D, 0x03},  // 3 sectors per cluster
        {0x0E, 0x00},  // no reserved sector (low byte; high byte is 0)
        {0x10, 0x00},  // no FAT
        {0x16, 0x00},  // FAT size 0
        {0x13, 0x00},  // total sectors 0 (low byte of 64)
    };
    for (const Case& c : cases) {
        TinyImage img;
        img.bytes[c.at] = c.value;
        if (c.at == 0x0C) img.bytes[0x0B] = 0;
        DriveEntry d;
        d.present = true;
        d.path = img.write("insane");
        ImageFs fs;
        EXPECT_FALSE(image_open(d, fs)) << std::hex << c.at;
    }
}

namespace {
int critical_calls = 0;
std::uint8_t count_and_ignore() {
    ++critical_calls;
    return 0;
}
}  // namespace

TEST(ImageDrives, DriveParameterRequestOnUnreadableDrive) {
    TinyImage img;
    std::string good = img.write("dpb");
    std::string table = "A=" + good + ";B=" + testing::TempDir() + "zq_no_such_image.img";
    drive_table_load(table.c_str());
    dos_set_critical_handler(count_and_ignore);
    std::uint8_t block[dpb_size];
    EXPECT_TRUE(dos_get_dpb(1, block));
    EXPECT_EQ(critical_calls, 0);
    EXPECT_EQ(block[0x0D] | (block[0x0E] << 8), 61);  // highest cluster = 60 + 1
    EXPECT_FALSE(dos_get_dpb(2, block));
    EXPECT_EQ(critical_calls, 1);  // answered by the handler, then no block
    EXPECT_FALSE(dos_get_dpb(3, block));  // a letter not in the table
    dos_set_critical_handler(nullptr);
    std::uint16_t dx = 0xFFFF;
    EXPECT_EQ(dos_ioctl_remote(1, &dx), err_none);
    EXPECT_EQ(dx, 0);
    EXPECT_EQ(dos_ioctl_remote(2, &dx), err_not_ready);
    EXPECT_EQ(dos_ioctl_remote(3, &dx), err_invalid_drive);
    // The short form of the absolute read carries only 16 bits of the sector.
    std::vector<std::uint8_t> a(512), b(512);
    EXPECT_EQ(dos_absolute_read(0, 0x10000 + 3, 1, a.data(), false), err_none);
    EXPECT_EQ(dos_absolute_read(0, 3, 1, b.data(), true), err_none);
    EXPECT_EQ(a, b);
    EXPECT_EQ(dos_absolute_read(0, 0x10000 + 3, 1, a.data(), true), err_read_fault);
}

TEST(ImageDrives, AVolumeAttachedOverMemoryServesTheDriveServicesUntilDetached) {
    TinyImage img;
    img.entry(TinyImage::root(), 0, "HELLO   TXT", 0x20, 2, 600);
    img.set_fat(2, 3);
    img.set_fat(3, 0xFFF);
    for (int i = 0; i < 600; ++i) img.bytes[TinyImage::cluster(2) + i] = static_cast<std::uint8_t>(i * 3);
    drive_table_load("C=.");
    ByteSource memory;
    source_memory(memory, img.bytes);
    Volume v;
    ASSERT_EQ(volume_image(v, static_cast<ByteSource&&>(memory), 0, false, 0), ImageTrouble::none);
    std::uint8_t drive = 0;
    ASSERT_TRUE(volume_attach(static_cast<Volume&&>(v), &drive));
    EXPECT_EQ(drive, 25);  // the highest free letter
    FindData dta{};
    ASSERT_EQ(dos_find_first("Z:\\*.*", 0x17, &dta), err_none);
    EXPECT_STREQ(dta.name, "HELLO.TXT");
    EXPECT_EQ(dta.size, 600u);
    Handle h = 0;
    ASSERT_EQ(dos_open("Z:\\HELLO.TXT", open_read, &h), err_none);
    std::vector<std::uint8_t> buf(600);
    std::uint16_t got = 0;
    for (std::size_t at = 0; at < buf.size(); at += got)  // small reads across the cluster boundary
        ASSERT_EQ(dos_read(h, buf.data() + at, 7, &got), err_none);
    for (int i = 0; i < 600; ++i) ASSERT_EQ(buf[i], static_cast<std::uint8_t>(i * 3)) << i;
    EXPECT_EQ(dos_open("Z:\\HELLO.TXT", open_read_write, &h), err_access_denied);
    EXPECT_EQ(dos_delete("Z:\\HELLO.TXT"), err_write_protect);  // memory cannot be written
    dos_close(h);
    volume_detach(drive);
    EXPECT_EQ(dos_find_first("Z:\\*.*", 0x17, &dta), err_invalid_drive);
}
