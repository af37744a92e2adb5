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
// a deleted-data mark changes nothing about the bytes. Opening walks every
// track and record once, checking each is whole and of a known kind, and
// notes where each track lies; the sectors' bytes are then read from the
// file where they lie (viewed in place, or held: a floppy image is small,
// and bounded here), and where every sector has one size a track's
// sectors are listed only when a read first reaches it. The walk is fed
// the file in pieces, so that a walk that enters a folder of images has
// helper threads walk the images ahead of it (imd_examiner), while the
// opener touches only the tracks read.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/volumes/floppy_layout.h"
#include "platform/volumes/host_drive.h"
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

// Where a track lies in the file, found by the walk over every record.
struct ImdTrack {
    std::uint8_t cylinder = 0;
    std::uint8_t head = 0;       // as recorded, map flags included
    std::uint8_t count = 0;
    std::uint8_t code = 0;
    std::uint8_t lowest = 255;   // its lowest and highest sector numbers
    std::uint8_t highest = 0;
    std::uint32_t numbers = 0;   // offset of its sector numbering map
    std::uint32_t records = 0;   // offset of its first data record
    std::uint32_t end = 0;       // offset of the byte after its last record
};

// What the walk found wrong, with the track it was found on.
enum class WalkTrouble : std::uint8_t {
    none, no_comment_end, cut_short, unknown_mode, head_past_one, unknown_size, unknown_record, too_many_tracks,
};

std::string trouble_text(WalkTrouble t, unsigned track) {
    std::string at = "track " + std::to_string(track) + " ";
    switch (t) {
    case WalkTrouble::none: return std::string();
    case WalkTrouble::no_comment_end: return "the comment has no end mark";
    case WalkTrouble::cut_short: return at + "is cut short";
    case WalkTrouble::unknown_mode: return at + "has an unknown mode";
    case WalkTrouble::head_past_one: return at + "has a head past 1";
    case WalkTrouble::unknown_size: return at + "has an unknown sector size";
    case WalkTrouble::unknown_record: return at + "has an unknown sector record";
    case WalkTrouble::too_many_tracks: return "it records more tracks than any floppy disk has";
    }
    return std::string();
}

// Tracks a walk keeps at most: 256 cylinders of two heads, each track
// recorded up to twice over.
constexpr std::size_t most_tracks = 1024;

// The walk over the file, fed its bytes in order, a piece at a time, in
// plain bytes throughout (a walk made on a helper thread is copied whole).
struct ImdWalk {
    enum Phase : std::uint8_t { comment, header, maps, records, ended };
    Phase phase = comment;
    WalkTrouble trouble = WalkTrouble::none;
    std::uint64_t at = 0;          // bytes fed so far
    std::uint32_t need = 0;        // header or map bytes still to come; data bytes to pass over
    std::uint32_t record = 0;      // records of the track begun
    std::uint32_t map_bytes = 0;   // the track's maps, in bytes
    std::uint8_t got[5] = {};      // the track header as far as it has come
    std::uint8_t sizes[2 * 255] = {};  // the size table of a track with size code FFh
    std::uint32_t track_count = 0;
    ImdTrack track;                // the track begun
    ImdTrack tracks[most_tracks];

    std::uint32_t sector_size(std::uint32_t i) const {
        return track.code == size_table ? shared::ld16(sizes + 2 * i) : 128u << track.code;
    }
    void fail(WalkTrouble t) {
        trouble = t;
        phase = ended;
    }
    void track_done() {
        if (track_count == most_tracks) return fail(WalkTrouble::too_many_tracks);
        track.end = static_cast<std::uint32_t>(at);
        tracks[track_count++] = track;
        phase = header;
        need = 5;
    }
    // Where record `record` begins: its size is known good, else the walk fails.
    void next_record() {
        if (record == track.count) return track_done();
        std::uint32_t size = sector_size(record);
        if (size < 128 || size > largest_sector || (size & (size - 1)) != 0) fail(WalkTrouble::unknown_size);
    }
    void header_done() {
        track = ImdTrack{};
        std::uint8_t mode = got[0];
        track.cylinder = got[1];
        track.head = got[2];
        track.count = got[3];
        track.code = got[4];
        if (mode > 5) return fail(WalkTrouble::unknown_mode);
        if ((track.head & ~(head_has_cylinder_map | head_has_head_map)) > 1) return fail(WalkTrouble::head_past_one);
        if (track.code > 6 && track.code != size_table) return fail(WalkTrouble::unknown_size);
        map_bytes = track.count * (1u + ((track.head & head_has_cylinder_map) ? 1u : 0u) +
                                   ((track.head & head_has_head_map) ? 1u : 0u) + (track.code == size_table ? 2u : 0u));
        track.numbers = static_cast<std::uint32_t>(at);
        track.records = static_cast<std::uint32_t>(at + map_bytes);
        need = map_bytes;
        phase = maps;
        if (need == 0) maps_done();
    }
    void maps_done() {
        phase = records;
        record = 0;
        need = 0;
        next_record();
    }

    void feed(const std::uint8_t* b, std::size_t n) {
        std::size_t p = 0;
        while (p < n && phase != ended) {
            switch (phase) {
            case comment: {
                const void* mark = std::memchr(b + p, 0x1A, n - p);
                std::size_t upto = mark ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(mark) - b) + 1 : n;
                at += upto - p;
                p = upto;
                if (mark) {
                    phase = header;
                    need = 5;
                }
                break;
            }
            case header:
                got[5 - need] = b[p++];
                ++at;
                if (--need == 0) header_done();
                break;
            case maps: {
                std::uint32_t i = map_bytes - need;  // the map byte this is
                std::uint8_t v = b[p++];
                ++at;
                if (i < track.count) {
                    track.lowest = std::min(track.lowest, v);
                    track.highest = std::max(track.highest, v);
                }
                std::uint32_t table = map_bytes - (track.code == size_table ? 2u * track.count : 0u);
                if (i >= table) sizes[i - table] = v;
                if (--need == 0) maps_done();
                break;
            }
            case records: {
                // The records a piece holds are passed over in one loop:
                // a type byte, then the bytes it says. Records of sectors
                // with data lie a sector apart: those ahead are asked for
                // now, so that a walk over the file in place waits on
                // memory once, not at every record.
                std::size_t q = p;
                auto passed = [&] {
                    at += q - p;
                    p = q;
                };
                if (need != 0) {
                    std::size_t take = std::min<std::size_t>(need, n - q);
                    q += take;
                    need -= static_cast<std::uint32_t>(take);
                    if (need != 0) {
                        passed();
                        break;
                    }
                    ++record;
                }
                bool one_size = track.code != size_table;
                std::uint32_t size = one_size ? 128u << track.code : 0;
                for (;;) {
                    if (record == track.count) {
                        passed();
                        track_done();
                        break;
                    }
                    if (!one_size) {
                        size = sector_size(record);
                        if (size < 128 || size > largest_sector || (size & (size - 1)) != 0) {
                            passed();
                            return fail(WalkTrouble::unknown_size);
                        }
                    }
                    if (q == n) {
                        passed();
                        break;
                    }
                    __builtin_prefetch(b + q + 4 * (std::size_t{size} + 1));
                    __builtin_prefetch(b + q + 8 * (std::size_t{size} + 1));
                    std::uint8_t type = b[q++];
                    if (type > 8) {
                        passed();
                        return fail(WalkTrouble::unknown_record);
                    }
                    std::size_t length = type == 0 ? 0 : type % 2 == 1 ? size : 1;
                    if (length > n - q) {  // the piece ends inside the record's bytes
                        need = static_cast<std::uint32_t>(length - (n - q));
                        q = n;
                        passed();
                        break;
                    }
                    q += length;
                    ++record;
                }
                break;
            }
            case ended: break;
            }
        }
    }
    // The file's end: a walk not between tracks then was cut short.
    void finish() {
        if (trouble != WalkTrouble::none) return;
        if (phase == comment) fail(WalkTrouble::no_comment_end);
        else if (phase != header || need != 5) fail(WalkTrouble::cut_short);
    }
    unsigned trouble_track() const { return track_count; }
};

// The walk of a file read ahead, with the file's length as it was read.
struct ImdAhead {
    ImdWalk walk;
    std::uint64_t length = 0;
};

// The walk of a file read ahead is fed the file's pieces in order.
void ahead_begin(void* state) { new (state) ImdAhead; }

bool ahead_piece(void* state, const std::uint8_t* bytes, std::size_t count) {
    ImdAhead& a = *static_cast<ImdAhead*>(state);
    // Only the signature marks an image, and none is larger than the opener
    // takes: any other file is left be.
    if ((a.length == 0 && (count < 4 || std::memcmp(bytes, "IMD ", 4) != 0)) || a.length + count > largest_file) {
        a.walk.fail(WalkTrouble::cut_short);
        return false;
    }
    a.walk.feed(bytes, count);
    a.length += count;
    return a.walk.phase != ImdWalk::ended;
}

// The same walk of the image at host path `path`, the file viewed in place
// (only the lines of its records are touched); false when it cannot be.
bool ahead_in_place(void* state, const std::string& path) {
    ImdAhead& a = *new (state) ImdAhead;
    ByteSource file;
    int error = 0;
    if (!source_open_host_file(file, path, &error)) return false;
    std::uint64_t size = source_size(file);
    const std::uint8_t* view = size <= largest_file ? source_view(file) : nullptr;
    if (!view || size < 4 || std::memcmp(view, "IMD ", 4) != 0) return false;
    a.walk.feed(view, static_cast<std::size_t>(size));
    a.length = size;
    return source_view_intact(file);
}

bool ahead_wanted(const char* short_name, const char*) {
    std::size_t n = std::strlen(short_name);
    return n > 4 && std::strcmp(short_name + n - 4, ".IMD") == 0;
}

// The walk of the file at `path` made ahead (good until the next call),
// when one was made of the file as it is now (its length `length`, whole
// and without trouble); null else: trouble is left to the opener's own
// walk to name.
const ImdWalk* walked_ahead(const std::string& path, std::uint64_t length) {
    if (path.empty()) return nullptr;
    static thread_local std::unique_ptr<ImdAhead> a(new ImdAhead);
    bool failed = false;
    if (host_take_image_examined(path, &imd_examiner, a.get(), &failed) != err_none || failed) return nullptr;
    if (a->length != length || a->walk.trouble != WalkTrouble::none) return nullptr;
    a->walk.finish();
    return a->walk.trouble == WalkTrouble::none ? &a->walk : nullptr;
}

// The sectors of a track found by the walk. The track's header and records
// are checked against the bytes again as they are read (a walk made ahead
// was made of the file as it was then): what does not hold reads as
// sectors missing.
void sectors_of(const std::uint8_t* b, std::size_t size, const ImdTrack& t, std::vector<FloppySector>& out) {
    if (t.numbers < 5 || t.records > size || t.numbers > t.records) return;
    const std::uint8_t* h = b + t.numbers - 5;
    if (h[1] != t.cylinder || h[2] != t.head || h[3] != t.count || h[4] != t.code) return;
    const std::uint8_t* size_list = b + t.records - (t.code == size_table ? 2u * t.count : 0u);
    std::size_t p = t.records;
    for (unsigned i = 0; i < t.count && p < size; ++i) {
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
            if (p >= size) return;
            s.data = type >= 5 ? SectorData::unreadable : SectorData::filled;
            s.fill = b[p++];
        }
        out.push_back(s);
    }
}

// Whether every track records sectors of one size, each track once: such
// an image is laid out a track at a time as reads reach it.
bool tracks_alike(const ImdTrack* tracks, std::size_t n) {
    std::vector<bool> seen(256 * 2, false);
    for (std::size_t i = 0; i < n; ++i) {
        const ImdTrack& t = tracks[i];
        if (t.code == size_table || t.code != tracks[0].code) return false;
        std::size_t at = std::size_t{t.cylinder} * 2 + (t.head & 1);
        if (seen[at]) return false;
        seen[at] = true;
    }
    return true;
}

// An image walked ahead, its tracks read from the file as reads first
// reach them: the opener maps nothing and reads only the tracks it needs.
struct TracksAsRead {
    ByteSource file;
    std::unique_ptr<std::uint8_t[]> bytes;  // the file's size; a track's bytes once read
    std::size_t size = 0;
};

// The tracks by their place (cylinder * 2 + head), for the look-up as
// reads reach them.
std::vector<ImdTrack> tracks_by_place(const ImdTrack* tracks, std::size_t count) {
    std::vector<ImdTrack> by_place(256 * 2);
    for (std::size_t i = 0; i < count; ++i) by_place[std::size_t{tracks[i].cylinder} * 2 + (tracks[i].head & 1)] = tracks[i];
    return by_place;
}

std::vector<FloppyTrackSummary> summary_of(const ImdTrack* tracks, std::size_t count) {
    std::vector<FloppyTrackSummary> summary;
    summary.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const ImdTrack& t = tracks[i];
        if (t.count == 0) continue;
        FloppyTrackSummary s;
        s.cylinder = t.cylinder;
        s.head = t.head & 1;
        s.lowest = t.lowest;
        s.highest = t.highest;
        summary.push_back(s);
    }
    return summary;
}

std::string imd_open(ByteSource& out, ByteSource&& file, const ImageBeside&) {
    if (source_size(file) > largest_file) return "the file is larger than any floppy image";
    const ImdWalk* ahead = walked_ahead(source_host_path(file), source_size(file));
    if (ahead && ahead->track_count != 0 && tracks_alike(ahead->tracks, ahead->track_count)) {
        auto read = std::make_shared<TracksAsRead>();
        read->size = static_cast<std::size_t>(source_size(file));
        read->bytes.reset(new std::uint8_t[read->size]);
        read->file = static_cast<ByteSource&&>(file);
        FloppyStore store;
        store.bytes = read->bytes.get();
        store.size = read->size;
        const ImdTrack* tracks = ahead->tracks;
        return source_floppy_by_track(
            out, static_cast<FloppyStore&&>(store), summary_of(tracks, ahead->track_count), 128u << tracks[0].code,
            [read, by_place = tracks_by_place(tracks, ahead->track_count)](std::size_t c, std::size_t h,
                                                                          std::vector<FloppySector>& sectors) {
                const ImdTrack& t = by_place[c * 2 + h];
                std::size_t first = t.numbers - 5;
                if (t.count == 0 || t.end > read->size || t.numbers < 5 ||
                    !source_read(read->file, first, read->bytes.get() + first, t.end - first))
                    return;
                sectors_of(read->bytes.get(), t.end, t, sectors);
            });
    }
    FloppyStore store;
    if (!floppy_store_read(static_cast<ByteSource&&>(file), largest_file, store)) return "the file cannot be read";
    std::unique_ptr<ImdWalk> walk(new ImdWalk);
    walk->feed(store.bytes, store.size);
    walk->finish();
    if (walk->trouble != WalkTrouble::none) return trouble_text(walk->trouble, walk->trouble_track());
    if (!floppy_store_intact(store)) return "the file was cut short while it was read";
    const ImdTrack* tracks = walk->tracks;
    std::size_t count = walk->track_count;
    if (count != 0 && tracks_alike(tracks, count)) {
        const std::uint8_t* b = store.bytes;
        std::size_t size = store.size;
        return source_floppy_by_track(out, static_cast<FloppyStore&&>(store), summary_of(tracks, count),
                                      128u << tracks[0].code,
                                      [b, size, by_place = tracks_by_place(tracks, count)](
                                          std::size_t c, std::size_t h, std::vector<FloppySector>& sectors) {
                                          const ImdTrack& t = by_place[c * 2 + h];
                                          if (t.count != 0) sectors_of(b, size, t, sectors);
                                      });
    }
    std::vector<FloppySector> sectors;
    for (std::size_t i = 0; i < count; ++i) sectors_of(store.bytes, store.size, tracks[i], sectors);
    return source_floppy(out, static_cast<FloppyStore&&>(store), static_cast<std::vector<FloppySector>&&>(sectors));
}

}  // namespace

const ImageKind imd_kind{"ImageDisk image", imd_signature, imd_open};
const FileExaminer imd_examiner{sizeof(ImdAhead), ahead_begin, ahead_piece, ahead_wanted};

bool imd_examine_in_place(void* state, const std::string& host_path) { return ahead_in_place(state, host_path); }

}  // namespace platform
