// VirtualBox disk images (VDI), fixed and dynamic: the virtual disk laid
// out as a raw disk, found block by block through the image's block map.
// Differencing and undo images (whose blocks lie in a parent) are named as
// such and not read.
//
// Byte layout (little-endian):
//   0     a text line ("<<< Oracle VM VirtualBox Disk Image >>>\n"), 64 bytes
//   0x40  signature 7F10DABEh (the bytes 7F 10 DA BE)
//   0x44  version: 00010001h (1.1)
//   0x48  header size (from here on)     0x4C image type: 1 dynamic, 2 fixed,
//                                              3 undo, 4 differencing
//   0x50  flags    0x54 comment (256 bytes)
//   0x154 block map offset (bytes)       0x158 data offset (bytes)
//   0x15C cylinders, heads, sectors (4 each)   0x168 sector size (512)
//   0x16C unused   0x170 disk size (8)   0x178 block size (bytes)
//   0x17C extra bytes before each block's data   0x180 blocks in the disk
//   0x184 blocks stored   0x188 uuids of the image, its last change, its
//   link and its parent's last change (16 each)
//   block map: one 4-byte entry a block, its place among the stored blocks
//   (block data at data offset + place * (extra + block size) + extra);
//   FFFFFFFFh not stored, FFFFFFFEh zeros: both read as zeros.
#include <cstring>
#include <memory>

#include "platform/volumes/block_disk.h"
#include "platform/volumes/image_kinds.h"
#include "shared/bytes.h"

namespace platform {
namespace {

constexpr std::uint32_t vdi_signature = 0xBEDA107F;
constexpr std::uint64_t most_disk_bytes = 1ull << 44;
constexpr std::uint32_t type_dynamic = 1, type_fixed = 2;

struct VdiDisk : BlockDisk {
    std::uint64_t map = 0;     // byte offset of the block map
    std::uint64_t data = 0;    // byte offset of the first block
    std::uint32_t extra = 0;   // bytes before each block's data
    std::uint32_t blocks = 0;
};

bool signature(const std::uint8_t* head, std::size_t n, std::uint64_t) {
    return n >= 0x48 && shared::ld32(head + 0x40) == vdi_signature;
}

bool read_block(BlockDisk& base, std::uint64_t block, std::uint64_t within, std::uint8_t* out, std::size_t n) {
    VdiDisk& d = static_cast<VdiDisk&>(base);
    std::uint64_t place = 0;
    if (block >= d.blocks || !table_entry(d.pages, d.file, d.map + block * 4, 4, false, &place)) return false;
    if (place >= 0xFFFFFFFE) {
        std::memset(out, 0, n);
        return true;
    }
    return source_read(d.file, d.data + place * (d.extra + d.block_bytes) + d.extra + within, out, n);
}

void destroy(BlockDisk* d) { delete static_cast<VdiDisk*>(d); }

std::string open(ByteSource& out, ByteSource&& image, const ImageBeside&) {
    std::unique_ptr<VdiDisk> d(new VdiDisk);
    d->destroy = destroy;
    d->file = static_cast<ByteSource&&>(image);
    std::uint64_t file_size = source_size(d->file);
    std::uint8_t h[0x188];
    if (!source_read(d->file, 0, h, sizeof h)) return "its header is cut short";
    std::uint32_t version = shared::ld32(h + 0x44);
    if (version >> 16 != 1) return "its version " + std::to_string(version >> 16) + " is not 1";
    std::uint32_t type = shared::ld32(h + 0x4C);
    if (type != type_dynamic && type != type_fixed)
        return "it is an undo or differencing image, which this reader does not read";
    d->map = shared::ld32(h + 0x154);
    d->data = shared::ld32(h + 0x158);
    std::uint32_t sector = shared::ld32(h + 0x168);
    std::uint64_t size = shared::ld64(h + 0x170);
    std::uint32_t block = shared::ld32(h + 0x178);
    d->extra = shared::ld32(h + 0x17C);
    d->blocks = shared::ld32(h + 0x180);
    if (sector != 512) return "its sector size " + std::to_string(sector) + " is not 512";
    if (size > most_disk_bytes) return "it claims a disk of " + std::to_string(size) + " bytes";
    if (block < 4096 || block > (1u << 28) || (block & (block - 1)) != 0)
        return "its block size " + std::to_string(block) + " is not a power of two from 4 KB to 256 MB";
    if (d->extra > block) return "its " + std::to_string(d->extra) + " extra bytes a block are absurd";
    d->block_bytes = block;
    if (static_cast<std::uint64_t>(d->blocks) * block < size) return "its block map is too short for its disk";
    if (d->map > file_size || static_cast<std::uint64_t>(d->blocks) * 4 > file_size - d->map)
        return "its block map lies past the end of the file";
    if (d->data > file_size) return "its data lies past the end of the file";
    d->read_block = read_block;
    source_block_disk(out, d.release(), size);
    return std::string();
}

}  // namespace

const ImageKind vdi_kind{"VDI image", signature, open};

}  // namespace platform
