// LZH (and LArc's LZS): headers of levels 0 to 3, their extended headers
// for the long file and directory names and 64-bit sizes.
#include <cstring>

#include "shared/bytes.h"
#include "shared/dostime.h"
#include "zorp/disk/archive_format.h"

namespace zorp {

namespace {

// Level 0 and 1 header (h counts the bytes after the first two):
//   0   1     2        7       11      15     17     19     20      21  22      22+n
//   +---+-----+--------+-------+-------+------+------+------+-------+---+-------+-----+----
//   | h | sum | -lh5-  | csize | usize | time | date | attr | level | n | name  | crc | ..
//   +---+-----+--------+-------+-------+------+------+------+-------+---+-------+-----+----
//   level 1: then os(1) and the size of the first extended header (2),
//   which are the header's last bytes; the extended headers follow it and
//   are counted in csize.
// Level 2 header (H counts every byte, extended headers included):
//   0       2        7       11      15          19     20      21    23   24     26
//   +-------+--------+-------+-------+-----------+------+-------+-----+----+------+----------
//   | H(2)  | -lh5-  | csize | usize | unix time | attr | level | crc | os | size | ext hdrs
//   +-------+--------+-------+-------+-----------+------+-------+-----+----+------+----------
// Level 3 header (as level 2, its sizes 4 bytes wide):
//   0       2        7       11      15          19     20      21    23   24         28          32
//   +-------+--------+-------+-------+-----------+------+-------+-----+----+----------+-----------+---------
//   | 4 (2) | -lh5-  | csize | usize | unix time | attr | level | crc | os | H (4)    | first (4) | ext hdrs
//   +-------+--------+-------+-------+-----------+------+-------+-----+----+----------+-----------+---------
// Extended header: | type(1) | data | size of the next one(2, level 3: 4) |,
// its own size counting all three; type 1 holds the file name, type 2 the
// directory. A level-0 or 1 name ends at a 0 byte where one stands in it
// (Amiga archivers keep the file's comment after it).
constexpr int lzh_method = 2;
constexpr int lzh_csize = 7;
constexpr int lzh_usize = 11;
constexpr int lzh_time = 15;
constexpr int lzh_date = 17;
constexpr int lzh_level = 20;
constexpr int lzh_name_len = 21;
constexpr int lzh_name = 22;
constexpr int lzh_fixed = 22;
constexpr int lzh1_tail = 5;       // crc(2), os(1), first extended size(2)
constexpr int lzh2_crc = 21;
constexpr int lzh2_first_ext = 24;
constexpr int lzh2_fixed = 26;
constexpr int lzh3_size = 24;
constexpr int lzh3_first_ext = 28;
constexpr int lzh3_fixed = 32;
constexpr std::uint8_t lzh_ext_name = 0x01;
constexpr std::uint8_t lzh_ext_dir = 0x02;
constexpr std::uint8_t lzh_ext_size64 = 0x42;  // compressed and uncompressed size, 8 bytes each
constexpr char lzh_link_mark = '|';            // NAME|TARGET: a symbolic link's stored name

bool lzh_method_ok(const std::uint8_t* m) {
    return m[0] == '-' && m[1] == 'l' && (m[2] == 'h' || m[2] == 'z') && m[4] == '-';
}

// What the extended headers of an LZH header say.
struct LzhExtended {
    bool file = false;      // an extended file name
    Offset file_at = 0, file_len = 0;
    bool dir = false;       // a non-empty extended directory name
    Offset dir_at = 0, dir_len = 0;
    bool size64 = false;    // 64-bit sizes in place of the header's
    Offset csize = 0, usize = 0;
};

// Walks the chain of extended headers from at (first of size `size`),
// which must end by limit; returns the byte after the chain in *end.
bool walk_lzh_extended(const Walk& w, Offset at, Offset size, Offset limit, LzhExtended* names,
                       Offset* end, int size_width = 2) {
    const Offset least = 1 + static_cast<Offset>(size_width);
    while (size != 0) {
        if (size < least || size > limit || at > limit - size) return false;
        std::uint8_t type = 0;
        if (!bytes_at(w, at, &type, 1)) return false;
        if (type == lzh_ext_name) {
            names->file = true;
            names->file_at = at + 1;
            names->file_len = size - least;
        } else if (type == lzh_ext_dir && size > least) {
            names->dir = true;
            names->dir_at = at + 1;
            names->dir_len = size - least;
        } else if (type == lzh_ext_size64 && size >= least + 16) {
            std::uint8_t sizes[16];
            if (!bytes_at(w, at + 1, sizes, sizeof sizes)) return false;
            names->size64 = true;
            names->csize = shared::ld64(sizes);
            names->usize = shared::ld64(sizes + 8);
        }
        Offset next_at = at + size;
        std::uint8_t next[4];
        if (!bytes_at(w, next_at - size_width, next, static_cast<std::uint16_t>(size_width))) return false;
        size = size_width == 4 ? shared::ld32(next) : shared::ld16(next);
        at = next_at;
    }
    *end = at;
    return true;
}

// The position of a symbolic link's mark in the first bytes of the
// directory name (NAME|TARGET may run across directory and file name).
bool lzh_dir_link(const Walk& w, const LzhExtended& names, Offset* mark) {
    std::uint8_t head[header_buffer_size];
    std::uint16_t count = names.dir_len < header_buffer_size ? static_cast<std::uint16_t>(names.dir_len)
                                                              : header_buffer_size;
    if (!bytes_at(w, names.dir_at, head, count)) return false;
    const void* at = std::memchr(head, lzh_link_mark, count);
    if (!at) return false;
    *mark = static_cast<Offset>(static_cast<const std::uint8_t*>(at) - head);
    return true;
}

// The member's name: the extended file name where there is one, else the
// header's own; an entry with only a directory name is that directory (as
// is one of method -lhd-); a symbolic link (also -lhd-) is named by what
// stands before its mark, and *link set. Directory names separate their
// parts with FFh bytes.
bool take_lzh_name(Walk& w, Header& h, const LzhExtended& names, Offset base_at, Offset base_len, bool* link) {
    Offset at = names.file ? names.file_at : base_at;
    Offset len = names.file ? names.file_len : base_len;
    Offset mark = 0;
    if (names.dir && lzh_dir_link(w, names, &mark)) {
        at = names.dir_at;
        len = mark;
        *link = true;
    } else if (len == 0 && names.dir) {
        at = names.dir_at;  // an entry with only a directory name is that directory
        len = names.dir_len;
        h.member.directory = true;
    } else if (names.dir && names.dir_len <= 0xFFFF) {
        h.member.lzh_dir_offset = names.dir_at;  // where copy-out finds the file's directory
        h.member.lzh_dir_len = static_cast<std::uint16_t>(names.dir_len);
    }
    if (!take_name(w, h, at, len)) return false;
    ArchiveMember& m = h.member;
    if (const void* nul = std::memchr(m.name, 0, m.name_len))  // a comment may follow a 0 byte
        m.name_len = static_cast<std::size_t>(static_cast<const char*>(nul) - m.name);
    char* text = const_cast<char*>(m.name);  // the walk's own header or name buffer
    for (std::size_t i = 0; i < m.name_len; ++i) {
        if (static_cast<unsigned char>(text[i]) == 0xFF) text[i] = '/';
    }
    if (const void* found = std::memchr(m.name, lzh_link_mark, m.name_len)) {
        m.name_len = static_cast<std::size_t>(static_cast<const char*>(found) - m.name);
        *link = true;
    }
    return true;
}

}  // namespace

Header parse_lzh(Walk& w) {
    Header h;
    ArchiveMember& m = h.member;
    const std::uint8_t* b = w.header;
    bool level2 = w.got >= lzh2_fixed && lzh_method_ok(b + lzh_method) && b[lzh_level] == 2;
    bool level3 = w.got >= lzh3_fixed && lzh_method_ok(b + lzh_method) && b[lzh_level] == 3;
    if (!level2 && !level3 && b[0] == 0) { h.step = Step::end; return h; }
    if (w.got < lzh_fixed || !lzh_method_ok(b + lzh_method) || b[lzh_level] > 3) return h;
    Offset csize = shared::ld32(b + lzh_csize);
    LzhExtended names;
    Offset base_len = 0;
    // What level 2 and 3 headers give alike once the data's offset is
    // known: its end (by a 64-bit size where an extended header gives one),
    // the stamp in Unix time and the header's CRC-16 field.
    auto unix_header_rest = [&] {
        if (names.size64) csize = names.csize;
        h.next = h.data_end = end_of(w, m.data_offset, csize);
        shared::DosStamp stamp = shared::unix_to_dos(shared::ld32(b + lzh_time));
        m.time = stamp.time;
        m.date = stamp.date;
        m.crc = shared::ld16(b + lzh2_crc);
    };
    if (level3) {
        Offset size = shared::ld32(b + lzh3_size);
        if (size < lzh3_fixed || size > w.end - w.pos) return h;
        Offset chain_end = 0;
        if (!walk_lzh_extended(w, w.pos + lzh3_fixed, shared::ld32(b + lzh3_first_ext), w.pos + size, &names,
                               &chain_end, 4))
            return h;
        m.data_offset = w.pos + size;
        unix_header_rest();
    } else if (b[lzh_level] == 3) {
        return h;  // a level-3 header cut short
    } else if (level2) {
        Offset size = shared::ld16(b);
        if (size < lzh2_fixed) return h;
        // Some writers count the header two bytes short, leaving out the
        // last extended header's next-size field: the chain says where it ends.
        Offset chain_end = 0;
        if (!walk_lzh_extended(w, w.pos + lzh2_fixed, shared::ld16(b + lzh2_first_ext), w.pos + size + 2,
                               &names, &chain_end))
            return h;
        m.data_offset = chain_end > w.pos + size ? chain_end : w.pos + size;
        unix_header_rest();
    } else {
        Offset size = b[0] + 2u;
        base_len = b[lzh_name_len];
        Offset tail = b[lzh_level] == 1 ? lzh1_tail : 2;
        if (lzh_name + base_len + tail > size) return h;
        m.data_offset = w.pos + size;
        h.next = h.data_end = end_of(w, m.data_offset, csize);
        if (b[lzh_level] == 1) {
            std::uint16_t first = 0;
            if (!u16_at(w, w.pos + size - 2, &first)) return h;
            if (!walk_lzh_extended(w, m.data_offset, first, h.next, &names, &m.data_offset)) return h;
            // csize counts the extended headers: the data is what follows them.
            csize = h.data_end - m.data_offset;
        }
        std::uint16_t crc = 0;  // 0 where a header cut short leaves it out
        if (u16_at(w, w.pos + lzh_name + base_len, &crc)) m.crc = crc;
        m.time = shared::ld16(b + lzh_time);
        m.date = shared::ld16(b + lzh_date);
    }
    bool link = false;
    if (!take_lzh_name(w, h, names, w.pos + lzh_name, base_len, &link)) return h;
    m.compressed_size = csize;
    m.uncompressed_size = names.size64 ? names.usize : shared::ld32(b + lzh_usize);
    m.method = b[lzh_method + 3];
    std::memcpy(m.lzh_method, b + lzh_method, 5);
    m.stored = m.method == '0';
    // -lhd- is a directory, unless it is a symbolic link (NAME|TARGET).
    m.directory = !link && (m.directory || m.method == 'd');
    h.step = Step::member;
    return h;
}

}  // namespace zorp
