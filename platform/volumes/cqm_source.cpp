// CopyQM (.CQM) floppy images: one run-length stream of the disk's sectors
// in raw order, made whole in memory (a floppy image is small, and bounded
// here).
//
//   header, 133 bytes, little-endian:
//     00h  "CQ" 14h
//     03h  bytes per sector (16-bit)
//     05h..1Bh  the boot sector's BPB fields (sectors per cluster, ...)
//     10h  sectors per track (16-bit)      12h  heads (16-bit)
//     1Ch  description (60 bytes)
//     58h  blind copy flag                 59h  density
//     5Ah  cylinders stored                5Bh  cylinders of the disk
//     5Ch  CRC-32 of the data              60h  volume label (11 bytes)
//     6Bh  time, 6Dh date (DOS packed)     6Fh  comment length (16-bit)
//     71h  first sector number less one    74h  interleave, 75h skew
//     84h  check byte: the 133 bytes sum to 0 (mod 256)
//   the comment (its length as above)
//   the data, to the end of the file, as runs:
//     a 16-bit count N; N > 0: N bytes follow as they are; N < 0: one
//     byte follows, repeated -N times
//
// The stream gives the stored cylinders' tracks (cylinder by cylinder,
// head by head); the disk's cylinders past them read as zeros, as an
// unused part of a formatted disk would.
#include <cstring>
#include <string>
#include <vector>

#include "platform/volumes/image_kinds.h"
#include "shared/bytes.h"

namespace platform {
namespace {

constexpr std::size_t header_size = 133;
constexpr std::size_t at_sector_size = 0x03;
constexpr std::size_t at_sectors_per_track = 0x10;
constexpr std::size_t at_heads = 0x12;
constexpr std::size_t at_cylinders = 0x5B;
constexpr std::size_t at_comment_length = 0x6F;
constexpr std::uint64_t largest_disk = 32u << 20;  // bytes made at most

bool cqm_signature(const std::uint8_t* head, std::size_t n, std::uint64_t) {
    return n >= 3 && head[0] == 'C' && head[1] == 'Q' && head[2] == 0x14;
}

std::string cqm_open(ByteSource& out, ByteSource&& file, const ImageBeside&) {
    std::uint8_t h[header_size];
    if (!source_read(file, 0, h, sizeof h)) return "the header is cut short";
    std::uint8_t sum = 0;
    for (std::uint8_t c : h) sum = static_cast<std::uint8_t>(sum + c);
    if (sum != 0) return "the header's check byte does not match";
    std::uint32_t sector = shared::ld16(h + at_sector_size);
    std::uint32_t per_track = shared::ld16(h + at_sectors_per_track);
    std::uint32_t heads = shared::ld16(h + at_heads);
    std::uint32_t cylinders = h[at_cylinders];
    if (sector < 128 || sector > 16384 || (sector & (sector - 1)) != 0) return "the sector size is not one a disk has";
    if (per_track == 0 || per_track > 255 || heads == 0 || heads > 2 || cylinders == 0)
        return "the geometry is not one a floppy disk has";
    std::uint64_t disk = std::uint64_t{sector} * per_track * heads * cylinders;
    if (disk > largest_disk) return "the geometry is larger than any floppy disk";

    std::uint64_t at = header_size + shared::ld16(h + at_comment_length);
    std::uint64_t end = source_size(file);
    // A run costs at most three bytes a byte it makes (a repeated run of
    // one), so no file of a disk this size is larger than three times it.
    if (end > 3 * largest_disk + at) return "the file is larger than any floppy image";
    if (at > end) return "the comment runs past the end of the file";
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(disk), 0);
    std::size_t made = 0;
    std::vector<std::uint8_t> packed(static_cast<std::size_t>(end - at));
    if (!source_read(file, at, packed.data(), packed.size())) return "the data cannot be read";
    source_close(file);
    for (std::size_t p = 0; p < packed.size();) {
        if (packed.size() - p < 2) return "the data is cut short";
        auto count = static_cast<std::int16_t>(shared::ld16(packed.data() + p));
        p += 2;
        if (count > 0) {
            std::size_t n = static_cast<std::size_t>(count);
            if (packed.size() - p < n) return "the data is cut short";
            if (bytes.size() - made < n) break;  // past the disk: nothing of it
            std::memcpy(bytes.data() + made, packed.data() + p, n);
            p += n;
            made += n;
        } else if (count < 0) {
            std::size_t n = static_cast<std::size_t>(-static_cast<int>(count));
            if (p >= packed.size()) return "the data is cut short";
            if (bytes.size() - made < n) break;
            std::memset(bytes.data() + made, packed[p], n);
            p += 1;
            made += n;
        }
    }
    source_memory(out, static_cast<std::vector<std::uint8_t>&&>(bytes));
    return std::string();
}

}  // namespace

const ImageKind cqm_kind{"CopyQM image", cqm_signature, cqm_open};

}  // namespace platform
