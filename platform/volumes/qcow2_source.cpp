// QEMU copy-on-write images, version 2 and 3 (qcow2): the virtual disk laid
// out as a raw disk, its clusters stored as they are or deflated; a cluster
// the image does not hold is its backing file's (found beside it by the
// name the header gives), or zeros without one.
//
// Byte layout (every number big-endian):
//   header:
//     0  "QFI" FBh           4  version (2 or 3)
//     8  backing file name offset (8)   16 its length (4, at most 1023)
//     20 cluster bits: a cluster is 1 << bits bytes (9 to 21)
//     24 virtual disk size (8)          32 encryption method (0 none)
//     36 L1 table entries (4)           40 L1 table offset (8)
//     48 refcount table offset (8)      56 its clusters   60 snapshots
//     64 snapshots offset (8)
//     version 3 only: 72 incompatible features (8): bit 0 dirty, bit 1
//     corrupt, bit 2 external data file, bit 3 compression type, bit 4
//     extended L2 entries; 80 compatible, 88 autoclear features,
//     96 refcount order, 100 header length, 104 compression type (1 byte,
//     0 zlib) when the header is longer than 104 bytes
//   L1 table: 8-byte entries, each bits 9-55 the offset of an L2 table (0:
//   none); an L2 table is one cluster of 8-byte entries, one a cluster:
//     bit 62 clear: bits 9-55 the cluster's offset (0: not stored; with
//       bit 0 set, version 3, the cluster reads as zeros);
//     bit 62 set: a deflated cluster (raw deflate): with x = 62 - (cluster
//       bits - 8), bits 0..x-1 its byte offset, the next cluster bits - 8
//       bits the 512-byte sectors it runs into beyond its first, less one.
//   Bit 63 of either entry (copied) is no concern of a reader.
#include <cstring>
#include <memory>

#include <zlib.h>

#include "platform/volumes/block_disk.h"
#include "platform/volumes/image_kinds.h"
#include "shared/bytes.h"

namespace platform {
namespace {

constexpr std::size_t header_bytes = 112;
constexpr std::uint64_t most_disk_bytes = 1ull << 44;
constexpr std::uint64_t offset_mask = 0x00FFFFFFFFFFFE00ull;
constexpr std::uint64_t compressed_bit = 1ull << 62;
constexpr std::uint64_t feature_dirty = 1, feature_corrupt = 2;

struct Qcow2Disk : BlockDisk {
    std::uint32_t cluster_bits = 16;
    std::uint64_t l1 = 0;             // byte offset of the L1 table
    std::uint32_t l1_entries = 0;
    std::uint64_t l2_entries = 0;     // entries of one L2 table
    bool zero_flag = false;           // version 3: bit 0 of an L2 entry
    // The deflated cluster last inflated, so reading it piece by piece
    // inflates it once.
    std::vector<std::uint8_t> inflated;
    std::uint64_t inflated_entry = 0;  // its L2 entry; 0: none
    std::vector<std::uint8_t> deflated;
};

bool signature(const std::uint8_t* head, std::size_t n, std::uint64_t) {
    return n >= 8 && std::memcmp(head, "QFI\xFB", 4) == 0;
}

bool inflate_cluster(Qcow2Disk& d, std::uint64_t entry) {
    std::uint32_t x = 62 - (d.cluster_bits - 8);
    std::uint64_t at = entry & ((1ull << x) - 1);
    std::uint64_t sectors = ((entry & ~compressed_bit) >> x & ((1ull << (d.cluster_bits - 8)) - 1)) + 1;
    std::uint64_t length = sectors * 512 - (at & 511);
    std::uint64_t size = source_size(d.file);
    if (at >= size) return false;
    if (length > size - at) length = size - at;  // the last one may end with the file
    d.deflated.resize(static_cast<std::size_t>(length));
    if (!source_read(d.file, at, d.deflated.data(), d.deflated.size())) return false;
    d.inflated.resize(d.block_bytes);
    d.inflated_entry = 0;
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    z.next_in = d.deflated.data();
    z.avail_in = static_cast<uInt>(d.deflated.size());
    z.next_out = d.inflated.data();
    z.avail_out = static_cast<uInt>(d.inflated.size());
    int rc = inflate(&z, Z_FINISH);
    bool whole = (rc == Z_STREAM_END || rc == Z_OK || rc == Z_BUF_ERROR) && z.avail_out == 0;
    inflateEnd(&z);
    if (!whole) return false;
    d.inflated_entry = entry;
    return true;
}

bool read_cluster(BlockDisk& base, std::uint64_t block, std::uint64_t within, std::uint8_t* out, std::size_t n) {
    Qcow2Disk& d = static_cast<Qcow2Disk&>(base);
    std::uint64_t disk_at = block * d.block_bytes + within;
    std::uint64_t l1_index = block / d.l2_entries;
    if (l1_index >= d.l1_entries) return read_below(d, disk_at, out, n);
    std::uint64_t l1_entry = 0, entry = 0;
    if (!table_entry(d.pages, d.file, d.l1 + l1_index * 8, 8, true, &l1_entry)) return false;
    std::uint64_t l2 = l1_entry & offset_mask;
    if (l2 == 0) return read_below(d, disk_at, out, n);
    if (!table_entry(d.pages, d.file, l2 + (block % d.l2_entries) * 8, 8, true, &entry)) return false;
    if (entry & compressed_bit) {
        if (d.inflated_entry != entry && !inflate_cluster(d, entry)) return false;
        std::memcpy(out, d.inflated.data() + within, n);
        return true;
    }
    if (d.zero_flag && (entry & 1)) {
        std::memset(out, 0, n);
        return true;
    }
    std::uint64_t at = entry & offset_mask;
    if (at == 0) return read_below(d, disk_at, out, n);
    return source_read(d.file, at + within, out, n);
}

void destroy(BlockDisk* d) { delete static_cast<Qcow2Disk*>(d); }

std::string open(ByteSource& out, ByteSource&& image, const ImageBeside& beside) {
    std::unique_ptr<Qcow2Disk> d(new Qcow2Disk);
    d->destroy = destroy;
    d->file = static_cast<ByteSource&&>(image);
    std::uint64_t file_size = source_size(d->file);
    std::uint8_t h[header_bytes] = {};
    if (!source_read(d->file, 0, h, file_size < header_bytes ? static_cast<std::size_t>(file_size) : header_bytes) ||
        file_size < 72)
        return "its header is cut short";
    std::uint32_t version = shared::ld_be32(h + 4);
    if (version != 2 && version != 3) return "its version " + std::to_string(version) + " is not 2 or 3";
    d->cluster_bits = shared::ld_be32(h + 20);
    if (d->cluster_bits < 9 || d->cluster_bits > 21)
        return "its cluster bits " + std::to_string(d->cluster_bits) + " are not from 9 to 21";
    d->block_bytes = 1ull << d->cluster_bits;
    d->l2_entries = d->block_bytes / 8;
    std::uint64_t size = shared::ld_be64(h + 24);
    if (size > most_disk_bytes) return "it claims a disk of " + std::to_string(size) + " bytes";
    if (shared::ld_be32(h + 32) != 0) return "it is encrypted";
    if (version == 3) {
        std::uint64_t incompatible = shared::ld_be64(h + 72);
        if (incompatible & feature_corrupt) return "it is marked corrupt";
        if (incompatible & ~(feature_dirty | feature_corrupt))
            return "it uses features this reader lacks (external data, zstd or extended L2 entries)";
        d->zero_flag = true;
    }
    d->l1_entries = shared::ld_be32(h + 36);
    d->l1 = shared::ld_be64(h + 40);
    std::uint64_t per_l1 = d->block_bytes * d->l2_entries;
    if (static_cast<std::uint64_t>(d->l1_entries) < (size + per_l1 - 1) / per_l1)
        return "its L1 table is too short for its disk";
    if (d->l1 > file_size || static_cast<std::uint64_t>(d->l1_entries) * 8 > file_size - d->l1)
        return "its L1 table lies past the end of the file";
    std::uint64_t backing_at = shared::ld_be64(h + 8);
    std::uint32_t backing_length = shared::ld_be32(h + 16);
    if (backing_at != 0 && backing_length != 0) {
        if (backing_length > 1023) return "its backing file name is longer than 1023 bytes";
        char name[1024] = {};
        if (!source_read(d->file, backing_at, name, backing_length))
            return "its backing file name lies past the end of the file";
        std::string why;
        if (!image_open_parent(beside, std::string(name, backing_length), d->below, &why)) return why;
    }
    d->read_block = read_cluster;
    source_block_disk(out, d.release(), size);
    return std::string();
}

}  // namespace

const ImageKind qcow2_kind{"qcow2 image", signature, open};

}  // namespace platform
