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
    std::uint16_t highest_cluster = 0;    // from the drive parameter block: clusters + 1
};

extern DriveState drive;

// How the FAT type of a drive was decided from its geometry.
enum class FatDecision : std::uint8_t {
    fat12,          // the FAT-12 size formula fits
    fat16,          // the FAT-16 size formula fits
    fat16_assumed,  // neither fits, but there are too many clusters for FAT-12
    by_count,       // neither fits: FAT-12 below 4085 clusters, else FAT-16
};
// B = highest cluster number, S = bytes per sector (not 0), F = FAT sectors.
FatDecision decide_fat_type(std::uint16_t highest, std::uint16_t bytes_per_sector,
                            std::uint16_t fat_sectors);

// Byte offset of a cluster's entry in the FAT, and its value taken from a
// buffer that holds the entry at byte `at`: 0 when it ends the chain.
std::uint32_t fat_entry_offset(Cluster cl, bool fat12);
Cluster fat_entry_value(const std::uint8_t* buffer, std::uint16_t at, Cluster cl, bool fat12,
                        std::uint16_t end_of_chain);

int scan_drive();
// Walks the drive of an entered image (drive.letter set, beyond the drives
// DOS counts) as scan_drive walks one, its root named shown_root and in
// the location filter's state `subtree`.
void scan_entered_drive(const char* shown_root, std::uint8_t subtree);
// Absolute read of the drive being scanned; false (buffer as it was) when
// it failed.
bool read_sectors(std::uint16_t count, platform::Sector first, void* buffer);
// Whether read_sectors of the same sectors would succeed, without reading
// what the drive can tell otherwise.
bool verify_sectors(std::uint16_t count, platform::Sector first);
Cluster next_cluster(Cluster cl);
[[noreturn]] void scan_exit(int code);
// Ends the run with exit code 3 when the break flag is up (Ctrl-C since
// the run began): tested before every absolute read, every directory of
// the find-first walk, every archive member, every piece of a copy and
// after every command.
void break_check();

}  // namespace zorp
