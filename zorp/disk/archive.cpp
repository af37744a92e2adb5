// The archive directory readers for ZIP, ARJ and LZH: each member's header
// is read in place (at most 128 bytes, plus a name's tail or a chain of
// extended headers where a header has them) and the member handed on.
//
// Design notes
//  1. A walk covers the bytes [start, end) of the open file: the whole file
//     at top level, the stored member that holds it when nested. Every read
//     is bounded by end, every offset is summed in 64 bits, and every header
//     moves the walk forward by at least its fixed part, so a walk ends on
//     any input: no loop follows an offset backwards or onto itself.
//  2. A header whose fixed fields or name are cut short by the end, or whose
//     fields point outside its own bytes, is damaged: the walk stops with the
//     internal-error line. Running out of bytes between headers ends quietly.
//  3. Each pass ends by seeking to the walk's own next offset, so a nested
//     walk run from inside member_entry may move the shared handle freely.
#include "zorp/disk/archive.h"

#include <cstring>
#include <ctime>

#include "platform/dos.h"
#include "shared/bytes.h"
#include "shared/dostime.h"
#include "zorp/disk/walk.h"
#include "zorp/entry.h"
#include "zorp/run.h"

namespace zorp {

MemberSink member_sink = handle_entry;

namespace {

using Offset = std::uint64_t;  // file offsets and sums of lengths: never wrap
using platform::Handle;

constexpr std::uint16_t header_buffer_size = 128;
constexpr Offset max_offset = 0x7FFFFFFF;  // DOS seeks take 32-bit signed offsets

Handle archive_handle = 0;  // open during a top-level walk, shared by nested ones
Offset archive_size = 0;    // size of the open file

enum class Step { end, damaged, skip, member };

// What one header says. name points into the walk's header or name buffer.
struct Header {
    Step step = Step::damaged;
    Offset data = 0;       // first byte of the member's data
    Offset data_end = 0;   // byte after the member's (compressed) data
    Offset next = 0;       // the next header
    std::uint32_t size = 0;  // uncompressed size
    std::uint16_t time = 0;  // DOS packed
    std::uint16_t date = 0;  // DOS packed
    bool stored = false;
    const char* name = nullptr;
    std::size_t name_len = 0;
};

// Where a ZIP's central directory lies, looked up once per walk and only
// for members whose sizes follow their data.
struct ZipDirectory {
    bool looked = false;
    bool found = false;
    Offset first = 0;   // first central directory entry
    Offset end = 0;     // byte after the last one
    Offset cursor = 0;  // entry after the last one matched (entries come in order)
    std::int64_t bias = 0;  // file position less (archive start + recorded offset)
};

struct Walk {
    Offset start = 0;  // the archive's first byte in the file
    Offset end = 0;    // byte after its last one
    Offset pos = 0;    // current header
    std::uint8_t header[header_buffer_size];
    std::uint16_t got = 0;  // bytes of header read at pos
    char name_buf[header_buffer_size];  // tail of a name lying beyond header
    std::uint8_t record[dir_entry_size];
    ZipDirectory zip_dir;
    Offset member_data = 0;  // the member being handed on: its data,
    Offset member_end = 0;   // and the byte after it (bounds a nested walk)
};

Walk* handing = nullptr;  // innermost walk whose member is being handled

std::uint16_t read_at(Offset at, void* buffer, std::uint16_t count) {
    if (at > max_offset) return 0;
    if (platform::dos_seek(archive_handle, platform::seek_from_start, static_cast<std::int32_t>(at),
                           nullptr) != platform::err_none)
        return 0;
    std::uint16_t got = 0;
    if (platform::dos_read(archive_handle, buffer, count, &got) != platform::err_none) return 0;
    return got;
}

// Copies count bytes at file position at, from the header already read
// where they lie in it; false when they are not all within the walk.
bool bytes_at(const Walk& w, Offset at, std::uint8_t* out, std::uint16_t count) {
    if (at + count > w.end) return false;
    if (at >= w.pos && at + count <= w.pos + w.got) {
        std::memcpy(out, w.header + (at - w.pos), count);
        return true;
    }
    return read_at(at, out, count) == count;
}

bool u16_at(const Walk& w, Offset at, std::uint16_t* value) {
    std::uint8_t b[2];
    if (!bytes_at(w, at, b, 2)) return false;
    *value = shared::ld16(b);
    return true;
}

// Points h.name at the len bytes of name at file position at: inside the
// header where they were read, else their last bytes read into name_buf
// (only the last component of a name is ever used).
bool take_name(Walk& w, Header& h, Offset at, Offset len) {
    if (at + len > w.end) return false;
    if (at >= w.pos && at + len <= w.pos + w.got) {
        h.name = reinterpret_cast<const char*>(w.header + (at - w.pos));
        h.name_len = len;
        return true;
    }
    std::uint16_t keep = len < header_buffer_size ? static_cast<std::uint16_t>(len) : header_buffer_size;
    if (read_at(at + len - keep, w.name_buf, keep) != keep) return false;
    h.name = w.name_buf;
    h.name_len = keep;
    return true;
}

// ---- ZIP ------------------------------------------------------------------
//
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
constexpr int zip_csize = 18;
constexpr int zip_usize = 22;
constexpr int zip_name_len = 26;
constexpr int zip_extra_len = 28;
constexpr int zip_fixed = 30;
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

Offset ld64(const std::uint8_t* p) {
    return shared::ld32(p) | (static_cast<Offset>(shared::ld32(p + 4)) << 32);
}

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
    h.data = w.pos + zip_fixed + n + e;
    h.data_end = h.data + csize;
    h.next = (flags & zip_flag_descriptor) != 0 ? skip_zip_descriptor(w, h.data_end) : h.data_end;
    h.size = usize > 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<std::uint32_t>(usize);
    h.time = shared::ld16(b + zip_time);
    h.date = shared::ld16(b + zip_date);
    h.stored = shared::ld16(b + zip_method) == 0;
    h.step = Step::member;
    return h;
}

// A DOS date and time in local time from a Unix time, held to the range
// that DOS dates can hold.
void unix_to_dos(std::uint32_t seconds, std::uint16_t* time, std::uint16_t* date) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    // localtime_r: localtime would look at the time zone file again for every member.
    const std::tm* tm = localtime_r(&t, &local);
    if (!tm || tm->tm_year < 80) {
        *date = shared::pack_date(1980, 1, 1);
        *time = 0;
    } else if (tm->tm_year > 207) {
        *date = shared::pack_date(2107, 12, 31);
        *time = shared::pack_time(23, 59, 58);
    } else {
        *date = shared::pack_date(static_cast<unsigned>(tm->tm_year + 1900),
                                  static_cast<unsigned>(tm->tm_mon + 1), static_cast<unsigned>(tm->tm_mday));
        *time = shared::pack_time(static_cast<unsigned>(tm->tm_hour), static_cast<unsigned>(tm->tm_min),
                                  static_cast<unsigned>(tm->tm_sec));
    }
}

// ---- ARJ ------------------------------------------------------------------
//
// Header (the basic header is the s bytes after its size field):
//   0       2    4   5     6     7    8       9        10     11    12     14     16      20      24
//   +-------+----+---+-----+-----+----+-------+--------+------+-----+------+------+-------+-------+--
//   | 60 EA | s  | f | ver | min | os | flags | method | type | res | time | date | csize | usize | ..
//   +-------+----+---+-----+-----+----+-------+--------+------+-----+------+------+-------+-------+--
//   (from UNIX and NeXT hosts the four bytes at 12 are Unix seconds)
//   4+f: name, 0-ended, then the comment, 0-ended; 4+s: CRC-32 of the basic
//   header; then extended headers, each a size(2), that many bytes and a
//   CRC-32, the chain ended by a size of 0; then the member's data.
constexpr int arj_basic_size = 2;
constexpr int arj_first_size = 4;
constexpr int arj_host_os = 7;
constexpr int arj_method = 9;
constexpr int arj_type = 10;
constexpr int arj_time = 12;
constexpr int arj_date = 14;
constexpr int arj_csize = 16;
constexpr int arj_usize = 20;
constexpr int arj_fields_end = 24;    // the fields above lie in the first header
constexpr std::uint16_t arj_id = 0xEA60;
constexpr std::uint16_t arj_max_basic = 2600;
constexpr std::uint8_t arj_type_main = 2;
constexpr int arj_crc_size = 4;
// Hosts whose archivers stamp members with Unix seconds, not a DOS time.
constexpr std::uint8_t arj_os_unix = 2;
constexpr std::uint8_t arj_os_next = 8;

// The length of the 0-ended name at file position at, which must end
// before stop (the end of the basic header).
bool arj_name_length(Walk& w, Offset at, Offset stop, Offset* len) {
    for (Offset p = at; p < stop;) {
        std::uint8_t chunk[header_buffer_size];
        std::uint16_t count = stop - p < header_buffer_size ? static_cast<std::uint16_t>(stop - p) : header_buffer_size;
        if (!bytes_at(w, p, chunk, count)) return false;
        const void* nul = std::memchr(chunk, 0, count);
        if (nul) {
            *len = p + static_cast<Offset>(static_cast<const std::uint8_t*>(nul) - chunk) - at;
            return true;
        }
        p += count;
    }
    return false;
}

// The first byte after the extended headers that follow the basic header.
bool arj_data_offset(const Walk& w, Offset at, Offset* data) {
    for (;;) {
        std::uint16_t size = 0;
        if (!u16_at(w, at, &size)) return false;
        at += 2;
        if (size == 0) break;
        at += size + static_cast<Offset>(arj_crc_size);
        if (at > w.end) return false;
    }
    *data = at;
    return true;
}

Header parse_arj(Walk& w) {
    Header h;
    const std::uint8_t* b = w.header;
    if (w.got < 4 || shared::ld16(b) != arj_id) return h;
    Offset s = shared::ld16(b + arj_basic_size);
    if (s == 0) { h.step = Step::end; return h; }
    if (s > arj_max_basic || w.got < arj_fields_end) return h;
    Offset f = b[arj_first_size];
    if (f + arj_first_size < arj_fields_end || f > s) return h;
    Offset name_at = w.pos + arj_first_size + f, basic_end = w.pos + arj_first_size + s;
    Offset n = 0;
    if (!arj_name_length(w, name_at, basic_end, &n) || !take_name(w, h, name_at, n)) return h;
    if (!arj_data_offset(w, basic_end + arj_crc_size, &h.data)) return h;
    if (b[arj_type] == arj_type_main) {
        h.next = h.data;
        h.step = Step::skip;
        return h;
    }
    h.data_end = h.next = h.data + shared::ld32(b + arj_csize);
    h.size = shared::ld32(b + arj_usize);
    if (b[arj_host_os] == arj_os_unix || b[arj_host_os] == arj_os_next) {
        unix_to_dos(shared::ld32(b + arj_time), &h.time, &h.date);
    } else {
        h.time = shared::ld16(b + arj_time);
        h.date = shared::ld16(b + arj_date);
    }
    h.stored = b[arj_method] == 0;
    h.step = Step::member;
    return h;
}

// ---- LZH ------------------------------------------------------------------
//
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
// Extended header: | type(1) | data | size of the next one(2) |, its own size
// counting all three; type 1 holds the file name, type 2 the directory.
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
constexpr int lzh2_first_ext = 24;
constexpr int lzh2_fixed = 26;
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
bool walk_lzh_extended(const Walk& w, Offset at, std::uint16_t size, Offset limit, LzhExtended* names,
                       Offset* end) {
    while (size != 0) {
        if (size < 3 || at + size > limit) return false;
        std::uint8_t type = 0;
        if (!bytes_at(w, at, &type, 1)) return false;
        if (type == lzh_ext_name) {
            names->file = true;
            names->file_at = at + 1;
            names->file_len = size - 3u;
        } else if (type == lzh_ext_dir && size > 3) {
            names->dir = true;
            names->dir_at = at + 1;
            names->dir_len = size - 3u;
        } else if (type == lzh_ext_size64 && size >= 3 + 16) {
            std::uint8_t sizes[16];
            if (!bytes_at(w, at + 1, sizes, sizeof sizes)) return false;
            names->size64 = true;
            names->csize = ld64(sizes);
            names->usize = ld64(sizes + 8);
        }
        Offset next_at = at + size;
        if (!u16_at(w, next_at - 2, &size)) return false;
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
// header's own; an entry with only a directory name is that directory; a
// symbolic link is named by what stands before its mark. Directory names
// separate their parts with FFh bytes.
bool take_lzh_name(Walk& w, Header& h, const LzhExtended& names, Offset base_at, Offset base_len) {
    Offset at = names.file ? names.file_at : base_at;
    Offset len = names.file ? names.file_len : base_len;
    Offset mark = 0;
    if (names.dir && lzh_dir_link(w, names, &mark)) {
        at = names.dir_at;
        len = mark;
    } else if (len == 0 && names.dir) {
        h.name = "/";
        h.name_len = 1;
        return true;
    }
    if (!take_name(w, h, at, len)) return false;
    char* text = const_cast<char*>(h.name);  // the walk's own header or name buffer
    for (std::size_t i = 0; i < h.name_len; ++i) {
        if (static_cast<unsigned char>(text[i]) == 0xFF) text[i] = '/';
    }
    if (const void* found = std::memchr(h.name, lzh_link_mark, h.name_len))
        h.name_len = static_cast<std::size_t>(static_cast<const char*>(found) - h.name);
    return true;
}

Header parse_lzh(Walk& w) {
    Header h;
    const std::uint8_t* b = w.header;
    bool level2 = w.got >= lzh2_fixed && lzh_method_ok(b + lzh_method) && b[lzh_level] == 2;
    if (!level2 && b[0] == 0) { h.step = Step::end; return h; }
    if (w.got < lzh_fixed || !lzh_method_ok(b + lzh_method) || b[lzh_level] > 2) return h;
    Offset csize = shared::ld32(b + lzh_csize);
    LzhExtended names;
    Offset base_len = 0;
    if (level2) {
        Offset size = shared::ld16(b);
        if (size < lzh2_fixed) return h;
        // Some writers count the header two bytes short, leaving out the
        // last extended header's next-size field: the chain says where it ends.
        Offset chain_end = 0;
        if (!walk_lzh_extended(w, w.pos + lzh2_fixed, shared::ld16(b + lzh2_first_ext), w.pos + size + 2,
                               &names, &chain_end))
            return h;
        if (names.size64) csize = names.csize;
        h.data = chain_end > w.pos + size ? chain_end : w.pos + size;
        h.next = h.data_end = h.data + csize;
        unix_to_dos(shared::ld32(b + lzh_time), &h.time, &h.date);
    } else {
        Offset size = b[0] + 2u;
        base_len = b[lzh_name_len];
        Offset tail = b[lzh_level] == 1 ? lzh1_tail : 2;
        if (lzh_name + base_len + tail > size) return h;
        h.data = w.pos + size;
        h.next = h.data_end = h.data + csize;
        if (b[lzh_level] == 1) {
            std::uint16_t first = 0;
            if (!u16_at(w, w.pos + size - 2, &first)) return h;
            if (!walk_lzh_extended(w, h.data, first, h.next, &names, &h.data)) return h;
        }
        h.time = shared::ld16(b + lzh_time);
        h.date = shared::ld16(b + lzh_date);
    }
    if (!take_lzh_name(w, h, names, w.pos + lzh_name, base_len)) return h;
    Offset usize = names.size64 ? names.usize : shared::ld32(b + lzh_usize);
    h.size = usize > 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<std::uint32_t>(usize);
    h.stored = b[lzh_method + 3] == '0';
    h.step = Step::member;
    return h;
}

// ---- The walk ---------------------------------------------------------------

Header parse_header(Walk& w, int kind) {
    switch (kind) {
    case archive_zip: return parse_zip(w);
    case archive_arj: return parse_arj(w);
    case archive_lzh: return parse_lzh(w);
    default: return Header{};
    }
}

void hand_on(Walk& w, const Header& h) {
    std::memset(w.record, 0, sizeof w.record);
    Offset data = h.data > 0xFFFFFFFF ? 0xFFFFFFFF : h.data;
    shared::st32(w.record + de_reserved, static_cast<std::uint32_t>(data));
    shared::st16(w.record + de_time, h.time);
    shared::st16(w.record + de_date, h.date);
    shared::st16(w.record + de_cluster, h.stored ? 1 : 0);
    shared::st32(w.record + de_size, h.size);
    w.member_data = h.data;
    w.member_end = h.data_end < w.end ? h.data_end : w.end;
    Walk* outer = handing;
    handing = &w;
    member_entry(h.name, h.name_len, w.record);
    handing = outer;
}

// Walks the headers from w.start; false when a damaged header stopped it.
bool walk_headers(Walk& w, int kind) {
    for (w.pos = w.start; w.pos < w.end;) {
        Offset left = w.end - w.pos;
        w.got = read_at(w.pos, w.header, left < header_buffer_size ? static_cast<std::uint16_t>(left)
                                                                    : header_buffer_size);
        if (w.got == 0) return true;
        Header h = parse_header(w, kind);
        if (h.step == Step::end) return true;
        if (h.step == Step::damaged || h.next <= w.pos) return false;
        if (h.step == Step::member) hand_on(w, h);
        w.pos = h.next;
    }
    return true;
}

// Appends the blank that ends an archive's path in cur_path; at the end of
// the buffer it takes the place of the last character.
void append_path_blank() {
    if (static_cast<std::size_t>(cur_path_end - cur_path) + 1 < cur_path_size) {
        *cur_path_end++ = ' ';
    } else if (cur_path_end > cur_path) {
        cur_path_end[-1] = ' ';
    }
    *cur_path_end = '\0';
}

// Copies an archive's path into cur_path with room for its blank; a path
// too long for it is cut and ends in a plus sign.
void set_archive_path(const char* path) {
    std::size_t len = std::strlen(path), room = cur_path_size - 2;
    bool cut = len > room;
    if (cut) len = room;
    std::memcpy(cur_path, path, len);
    if (cut) cur_path[len - 1] = '+';
    cur_path_end = cur_path + len;
    *cur_path_end = '\0';
}

std::size_t bounded_length(const char* text, std::size_t most) {
    std::size_t len = 0;
    while (len < most && text[len] != '\0') ++len;
    return len;
}

void report_damaged(const char* path) {
    char text[line_buffer_size + 40];
    std::size_t len = path ? bounded_length(path, line_buffer_size) : 0;
    std::memcpy(text, path ? path : "", len);
    std::strcpy(text + len, " <- Internal error in archive!\r\n");
    platform::dos_write_text(platform::stderr_handle, text);
}

void walk_top_level(const char* path, int kind) {
    platform::Handle handle = 0;
    if (platform::dos_open(path, platform::open_read, &handle) != platform::err_none || handle == 0) {
        char text[line_buffer_size + 24] = "Can't open file: ";
        std::strncat(text, path, line_buffer_size);
        std::strcat(text, "\r\n");
        platform::dos_write_text(platform::stderr_handle, text);
        return;
    }
    char opened[line_buffer_size];
    std::size_t len = bounded_length(path, line_buffer_size - 1);
    std::memcpy(opened, path, len);
    opened[len] = '\0';
    archive_handle = handle;
    std::uint32_t size = 0;
    archive_size = platform::dos_seek(handle, platform::seek_from_end, 0, &size) == platform::err_none
                       ? size : max_offset;
    // The members' names pass through cur_name; the archive's own name is
    // put back for whatever the entry handler still does with the archive.
    char own_name[cur_name_size];
    std::memcpy(own_name, cur_name, cur_name_size);
    std::uint16_t own_name_len = cur_name_len;
    set_archive_path(opened);
    append_path_blank();
    Walk w;
    w.start = 0;
    w.end = archive_size < max_offset ? archive_size : max_offset;
    if (!walk_headers(w, kind)) report_damaged(opened);
    platform::dos_close(handle);
    archive_handle = 0;
    path_node = nullptr;
    std::memcpy(cur_name, own_name, cur_name_size);
    cur_name_len = own_name_len;
}

void walk_nested(int kind, Offset start) {
    if (archive_handle == 0) return;
    Walk w;
    w.start = start;
    if (handing && handing->member_data == start) {
        w.end = handing->member_end;
    } else {
        w.end = handing ? handing->end : (archive_size < max_offset ? archive_size : max_offset);
    }
    platform::dos_seek(archive_handle, platform::seek_from_start, static_cast<std::int32_t>(start), nullptr);
    append_path_blank();
    if (!walk_headers(w, kind)) report_damaged(nullptr);
}

// ---- Member names -------------------------------------------------------------

char name_char(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F ? '_' : c;  // control bytes never reach the screen
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Writes the component into cur_name, shortened to 13 characters where it
// does not fit: its base is cut and an extension of up to three characters
// kept; a longer one is cut with the rest. Returns the length.
std::size_t fit_name(const char* comp, std::size_t n, const char* dot) {
    std::size_t ext_len = dot ? n - static_cast<std::size_t>(dot - comp) - 1 : 0;
    std::size_t k = 0;
    auto put = [&k](char c) { cur_name[k++] = name_char(c); };
    constexpr std::size_t most = cur_name_size - 1;
    if (n + (dot ? 0 : 1) <= most) {
        for (std::size_t i = 0; i < n; ++i) put(comp[i]);
        if (!dot) put('.');
    } else if (dot && ext_len >= 1 && ext_len <= 3) {
        std::size_t base = static_cast<std::size_t>(dot - comp);
        if (base > most - 1 - ext_len) base = most - 1 - ext_len;
        for (std::size_t i = 0; i < base; ++i) put(comp[i]);
        put('.');
        for (std::size_t i = 0; i < ext_len; ++i) put(dot[1 + i]);
    } else {
        bool has_dot = false;
        for (std::size_t i = 0; i < most - 1; ++i) { put(comp[i]); has_dot |= comp[i] == '.'; }
        put(has_dot ? comp[most - 1] : '.');
    }
    cur_name[k] = '\0';
    return k;
}

}  // namespace

int archive_kind(const std::uint8_t* entry) {
    static constexpr const char* keys[] = {"ZIP", "ARJ", "LZH"};
    for (int i = 0; i < 3; ++i) {
        if (std::memcmp(entry + de_ext, keys[i], 4) == 0) return i + 1;
    }
    return archive_none;
}

void read_archive(const char* path, int kind, std::uint32_t offset) {
    if (kind < archive_zip || kind > archive_lzh) return;
    if (offset == 0) {
        if (path) walk_top_level(path, kind);
    } else {
        walk_nested(kind, offset);
    }
}

void member_entry(const char* stored_name, std::size_t length, std::uint8_t* record) {
    if (const void* nul = std::memchr(stored_name, 0, length))  // a name ends at a 0 byte
        length = static_cast<std::size_t>(static_cast<const char*>(nul) - stored_name);
    std::size_t from = length;
    while (from > 0 && stored_name[from - 1] != '/' && stored_name[from - 1] != '\\') --from;
    const char* comp = stored_name + from;
    std::size_t n = length - from;
    const char* dot = nullptr;
    for (std::size_t i = 0; i < n; ++i) {
        if (comp[i] == '.') dot = comp + i;
    }
    cur_name_len = static_cast<std::uint16_t>(fit_name(comp, n, dot));
    std::uint8_t* ext = record + de_ext;
    std::memset(ext, 0, 3);
    std::size_t ext_len = dot ? n - static_cast<std::size_t>(dot - comp) - 1 : 0;
    if (ext_len <= 3) {
        for (std::size_t i = 0; i < ext_len; ++i)
            ext[i] = static_cast<std::uint8_t>(upper(name_char(dot[1 + i])));
    }
    record[de_name] = 0;
    record[de_attr] = 0;
    member_sink(record);
}

std::size_t nested_path_enter(bool with_name) {
    std::size_t len = static_cast<std::size_t>(cur_path_end - cur_path);
    if (len == 0) return 0;
    char* at = cur_path + len - 1;  // the trailing blank
    if (len < 80) {
        *at++ = '@';
        for (std::size_t i = 0; with_name && i < cur_name_len && at < cur_path + cur_path_size - 2; ++i)
            *at++ = cur_name[i];
    } else {
        *at++ = '+';
    }
    *at = '\0';
    cur_path_end = at;
    return len;
}

void nested_path_restore(std::size_t length) {
    if (length == 0) return;
    cur_path[length - 1] = ' ';
    cur_path[length] = '\0';
    cur_path_end = cur_path + length;
}

}  // namespace zorp
