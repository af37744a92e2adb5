// The duplicate-info file zorplist.tmp: the one format that crosses between
// the programs. zorp writes it in duplicate-info mode, quorl reads it back.
// A plain sequence of records, little-endian, no header, no trailer:
//
//   directory record           file record
//   +---+----------+           +--------+------+------+--------+---------+
//   | L | path (L) |           | 80h+N  | time | date | size   | name(N) |
//   +---+----------+           +--------+------+------+--------+---------+
//    0   1                      0        1      3      5        9
//
// The first byte's bit 7 tells the kind. L is 0..127, N is 1..127; the path
// is C: or C:\DIR\SUB (no trailing backslash), the name NAME.EXT or NAME.
//
// With zorp -k (quorl -ii asks for it), a file found inside an image or an
// archive, which quorl cannot open by its path, has a contents record just
// before its file record:
//
//   +-----+------+--------+
//   | 00h | read | CRC-32 |      read: 1 the CRC is the file's; 0 the file
//   +-----+------+--------+      could not be read whole (damaged, an
//    0     1      2               unknown method): it is a copy of nothing
//
// A directory record never has L = 0 (a path holds at least C:), so the
// first byte tells this record from the others.
#pragma once

#include <cstdint>

namespace shared {

constexpr char dupinfo_file_name[] = "zorplist.tmp";

constexpr std::uint8_t dupinfo_file_flag = 0x80;  // bit 7 of the first byte: a file record
constexpr std::uint8_t dupinfo_length_mask = 0x7F;

// Offsets within a file record.
constexpr int dupinfo_time = 1;
constexpr int dupinfo_date = 3;
constexpr int dupinfo_size = 5;
constexpr int dupinfo_name = 9;
constexpr int dupinfo_file_header = 9;  // bytes before the name

// The contents record of zorp -k.
constexpr std::uint8_t dupinfo_contents_kind = 0x00;
constexpr int dupinfo_contents_read = 1;
constexpr int dupinfo_contents_crc = 2;
constexpr int dupinfo_contents_size = 6;

// The whole length of the record that begins with byte `kind`; contents:
// the file is one of zorp -k's, where a 00h byte begins a contents record.
constexpr std::uint32_t dupinfo_record_length(std::uint8_t kind, bool contents) {
    if (contents && kind == dupinfo_contents_kind) return dupinfo_contents_size;
    std::uint32_t length = kind & dupinfo_length_mask;
    return kind & dupinfo_file_flag ? dupinfo_file_header + length : 1 + length;
}

}  // namespace shared
