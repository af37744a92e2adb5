// The drive services of the emulated DOS: current and selected drive (19h,
// 0Eh), the remote test (4409h), the drive parameter block (32h), the
// critical-error vector, the absolute read (INT 25h), find-first and
// find-next (4Eh, 4Fh) and change directory (3Bh), each handed to the host
// drive or the image drive that the drive table names.
#include "platform/dos.h"
#include "platform/internal.h"

namespace platform {
namespace {
CriticalHandler critical_handler = nullptr;
std::uint8_t current_drive = 0xFF;  // 0 = A; 0xFF until first asked
}  // namespace

std::uint8_t dos_current_drive() {
    if (current_drive == 0xFF) {
        char c = drive_table_has('C') ? 'C' : drive_table_lowest();
        current_drive = static_cast<std::uint8_t>(c ? c - 'A' : 2);
    }
    return current_drive;
}

std::uint8_t dos_select_drive(std::uint8_t drive) {
    if (drive < 26 && drive_table[drive].present) current_drive = drive;
    char high = drive_table_highest();
    int count = high ? high - 'A' + 1 : 0;
    return static_cast<std::uint8_t>(count < 5 ? 5 : count);
}

DosError dos_ioctl_remote(std::uint8_t drive, std::uint16_t* dx) {
    *dx = 0;
    if (drive < 1 || drive > 26 || !drive_table[drive - 1].present) return err_invalid_drive;
    if (drive_table[drive - 1].host) {
        *dx = 0x1000;
        return err_none;
    }
    return err_not_ready;  // image drives come with the image reader
}

bool dos_get_dpb(std::uint8_t, std::uint8_t*) { return false; }

CriticalHandler dos_get_critical_handler() { return critical_handler; }
void dos_set_critical_handler(CriticalHandler handler) { critical_handler = handler; }

DosError dos_absolute_read(std::uint8_t, Sector, std::uint16_t, void*, bool) { return err_not_ready; }

DosError dos_find_first(const char*, std::uint8_t, FindData*) { return err_path_not_found; }
DosError dos_find_next(FindData*) { return err_no_more_files; }

DosError dos_chdir(const char*) { return err_path_not_found; }

bool dos_host_path(const char*, char*, std::size_t) { return false; }

}  // namespace platform
