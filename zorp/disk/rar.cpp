// RAR 1.5 to 4.x and RAR 5, read through libarchive (libarchive_walk.cpp).
//
// RAR 1.5 to 4.x: a chain of blocks, each with a 7-byte head:
//   0     2      3       5       7
//   +-----+------+-------+-------+---------------
//   | crc | type | flags | size  | (add_size, 4, with flag 8000h) ...
//   +-----+------+-------+-------+---------------
// type 72h the marker ("Rar!" 1Ah 07h 00h), 73h the archive head, 74h a file
// head (packed and unpacked sizes, host OS, CRC-32, DOS time and date,
// version, method 30h..35h, name length, attributes, name), the packed data
// following it. File flag 04h: encrypted; 10h: solid.
// RAR 5: the marker "Rar!" 1Ah 07h 01h 00h, then blocks of CRC-32, a
// variable-length header size and type (2 a file: flags, unpacked size,
// attributes, mtime, CRC-32, compression info, host OS, a UTF-8 name);
// encryption is a block of its own or an extra record of a file.
// libarchive checks each file's CRC-32 (RAR 5: or its BLAKE2sp) as it reads
// it; an encrypted file, a multi-volume piece or a method it lacks is a
// member whose bytes it cannot give.
#include <archive.h>

#include <cstring>

#include "zorp/disk/archive_format.h"

namespace zorp {

namespace {

bool rar_signature(const std::uint8_t* head, std::size_t got) {
    return got >= 7 && std::memcmp(head, "Rar!\x1A\x07", 6) == 0 && (head[6] == 0 || (head[6] == 1 && got >= 8 && head[7] == 0));
}

int enable_rar(struct archive* reader) {
    if (archive_read_support_format_rar(reader) != ARCHIVE_OK) return ARCHIVE_FATAL;
    return archive_read_support_format_rar5(reader);
}

// RAR 5 names are UTF-8; RAR 1.5 to 4 names are the archiver's code page,
// which libarchive hands on as they are (a Unicode name beside it, when
// the archive holds one, is preferred by libarchive itself).
bool rar5(const std::uint8_t* head) { return head[6] == 1; }

constexpr LibarchiveKind rar4_kind{archive_rar, rar_signature, enable_rar, nullptr, false};
constexpr LibarchiveKind rar5_kind{archive_rar, rar_signature, enable_rar, nullptr, true};

}  // namespace

bool walk_rar(Walk& w) {
    std::uint8_t head[8];
    std::size_t got = archive_head(w, head, sizeof head);
    return walk_libarchive(w, got >= 7 && rar5(head) ? rar5_kind : rar4_kind);
}

}  // namespace zorp
