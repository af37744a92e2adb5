// Drive set-up and FAT access: the drive being scanned (DriveState), how it
// is read (the FAT walk or find-first), the absolute sector reads and the
// FAT lookups of the FAT walk, SMARTDRV around each drive, and scan_exit,
// through which every fatal stop of a scan leaves.
#pragma once

#include <cstdint>

#include "platform/dos.h"
#include "zorp/disk/walk.h"

namespace zorp {

struct DriveState {
    char letter = 0;                      // A..Z, set before scan_drive
    char last_drive = 0;                  // highest letter DOS knows; 0 before the first drive
    bool smartdrv_present = false;
    std::uint16_t bytes_per_sector = 512;
    std::uint16_t sectors_per_cluster = 1;
    std::uint8_t cluster_shift = 0;       // sectors per cluster = 1 << cluster_shift
    std::uint16_t first_fat_sector = 0;
    std::uint16_t first_data_sector = 0;
    bool fat12 = false;
    std::uint16_t end_of_chain = 4088;    // FAT values at or above end a chain
    bool extended_read = false;
    std::uint8_t* fat_buffer = nullptr;   // one sector (two for FAT-12) while walked
    std::uint16_t find_first = 0;         // non-zero: walk with find-first
    std::int16_t verbosity = 0;           // -v count, less 3 when 3 or more
    bool read_cache_was_on = false;
    bool write_cache_was_on = false;
};

extern DriveState drive;

int scan_drive();
void read_sectors(std::uint16_t count, platform::Sector first, void* buffer);
Cluster next_cluster(Cluster cl);
[[noreturn]] void scan_exit(int code);

}  // namespace zorp
