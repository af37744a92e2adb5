// What a format reader (zip.cpp, arj.cpp, lzh.cpp, arc.cpp, zoo.cpp) sees of the archive walk:
// the walk's window on the open file, bounded reads inside it, and the
// Header it returns for the header at the walk's position. A reader only
// parses: it never seeks for the walk, never hands members on and keeps no
// state of its own beyond the walk it is given.
// Every offset a reader forms is an unsigned 64-bit Offset, and every length
// read from an archive is checked against the walk's end before it is added
// to an offset (end_of or a comparison with w.end), so no sum can wrap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zorp/disk/archive.h"
#include "zorp/entry.h"

struct archive;  // libarchive's reader

namespace zorp {

using Offset = std::uint64_t;  // file offsets and sums of lengths

constexpr std::uint16_t header_buffer_size = 128;

enum class Step { end, damaged, skip, member };

// What one header says. member.name points into the walk's header or name
// buffer; member.data_offset is the first byte of the member's data.
struct Header {
    Step step = Step::damaged;
    Offset data_end = 0;  // byte after the member's (compressed) data, at most w.end
    Offset next = 0;      // the next header, at most w.end
    ArchiveMember member;
};

// Where a ZIP's central directory lies, looked up once per walk and only
// for members whose sizes the local header does not give.
struct ZipDirectory {
    bool looked = false;
    bool found = false;
    Offset first = 0;     // first central directory entry
    Offset end = 0;       // byte after the last one
    Offset cursor = 0;    // entry after the last one matched (entries come in order)
    bool recorded_valid = false;  // the end record's offset lies within the archive
    std::int64_t shift = 0;  // file position less (archive start + recorded offset)
};

// PAK's records after the end of the archive (FEh, type, member number,
// length, data), looked for once per walk, at its first member: where they
// begin and the next one not yet passed (they come in member order).
struct PakRecords {
    bool looked = false;
    Offset first = 0;    // the first record, 0 when there are none
    Offset cursor = 0;   // the next record to look at for a member's path
    std::uint32_t members = 0;  // members met so far (PAK numbers them from 1)
};

// One walk over the bytes [start, end) of the open archive file.
struct Walk {
    Offset start = 0;  // the archive's first byte in the file
    Offset end = 0;    // byte after its last one
    Offset pos = 0;    // current header
    std::uint8_t header[header_buffer_size];
    std::uint16_t got = 0;  // bytes of header read at pos
    char name_buf[header_buffer_size];  // tail of a name lying beyond header
    std::uint8_t record[dir_entry_size];
    ZipDirectory zip_dir;
    PakRecords pak;
    ArchiveMember member;   // the member being handed on
    Offset member_end = 0;  // the byte after its data (bounds a walk nested in it)
    // The archive file's own stamp (a nested one's: its member's), for the
    // kinds whose members may carry none (SZDD, a gzip without a time).
    shared::DosStamp own{0, 0};
    // Top level: the archive's DOS path, for the other cabinets of a set
    // beside it; null when nested.
    const char* dos_path = nullptr;
    bool continues = false; // ARJ, RAR: a next volume follows
    std::uint8_t volume = 0;   // the volume walked: 0 the first file, 1 the next ...
};

// Reads up to count bytes at file position at; the number read (0 on a
// failure or beyond the largest offset DOS can seek to).
std::uint16_t read_at(Offset at, void* buffer, std::uint16_t count);
// Copies count bytes at file position at, from the header already read
// where they lie in it; false when they are not all within the walk.
bool bytes_at(const Walk& w, Offset at, std::uint8_t* out, std::uint16_t count);
bool u16_at(const Walk& w, Offset at, std::uint16_t* value);
// Points h.member.name at the len bytes of a name at file position at:
// inside the header where they were read, else their last bytes read into
// the walk's name buffer (only the last component of a name is ever used).
bool take_name(Walk& w, Header& h, Offset at, Offset len);

// Copies a stored name of len bytes into out, its last room bytes where
// the whole does not fit (only the last component of a name is ever
// matched, so its head is what gives way); the length copied. out and
// name do not overlap.
inline std::size_t keep_name_tail(char* out, std::size_t room, const char* name, std::size_t len) {
    if (len > room) {
        name += len - room;
        len = room;
    }
    std::memcpy(out, name, len);
    return len;
}

// The len bytes at file position at all lie within the walk.
inline bool in_walk(const Walk& w, Offset at, Offset len) { return at <= w.end && len <= w.end - at; }

// at + len, or w.end when that lies at or beyond it (at most w.end).
inline Offset end_of(const Walk& w, Offset at, Offset len) {
    return at >= w.end || len >= w.end - at ? w.end : at + len;
}

// Puts an archive's path into cur_path (archive_names.cpp); a path too
// long for it is cut and ends in a plus sign. append_path_blank then ends
// it with the blank every member's path shows.
void set_archive_path(const char* path);
void append_path_blank();

// The name of the archive file being walked (its whole long name when -w
// found one), for the kinds that name their one member after it; at most
// size - 1 bytes, no terminator; its length.
std::size_t archive_own_name(char* out, std::size_t size);

// The format readers: each parses the header at w.pos (w.got bytes of it
// in w.header).
Header parse_zip(Walk& w);
Header parse_arj(Walk& w);
Header parse_lzh(Walk& w);
Header parse_arc(Walk& w);  // ARC and PAK
Header parse_zoo(Walk& w);

// The library kinds' walks over [w.start, w.end): each hands its members
// on through hand_on (h.member, h.data_end) and returns false when the
// archive proved damaged after its first member; a file whose first bytes
// are not its kind's signature holds no members and is no archive.
bool walk_rar(Walk& w);
bool walk_7z(Walk& w);
bool walk_cab(Walk& w);
bool walk_gzip(Walk& w);
bool walk_tar(Walk& w);
bool walk_compress(Walk& w);

// Hands one member on to the entry handler (the kind already set).
void hand_on(Walk& w, const Header& h);

// The kinds libarchive reads (libarchive_walk.cpp): how each is told from
// its first bytes, which of libarchive's formats and filters read it, and
// what a kind adds to a member libarchive gives (gzip's name and size).
struct LibarchiveKind {
    ArchiveKind kind;
    // The first bytes (up to 512, fewer when the archive is shorter) are
    // the kind's signature.
    bool (*signature)(const std::uint8_t* head, std::size_t got);
    // Turns on the readers of the kind in a fresh libarchive reader.
    int (*enable)(::archive* reader);
    // May complete the member (libarchive_format: the format libarchive
    // found it in); null when nothing is to add.
    void (*complete)(const Walk& w, ArchiveMember& m, int libarchive_format, char* name_buf, std::size_t name_size);
    // The names are UTF-8 as libarchive gives them (7z, RAR 5), not the
    // bytes the archive holds (tar, RAR 1.5 to 4).
    bool utf8_names;
    // The bytes may be a gzip stream (1F 8Bh first), undone before
    // libarchive reads them (libarchive_walk.cpp, note 4).
    bool gunzip = false;
};
bool walk_libarchive(Walk& w, const LibarchiveKind& kind);

// For a kind listed by a header walk of its own whose bytes libarchive
// gives (RAR 1.5 to 4): a reader over the walk's bytes, and the member data
// of its entry `index` (0 the first), valid while that member is handled.
struct LibarchiveReader;
LibarchiveReader* libarchive_reader_open(const Walk& w, const LibarchiveKind& kind);
const MemberData* libarchive_member_data(LibarchiveReader* reader, std::uint64_t index, const ArchiveMember& m);
void libarchive_reader_close(LibarchiveReader* reader);

// The first bytes of the walk's archive, at most count of them: how many.
std::size_t archive_head(const Walk& w, std::uint8_t* head, std::size_t count);

}  // namespace zorp
