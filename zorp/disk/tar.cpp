// tar (.TAR), and tar inside gzip (.TGZ), read through libarchive
// (libarchive_walk.cpp).
//
// A tar file is 512-byte blocks: each member a header block and its data
// padded to a whole block, the archive ending in two blocks of zeros.
// Header block (the ustar form; v7 tar leaves out what follows linkname):
//   0      100    108    116    124    136    148       156  157       257     263  265
//   +------+------+------+------+------+------+---------+----+---------+-------+----+-------+-------+-----+--------
//   | name | mode | uid  | gid  | size | mtime| checksum|type| linkname| ustar | ver| uname | gname | dev | prefix
//   +------+------+------+------+------+------+---------+----+---------+-------+----+-------+-------+-----+--------
// Numbers are octal text; the checksum is the sum of the block's bytes with
// its own field taken as blanks. Type '5' is a directory; GNU 'L' and pax
// 'x' headers carry long names and sizes for the member after them. mtime
// is Unix time (UTC). There is no check value of the data.
// A .TGZ is such a file compressed as one gzip stream (gzip.cpp).
#include <archive.h>

#include <cstring>

#include "zorp/disk/archive_format.h"

namespace zorp {

namespace {

// The header checksum of a tar block holds: its octal field equals the sum
// of the block's bytes with the field itself counted as blanks.
bool tar_block(const std::uint8_t* head, std::size_t got) {
    if (got < 512) return false;
    unsigned long stored = 0;
    int digits = 0;
    for (int i = 148; i < 156; ++i) {
        std::uint8_t c = head[i];
        if (c >= '0' && c <= '7') {
            stored = stored * 8 + (c - '0');
            ++digits;
        } else if (c != ' ' && c != 0) {
            return false;
        }
    }
    if (digits == 0) return false;
    unsigned long sum = 0;
    for (int i = 0; i < 512; ++i) sum += i >= 148 && i < 156 ? ' ' : head[i];
    return sum == stored;
}

bool tar_signature(const std::uint8_t* head, std::size_t got) {
    if (got >= 2 && head[0] == 0x1F && head[1] == 0x8B) return true;  // .TGZ, or a .TAR that is gzipped
    return tar_block(head, got);
}

int enable_tar(struct archive* reader) { return archive_read_support_format_tar(reader); }

constexpr LibarchiveKind tar_kind{archive_tar, tar_signature, enable_tar, nullptr, false, true};

}  // namespace

bool walk_tar(Walk& w) { return walk_libarchive(w, tar_kind); }

}  // namespace zorp
