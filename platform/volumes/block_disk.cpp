// The frame of the virtual hard-disk kinds (block_disk.h): table pages,
// the block-by-block read, the disk below.
#include "platform/volumes/block_disk.h"

#include <cstring>

#include "shared/bytes.h"

namespace platform {

bool table_entry(TablePages& pages, ByteSource& file, std::uint64_t offset, unsigned width, bool big_endian,
                 std::uint64_t* value) {
    std::uint8_t raw[8];
    std::uint64_t page = offset / TablePages::page_bytes;
    std::size_t in_page = static_cast<std::size_t>(offset % TablePages::page_bytes);
    if (in_page + width > TablePages::page_bytes) {
        // An entry across two pages (a table at an odd place) is read by itself.
        if (!source_read(file, offset, raw, width)) return false;
    } else {
        if (pages.bytes.empty()) pages.bytes.resize(TablePages::page_count * TablePages::page_bytes);
        int slot = -1;
        for (int i = 0; i < TablePages::page_count; ++i)
            if (pages.tag[i] == page + 1) slot = i;
        if (slot < 0) {
            slot = 0;
            for (int i = 1; i < TablePages::page_count; ++i)
                if (pages.used[i] < pages.used[slot]) slot = i;
            // The last page of a file may be short; what it lacks is never asked for.
            std::uint64_t start = page * TablePages::page_bytes;
            std::uint64_t have = source_size(file) > start ? source_size(file) - start : 0;
            std::size_t take = have < TablePages::page_bytes ? static_cast<std::size_t>(have)
                                                             : TablePages::page_bytes;
            pages.tag[slot] = 0;
            if (!source_read(file, start, pages.bytes.data() + slot * TablePages::page_bytes, take)) return false;
            pages.tag[slot] = page + 1;
            pages.held[slot] = static_cast<std::uint32_t>(take);
        }
        if (in_page + width > pages.held[slot]) return false;
        pages.used[slot] = ++pages.clock;
        std::memcpy(raw, pages.bytes.data() + slot * TablePages::page_bytes + in_page, width);
    }
    if (width == 4) *value = big_endian ? shared::ld_be32(raw) : shared::ld32(raw);
    else *value = big_endian ? shared::ld_be64(raw) : shared::ld64(raw);
    return true;
}

bool read_below(BlockDisk& d, std::uint64_t offset, std::uint8_t* out, std::size_t n) {
    std::uint64_t have = source_is_open(d.below) && source_size(d.below) > offset ? source_size(d.below) - offset : 0;
    std::size_t from_below = have < n ? static_cast<std::size_t>(have) : n;
    if (from_below != 0 && !source_read(d.below, offset, out, from_below)) return false;
    std::memset(out + from_below, 0, n - from_below);
    return true;
}

namespace {

BlockDisk& disk_of(ByteSource& s) { return *static_cast<BlockDisk*>(s.state); }

bool block_disk_read(ByteSource& s, std::uint64_t offset, void* out, std::size_t n) {
    BlockDisk& d = disk_of(s);
    if (d.scratch.size() < n) d.scratch.resize(n);
    std::size_t done = 0;
    while (done < n) {
        std::uint64_t at = offset + done;
        std::uint64_t block = at / d.block_bytes;
        std::uint64_t within = at % d.block_bytes;
        std::uint64_t left = d.block_bytes - within;
        std::size_t take = left < n - done ? static_cast<std::size_t>(left) : n - done;
        if (!d.read_block(d, block, within, d.scratch.data() + done, take)) return false;
        done += take;
    }
    std::memcpy(out, d.scratch.data(), n);
    // A large read (a whole FAT) gives its buffer back rather than keep it.
    if (d.scratch.size() > (1u << 20)) std::vector<std::uint8_t>().swap(d.scratch);
    return true;
}

void block_disk_close(ByteSource& s) {
    BlockDisk* d = static_cast<BlockDisk*>(s.state);
    d->destroy(d);
}

constexpr SourceMethods block_disk_methods{block_disk_read, nullptr, nullptr, nullptr, block_disk_close};

}  // namespace

void source_block_disk(ByteSource& out, BlockDisk* disk, std::uint64_t size) {
    source_close(out);
    out.methods = &block_disk_methods;
    out.size = size;
    out.state = disk;
}

}  // namespace platform
