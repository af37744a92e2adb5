// Drive set-up and FAT access for the drive being scanned.
#include "zorp/disk/drive.h"
#include "zorp/run.h"

namespace zorp {

DriveState drive;

// Tests the drive of drive.letter: -1 no such drive, 0 it cannot be read,
// 1 it was walked (its root counted as a scanned directory).
int scan_drive() {
    std::uint8_t number = static_cast<std::uint8_t>(drive.letter - 'A' + 1);
    std::uint16_t dx = 0;
    platform::DosError e = platform::dos_ioctl_remote(number, &dx);
    if (e == platform::err_invalid_drive) return -1;
    if (e != platform::err_none) {
        char msg[] = "Error reading disk x!\r\n";
        msg[19] = drive.letter;
        platform::dos_write_text(platform::stderr_handle, msg);
        return 0;
    }
    ++totals.dirs_scanned;
    return 1;
}

void read_sectors(std::uint16_t, platform::Sector, void*) {}
Cluster next_cluster(Cluster) { return 0; }

void scan_exit(int code) { platform::dos_exit(code); }

}  // namespace zorp
