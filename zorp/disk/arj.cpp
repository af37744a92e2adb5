// ARJ: the basic header of each member and the chain of extended headers
// behind it; the main header is skipped. A multi-volume set (NAME.ARJ,
// NAME.A01, ...) is one archive: the walk goes on into the next volume where
// the main header says one follows, a member's later parts are found there
// (each volume holds a main header, then the part that goes on, then its
// own members).
#include <cstdio>
#include <cstring>

#include "platform/dos.h"

#include "shared/bytes.h"
#include "shared/dostime.h"
#include "zorp/disk/archive_format.h"

namespace zorp {

namespace {

// Header (the basic header is the s bytes after its size field):
//   0       2    4   5     6     7    8       9        10     11    12     14     16      20      24    28
//   +-------+----+---+-----+-----+----+-------+--------+------+-----+------+------+-------+-------+-----+--
//   | 60 EA | s  | f | ver | min | os | flags | method | type | res | time | date | csize | usize | crc | ..
//   +-------+----+---+-----+-----+----+-------+--------+------+-----+------+------+-------+-------+-----+--
//   (from UNIX and NeXT hosts the four bytes at 12 are Unix seconds; type 2
//   is the archive's main header, 3 a directory; flags bit 0: garbled)
//   4+f: name, 0-ended, then the comment, 0-ended; 4+s: CRC-32 of the basic
//   header; then extended headers, each a size(2), that many bytes and a
//   CRC-32, the chain ended by a size of 0; then the member's data.
//   Flags bit 2: the member (in the main header: the archive) goes on in
//   the next volume; bit 3: the member is a later part of one begun in the
//   volume before, whose bytes from the offset at 34 (where f reaches it)
//   it holds; every part has its own sizes and CRC-32.
constexpr int arj_basic_size = 2;
constexpr int arj_first_size = 4;
constexpr int arj_host_os = 7;
constexpr int arj_flags = 8;
constexpr int arj_method = 9;
constexpr int arj_type = 10;
constexpr int arj_time = 12;
constexpr int arj_date = 14;
constexpr int arj_csize = 16;
constexpr int arj_usize = 20;
constexpr int arj_crc = 24;           // CRC-32 of the member's bytes, where f leaves room
constexpr int arj_fields_end = 24;    // the fields above lie in the first header
constexpr std::uint16_t arj_id = 0xEA60;
constexpr std::uint16_t arj_max_basic = 2600;
constexpr std::uint8_t arj_type_main = 2;
constexpr std::uint8_t arj_type_directory = 3;
constexpr std::uint8_t arj_flag_garbled = 0x01;
constexpr std::uint8_t arj_flag_volume = 0x04;
constexpr std::uint8_t arj_flag_later_part = 0x08;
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

}  // namespace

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
    ArchiveMember& m = h.member;
    if (!arj_data_offset(w, basic_end + arj_crc_size, &m.data_offset)) return h;
    if (b[arj_type] == arj_type_main) {
        if (b[arj_flags] & arj_flag_volume) w.continues = true;
        h.next = m.data_offset;
        h.step = Step::skip;
        return h;
    }
    m.compressed_size = shared::ld32(b + arj_csize);
    m.uncompressed_size = shared::ld32(b + arj_usize);
    h.data_end = h.next = end_of(w, m.data_offset, m.compressed_size);
    if (b[arj_flags] & arj_flag_later_part) {  // handed on with its first part
        h.step = Step::skip;
        return h;
    }
    m.spans = (b[arj_flags] & arj_flag_volume) != 0;
    m.part_size = m.uncompressed_size;
    if (b[arj_host_os] == arj_os_unix || b[arj_host_os] == arj_os_next) {
        shared::DosStamp stamp = shared::unix_to_dos(shared::ld32(b + arj_time));
        m.time = stamp.time;
        m.date = stamp.date;
    } else {
        m.time = shared::ld16(b + arj_time);
        m.date = shared::ld16(b + arj_date);
    }
    m.method = b[arj_method];
    m.stored = m.method == 0;
    m.flags = b[arj_flags];
    m.encrypted = (m.flags & arj_flag_garbled) != 0;
    m.directory = b[arj_type] == arj_type_directory;
    if (f + arj_first_size >= arj_crc + arj_crc_size && w.got >= arj_crc + arj_crc_size)
        m.crc = shared::ld32(b + arj_crc);
    h.step = Step::member;
    return h;
}

namespace {

// The first path with its extension replaced by letter and a two-digit
// number, in the first volume's case.
bool numbered_volume_path(const char* first_path, char letter, unsigned number, char* out, std::size_t size) {
    std::size_t len = std::strlen(first_path);
    const char* dot = std::strrchr(first_path, '.');
    if (!dot || std::strpbrk(dot, "\\/:") || number > 99) return false;
    std::size_t base = static_cast<std::size_t>(dot - first_path);
    if (base + 5 > size || len >= size) return false;
    std::memcpy(out, first_path, base);
    bool lower = dot[1] >= 'a' && dot[1] <= 'z';
    std::snprintf(out + base, size - base, ".%c%02u", lower ? static_cast<char>(letter | 0x20) : letter, number);
    return true;
}

}  // namespace

bool arj_volume_path(const char* first_path, unsigned n, char* out, std::size_t size) {
    return n > 0 && n <= arj_max_volumes && numbered_volume_path(first_path, 'A', n, out, size);
}

bool rar_volume_path(const char* first_path, unsigned n, char* out, std::size_t size) {
    return n > 0 && n <= arj_max_volumes && numbered_volume_path(first_path, 'R', n - 1, out, size);
}

namespace {

// The data offset after the header at `at` of an open volume, and the
// header's first bytes (at least arj_fields_end of them) in head.
bool arj_read_header(platform::Handle h, std::uint32_t at, std::uint8_t* head, std::uint16_t* basic,
                     std::uint32_t* data) {
    if (read_file_at(h, at, head, header_buffer_size) < arj_fields_end || shared::ld16(head) != arj_id) return false;
    *basic = shared::ld16(head + arj_basic_size);
    if (*basic == 0 || *basic > arj_max_basic) return false;
    std::uint32_t p = at + arj_first_size + *basic + arj_crc_size;
    for (int chain = 0; chain < 64; ++chain) {  // extended headers
        std::uint8_t size_bytes[2];
        if (read_file_at(h, p, size_bytes, 2) != 2) return false;
        std::uint16_t size = shared::ld16(size_bytes);
        p += 2;
        if (size == 0) {
            *data = p;
            return true;
        }
        p += size + static_cast<std::uint32_t>(arj_crc_size);
        if (p > 0x7FFFFFFF) return false;
    }
    return false;
}

}  // namespace

bool arj_open_part(const char* first_path, unsigned n, const ArchiveMember& first, platform::Handle* handle,
                   ArjPart* part) {
    char path[260];
    platform::Handle h = 0;
    if (!arj_volume_path(first_path, n, path, sizeof path) ||
        platform::dos_open(path, platform::open_read, &h) != platform::err_none || h == 0)
        return false;
    std::uint8_t head[header_buffer_size];
    std::uint16_t basic = 0;
    std::uint32_t data = 0;
    // The main header, then the volume's first file header: the part.
    bool found = arj_read_header(h, 0, head, &basic, &data) && head[arj_type] == arj_type_main &&
                 arj_read_header(h, data, head, &basic, &data) && (head[arj_flags] & arj_flag_later_part);
    if (found) {
        std::size_t f = head[arj_first_size];
        std::size_t name_at = arj_first_size + f;
        std::size_t most = header_buffer_size > name_at ? header_buffer_size - name_at : 0;
        std::size_t len = first.name_len < most ? first.name_len : most;
        // A name longer than what was read is matched by its first bytes.
        found = name_at < header_buffer_size && first.name_len <= f + basic &&
                std::memcmp(head + name_at, first.name, len) == 0 &&
                (len < most ? head[name_at + len] == 0 : true);
    }
    if (!found) {
        platform::dos_close(h);
        return false;
    }
    part->data_offset = data;
    part->compressed_size = shared::ld32(head + arj_csize);
    part->uncompressed_size = shared::ld32(head + arj_usize);
    part->crc = head[arj_first_size] + arj_first_size >= arj_crc + arj_crc_size ? shared::ld32(head + arj_crc) : 0;
    part->method = head[arj_method];
    part->encrypted = (head[arj_flags] & arj_flag_garbled) != 0;
    part->continues = (head[arj_flags] & arj_flag_volume) != 0;
    *handle = h;
    return true;
}

}  // namespace zorp
