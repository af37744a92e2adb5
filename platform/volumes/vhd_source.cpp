// Microsoft VHD (Virtual PC, Virtual Server, Hyper-V's first format): the
// virtual disk of a fixed, dynamic or differencing image laid out as a raw
// disk. A differencing disk's parent is found beside it by the name its
// header gives; what the child does not hold is read from the parent.
//
// Byte layout (every number big-endian):
//   footer, 512 bytes: the file's last 512 (a dynamic or differencing disk
//   also keeps a copy at byte 0; Virtual PC before 2004 wrote 511, the
//   last byte of the reserved field left out):
//     0  "conectix"        8  features          12 format version
//     16 data offset (8): the dynamic header; all ones on a fixed disk
//     24 time stamp  28 creator application  32 creator version  36 creator OS
//     40 original size (8)  48 current size (8): the virtual disk's bytes
//     56 geometry: cylinders (2), heads (1), sectors per track (1)
//     60 disk type: 2 fixed, 3 dynamic, 4 differencing
//     64 checksum: the one's complement of the sum of the footer's bytes
//        with these four taken as 0
//     68 unique id (16)  84 saved state (1)
//   a fixed disk: the virtual disk's bytes from byte 0, then the footer.
//   dynamic header, 1024 bytes at the data offset:
//     0  "cxsparse"        8  data offset (8, unused: all ones)
//     16 table offset (8): the block allocation table
//     24 header version    28 max table entries   32 block size (bytes)
//     36 checksum, as the footer's, over these 1024 bytes
//     40 parent unique id (16)  56 parent time stamp  60 reserved
//     64 parent name: 256 UTF-16BE characters, NUL-ended
//     576 eight parent locators of 24 bytes: platform code ("W2ru" a
//        relative Windows path, "W2ku" an absolute one, both UTF-16LE;
//        "MacX" a UTF-8 file URL), data space (4), data length (4),
//        reserved (4), data offset (8)
//   block allocation table: max table entries of 4 bytes, each the sector
//   (512 bytes) where a block begins, FFFFFFFFh for a block not stored.
//   a block: a bitmap of its sectors (one bit a sector, the high bit of
//   the first byte for its first sector, padded to whole 512-byte
//   sectors), then its data. On a differencing disk a sector whose bit is
//   clear is the parent's; on a dynamic disk a block not stored reads as
//   zeros.
#include <cstring>
#include <memory>

#include "platform/volumes/block_disk.h"
#include "platform/volumes/image_kinds.h"
#include "shared/bytes.h"

namespace platform {
namespace {

constexpr std::size_t footer_bytes = 512;
constexpr std::size_t dyn_header_bytes = 1024;
constexpr std::uint32_t type_fixed = 2, type_dynamic = 3, type_differencing = 4;
constexpr std::uint64_t most_disk_bytes = 1ull << 41;  // the format's own limit is 2040 GB
constexpr std::uint32_t not_stored = 0xFFFFFFFF;

struct VhdDisk : BlockDisk {
    std::uint32_t type = type_fixed;
    std::uint64_t table = 0;         // byte offset of the block allocation table
    std::uint32_t bitmap_bytes = 0;  // a block's bitmap, whole sectors
    std::vector<std::uint8_t> bitmap;
    std::uint64_t bitmap_block = ~0ull;  // the block whose bitmap is held
};

std::uint32_t checksum_of(const std::uint8_t* b, std::size_t n, std::size_t field) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (i < field || i >= field + 4) sum += b[i];
    return ~sum;
}

bool is_footer(const std::uint8_t* f) { return std::memcmp(f, "conectix", 8) == 0; }

// A dynamic disk's copy of its footer at the front, or the footer at the end.
bool signature(const std::uint8_t* head, std::size_t n, std::uint64_t) {
    return n >= footer_bytes && is_footer(head);
}
bool footer(const std::uint8_t* tail, std::size_t n, std::uint64_t) {
    return n >= footer_bytes && (is_footer(tail) || is_footer(tail + 1));
}

bool read_fixed(BlockDisk& d, std::uint64_t block, std::uint64_t within, std::uint8_t* out, std::size_t n) {
    return source_read(d.file, block * d.block_bytes + within, out, n);
}

bool read_dynamic(BlockDisk& base, std::uint64_t block, std::uint64_t within, std::uint8_t* out, std::size_t n) {
    VhdDisk& d = static_cast<VhdDisk&>(base);
    std::uint64_t entry = 0;
    if (!table_entry(d.pages, d.file, d.table + block * 4, 4, true, &entry)) return false;
    std::uint64_t disk_at = block * d.block_bytes + within;
    if (entry == not_stored) return read_below(d, disk_at, out, n);
    std::uint64_t data = entry * 512 + d.bitmap_bytes;
    if (d.type != type_differencing) return source_read(d.file, data + within, out, n);
    // Sector by sector, as the bitmap says, in runs of one owner.
    if (d.bitmap_block != block) {
        d.bitmap.resize(d.bitmap_bytes);
        d.bitmap_block = ~0ull;
        if (!source_read(d.file, entry * 512, d.bitmap.data(), d.bitmap_bytes)) return false;
        d.bitmap_block = block;
    }
    std::size_t done = 0;
    while (done < n) {
        std::uint64_t sector = (within + done) / 512;
        bool mine = d.bitmap[sector / 8] & (0x80 >> (sector % 8));
        std::size_t run = static_cast<std::size_t>((sector + 1) * 512 - (within + done));
        while (done + run < n) {
            std::uint64_t next = (within + done + run) / 512;
            if (static_cast<bool>(d.bitmap[next / 8] & (0x80 >> (next % 8))) != mine) break;
            run += 512;
        }
        if (run > n - done) run = n - done;
        bool ok = mine ? source_read(d.file, data + within + done, out + done, run)
                       : read_below(d, disk_at + done, out + done, run);
        if (!ok) return false;
        done += run;
    }
    return true;
}

void destroy(BlockDisk* d) { delete static_cast<VhdDisk*>(d); }

// The parent's name from a UTF-16 field: its characters outside ASCII, which
// no name found beside could match reliably, end it.
std::string utf16_name(const std::uint8_t* p, std::size_t chars, bool big_endian) {
    std::string name;
    for (std::size_t i = 0; i < chars; ++i) {
        unsigned c = big_endian ? (p[2 * i] << 8 | p[2 * i + 1]) : (p[2 * i] | p[2 * i + 1] << 8);
        if (c == 0) break;
        if (c >= 0x80) return std::string();
        name += static_cast<char>(c);
    }
    return name;
}

// The names a differencing disk gives its parent: the header's own field,
// then each Windows locator's path.
std::vector<std::string> parent_names(ByteSource& file, const std::uint8_t* h) {
    std::vector<std::string> names;
    std::string own = utf16_name(h + 64, 256, true);
    if (!own.empty()) names.push_back(own);
    for (int i = 0; i < 8; ++i) {
        const std::uint8_t* loc = h + 576 + 24 * i;
        bool windows = std::memcmp(loc, "W2ru", 4) == 0 || std::memcmp(loc, "W2ku", 4) == 0;
        std::uint32_t length = shared::ld_be32(loc + 8);
        if (!windows || length == 0 || length > 1024) continue;
        std::uint8_t text[1024];
        if (!source_read(file, shared::ld_be64(loc + 16), text, length)) continue;
        std::string path = utf16_name(text, length / 2, false);
        if (!path.empty()) names.push_back(path);
    }
    return names;
}

std::string open(ByteSource& out, ByteSource&& image, const ImageBeside& beside) {
    std::unique_ptr<VhdDisk> d(new VhdDisk);
    d->destroy = destroy;
    d->file = static_cast<ByteSource&&>(image);
    std::uint64_t file_size = source_size(d->file);
    std::uint8_t f[footer_bytes];
    std::size_t tail = footer_bytes;  // the footer's length at the end: 512 or 511
    if (file_size < footer_bytes || !source_read(d->file, file_size - footer_bytes, f, footer_bytes)) {
        tail = 0;
    } else if (!is_footer(f)) {
        // A footer of 511 bytes: its missing last byte is a reserved one, 0.
        std::memmove(f, f + 1, footer_bytes - 1);
        f[footer_bytes - 1] = 0;
        tail = is_footer(f) ? footer_bytes - 1 : 0;
    }
    // The copy at the front stands in for a footer lost at the end.
    if (tail == 0 && (!source_read(d->file, 0, f, footer_bytes) || !is_footer(f))) return "its footer is missing";
    if (shared::ld_be32(f + 64) != checksum_of(f, footer_bytes, 64)) return "its footer's checksum does not match";
    std::uint64_t size = shared::ld_be64(f + 48);
    d->type = shared::ld_be32(f + 60);
    if (size > most_disk_bytes) return "it claims a disk of " + std::to_string(size) + " bytes";
    if (d->type == type_fixed) {
        if (tail == 0 || size > file_size - tail) return "the file is shorter than the disk its footer claims";
        d->block_bytes = 1ull << 30;
        d->read_block = read_fixed;
        source_block_disk(out, d.release(), size);
        return std::string();
    }
    if (d->type != type_dynamic && d->type != type_differencing)
        return "its disk type " + std::to_string(d->type) + " is not one of fixed, dynamic, differencing";
    std::uint8_t h[dyn_header_bytes];
    std::uint64_t header_at = shared::ld_be64(f + 16);
    if (header_at > file_size || !source_read(d->file, header_at, h, dyn_header_bytes) ||
        std::memcmp(h, "cxsparse", 8) != 0)
        return "its dynamic disk header is missing";
    if (shared::ld_be32(h + 36) != checksum_of(h, dyn_header_bytes, 36))
        return "its dynamic disk header's checksum does not match";
    d->table = shared::ld_be64(h + 16);
    std::uint32_t entries = shared::ld_be32(h + 28);
    std::uint32_t block = shared::ld_be32(h + 32);
    if (block < 4096 || block > (1u << 28) || (block & (block - 1)) != 0)
        return "its block size " + std::to_string(block) + " is not a power of two from 4 KB to 256 MB";
    d->block_bytes = block;
    if (static_cast<std::uint64_t>(entries) * block < size) return "its block table is too short for its disk";
    if (d->table > file_size || static_cast<std::uint64_t>(entries) * 4 > file_size - d->table)
        return "its block table lies past the end of the file";
    d->bitmap_bytes = ((block / 512 + 7) / 8 + 511) / 512 * 512;
    if (d->type == type_differencing) {
        std::string trouble = "its parent disk is not named";
        bool found = false;
        for (const std::string& name : parent_names(d->file, h))
            if (image_open_parent(beside, name, d->below, &trouble)) {
                found = true;
                break;
            }
        if (!found) return trouble;
    }
    d->read_block = read_dynamic;
    source_block_disk(out, d.release(), size);
    return std::string();
}

}  // namespace

const ImageKind vhd_kind{"VHD image", signature, open, footer};

}  // namespace platform
