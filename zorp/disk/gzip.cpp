// gzip (.GZ): one member, the file's one compressed stream, or the members
// of the tar inside it (.TAR.GZ); read through libarchive
// (libarchive_walk.cpp), this file naming and sizing the one member.
//
// Member header, then the deflated data, then the trailer:
//   0       2    3       4       8     9    10
//   +-------+----+-------+-------+-----+----+------------------------------------------------
//   | 1F 8B | CM | flags | mtime | XFL | OS | [extra] [name 0] [comment 0] [CRC-16] deflate...
//   +-------+----+-------+-------+-----+----+------------------------------------------------
//   trailer: CRC-32 (4), ISIZE (4): the plain size modulo 2^32.
// CM 8 is deflate. Flags: 04h an extra field (2-byte length, then its
// bytes), 08h the original file name (0-ended), 10h a comment, 02h a
// header CRC-16. mtime is Unix time, 0 when none was kept.
// The member is named by the stored name, else by the file's own name
// less its .GZ; its size shown is the file's last four bytes, ISIZE when
// one member fills the file. Its bytes are the stream's whole (zlib in the
// walk's feed checks each member's CRC-32 and ISIZE): members back to back
// (each starting 1F 8B 08) are one, and bytes after the last member that
// are not one (a block's 1Ah or 00 padding) are ignored, as gzip reads
// them; the copy is then whole though its length differs from the size
// shown.
#include <archive.h>

#include <cstring>

#include "shared/bytes.h"
#include "shared/dostime.h"
#include "zorp/disk/archive_format.h"

namespace zorp {

namespace {

constexpr std::uint8_t gz_flag_extra = 0x04;
constexpr std::uint8_t gz_flag_name = 0x08;

bool gzip_signature(const std::uint8_t* head, std::size_t got) {
    return got >= 10 && head[0] == 0x1F && head[1] == 0x8B && head[2] == 8;
}

int enable_gzip(struct archive* reader) {
    if (archive_read_support_format_tar(reader) != ARCHIVE_OK) return ARCHIVE_FATAL;
    return archive_read_support_format_raw(reader);
}

// The name the header keeps, into name; its length, 0 when none.
std::size_t stored_name(const Walk& w, char* name, std::size_t size) {
    std::uint8_t head[512];
    std::size_t got = archive_head(w, head, sizeof head);
    if (got < 10 || !(head[3] & gz_flag_name)) return 0;
    std::size_t at = 10;
    if (head[3] & gz_flag_extra) {
        if (got < 12) return 0;
        at = 12 + shared::ld16(head + 10);
    }
    if (at >= got) return 0;  // a name beyond the bytes looked at is none
    std::size_t len = 0;
    while (at + len < got && head[at + len] != 0 && len + 1 < size) ++len;
    std::memcpy(name, head + at, len);
    return len;
}

// The file's own name less its .GZ (a whole one when -w gave it).
std::size_t own_name(char* name, std::size_t size) {
    std::size_t len = archive_own_name(name, size);
    if (len > 3 && name[len - 3] == '.' && (name[len - 2] | 0x20) == 'g' && (name[len - 1] | 0x20) == 'z') len -= 3;
    return len;
}

void complete_gzip(const Walk& w, ArchiveMember& m, int libarchive_format, char* name, std::size_t size) {
    if (libarchive_format != ARCHIVE_FORMAT_RAW) return;  // a tar's member names itself
    m.name_len = stored_name(w, name, size);
    if (m.name_len == 0) m.name_len = own_name(name, size);
    m.name = name;
    std::uint8_t trailer[4];
    m.uncompressed_size = w.end - w.start >= 18 && read_at(w.end - 4, trailer, 4) == 4 ? shared::ld32(trailer) : 0;
    m.compressed_size = w.end - w.start;
    m.size_by_stream = true;
    std::uint8_t head[8];
    std::uint32_t mtime = archive_head(w, head, sizeof head) == sizeof head ? shared::ld32(head + 4) : 0;
    shared::DosStamp stamp = mtime ? shared::unix_to_dos(mtime) : w.own;
    m.time = stamp.time;
    m.date = stamp.date;
}

constexpr LibarchiveKind gzip_kind{archive_gzip, gzip_signature, enable_gzip, complete_gzip, false, true};

}  // namespace

bool walk_gzip(Walk& w) { return walk_libarchive(w, gzip_kind); }

}  // namespace zorp
