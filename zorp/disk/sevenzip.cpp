// 7z, read through libarchive (libarchive_walk.cpp).
//
// Signature header, 32 bytes:
//   0                      6         8             12                  20                  28
//   +----------------------+---------+-------------+-------------------+-------------------+-----------+
//   | '7' 'z' BCh AFh 27h 1Ch | version | start CRC | next header offset| next header size  | next CRC  |
//   +----------------------+---------+-------------+-------------------+-------------------+-----------+
// The packed streams follow it; the header at the end (itself often packed,
// an "encoded header") holds the folders (coder chains: Copy, LZMA, LZMA2,
// PPMd, BZip2, Deflate, BCJ and delta filters, AES), the files' sizes, CRC-32s,
// names (UTF-16LE), attributes and FILETIME stamps. A solid folder packs
// many files in one stream: a member's bytes come after those of the files
// before it in its folder. libarchive checks each file's CRC-32 as it
// reads it; an AES-encrypted folder is one whose bytes it cannot give.
#include <archive.h>

#include <cstring>

#include "zorp/disk/archive_format.h"

namespace zorp {

namespace {

bool sevenzip_signature(const std::uint8_t* head, std::size_t got) {
    return got >= 6 && std::memcmp(head, "7z\xBC\xAF\x27\x1C", 6) == 0;
}

int enable_7z(struct archive* reader) { return archive_read_support_format_7zip(reader); }

constexpr LibarchiveKind sevenzip_kind{archive_7z, sevenzip_signature, enable_7z, nullptr, true};

}  // namespace

bool walk_7z(Walk& w) { return walk_libarchive(w, sevenzip_kind); }

}  // namespace zorp
