// ImageDisk (.IMD) floppy images, laid out as a raw image (floppy_layout.h).
//
//   "IMD v.vv: dd/mm/yyyy hh:mm:ss" CR LF, a comment, 1Ah
//   then, for every track recorded:
//     +0  mode           0-5 (data rate and FM/MFM; not needed here)
//     +1  cylinder
//     +2  head           bit 0 the head; bit 7: a cylinder map follows,
//                        bit 6: a head map follows
//     +3  sector count   S
//     +4  size code      0-6: 128 << code bytes a sector; FFh: a table of
//                        sizes follows the maps
//     +5  S sector numbers, [S cylinder numbers], [S head numbers],
//         [S sizes, 16-bit little-endian, with size code FFh]
//     then S data records, each a type byte and what it says:
//       00h         no data (the sector could not be read)
//       01h 03h     the sector's bytes (03h: deleted-data mark)
//       02h 04h     one byte, the whole sector filled with it
//       05h 07h     the sector's bytes, read with a data error
//       06h 08h     one byte, as 02h, read with a data error
//
// A sector without data or read with a data error reads as a read fault;
// a deleted-data mark changes nothing about the bytes. The whole file is
// held (a floppy image is small, and bounded here), and each sector's
// bytes are read from it in place.
#include <cstring>
#include <string>
#include <vector>

#include "platform/volumes/floppy_layout.h"
#include "platform/volumes/image_kinds.h"
#include "shared/bytes.h"

namespace platform {
namespace {

constexpr std::size_t largest_file = 32u << 20;  // bytes held at most
constexpr std::uint8_t head_has_cylinder_map = 0x80;
constexpr std::uint8_t head_has_head_map = 0x40;
constexpr std::uint8_t size_table = 0xFF;
constexpr std::uint32_t largest_sector = 16384;

bool imd_signature(const std::uint8_t* head, std::size_t n, std::uint64_t) {
    return n >= 5 && std::memcmp(head, "IMD ", 4) == 0;
}

std::string track_trouble(unsigned track, const char* what) {
    return "track " + std::to_string(track) + " " + what;
}

std::string read_tracks(const FloppyStore& store, std::vector<FloppySector>& sectors);

std::string imd_open(ByteSource& out, ByteSource&& file, const ImageBeside&) {
    if (source_size(file) > largest_file) return "the file is larger than any floppy image";
    FloppyStore store;
    if (!floppy_store_read(static_cast<ByteSource&&>(file), largest_file, store)) return "the file cannot be read";
    std::vector<FloppySector> sectors;
    std::string trouble = read_tracks(store, sectors);
    if (!trouble.empty()) return trouble;
    if (!floppy_store_intact(store)) return "the file was cut short while it was read";
    return source_floppy(out, static_cast<FloppyStore&&>(store), static_cast<std::vector<FloppySector>&&>(sectors));
}

// The sectors of the file held by `store`.
std::string read_tracks(const FloppyStore& store, std::vector<FloppySector>& sectors) {
    const std::uint8_t* b = store.bytes;
    std::size_t size = store.size;
    const void* end_of_comment = std::memchr(b, 0x1A, size);
    if (!end_of_comment) return "the comment has no end mark";
    std::size_t p = static_cast<std::size_t>(static_cast<const std::uint8_t*>(end_of_comment) - b) + 1;

    sectors.reserve(2880);  // a 1.44 MB floppy's
    for (unsigned track = 0; p < size; ++track) {
        if (size - p < 5) return track_trouble(track, "is cut short");
        std::uint8_t mode = b[p], cylinder = b[p + 1], head = b[p + 2], count = b[p + 3], code = b[p + 4];
        p += 5;
        if (mode > 5) return track_trouble(track, "has an unknown mode");
        if ((head & ~(head_has_cylinder_map | head_has_head_map)) > 1) return track_trouble(track, "has a head past 1");
        if (code > 6 && code != size_table) return track_trouble(track, "has an unknown sector size");
        std::size_t maps = count * (1u + ((head & head_has_cylinder_map) ? 1u : 0u) + ((head & head_has_head_map) ? 1u : 0u) +
                                    (code == size_table ? 2u : 0u));
        if (size - p < maps) return track_trouble(track, "is cut short");
        const std::uint8_t* numbers = b + p;
        const std::uint8_t* size_list = b + p + maps - (code == size_table ? 2u * count : 0u);
        p += maps;
        for (unsigned i = 0; i < count; ++i) {
            FloppySector s;
            s.cylinder = cylinder;
            s.head = head & 1;
            s.number = numbers[i];
            s.size = code == size_table ? shared::ld16(size_list + 2 * i) : 128u << code;
            if (s.size < 128 || s.size > largest_sector || (s.size & (s.size - 1)) != 0)
                return track_trouble(track, "has an unknown sector size");
            if (p >= size) return track_trouble(track, "is cut short");
            // Records lie a sector apart: the ones ahead are asked for now,
            // so that the walk waits on memory once, not at every record.
            __builtin_prefetch(b + p + 8 * (std::size_t{s.size} + 1));
            std::uint8_t type = b[p++];
            if (type > 8) return track_trouble(track, "has an unknown sector record");
            if (type == 0) {
                s.data = SectorData::unreadable;
            } else if (type % 2 == 1) {
                if (size - p < s.size) return track_trouble(track, "is cut short");
                s.data = type >= 5 ? SectorData::unreadable : SectorData::stored;
                s.at = p;
                p += s.size;
            } else {
                if (p >= size) return track_trouble(track, "is cut short");
                s.data = type >= 5 ? SectorData::unreadable : SectorData::filled;
                s.fill = b[p++];
            }
            sectors.push_back(s);
        }
    }
    return std::string();
}

}  // namespace

const ImageKind imd_kind{"ImageDisk image", imd_signature, imd_open};

}  // namespace platform
