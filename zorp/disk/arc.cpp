// ARC and PAK: a header in front of each member, the list ended by a
// header of method 0. PAK writes ARC's layout and adds methods of its own
// (10 crushed, 11 distilled), and records of its own after the end (see
// below), of which the walk reads the members' paths.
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

// PAK's records after the end header, one after another:
//   0     1      2         4        8
//   +-----+------+---------+--------+------
//   | FEh | type | member  | length | data
//   +-----+------+---------+--------+------
// Type 0 ends the list (the record is then those two bytes), 1 is a remark,
// 2 a path, 3 a security envelope. The member is numbered from 1 in the
// order of the headers (0: the whole archive). A path's data are the
// member's directory, its parts separated by '\', possibly ended by '\'
// or a 0 byte; the member stands in it as DIR\NAME.
constexpr std::uint8_t pak_mark = 0xFE;
constexpr std::uint8_t pak_end = 0;
constexpr std::uint8_t pak_path = 2;
constexpr int pak_member = 2;
constexpr int pak_length = 4;
constexpr int pak_fixed = 8;

// The offset of the end header's next byte: the whole archive's headers
// walked from the start, each member's data stepped over; 0 when no end
// header is found.
Offset arc_end_of(const Walk& w) {
    for (Offset at = w.start; at < w.end;) {
        std::uint8_t b[arc_fixed];
        Offset left = w.end - at;
        std::uint16_t want = left < arc_fixed ? static_cast<std::uint16_t>(left) : arc_fixed;
        if (want < 2 || read_at(at, b, want) != want || b[0] != arc_mark) return 0;
        if (b[arc_method] == arc_end) return at + 2;
        Offset fixed = b[arc_method] == arc_stored_old ? arc_fixed_old : arc_fixed;
        if (want < fixed) return 0;
        at = end_of(w, at + fixed, shared::ld32(b + arc_csize));  // a subdirectory's with it
    }
    return 0;
}

// Looks for PAK's records once: they begin with FEh right after the end,
// and the archive then ends with the record ending them (FEh 00h), which is
// looked at first so that an archive without them is not walked twice.
void find_pak_records(Walk& w) {
    w.pak.looked = true;
    std::uint8_t b[2];
    if (w.end - w.start < 4 || read_at(w.end - 2, b, 2) != 2 || b[0] != pak_mark || b[1] != pak_end) return;
    Offset after = arc_end_of(w);
    if (after == 0 || !in_walk(w, after, 2) || read_at(after, b, 2) != 2 || b[0] != pak_mark || b[1] == pak_end)
        return;
    w.pak.first = w.pak.cursor = after;
}

// The path record of member number n into out (its directory, without a
// separator at its end): its length, 0 when it has none. The records are
// passed in order from the cursor; one for a later member stops the look.
std::size_t pak_path_of(Walk& w, std::uint32_t n, char* out, std::size_t size) {
    for (Offset at = w.pak.cursor; at != 0 && in_walk(w, at, pak_fixed);) {
        std::uint8_t b[pak_fixed];
        if (read_at(at, b, pak_fixed) != pak_fixed || b[0] != pak_mark || b[1] == pak_end) break;
        std::uint16_t member = shared::ld16(b + pak_member);
        std::uint32_t length = shared::ld32(b + pak_length);
        if (!in_walk(w, at + pak_fixed, length)) break;
        if (b[1] == pak_path && member > n) break;
        Offset next = at + pak_fixed + length;
        w.pak.cursor = next;
        if (b[1] != pak_path || member != n) {
            at = next;
            continue;
        }
        std::uint16_t len = static_cast<std::uint16_t>(length < size ? length : size);
        if (read_at(at + pak_fixed, out, len) != len) return 0;
        std::size_t kept = 0;
        while (kept < len && out[kept] != '\0') ++kept;
        while (kept > 0 && (out[kept - 1] == '\\' || out[kept - 1] == '/')) --kept;
        return kept;
    }
    return 0;
}

// The member's name with the directory its PAK path record gives in front
// (DIR\NAME), in the walk's name buffer; false when it has none.
bool take_pak_path(Walk& w, Header& h) {
    if (!w.pak.looked) find_pak_records(w);
    std::uint32_t n = ++w.pak.members;
    if (w.pak.first == 0) return false;
    char dir[header_buffer_size];
    std::size_t dir_len = pak_path_of(w, n, dir, sizeof dir);
    if (dir_len == 0) return false;
    char whole[2 * header_buffer_size];
    std::memcpy(whole, dir, dir_len);
    whole[dir_len] = '\\';
    std::memcpy(whole + dir_len + 1, h.member.name, h.member.name_len);
    h.member.name_len = keep_name_tail(w.name_buf, header_buffer_size, whole, dir_len + 1 + h.member.name_len);
    h.member.name = w.name_buf;
    return true;
}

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
    // A top-level member of a PAK archive may have its directory in a path
    // record after the end (subdirectories, method 30, are ARC's own form).
    if (!m.directory) take_pak_path(w, h);
    h.step = Step::member;
    return h;
}

}  // namespace zorp
