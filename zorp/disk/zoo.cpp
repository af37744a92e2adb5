// ZOO: an archive header that points at the first directory entry, then a
// chain of entries, each pointing at the next and at its member's data.
// Every offset is from the archive's first byte. The chain ends at an entry
// whose next pointer is 0; deleted entries are passed over.
#include <cstddef>
#include <cstring>

#include "shared/bytes.h"
#include "zorp/disk/archive_format.h"

namespace zorp {

namespace {

// Archive header:
//   0             20        24       28      32  33
//   +-------------+---------+--------+-------+---+---+------
//   | text (20)   | magic   | first  | minus | major/minor | ..
//   +-------------+---------+--------+-------+---+---+------
//   magic FDC4A7DCh; first: the offset of the first directory entry.
// Directory entry:
//   0       4    5        6      10       14     16     18    20      24      28  30   31  32     36   38
//   +-------+----+--------+------+--------+------+------+-----+-------+-------+---+----+---+------+----+----------+--
//   | magic | ty | method | next | offset | date | time | crc | usize | csize | ver | del | st | cmt | cl | name(13) |
//   +-------+----+--------+------+--------+------+------+-----+-------+-------+---+----+---+------+----+----------+--
//   type 2 goes on at 51: the variable part's length v (2), time zone (1),
//   the entry's CRC (2), then the v bytes: long name length a (1),
//   directory length d (1), the long name (a), the directory (d, parts
//   separated by '/'), system id, attributes and versions. The CRC is the
//   CRC-16 of the plain bytes; methods 0 stored, 1 LZW, 2 LZH (-lh5-).
constexpr std::uint32_t zoo_magic = 0xFDC4A7DC;
constexpr int zoo_archive_magic = 20;
constexpr int zoo_archive_first = 24;
constexpr int zoo_archive_fixed = 34;
constexpr int zoo_type = 4;
constexpr int zoo_method = 5;
constexpr int zoo_next = 6;
constexpr int zoo_offset = 10;
constexpr int zoo_date = 14;
constexpr int zoo_time = 16;
constexpr int zoo_crc = 18;
constexpr int zoo_usize = 20;
constexpr int zoo_csize = 24;
constexpr int zoo_deleted = 30;
constexpr int zoo_name = 38;
constexpr int zoo_name_size = 13;
constexpr int zoo_fixed = 51;
constexpr int zoo_var_len = 51;
constexpr int zoo_long_len = 56;
constexpr int zoo_dir_len = 57;
constexpr int zoo_long_name = 58;
constexpr std::uint8_t zoo_method_stored = 0;

}  // namespace

Header parse_zoo(Walk& w) {
    Header h;
    ArchiveMember& m = h.member;
    const std::uint8_t* b = w.header;
    if (w.pos == w.start) {
        // The archive header: a file without it is no ZOO (a plain file).
        if (w.got < zoo_archive_fixed || shared::ld32(b + zoo_archive_magic) != zoo_magic) {
            h.step = Step::end;
            return h;
        }
        Offset first = shared::ld32(b + zoo_archive_first);
        if (first < zoo_archive_fixed || first >= w.end - w.start) return h;
        h.step = Step::skip;
        h.next = w.start + first;
        return h;
    }
    if (w.got < zoo_next + 4 || shared::ld32(b) != zoo_magic) return h;
    Offset next = shared::ld32(b + zoo_next);
    if (next == 0) {
        h.step = Step::end;
        return h;
    }
    if (w.got < zoo_fixed) return h;
    // The chain only goes forward: an entry pointing back or at itself
    // would walk the same entries for ever.
    if (next >= w.end - w.start || w.start + next <= w.pos) return h;
    h.next = w.start + next;
    if (b[zoo_deleted] != 0) {
        h.step = Step::skip;
        return h;
    }
    Offset offset = shared::ld32(b + zoo_offset);
    if (offset > w.end - w.start) return h;
    m.data_offset = w.start + offset;
    m.compressed_size = shared::ld32(b + zoo_csize);
    m.uncompressed_size = shared::ld32(b + zoo_usize);
    h.data_end = end_of(w, m.data_offset, m.compressed_size);
    m.method = b[zoo_method];
    m.stored = m.method == zoo_method_stored;
    m.date = shared::ld16(b + zoo_date);
    m.time = shared::ld16(b + zoo_time);
    m.crc = shared::ld16(b + zoo_crc);
    // The name: the long one where the entry has one, else the short one,
    // 0-ended within its 13 bytes; the directory goes to copy-out.
    const void* nul = std::memchr(b + zoo_name, 0, zoo_name_size);
    Offset name_at = w.pos + zoo_name;
    Offset name_len = nul ? static_cast<Offset>(static_cast<const std::uint8_t*>(nul) - (b + zoo_name))
                          : zoo_name_size;
    if (b[zoo_type] == 2 && w.got >= zoo_dir_len + 1) {
        Offset var = shared::ld16(b + zoo_var_len);
        Offset long_len = b[zoo_long_len], dir_len = b[zoo_dir_len];
        if (var >= 2 + long_len + dir_len) {
            if (long_len > 0) {
                name_at = w.pos + zoo_long_name;
                name_len = long_len;
            }
            std::uint8_t dir[255];
            Offset dir_at = w.pos + zoo_long_name + long_len;
            if (dir_len > 0 && bytes_at(w, dir_at, dir, static_cast<std::uint16_t>(dir_len))) {
                const void* end = std::memchr(dir, 0, dir_len);  // the names are 0-ended
                m.lzh_dir_offset = dir_at;
                m.lzh_dir_len = static_cast<std::uint16_t>(
                    end ? static_cast<const std::uint8_t*>(end) - dir : static_cast<std::ptrdiff_t>(dir_len));
            }
        }
    }
    if (!take_name(w, h, name_at, name_len)) return h;
    if (const void* end = std::memchr(m.name, 0, m.name_len))
        m.name_len = static_cast<std::size_t>(static_cast<const char*>(end) - m.name);
    h.step = Step::member;
    return h;
}

}  // namespace zorp
