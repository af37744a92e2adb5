// Directory records of ISO 9660 and High Sierra volumes, as byte offsets.
//   0     1     2           10          18         25/24  26     27    28        32     33
//   +-----+-----+-----------+-----------+----------+------+------+-----+---------+------+------
//   | len | xar | extent    | data size | date     | flags| unit | gap | vol seq | nlen | name
//   |     |     | LE32 BE32 | LE32 BE32 | 7 bytes  |      |      |     | LE16 BE16|      |
//   +-----+-----+-----------+-----------+----------+------+------+-----+---------+------+------
// ISO 9660 dates are 7 bytes (years since 1900, month, day, hour, minute,
// second, offset from Greenwich in 15 minutes) with the flags at 25; High
// Sierra's are 6 bytes without the offset, with the flags at 24. Records
// never cross a logical sector's end; a length byte of 0 ends the sector.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/volumes/cdrom/iso_volume.h"

namespace platform {

constexpr std::size_t iso_min_record = 34;  // 33 fixed bytes and a one-byte name
constexpr std::size_t rec_length = 0;
constexpr std::size_t rec_xar = 1;
constexpr std::size_t rec_extent = 2;
constexpr std::size_t rec_size = 10;
constexpr std::size_t rec_date = 18;
constexpr std::size_t rec_flags_iso = 25;
constexpr std::size_t rec_flags_hs = 24;
constexpr std::size_t rec_unit = 26;
constexpr std::size_t rec_gap = 27;
constexpr std::size_t rec_name_length = 32;
constexpr std::size_t rec_name = 33;

constexpr std::uint8_t iso_flag_hidden = 0x01;      // "existence": hidden from the user
constexpr std::uint8_t iso_flag_directory = 0x02;
constexpr std::uint8_t iso_flag_associated = 0x04;
constexpr std::uint8_t iso_flag_not_final = 0x80;   // more extents of this file follow

// One record taken apart.
struct IsoRecord {
    std::uint8_t length = 0;
    CdExtent extent;              // data start (extended attribute blocks skipped), size
    const std::uint8_t* date = nullptr;
    std::uint8_t flags = 0;
    const std::uint8_t* name = nullptr;
    std::uint8_t name_length = 0;
};

// Takes apart the record at rec, of which `room` bytes are at hand; false
// when its length byte is 0, it does not fit in room, or it is too short
// for its own name.
bool iso_parse_record(const std::uint8_t* rec, std::size_t room, bool high_sierra, IsoRecord* out);

}  // namespace platform
