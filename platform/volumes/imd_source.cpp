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
// viewed in place (or held: a floppy image is small, and bounded here),
// walked once to check every track and record, and each sector's bytes
// are read from it where they lie; where every sector has one size, a
// track's sectors are listed only when a read first reaches it.
#include <algorithm>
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

// Where a track lies in the file, found by the walk over every record.
struct ImdTrack {
    std::uint8_t cylinder = 0;
    std::uint8_t head = 0;       // as recorded, map flags included
    std::uint8_t count = 0;
    std::uint8_t code = 0;
    std::size_t numbers = 0;     // offset of its sector numbering map
    std::size_t records = 0;     // offset of its first data record
};

// The sectors of a track whose records the walk has found whole.
void sectors_of(const std::uint8_t* b, const ImdTrack& t, std::vector<FloppySector>& out) {
    const std::uint8_t* size_list = b + t.records - (t.code == size_table ? 2u * t.count : 0u);
    std::size_t p = t.records;
    for (unsigned i = 0; i < t.count; ++i) {
        FloppySector s;
        s.cylinder = t.cylinder;
        s.head = t.head & 1;
        s.number = b[t.numbers + i];
        s.size = t.code == size_table ? shared::ld16(size_list + 2 * i) : 128u << t.code;
        std::uint8_t type = b[p++];
        if (type == 0) {
            s.data = SectorData::unreadable;
        } else if (type % 2 == 1) {
            s.data = type >= 5 ? SectorData::unreadable : SectorData::stored;
            s.at = p;
            p += s.size;
        } else {
            s.data = type >= 5 ? SectorData::unreadable : SectorData::filled;
            s.fill = b[p++];
        }
        out.push_back(s);
    }
}

// Walks every track and record of the file held by `store`, checking that
// each is whole and of a known kind, and notes where each track lies.
std::string walk_tracks(const FloppyStore& store, std::vector<ImdTrack>& tracks) {
    const std::uint8_t* b = store.bytes;
    std::size_t size = store.size;
    const void* end_of_comment = std::memchr(b, 0x1A, size);
    if (!end_of_comment) return "the comment has no end mark";
    std::size_t p = static_cast<std::size_t>(static_cast<const std::uint8_t*>(end_of_comment) - b) + 1;
    tracks.reserve(160);  // a 1.44 MB floppy's
    for (unsigned track = 0; p < size; ++track) {
        if (size - p < 5) return track_trouble(track, "is cut short");
        ImdTrack t;
        std::uint8_t mode = b[p];
        t.cylinder = b[p + 1];
        t.head = b[p + 2];
        t.count = b[p + 3];
        t.code = b[p + 4];
        p += 5;
        if (mode > 5) return track_trouble(track, "has an unknown mode");
        if ((t.head & ~(head_has_cylinder_map | head_has_head_map)) > 1) return track_trouble(track, "has a head past 1");
        if (t.code > 6 && t.code != size_table) return track_trouble(track, "has an unknown sector size");
        std::size_t maps = t.count * (1u + ((t.head & head_has_cylinder_map) ? 1u : 0u) +
                                      ((t.head & head_has_head_map) ? 1u : 0u) + (t.code == size_table ? 2u : 0u));
        if (size - p < maps) return track_trouble(track, "is cut short");
        t.numbers = p;
        t.records = p + maps;
        const std::uint8_t* size_list = b + t.records - (t.code == size_table ? 2u * t.count : 0u);
        p = t.records;
        for (unsigned i = 0; i < t.count; ++i) {
            std::uint32_t sector = t.code == size_table ? shared::ld16(size_list + 2 * i) : 128u << t.code;
            if (sector < 128 || sector > largest_sector || (sector & (sector - 1)) != 0)
                return track_trouble(track, "has an unknown sector size");
            if (p >= size) return track_trouble(track, "is cut short");
            // Records of sectors with data lie a sector apart: those ahead
            // are asked for now, so that the walk waits on memory once,
            // not at every record.
            __builtin_prefetch(b + p + 4 * (std::size_t{sector} + 1));
            __builtin_prefetch(b + p + 8 * (std::size_t{sector} + 1));
            std::uint8_t type = b[p++];
            if (type > 8) return track_trouble(track, "has an unknown sector record");
            std::size_t data = type == 0 ? 0 : type % 2 == 1 ? sector : 1;
            if (size - p < data) return track_trouble(track, "is cut short");
            p += data;
        }
        tracks.push_back(t);
    }
    return std::string();
}

// Whether every track records sectors of one size, each track once: such
// an image is laid out a track at a time as reads reach it.
bool tracks_alike(const std::vector<ImdTrack>& tracks) {
    std::vector<bool> seen(256 * 2, false);
    for (const ImdTrack& t : tracks) {
        if (t.code == size_table || t.code != tracks.front().code) return false;
        std::size_t at = std::size_t{t.cylinder} * 2 + (t.head & 1);
        if (seen[at]) return false;
        seen[at] = true;
    }
    return true;
}

std::string imd_open(ByteSource& out, ByteSource&& file, const ImageBeside&) {
    if (source_size(file) > largest_file) return "the file is larger than any floppy image";
    FloppyStore store;
    if (!floppy_store_read(static_cast<ByteSource&&>(file), largest_file, store)) return "the file cannot be read";
    std::vector<ImdTrack> tracks;
    std::string trouble = walk_tracks(store, tracks);
    if (!trouble.empty()) return trouble;
    if (!floppy_store_intact(store)) return "the file was cut short while it was read";
    if (!tracks.empty() && tracks_alike(tracks)) {
        std::vector<FloppyTrackSummary> summary;
        summary.reserve(tracks.size());
        for (const ImdTrack& t : tracks) {
            FloppyTrackSummary s;
            s.cylinder = t.cylinder;
            s.head = t.head & 1;
            s.lowest = 255;
            for (unsigned i = 0; i < t.count; ++i) {
                s.lowest = std::min(s.lowest, store.bytes[t.numbers + i]);
                s.highest = std::max(s.highest, store.bytes[t.numbers + i]);
            }
            if (t.count != 0) summary.push_back(s);
        }
        // By track, for the look-up as reads reach them.
        std::vector<std::int32_t> by_track(256 * 2, -1);
        for (std::size_t i = 0; i < tracks.size(); ++i)
            by_track[std::size_t{tracks[i].cylinder} * 2 + (tracks[i].head & 1)] = static_cast<std::int32_t>(i);
        const std::uint8_t* b = store.bytes;
        std::uint32_t sector_size = 128u << tracks.front().code;
        return source_floppy_by_track(
            out, static_cast<FloppyStore&&>(store), summary, sector_size,
            [b, tracks = std::move(tracks), by_track = std::move(by_track)](std::size_t c, std::size_t h,
                                                                          std::vector<FloppySector>& sectors) {
                std::int32_t i = by_track[c * 2 + h];
                if (i >= 0) sectors_of(b, tracks[static_cast<std::size_t>(i)], sectors);
            });
    }
    std::vector<FloppySector> sectors;
    for (const ImdTrack& t : tracks) sectors_of(store.bytes, t, sectors);
    return source_floppy(out, static_cast<FloppyStore&&>(store), static_cast<std::vector<FloppySector>&&>(sectors));
}

}  // namespace

const ImageKind imd_kind{"ImageDisk image", imd_signature, imd_open};

}  // namespace platform
