// ZIP: the local headers walked in order. Where a local header leaves its
// sizes to a data descriptor (a streamed member) the central directory gives
// them; sizes of all ones come from the header's Zip64 extra field, else
// from the directory too. The directory is found through the end record and,
// where a Zip64 locator stands before it, the Zip64 end record.
#include <cstring>

#include "platform/console/codepage.h"
#include "shared/bytes.h"
#include "shared/dostime.h"
#include "zorp/disk/archive_format.h"

namespace zorp {

namespace {

// Local file header:
//   0        4     6       8        10     12     14    18      22      26  28  30
//   +--------+-----+-------+--------+------+------+-----+-------+-------+---+---+------+-------+
//   | PK 3 4 | ver | flags | method | time | date | crc | csize | usize | n | e | name | extra |
//   +--------+-----+-------+--------+------+------+-----+-------+-------+---+---+------+-------+
// Flag bit 0: encrypted. Flag bit 3: sizes and CRC follow the data in a
// descriptor, the header's are 0 (or all ones, with a Zip64 extra of
// zeros); the central directory has them. Flag bit 11: the name is UTF-8.
// A name ending in '/' is a directory.
constexpr int zip_flags = 6;
constexpr int zip_method = 8;
constexpr int zip_time = 10;
constexpr int zip_date = 12;
constexpr int zip_crc = 14;
constexpr int zip_csize = 18;
constexpr int zip_usize = 22;
constexpr int zip_name_len = 26;
constexpr int zip_extra_len = 28;
constexpr int zip_fixed = 30;
constexpr std::uint16_t zip_flag_encrypted = 0x0001;
constexpr std::uint16_t zip_flag_descriptor = 0x0008;
constexpr std::uint16_t zip_flag_utf8 = 0x0800;  // name and comment in UTF-8
constexpr std::uint32_t zip_sig_local = 0x04034B50;
constexpr std::uint32_t zip_sig_central = 0x02014B50;
constexpr std::uint32_t zip_sig_end = 0x06054B50;
constexpr std::uint32_t zip_sig_descriptor = 0x08074B50;
constexpr std::uint32_t zip_sig_end64 = 0x06064B50;
constexpr std::uint32_t zip_sig_locator64 = 0x07064B50;
constexpr std::uint32_t zip_deferred = 0xFFFFFFFF;  // 32-bit field held in the Zip64 extra

// End of central directory record:
//   0        4      6         8             10        12        16          20            22
//   +--------+------+---------+-------------+---------+---------+-----------+-------------+---------+
//   | PK 5 6 | disk | cd disk | entries here| entries | cd size | cd offset | comment len | comment |
//   +--------+------+---------+-------------+---------+---------+-----------+-------------+---------+
constexpr int eocd_cd_size = 12;
constexpr int eocd_cd_offset = 16;
constexpr int eocd_fixed = 22;
constexpr Offset eocd_max_comment = 65535;
// Zip64 locator, just before the end record; Zip64 end record, before it:
//   0        4      8                         16      20
//   +--------+------+-------------------------+-------+
//   | PK 6 7 | disk | offset of Zip64 end (8) | disks |
//   +--------+------+-------------------------+-------+
//   0        4             12         16     20     24         32        40            48              56
//   +--------+-------------+----------+------+------+----------+---------+-------------+---------------+
//   | PK 6 6 | record size | versions | disk | disk | entries  | entries | cd size (8) | cd offset (8) |
//   +--------+-------------+----------+------+------+----------+---------+-------------+---------------+
// Its offsets are 64-bit: one beyond the file is a value to refuse, never
// one to add to. Zip64 extra field (id 1): the 64-bit values of the fields
// that are all ones, in the order usize, csize, local header offset.
constexpr int locator64_size = 20;
constexpr int locator64_offset = 8;
constexpr int end64_fixed = 56;
constexpr int end64_cd_size = 40;
constexpr int end64_cd_offset = 48;

// Central directory entry:
//   0        4      6      8       10       12     14     16    20      24      28  30  32  34
//   +--------+------+------+-------+--------+------+------+-----+-------+-------+---+---+---+-----
//   | PK 1 2 | made | need | flags | method | time | date | crc | csize | usize | n | m | k | ...
//   +--------+------+------+-------+--------+------+------+-----+-------+-------+---+---+---+-----
//   34 disk(2) | 36 internal attr(2) | 38 external attr(4) | 42 local header offset(4) | 46 name, extra, comment
constexpr int cen_crc = 16;
constexpr int cen_csize = 20;
constexpr int cen_usize = 24;
constexpr int cen_name_len = 28;
constexpr int cen_extra_len = 30;
constexpr int cen_comment_len = 32;
constexpr int cen_external_attr = 38;
constexpr int cen_local_offset = 42;
constexpr int cen_fixed = 46;
constexpr std::uint16_t zip64_extra_id = 0x0001;
constexpr std::uint32_t zip_attr_directory = 0x10;  // the MS-DOS attribute byte, low in the external one

// The end record's position: the last "PK 5 6" in the archive's last
// 22 + 65535 bytes.
bool find_zip_end(const Walk& w, Offset* at) {
    if (w.end - w.start < eocd_fixed) return false;
    Offset last = w.end - eocd_fixed;  // highest start of an end record
    Offset low = last - w.start > eocd_max_comment ? last - eocd_max_comment : w.start;
    std::uint8_t buf[256];
    Offset high = last + 4;  // each chunk covers [from, high)
    for (;;) {
        Offset from = high - low > sizeof buf ? high - sizeof buf : low;
        std::uint16_t count = static_cast<std::uint16_t>(high - from);
        if (count < 4 || read_at(from, buf, count) != count) return false;
        for (std::uint16_t i = static_cast<std::uint16_t>(count - 3); i-- > 0;) {
            if (shared::ld32(buf + i) == zip_sig_end) {
                *at = from + i;
                return true;
            }
        }
        if (from == low) return false;
        high = from + 3;
    }
}

// What the end records say of the central directory: its size and its
// offset from the archive's start as its writer recorded them, and where it
// ends (the Zip64 end record, when there is one, else the end record).
struct DirectorySpan {
    Offset end = 0;
    Offset size = 0;
    Offset recorded = 0;
};

// The four bytes at file position at are the signature sig.
bool sig_at(Offset at, std::uint32_t sig) {
    std::uint8_t bytes[4];
    return read_at(at, bytes, 4) == 4 && shared::ld32(bytes) == sig;
}

// The Zip64 end record whose locator stands just before the end record at
// end_at: where its locator says, else right before the locator (bytes in
// front of the archive that its writer did not count).
bool find_zip64_end(const Walk& w, Offset end_at, Offset* z_at, std::uint8_t* z) {
    if (end_at - w.start < locator64_size + end64_fixed) return false;
    std::uint8_t loc[locator64_size];
    Offset loc_at = end_at - locator64_size;
    if (read_at(loc_at, loc, locator64_size) != locator64_size) return false;
    if (shared::ld32(loc) != zip_sig_locator64) return false;
    Offset recorded = shared::ld64(loc + locator64_offset);
    Offset at = loc_at - end64_fixed;  // the record without extensible data
    if (recorded <= loc_at - end64_fixed - w.start && sig_at(w.start + recorded, zip_sig_end64))
        at = w.start + recorded;
    if (read_at(at, z, end64_fixed) != end64_fixed || shared::ld32(z) != zip_sig_end64) return false;
    *z_at = at;
    return true;
}

// The central directory's span from the end record at end_at and, where a
// Zip64 locator stands before it, from the Zip64 end record (whose 64-bit
// fields hold the values; the 32-bit ones may be all ones or may be right).
// A recorded offset is a value still to be checked: it may lie anywhere.
bool zip_directory_span(const Walk& w, Offset end_at, DirectorySpan* span) {
    std::uint8_t e[eocd_fixed];
    if (read_at(end_at, e, eocd_fixed) != eocd_fixed) return false;
    span->end = end_at;
    span->size = shared::ld32(e + eocd_cd_size);
    span->recorded = shared::ld32(e + eocd_cd_offset);
    std::uint8_t z[end64_fixed];
    Offset z_at = 0;
    if (find_zip64_end(w, end_at, &z_at, z)) {
        span->end = z_at;
        span->size = shared::ld64(z + end64_cd_size);
        span->recorded = shared::ld64(z + end64_cd_offset);
        return true;
    }
    // All ones and no Zip64 end record (zip -fz writing to a pipe leaves it
    // out): the offset says nothing, the directory's place must be found.
    if (span->recorded == zip_deferred) span->recorded = ~Offset{0};
    return span->size != zip_deferred;
}

// Finds the central directory: at the offset its end record gives, else
// right before the end records (an archive with bytes in front that its
// writer did not count, whose recorded offsets are all shifted alike).
// Each place must hold a central header; every value read is checked
// against the walk's bounds before it is added to anything.
bool load_zip_directory(Walk& w) {
    ZipDirectory& d = w.zip_dir;
    if (d.looked) return d.found;
    d.looked = true;
    Offset end_at = 0;
    DirectorySpan span;
    if (!find_zip_end(w, &end_at) || !zip_directory_span(w, end_at, &span)) return false;
    Offset room = span.end - w.start;  // bytes in front of the end records
    if (span.size > room) return false;
    d.end = span.end;
    d.recorded_valid = span.recorded <= room - span.size;
    if (d.recorded_valid && sig_at(w.start + span.recorded, zip_sig_central)) {
        d.first = w.start + span.recorded;
        d.end = d.first + span.size;
        d.shift = 0;
    } else if (sig_at(span.end - span.size, zip_sig_central)) {
        d.first = span.end - span.size;
        // The shift of every recorded offset, where the recorded one is a
        // place in the file at all; both lie below 2 GB.
        d.shift = d.recorded_valid ? static_cast<std::int64_t>(d.first) -
                                         static_cast<std::int64_t>(w.start + span.recorded)
                                   : 0;
    } else {
        return false;
    }
    d.cursor = d.first;
    d.found = true;
    return true;
}

// The Zip64 values of an entry whose 32-bit fields defer to its extra field,
// in the order usize, csize, local offset.
void read_zip64_extra(const Walk& w, Offset extra_at, std::uint16_t extra_len, Offset* usize,
                      Offset* csize, Offset* local) {
    std::uint8_t x[header_buffer_size];
    std::uint16_t count = extra_len < header_buffer_size ? extra_len : header_buffer_size;
    if (!in_walk(w, extra_at, count) || read_at(extra_at, x, count) != count) return;
    for (std::uint16_t p = 0; p + 4 <= count;) {
        std::uint16_t id = shared::ld16(x + p), len = shared::ld16(x + p + 2);
        if (id == zip64_extra_id) {
            unsigned q = p + 4u, stop = p + 4u + len;
            Offset* fields[3] = {usize, csize, local};
            for (Offset* f : fields) {
                if (!f || *f != zip_deferred) continue;
                if (q + 8 > stop || q + 8 > count) return;
                *f = shared::ld64(x + q);
                q += 8;
            }
            return;
        }
        p = static_cast<std::uint16_t>(p + 4 + len);
    }
}

// What the central directory says of one member.
struct CentralSizes {
    Offset csize = 0;
    Offset usize = 0;
    std::uint32_t crc = 0;
    std::uint32_t attributes = 0;  // external attributes
};

// True when a local header offset from a central entry names the local
// header at header_at: as recorded, or shifted as the whole directory is.
bool names_header(const Walk& w, Offset local, Offset header_at) {
    const ZipDirectory& d = w.zip_dir;
    if (header_at < w.start || local > w.end - w.start) return false;
    Offset recorded = w.start + local;
    if (recorded == header_at) return true;
    return d.shift != 0 && static_cast<std::int64_t>(recorded) + d.shift == static_cast<std::int64_t>(header_at);
}

// Looks in [from, to) of the central directory for the entry of the local
// header at header_at; on a find, its sizes and the cursor behind it.
bool scan_zip_directory(Walk& w, Offset from, Offset to, Offset header_at, CentralSizes* out) {
    ZipDirectory& d = w.zip_dir;
    for (Offset at = from; at + cen_fixed <= to;) {
        std::uint8_t e[cen_fixed];
        if (read_at(at, e, cen_fixed) != cen_fixed || shared::ld32(e) != zip_sig_central) return false;
        std::uint16_t n = shared::ld16(e + cen_name_len), m = shared::ld16(e + cen_extra_len);
        Offset next = at + cen_fixed + n + m + shared::ld16(e + cen_comment_len);
        Offset c = shared::ld32(e + cen_csize), u = shared::ld32(e + cen_usize);
        Offset local = shared::ld32(e + cen_local_offset);
        if (c == zip_deferred || u == zip_deferred || local == zip_deferred)
            read_zip64_extra(w, at + cen_fixed + n, m, &u, &c, &local);
        if (names_header(w, local, header_at)) {
            out->csize = c;
            out->usize = u;
            out->crc = shared::ld32(e + cen_crc);
            out->attributes = shared::ld32(e + cen_external_attr);
            d.cursor = next;
            return true;
        }
        at = next;
    }
    return false;
}

bool zip_directory_sizes(Walk& w, Offset header_at, CentralSizes* out) {
    if (!load_zip_directory(w)) return false;
    ZipDirectory& d = w.zip_dir;
    Offset cursor = d.cursor;
    return scan_zip_directory(w, cursor, d.end, header_at, out) ||
           scan_zip_directory(w, d.first, cursor, header_at, out);
}

// The local header the central directory names first after `after`: in
// [from, to) of the directory, the lowest one beyond after (as recorded, or
// shifted as the whole directory is) that holds a local header's signature.
bool scan_next_local(Walk& w, Offset from, Offset to, Offset after, Offset* found) {
    const ZipDirectory& d = w.zip_dir;
    bool any = false;
    for (Offset at = from; at + cen_fixed <= to;) {
        std::uint8_t e[cen_fixed];
        if (read_at(at, e, cen_fixed) != cen_fixed || shared::ld32(e) != zip_sig_central) break;
        std::uint16_t n = shared::ld16(e + cen_name_len), m = shared::ld16(e + cen_extra_len);
        Offset local = shared::ld32(e + cen_local_offset);
        if (local == zip_deferred) read_zip64_extra(w, at + cen_fixed + n, m, nullptr, nullptr, &local);
        for (int shifted = 0; shifted < 2 && local <= w.end - w.start; ++shifted) {
            std::int64_t place = static_cast<std::int64_t>(w.start + local) + (shifted ? d.shift : 0);
            if (shifted && d.shift == 0) break;
            if (place <= static_cast<std::int64_t>(after) || place >= static_cast<std::int64_t>(w.end)) continue;
            Offset p = static_cast<Offset>(place);
            if ((!any || p < *found) && sig_at(p, zip_sig_local)) {
                *found = p;
                any = true;
            }
        }
        at += cen_fixed + n + m + shared::ld16(e + cen_comment_len);
    }
    return any;
}

// Where the walk goes on when the bytes at w.pos are no header: the next
// local header the central directory names (bytes in front of the
// archive, or between its members, that unzip passes over too).
bool next_local_from_directory(Walk& w, Offset* next) {
    return load_zip_directory(w) && scan_next_local(w, w.zip_dir.first, w.zip_dir.end, w.pos, next);
}

bool is_zip_header_sig(const std::uint8_t* p) {
    std::uint32_t sig = shared::ld32(p);
    return sig == zip_sig_local || sig == zip_sig_central || sig == zip_sig_end;
}

// The next header after a member's data descriptor at `at`: 12 or 16 bytes
// (with its optional signature), 20 or 24 with Zip64 sizes, or none where
// a writer flagged one and left it out; the one followed by a header.
Offset skip_zip_descriptor(const Walk& w, Offset at) {
    std::uint8_t b[32];
    std::uint16_t count = at + sizeof b <= w.end ? sizeof b : static_cast<std::uint16_t>(w.end - at);
    std::uint16_t got = at < w.end ? read_at(at, b, count) : 0;
    bool signed_ = got >= 4 && shared::ld32(b) == zip_sig_descriptor;
    const std::uint16_t with_sig[2] = {16, 24}, without_sig[3] = {12, 20, 0};
    const std::uint16_t* lengths = signed_ ? with_sig : without_sig;
    int tries = signed_ ? 2 : 3;
    for (int i = 0; i < tries; ++i) {
        if (lengths[i] + 4 <= got && is_zip_header_sig(b + lengths[i])) return at + lengths[i];
    }
    return at + lengths[0];
}

// A name flagged as UTF-8 (flag bit 11) is turned into the code page before
// it is matched and shown; a character the code page lacks becomes "_".
// m.name points into the walk's own buffers (the header or the name
// buffer), so it is rewritten where it stands: each character gives one
// byte, so the name only ever shortens.
void convert_utf8_name(ArchiveMember& m) {
    char* name = const_cast<char*>(m.name);
    m.name_len = platform::cp_from_utf8(name, m.name_len, name);
}

}  // namespace

Header parse_zip(Walk& w) {
    Header h;
    const std::uint8_t* b = w.header;
    if (w.got < 4) return h;
    std::uint32_t sig = shared::ld32(b);
    if (sig == zip_sig_central || sig == zip_sig_end || sig == zip_sig_end64) { h.step = Step::end; return h; }
    if (sig != zip_sig_local) {
        if (next_local_from_directory(w, &h.next)) h.step = Step::skip;
        return h;
    }
    if (w.got < zip_fixed) return h;
    ArchiveMember& m = h.member;
    std::uint16_t flags = shared::ld16(b + zip_flags);
    Offset csize = shared::ld32(b + zip_csize), usize = shared::ld32(b + zip_usize);
    Offset n = shared::ld16(b + zip_name_len), e = shared::ld16(b + zip_extra_len);
    m.crc = shared::ld32(b + zip_crc);
    bool descriptor = (flags & zip_flag_descriptor) != 0;
    // Sizes all ones are in the header's Zip64 extra field, unless the
    // member was streamed (descriptor flag) and only the directory has them.
    if (!descriptor && (csize == zip_deferred || usize == zip_deferred))
        read_zip64_extra(w, w.pos + zip_fixed + n, static_cast<std::uint16_t>(e), &usize, &csize, nullptr);
    bool deferred = descriptor || csize == zip_deferred || usize == zip_deferred;
    CentralSizes central;
    if (deferred && zip_directory_sizes(w, w.pos, &central)) {
        csize = central.csize;
        usize = central.usize;
        m.crc = central.crc;
    } else if (deferred) {
        bool local_sizes_usable = csize != 0 && csize != zip_deferred && usize != zip_deferred;
        if (!local_sizes_usable) return h;
    }
    if (!take_name(w, h, w.pos + zip_fixed, n)) return h;
    if (flags & zip_flag_utf8) convert_utf8_name(m);
    m.data_offset = w.pos + zip_fixed + n + e;
    h.data_end = end_of(w, m.data_offset, csize);
    h.next = descriptor ? skip_zip_descriptor(w, h.data_end) : h.data_end;
    m.compressed_size = csize;
    m.uncompressed_size = usize;
    m.time = shared::ld16(b + zip_time);
    m.date = shared::ld16(b + zip_date);
    m.method = shared::ld16(b + zip_method);
    m.stored = m.method == 0;
    m.flags = flags;
    m.encrypted = (flags & zip_flag_encrypted) != 0;
    m.directory = m.name_len > 0 && m.name[m.name_len - 1] == '/';
    // An empty member may be a directory by its MS-DOS attribute alone,
    // which only the central directory keeps.
    if (!m.directory && csize == 0 && usize == 0 && zip_directory_sizes(w, w.pos, &central))
        m.directory = (central.attributes & zip_attr_directory) != 0;
    h.step = Step::member;
    return h;
}

}  // namespace zorp
