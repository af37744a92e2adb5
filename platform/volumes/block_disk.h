// The frame the virtual hard-disk kinds share: a disk cut into blocks of
// one size (a VHD block, a qcow2 cluster, a VMDK grain, a VDI block), each
// found through the kind's own map, read a block piece at a time into a
// scratch buffer so that a read is all or nothing; the disk below (a
// parent, a backing file) for what the image does not hold; and a few
// pages of the image's tables kept in memory, so that a block map is read
// as it is needed, never whole, and memory stays bounded whatever size the
// header claims.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/volumes/byte_source.h"

namespace platform {

// Pages of a file's tables (block maps, L1/L2 tables, grain tables), the
// least recently used given up first.
struct TablePages {
    static constexpr std::size_t page_bytes = 4096;
    static constexpr int page_count = 16;
    std::vector<std::uint8_t> bytes;       // page_count pages
    std::uint64_t tag[page_count] = {};    // page number + 1; 0: empty
    std::uint32_t used[page_count] = {};   // when each was last wanted
    std::uint32_t held[page_count] = {};   // bytes each holds (the file's last page may be short)
    std::uint32_t clock = 0;
};

// The unsigned entry of `width` bytes (4 or 8) at byte `offset` of `file`,
// big- or little-endian; false when those bytes cannot be read.
bool table_entry(TablePages& pages, ByteSource& file, std::uint64_t offset, unsigned width, bool big_endian,
                 std::uint64_t* value);

struct BlockDisk;
// Reads n bytes at `within` of block `block` (never across its end) into
// out; false when they cannot be had.
using BlockRead = bool (*)(BlockDisk& d, std::uint64_t block, std::uint64_t within, std::uint8_t* out,
                           std::size_t n);

// One virtual disk. A kind keeps its own record with this one as its base
// and says how to free it.
struct BlockDisk {
    ByteSource file;            // the image file
    ByteSource below;           // the disk below it; not open: none
    std::uint64_t block_bytes = 0;
    BlockRead read_block = nullptr;
    void (*destroy)(BlockDisk* d) = nullptr;  // frees the kind's record
    TablePages pages;
    std::vector<std::uint8_t> scratch;
};

// Makes `out` the disk of `size` bytes that `disk` reads, taking it over.
// Never writable.
void source_block_disk(ByteSource& out, BlockDisk* disk, std::uint64_t size);

// n bytes at `offset` of the disk below, zeros where it has none (no disk
// below, or past its end); false when the disk below cannot be read.
bool read_below(BlockDisk& d, std::uint64_t offset, std::uint8_t* out, std::size_t n);

}  // namespace platform
