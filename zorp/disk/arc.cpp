// ARC and PAK: a header in front of each member, the list ended by a
// header of method 0. PAK writes ARC's layout and adds methods of its own
// (10 crushed, 11 distilled), and may keep records of its own (FEh ...)
// after the end, which the walk never reaches.
#include <cstring>

#include "shared/bytes.h"
#include "zorp/disk/archive_format.h"

namespace zorp {

namespace {

// Member header:
//   0     1        2            15      19     21     23    25      29
//   +-----+--------+------------+-------+------+------+-----+-------+------
//   | 1Ah | method | name (13)  | csize | date | time | crc | usize | data
//   +-----+--------+------------+-------+------+------+-----+-------+------
// The name is 0-ended within its 13 bytes. Method 0 ends the archive (the
// header is then those two bytes); method 1, the first stored form, has no
// usize (its header is 25 bytes, the size is csize). Methods 2 to 11 are
// stored, packed, squeezed, crunched (5 to 8), squashed, crushed and
// distilled; 12 to 19, which no archiver here writes, are members of a
// method not decoded; 20 to 29 are information records, not members. Method 30 is a
// subdirectory: its data are an archive of its own members, ended by its
// own end header, which the walk goes through as it goes through the rest;
// method 31 ends a subdirectory. The CRC is the CRC-16 of the plain bytes.
constexpr std::uint8_t arc_mark = 0x1A;
constexpr int arc_method = 1;
constexpr int arc_name = 2;
constexpr int arc_name_size = 13;
constexpr int arc_csize = 15;
constexpr int arc_date = 19;
constexpr int arc_time = 21;
constexpr int arc_crc = 23;
constexpr int arc_usize = 25;
constexpr int arc_fixed = 29;
constexpr int arc_fixed_old = 25;  // method 1
constexpr std::uint8_t arc_end = 0;
constexpr std::uint8_t arc_stored_old = 1;
constexpr std::uint8_t arc_stored = 2;
constexpr std::uint8_t arc_last_method = 19;
constexpr std::uint8_t arc_info_first = 20;
constexpr std::uint8_t arc_info_last = 29;
constexpr std::uint8_t arc_subdir = 30;
constexpr std::uint8_t arc_subdir_end = 31;

bool arc_header_at(const Walk& w, Offset at) {
    std::uint8_t b[2];
    if (!bytes_at(w, at, b, 2) || b[0] != arc_mark) return false;
    return b[1] <= arc_last_method || (b[1] >= arc_info_first && b[1] <= arc_subdir_end);
}

}  // namespace

Header parse_arc(Walk& w) {
    Header h;
    ArchiveMember& m = h.member;
    const std::uint8_t* b = w.header;
    if (w.got < 2 || b[0] != arc_mark) {
        // A file that does not begin as an archive is none (a plain file
        // of that extension); bytes after the last header are left alone.
        if (w.pos == w.start) h.step = Step::end;
        return h;
    }
    std::uint8_t method = b[arc_method];
    if (method == arc_end) {
        // The end of a subdirectory's archive, or of the whole one.
        h.step = arc_header_at(w, w.pos + 2) ? Step::skip : Step::end;
        h.next = w.pos + 2;
        return h;
    }
    if (method == arc_subdir_end) {
        h.step = Step::skip;
        h.next = w.pos + 2;
        return h;
    }
    Offset fixed = method == arc_stored_old ? arc_fixed_old : arc_fixed;
    if (w.got < fixed) return h;
    m.compressed_size = shared::ld32(b + arc_csize);
    m.uncompressed_size = method == arc_stored_old ? m.compressed_size : shared::ld32(b + arc_usize);
    m.data_offset = w.pos + fixed;
    h.data_end = h.next = end_of(w, m.data_offset, m.compressed_size);
    if (method >= arc_info_first && method <= arc_info_last) {
        h.step = Step::skip;
        return h;
    }
    if (method > arc_last_method && method != arc_subdir) return h;
    m.method = method;
    m.date = shared::ld16(b + arc_date);
    m.time = shared::ld16(b + arc_time);
    m.crc = shared::ld16(b + arc_crc);
    m.stored = method == arc_stored_old || method == arc_stored;
    m.directory = method == arc_subdir;
    if (m.directory) {
        h.next = m.data_offset;  // its members follow
        m.uncompressed_size = 0;
    }
    const void* nul = std::memchr(b + arc_name, 0, arc_name_size);
    Offset len = nul ? static_cast<Offset>(static_cast<const std::uint8_t*>(nul) - (b + arc_name)) : arc_name_size;
    if (!take_name(w, h, w.pos + arc_name, len)) return h;
    h.step = Step::member;
    return h;
}

}  // namespace zorp
