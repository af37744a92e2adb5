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

}  // namespace shared
