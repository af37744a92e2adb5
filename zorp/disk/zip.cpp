// ZIP: the local headers walked in order; where a local header leaves its
// sizes to a data descriptor or to Zip64 fields, the central directory
// (found through the end record) gives them.
#include <cstring>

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
// Flag bit 3: sizes and CRC follow the data in a descriptor, the header's
// are 0; the central directory has them.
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
// Zip64 locator (20 bytes, just before the end record): PK 6 7, disk(4),
// offset of the Zip64 end record (8), disks(4). Zip64 end record: PK 6 6,
// record size(8), versions(4), disks(8), entries(16), cd size(8) at 40,
// cd offset(8) at 48.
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
constexpr int cen_csize = 20;
constexpr int cen_usize = 24;
constexpr int cen_name_len = 28;
constexpr int cen_extra_len = 30;
constexpr int cen_comment_len = 32;
constexpr int cen_local_offset = 42;
constexpr int cen_fixed = 46;
constexpr std::uint16_t zip64_extra_id = 0x0001;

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

// Where the central directory ends and how long it is, from the Zip64 end
// record when the 32-bit fields defer to it.
bool zip_directory_span(const Walk& w, Offset end_at, Offset* dir_end, Offset* size, Offset* offset) {
    std::uint8_t e[eocd_fixed];
    if (read_at(end_at, e, eocd_fixed) != eocd_fixed) return false;
    *dir_end = end_at;
    *size = shared::ld32(e + eocd_cd_size);
    *offset = shared::ld32(e + eocd_cd_offset);
    if (*size != zip_deferred && *offset != zip_deferred) return true;
    std::uint8_t loc[locator64_size];
    if (end_at < w.start + locator64_size + end64_fixed) return false;
    Offset loc_at = end_at - locator64_size;
    if (read_at(loc_at, loc, locator64_size) != locator64_size) return false;
    if (shared::ld32(loc) != zip_sig_locator64) return false;
    std::uint8_t z[end64_fixed];
    Offset z_at = loc_at - end64_fixed;  // the record without extensible data
    Offset recorded = w.start + ld64(loc + locator64_offset);
    if (recorded < loc_at && read_at(recorded, z, 4) == 4 && shared::ld32(z) == zip_sig_end64)
        z_at = recorded;
    if (read_at(z_at, z, end64_fixed) != end64_fixed || shared::ld32(z) != zip_sig_end64) return false;
    *dir_end = z_at;
    *size = ld64(z + end64_cd_size);
    *offset = ld64(z + end64_cd_offset);
    return true;
}

bool load_zip_directory(Walk& w) {
    ZipDirectory& d = w.zip_dir;
    if (d.looked) return d.found;
    d.looked = true;
    Offset end_at = 0, dir_end = 0, size = 0, offset = 0;
    if (!find_zip_end(w, &end_at)) return false;
    if (!zip_directory_span(w, end_at, &dir_end, &size, &offset)) return false;
    if (size > dir_end - w.start) return false;
    d.first = d.cursor = dir_end - size;
    d.end = dir_end;
    d.bias = static_cast<std::int64_t>(d.first) - static_cast<std::int64_t>(w.start + offset);
    d.found = true;
    return true;
}

// The Zip64 values of an entry whose 32-bit fields defer to its extra field,
// in the order usize, csize, local offset.
void read_zip64_extra(const Walk& w, Offset extra_at, std::uint16_t extra_len, Offset* usize,
                      Offset* csize, Offset* local) {
    std::uint8_t x[header_buffer_size];
    std::uint16_t count = extra_len < header_buffer_size ? extra_len : header_buffer_size;
    if (extra_at + count > w.end || read_at(extra_at, x, count) != count) return;
    for (std::uint16_t p = 0; p + 4 <= count;) {
        std::uint16_t id = shared::ld16(x + p), len = shared::ld16(x + p + 2);
        if (id == zip64_extra_id) {
            std::uint16_t q = static_cast<std::uint16_t>(p + 4), stop = static_cast<std::uint16_t>(p + 4 + len);
            Offset* fields[3] = {usize, csize, local};
            for (Offset* f : fields) {
                if (*f != zip_deferred) continue;
                if (q + 8 > stop || q + 8 > count) return;
                *f = ld64(x + q);
                q = static_cast<std::uint16_t>(q + 8);
            }
            return;
        }
        p = static_cast<std::uint16_t>(p + 4 + len);
    }
}

// Looks in [from, to) of the central directory for the entry of the local
// header at header_at; on a find, its sizes and the cursor behind it.
bool scan_zip_directory(Walk& w, Offset from, Offset to, Offset header_at, Offset* csize, Offset* usize) {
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
        // Offsets as recorded, or shifted as the whole directory is (bytes
        // in front of the archive that its writer did not count).
        std::int64_t recorded = static_cast<std::int64_t>(w.start + local);
        std::int64_t wanted = static_cast<std::int64_t>(header_at);
        if (recorded == wanted || recorded + d.bias == wanted) {
            *csize = c;
            *usize = u;
            d.cursor = next;
            return true;
        }
        at = next;
    }
    return false;
}

bool zip_directory_sizes(Walk& w, Offset header_at, Offset* csize, Offset* usize) {
    if (!load_zip_directory(w)) return false;
    ZipDirectory& d = w.zip_dir;
    Offset cursor = d.cursor;
    return scan_zip_directory(w, cursor, d.end, header_at, csize, usize) ||
           scan_zip_directory(w, d.first, cursor, header_at, csize, usize);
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

}  // namespace

Header parse_zip(Walk& w) {
    Header h;
    const std::uint8_t* b = w.header;
    if (w.got < 4) return h;
    std::uint32_t sig = shared::ld32(b);
    if (sig == zip_sig_central || sig == zip_sig_end) { h.step = Step::end; return h; }
    if (sig != zip_sig_local || w.got < zip_fixed) return h;
    std::uint16_t flags = shared::ld16(b + zip_flags);
    Offset csize = shared::ld32(b + zip_csize), usize = shared::ld32(b + zip_usize);
    Offset n = shared::ld16(b + zip_name_len), e = shared::ld16(b + zip_extra_len);
    bool deferred = (flags & zip_flag_descriptor) != 0 || csize == zip_deferred || usize == zip_deferred;
    if (deferred && !zip_directory_sizes(w, w.pos, &csize, &usize)) {
        bool local_sizes_usable = csize != 0 && csize != zip_deferred && usize != zip_deferred;
        if (!local_sizes_usable) return h;
    }
    if (!take_name(w, h, w.pos + zip_fixed, n)) return h;
    ArchiveMember& m = h.member;
    m.data_offset = w.pos + zip_fixed + n + e;
    h.data_end = end_of(w, m.data_offset, csize);
    h.next = (flags & zip_flag_descriptor) != 0 ? skip_zip_descriptor(w, h.data_end) : h.data_end;
    m.compressed_size = csize;
    m.uncompressed_size = usize;
    m.time = shared::ld16(b + zip_time);
    m.date = shared::ld16(b + zip_date);
    m.method = shared::ld16(b + zip_method);
    m.stored = m.method == 0;
    m.flags = flags;
    m.encrypted = (flags & zip_flag_encrypted) != 0;
    m.crc = shared::ld32(b + zip_crc);
    h.step = Step::member;
    return h;
}

}  // namespace zorp
