// Mounting a CD volume: the volume descriptor set from sector 16 on, read
// until its terminator, with the primary volume descriptor (or High
// Sierra's standard one) giving the logical block size and the root
// directory record; and the recording dates of directory records.
//   ISO 9660 descriptor:    0 type | 1 "CD001" | 6 version | ...
//                           128 block size (LE 16) | 156 root record (34 bytes)
//   High Sierra descriptor: 0 its own block number (8) | 8 type | 9 "CDROM" | ...
//                           136 block size (LE 16) | 180 root record (34 bytes)
#include <cstring>

#include "platform/volumes/cdrom/iso_records.h"
#include "platform/volumes/cdrom/iso_volume.h"
#include "shared/bytes.h"
#include "shared/dostime.h"

namespace platform {
namespace {

constexpr std::uint8_t type_primary = 1;
constexpr std::uint8_t type_supplementary = 2;
constexpr std::uint8_t type_terminator = 255;
constexpr std::size_t iso_type = 0, iso_id = 1, iso_block_size = 128, iso_root = 156;
constexpr std::size_t hs_type = 8, hs_id = 9, hs_block_size = 136, hs_root = 180;
constexpr std::uint32_t max_descriptors = 256;  // bounds a set that never ends

}  // namespace

const char* cd_mount_reason(CdMount why) {
    switch (why) {
    case CdMount::ok: return "no fault";
    case CdMount::not_cd: return "not a CD image";
    case CdMount::no_volume: return "the CD image has no primary volume descriptor";
    case CdMount::no_terminator: return "the CD image's volume descriptor set has no terminator";
    case CdMount::bad_block_size: return "the CD image has an unusual logical block size";
    case CdMount::bad_root: return "the CD image's root directory record is damaged";
    case CdMount::truncated: return "the CD image ends before its root directory";
    }
    return "the CD image cannot be read";
}

CdMount cd_mount(ByteSource&& source, CdVolume& volume) {
    volume = CdVolume{};
    volume.source = static_cast<ByteSource&&>(source);
    std::uint8_t d[cd_sector_bytes];
    std::uint8_t root[iso_min_record];
    std::uint8_t joliet_root[iso_min_record];
    bool have_primary = false, have_joliet = false, ended = false;
    for (std::uint32_t i = 0; i < max_descriptors && !ended; ++i) {
        std::uint64_t at = std::uint64_t{cd_first_descriptor + i} * cd_sector_bytes;
        if (!source_read(volume.source, at, d, sizeof d)) break;
        bool iso = std::memcmp(d + iso_id, "CD001", 5) == 0;
        bool hs = std::memcmp(d + hs_id, "CDROM", 5) == 0;
        if (i == 0) volume.high_sierra = !iso && hs;
        if (volume.high_sierra ? !hs : !iso) break;  // not a descriptor: the set ran out
        std::uint8_t type = d[volume.high_sierra ? hs_type : iso_type];
        if (type == type_terminator) {
            ended = true;
        } else if (type == type_primary && !have_primary) {
            have_primary = true;
            volume.block_bytes = shared::ld16(d + (volume.high_sierra ? hs_block_size : iso_block_size));
            std::memcpy(root, d + (volume.high_sierra ? hs_root : iso_root), sizeof root);
        } else if (type == type_supplementary && !volume.high_sierra && !have_joliet &&
                   cd_joliet_descriptor(d)) {
            have_joliet = true;
            std::memcpy(joliet_root, d + iso_root, sizeof joliet_root);
        }
    }
    if (!have_primary) return CdMount::no_volume;
    if (!ended) return CdMount::no_terminator;
    if (volume.block_bytes != 512 && volume.block_bytes != 1024 && volume.block_bytes != 2048)
        return CdMount::bad_block_size;
    IsoRecord r;
    if (!iso_parse_record(root, sizeof root, volume.high_sierra, &r) || !(r.flags & iso_flag_directory))
        return CdMount::bad_root;
    volume.root = r.extent;
    if (std::uint64_t{r.extent.first} * volume.block_bytes >= source_size(volume.source)) return CdMount::truncated;
    cd_record_stamp(r.date, volume.high_sierra, &volume.root_found.date, &volume.root_found.time);
    volume.root_found.attribute = attr_directory | attr_read_only;
    volume.claimed[volume.root.first] = 0;  // no record lies at byte 0
    // The Joliet tree names the files; a volume without one, or with a
    // damaged root record there, has short names only.
    IsoRecord j;
    if (have_joliet && iso_parse_record(joliet_root, sizeof joliet_root, false, &j) &&
        (j.flags & iso_flag_directory))
        volume.joliet_of[volume.root.first] = j.extent;
    return CdMount::ok;
}

void cd_record_stamp(const std::uint8_t* d, bool high_sierra, std::uint16_t* date, std::uint16_t* time,
                     CdDayOffset* last) {
    unsigned year = 1900u + d[0], month = d[1], day = d[2], hour = d[3], minute = d[4], second = d[5];
    shared::DosStamp stamp{0, shared::pack_date(1980, 1, 1)};  // no date recorded, or none that is one
    if (month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour <= 23 && minute <= 59 && second <= 60) {
        if (high_sierra) {
            stamp = shared::clamp_to_dos(year, month, day, hour, minute, second > 59 ? 59 : second);
        } else {
            auto quarters = static_cast<std::int8_t>(d[6]);  // offset from Greenwich in 15 minutes
            if (quarters < -48 || quarters > 52) quarters = 0;
            std::int64_t utc = shared::days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 +
                               second - static_cast<std::int64_t>(quarters) * 900;
            // Recorded in the zone the drive is read in (the usual case): the
            // recorded fields are the local time already. A day past its
            // month's end (February 30) goes the long way and comes out as
            // the day it counts to.
            static constexpr std::uint8_t month_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
            bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
            bool in_month = day <= month_days[month - 1] + (month == 2 && leap ? 1u : 0u);
            std::int32_t here = 0;
            bool whole_day = false;
            if (in_month && second <= 59) {
                std::int64_t utc_day = (utc >= 0 ? utc : utc - 86399) / 86400;
                if (last && last->day == utc_day) {
                    whole_day = last->whole_day;
                    here = last->offset;
                } else {
                    whole_day = shared::local_offset(utc, &here);
                    if (last) *last = CdDayOffset{utc_day, whole_day, here};
                }
            }
            if (whole_day && here == quarters * 900)
                stamp = shared::clamp_to_dos(year, month, day, hour, minute, second);
            else
                stamp = shared::unix_to_dos(utc);
        }
    }
    *date = stamp.date;
    *time = stamp.time;
}

}  // namespace platform
