// Unit tests of the frame the virtual hard disks share: table entries read
// through a few kept pages (both byte orders, an entry across two pages, the
// short last page of a file, more pages wanted than are kept), and a disk of
// blocks whose reads are all or nothing across block ends, with the disk
// below for what a block does not hold.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/volumes/block_disk.h"

using namespace platform;

namespace {

// A file of n bytes, byte i = i % 251.
ByteSource counting_file(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i % 251);
    ByteSource s;
    source_memory(s, bytes);
    return s;
}

std::uint64_t be(std::size_t at, unsigned width) {
    std::uint64_t v = 0;
    for (unsigned i = 0; i < width; ++i) v = v << 8 | ((at + i) % 251);
    return v;
}

std::uint64_t le(std::size_t at, unsigned width) {
    std::uint64_t v = 0;
    for (unsigned i = width; i-- > 0;) v = v << 8 | ((at + i) % 251);
    return v;
}

TEST(TableEntry, BothOrdersAndAcrossPages) {
    ByteSource file = counting_file(3 * TablePages::page_bytes + 100);
    TablePages pages;
    std::uint64_t v = 0;
    for (std::size_t at : {std::size_t{0}, std::size_t{8}, TablePages::page_bytes - 4, TablePages::page_bytes - 2,
                           2 * TablePages::page_bytes + 1, 3 * TablePages::page_bytes + 92}) {
        ASSERT_TRUE(table_entry(pages, file, at, 4, true, &v)) << at;
        EXPECT_EQ(v, be(at, 4)) << at;
        ASSERT_TRUE(table_entry(pages, file, at, 8, false, &v)) << at;
        EXPECT_EQ(v, le(at, 8)) << at;
    }
}

TEST(TableEntry, PastTheEndFails) {
    ByteSource file = counting_file(TablePages::page_bytes + 10);
    TablePages pages;
    std::uint64_t v = 77;
    EXPECT_TRUE(table_entry(pages, file, TablePages::page_bytes + 6, 4, true, &v));
    EXPECT_FALSE(table_entry(pages, file, TablePages::page_bytes + 7, 4, true, &v));
    EXPECT_FALSE(table_entry(pages, file, 1ull << 40, 8, true, &v));
}

TEST(TableEntry, MorePagesThanKept) {
    ByteSource file = counting_file((TablePages::page_count * 3) * TablePages::page_bytes);
    TablePages pages;
    std::uint64_t v = 0;
    // Forward, then back over pages given up long ago: each still reads right.
    for (int round = 0; round < 2; ++round)
        for (int p = 0; p < TablePages::page_count * 3; ++p) {
            int page = round == 0 ? p : TablePages::page_count * 3 - 1 - p;
            std::size_t at = static_cast<std::size_t>(page) * TablePages::page_bytes + 40;
            ASSERT_TRUE(table_entry(pages, file, at, 4, false, &v));
            EXPECT_EQ(v, le(at, 4));
        }
}

// A disk of 1000-byte blocks: even blocks are the file's bytes at the same
// place, odd ones the disk below's, block 5 cannot be read.
struct TestDisk : BlockDisk {};

bool read_test_block(BlockDisk& d, std::uint64_t block, std::uint64_t within, std::uint8_t* out, std::size_t n) {
    if (block == 5) return false;
    std::uint64_t at = block * d.block_bytes + within;
    return block % 2 == 0 ? source_read(d.file, at, out, n) : read_below(d, at, out, n);
}

void destroy_test(BlockDisk* d) { delete static_cast<TestDisk*>(d); }

ByteSource test_disk(bool with_below) {
    auto* d = new TestDisk;
    d->destroy = destroy_test;
    d->block_bytes = 1000;
    d->read_block = read_test_block;
    d->file = counting_file(8000);
    if (with_below) {
        std::vector<std::uint8_t> below(2500, 0xBB);  // shorter than the disk
        source_memory(d->below, below);
    }
    ByteSource s;
    source_block_disk(s, d, 8000);
    return s;
}

TEST(BlockDisk, ReadsAcrossBlocksFromFileAndBelow) {
    ByteSource disk = test_disk(true);
    std::vector<std::uint8_t> out(2200);
    ASSERT_TRUE(source_read(disk, 900, out.data(), out.size()));
    for (std::size_t i = 0; i < out.size(); ++i) {
        std::size_t at = 900 + i;
        std::uint8_t want = (at / 1000) % 2 == 0 ? static_cast<std::uint8_t>(at % 251) : at < 2500 ? 0xBB : 0;
        ASSERT_EQ(out[i], want) << at;
    }
    // Past the end of the disk below: zeros.
    ASSERT_TRUE(source_read(disk, 3000, out.data(), 1000));
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[999], 0);
}

TEST(BlockDisk, NoDiskBelowReadsZeros) {
    ByteSource disk = test_disk(false);
    std::uint8_t out[10];
    ASSERT_TRUE(source_read(disk, 1000, out, sizeof out));
    for (std::uint8_t b : out) EXPECT_EQ(b, 0);
}

TEST(BlockDisk, AllOrNothing) {
    ByteSource disk = test_disk(true);
    std::vector<std::uint8_t> out(1500, 0xCC);
    // Blocks 4 and 5: the second cannot be read, so nothing is handed over.
    EXPECT_FALSE(source_read(disk, 4000, out.data(), out.size()));
    for (std::uint8_t b : out) ASSERT_EQ(b, 0xCC);
    EXPECT_FALSE(source_read(disk, 7999, out.data(), 2));
    EXPECT_FALSE(source_writable(disk));
    EXPECT_FALSE(source_write(disk, 0, out.data(), 1));
}

}  // namespace
