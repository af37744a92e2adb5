// Drive set-up and FAT access for the drive being scanned: the remote and
// substituted tests, the geometry from DOS's drive parameter block, the
// FAT-type decision, SMARTDRV's caching switched off around each walk, the
// absolute sector reads and the FAT lookups of the FAT walk, and scan_exit.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/services/bios.h"
#include "platform/console/progress.h"
#include "platform/services/smartdrv.h"
#include "shared/bytes.h"
#include "zorp/disk/drive.h"
#include "zorp/disk/images.h"
#include "zorp/run.h"

namespace zorp {

DriveState drive;

namespace {

// Drive parameter block offsets (DOS 4 and later; DOS 2 and 3 where noted).
constexpr int dpb_bytes_per_sector = 0x02;
constexpr int dpb_cluster_mask = 0x04;      // sectors per cluster - 1
constexpr int dpb_cluster_shift = 0x05;
constexpr int dpb_first_fat = 0x06;
constexpr int dpb_root_entries = 0x09;
constexpr int dpb_first_data = 0x0B;
constexpr int dpb_highest_cluster = 0x0D;
constexpr int dpb_fat_sectors = 0x0F;       // a byte under DOS 2 and 3
constexpr int dpb_root_sector = 0x11;
constexpr int dpb_root_sector_dos3 = 0x10;

constexpr std::uint16_t smartdrv_call = 0x4A10;

void err(const char* text) { platform::dos_write_text(platform::stderr_handle, text); }
void out(const char* text) { platform::dos_write_text(platform::stdout_handle, text); }

std::uint8_t ignore_critical_error() { return 0; }

// One SMARTDRV call (INT 2Fh, AX 4A10h), BX the function: the registers
// it leaves.
platform::Regs smartdrv(std::uint16_t function, std::uint16_t cx = 0, std::uint16_t dx = 0, std::uint16_t bp = 0) {
    platform::Regs r;
    r.ax = smartdrv_call;
    r.bx = function;
    r.cx = cx;
    r.dx = dx;
    r.bp = bp;
    platform::int2f_smartdrv(r);
    return r;
}

// Function 3 for a drive: DX 0 asks its caching, 1 to 4 turn it on or off.
platform::Regs smartdrv_drive(char letter, std::uint16_t subfunction) {
    return smartdrv(0x0003, 0, subfunction, static_cast<std::uint16_t>(letter - 'A'));
}

std::uint16_t smartdrv_drive_status(char letter) {
    platform::Regs r = smartdrv_drive(letter, 0);
    if (r.ax != 0xBABE) return 0;
    return static_cast<std::uint16_t>(~(r.dx & 0x00C0) & 0xC0);
}

// Gives SMARTDRV back the caching that the drive had before its walk.
void smartdrv_restore() {
    if (drive.read_cache_was_on) smartdrv_drive(drive.letter, 1);
    if (drive.write_cache_was_on) smartdrv_drive(drive.letter, 3);
}

bool smartdrv_detect() {
    if (smartdrv(0x0000, 0xEBAB).ax != 0xBABE) return false;
    platform::Regs r = smartdrv(0x000A);
    std::uint8_t owner[8];
    platform::peek_memory(static_cast<platform::Segment>(r.es - 0x11), 8, owner, 8);
    if (std::memcmp(owner, "SMARTDRV", 8) != 0) return false;
    smartdrv(0x0001);  // commit
    smartdrv(0x0002);  // reset
    return true;
}

// Step 1 of the first scan_drive of the run: the last drive and SMARTDRV.
void first_drive_setup() {
    std::uint8_t count = platform::dos_select_drive(platform::dos_current_drive());
    drive.last_drive = static_cast<char>('A' + count - 1);
    drive.smartdrv_present = smartdrv_detect();
}

// The geometry of a drive parameter block that the FAT walk can use: a
// sector size that divides, a cluster that is a power of two sectors and
// whose run of sectors fits one 16-bit block, at least one data cluster.
bool geometry_usable(const std::uint8_t* dpb) {
    std::uint16_t bps = shared::ld16(dpb + dpb_bytes_per_sector);
    std::uint8_t shift = dpb[dpb_cluster_shift];
    if (bps < 128 || (bps & (bps - 1)) != 0 || shift > 7) return false;
    std::uint32_t spc = std::uint32_t{1} << shift;
    if (spc != std::uint32_t{dpb[dpb_cluster_mask]} + 1u) return false;
    if (spc * bps > 0xFFFF) return false;
    return shared::ld16(dpb + dpb_highest_cluster) >= 2;
}

// Steps 12 to 14: geometry, root directory, FAT type and read form.
void take_geometry(const std::uint8_t* dpb, platform::Sector* root_first,
                   std::uint16_t* root_sectors) {
    bool dos4 = platform::dos_version_major() >= 4;
    drive.bytes_per_sector = shared::ld16(dpb + dpb_bytes_per_sector);
    drive.sectors_per_cluster = static_cast<std::uint16_t>(dpb[dpb_cluster_mask] + 1);
    drive.cluster_shift = dpb[dpb_cluster_shift];
    drive.first_fat_sector = shared::ld16(dpb + dpb_first_fat);
    drive.first_data_sector = shared::ld16(dpb + dpb_first_data);
    drive.highest_cluster = shared::ld16(dpb + dpb_highest_cluster);
    std::uint16_t fat_sectors = dos4 ? shared::ld16(dpb + dpb_fat_sectors) : dpb[dpb_fat_sectors];
    *root_first = shared::ld16(dpb + (dos4 ? dpb_root_sector : dpb_root_sector_dos3));
    std::uint16_t entries = shared::ld16(dpb + dpb_root_entries);
    *root_sectors = static_cast<std::uint16_t>(static_cast<std::uint16_t>(entries * 32) /
                                               drive.bytes_per_sector);
    FatDecision d = decide_fat_type(drive.highest_cluster, drive.bytes_per_sector, fat_sectors);
    if (d == FatDecision::fat16_assumed && drive.verbosity > 0) err(" Assuming FAT-16!\r\n");
    bool by_count_12 = d == FatDecision::by_count && drive.highest_cluster - 1 < 4085;
    drive.fat12 = d == FatDecision::fat12 || by_count_12;
    drive.end_of_chain = drive.fat12 ? 4088 : 65528;
    std::uint32_t sectors = std::uint32_t{drive.highest_cluster} << drive.cluster_shift;
    if (sectors > 0xFFFF) drive.extended_read = true;
}

// Steps 5 to 11 and 16 to 17 leave here: which walk the drive gets.
void report_walk_mode(const DirNode* root) {
    if (drive.verbosity >= 3) {
        ++drive.find_first;
        drive.verbosity = static_cast<std::int16_t>(drive.verbosity - 3);
    }
    if (drive.verbosity > 0 && drive.find_first != 0) {
        out(root->name);
        out(" appears to be NET, SUBST, etc.\r\n");
    }
}

// The root node, named by the drive's letter and colon, or for an entered
// image by the path it is shown with.
DirNode* make_root(const char* shown, std::uint8_t subtree) {
    char own[3] = {drive.letter, ':', '\0'};
    const char* name = shown ? shown : own;
    std::size_t len = std::strlen(name);
    DirNode* root = static_cast<DirNode*>(pool_alloc(static_cast<std::uint16_t>(dir_node_size(len))));
    root->next = nullptr;
    root->parent = nullptr;
    root->cluster = 0;
    // The pool hands out memory given back by an image walked before: a
    // first cluster left from that walk's nodes would make a directory of
    // this drive at that cluster seem to loop back to the root.
    root->first = 0;
    root->in_subtree = subtree;
    root->flags = 0;
    root->path_len = static_cast<std::uint16_t>(len);
    std::memcpy(root->name, name, len + 1);
    return root;
}

// Step 7: the remote test. -1 no such drive, 0 cannot be read, 1 go on.
int remote_test(std::uint8_t number) {
    std::uint16_t dx = 0;
    platform::DosError e = platform::dos_ioctl_remote(number, &dx);
    if (e == platform::err_invalid_drive) return -1;
    if (e != platform::err_none) {
        char msg[] = "Error reading disk x!\r\n";
        msg[19] = drive.letter;
        err(msg);
        return 0;
    }
    if (dx & 0x8000) ++drive.find_first;
    if (dx & (0x1000 | 0x0200)) ++drive.find_first;
    return 1;
}

void switch_cache_off() {
    if (!drive.smartdrv_present) return;
    std::uint16_t st = smartdrv_drive_status(drive.letter);
    drive.read_cache_was_on = (st & 0x80) != 0;
    drive.write_cache_was_on = (st & 0x40) != 0;
    if (drive.read_cache_was_on) smartdrv_drive(drive.letter, 2);
    if (drive.write_cache_was_on) smartdrv_drive(drive.letter, 4);
}

}  // namespace

FatDecision decide_fat_type(std::uint16_t highest, std::uint16_t bps, std::uint16_t fat_sectors) {
    std::uint16_t b12 = static_cast<std::uint16_t>(highest + highest / 2);
    if (b12 / bps + 1 == fat_sectors) return FatDecision::fat12;
    if ((std::uint32_t{highest} * 2) / bps + 1 == fat_sectors) return FatDecision::fat16;
    if (highest > 4086) return FatDecision::fat16_assumed;
    return FatDecision::by_count;
}

namespace {

// Steps 4 to 17 for a drive whose root node is made: the remote test, the
// geometry, the walk.
int walk_drive(DirNode* root) {
    cur_dir = root;
    drive.verbosity = options.verbosity;
    if (drive.verbosity > 0) {
        out(root->name);
        out("\r\n");
    }
    drive.extended_read = false;
    drive.fat12 = false;
    drive.find_first = 0;
    std::uint8_t number = static_cast<std::uint8_t>(drive.letter - 'A' + 1);
    int remote = remote_test(number);
    if (remote <= 0) return remote;

    std::uint8_t dpb[platform::dpb_size] = {};
    platform::CriticalHandler previous = platform::dos_get_critical_handler();
    platform::dos_set_critical_handler(ignore_critical_error);
    bool have_dpb = platform::dos_get_dpb(number, dpb);
    platform::dos_set_critical_handler(previous);

    if (options.access_mode & 1) drive.find_first = 0;
    if (options.access_mode & 2) drive.find_first = 1;
    // -w: every drive is walked through the long-name find-first, which
    // gives both names; -n still skips only the drives that are remote.
    bool skippable = false;
    ++totals.dirs_scanned;
    platform::progress_drive(static_cast<std::uint8_t>(number - 1));
    platform::progress_directory();

    platform::Sector root_first = 0;
    std::uint16_t root_sectors = 0;
    if (!have_dpb || !geometry_usable(dpb)) {
        ++drive.find_first;
        drive.bytes_per_sector = 512;
    } else {
        take_geometry(dpb, &root_first, &root_sectors);
    }
    std::size_t fat_size = drive.fat12 ? 2u * drive.bytes_per_sector : drive.bytes_per_sector;
    drive.fat_buffer = static_cast<std::uint8_t*>(std::calloc(1, fat_size));
    if (!drive.fat_buffer) {
        err("malloc failed for ");
        err("FAT bfr!\r\n");
        scan_exit(255);
    }
    skippable = drive.find_first != 0 && options.skip_find_first;
    report_walk_mode(root);
    if (options.long_names) drive.find_first = 1;
    switch_cache_off();
    if (drive.find_first != 0) {
        if (!skippable) walk_find_first(root);
    } else {
        walk_fat(root, root_first, root_sectors);
    }
    std::free(drive.fat_buffer);
    drive.fat_buffer = nullptr;
    smartdrv_restore();
    return 1;
}

}  // namespace

int scan_drive() {
    if (drive.last_drive == 0) first_drive_setup();
    drive.read_cache_was_on = drive.write_cache_was_on = false;
    if (drive.letter > drive.last_drive) return -1;
    images_start_drive();
    return walk_drive(make_root(nullptr, 0));
}

void scan_entered_drive(const char* shown_root, std::uint8_t subtree) {
    drive.read_cache_was_on = drive.write_cache_was_on = false;
    walk_drive(make_root(shown_root, subtree));
}

namespace {

// An absolute request (a read or a verify) of the drive being scanned, in
// the form the drive takes. A partition of more than 65535 sectors refuses
// the short form even where the clusters' sectors would fit it (the
// geometry cannot tell how many sectors lie behind the last cluster), so
// such a refusal switches the drive to the extended form.
template <typename Request>
bool absolute_request(Request request) {
    break_check();
    platform::DosError e = request(drive.extended_read);
    if (e != platform::err_none && !drive.extended_read) {
        drive.extended_read = true;
        e = request(true);
        if (e != platform::err_none) drive.extended_read = false;
    }
    return e == platform::err_none;
}

std::uint8_t drive_number() { return static_cast<std::uint8_t>(drive.letter - 'A'); }

}  // namespace

// A failed read leaves the buffer; only the directory reads look at the
// outcome, to say that a directory could not be read.
bool read_sectors(std::uint16_t count, platform::Sector first, void* buffer) {
    return absolute_request([&](bool extended) {
        return platform::dos_absolute_read(drive_number(), first, count, buffer, extended);
    });
}

bool verify_sectors(std::uint16_t count, platform::Sector first) {
    return absolute_request([&](bool extended) {
        return platform::dos_absolute_verify(drive_number(), first, count, extended);
    });
}

std::uint32_t fat_entry_offset(Cluster cl, bool fat12) {
    return fat12 ? (std::uint32_t{cl} * 3) / 2 : std::uint32_t{cl} * 2;
}

Cluster fat_entry_value(const std::uint8_t* buffer, std::uint16_t at, Cluster cl, bool fat12,
                        std::uint16_t end_of_chain) {
    std::uint16_t v = shared::ld16(buffer + at);
    if (fat12) {
        if (cl & 1) v = static_cast<std::uint16_t>(v >> 4);
        v &= 0x0FFF;
    }
    return v >= end_of_chain ? 0 : v;
}

Cluster next_cluster(Cluster cl) {
    std::uint32_t offset = fat_entry_offset(cl, drive.fat12);
    std::uint32_t sector = offset / drive.bytes_per_sector;
    std::uint16_t at = static_cast<std::uint16_t>(offset % drive.bytes_per_sector);
    // A read that fails must not leave the entry of an earlier lookup in
    // the buffer: that would send the chain somewhere else.
    std::size_t size = drive.fat12 ? 2u * drive.bytes_per_sector : drive.bytes_per_sector;
    std::memset(drive.fat_buffer, 0, size);
    read_sectors(drive.fat12 ? 2 : 1, drive.first_fat_sector + sector, drive.fat_buffer);
    return fat_entry_value(drive.fat_buffer, at, cl, drive.fat12, drive.end_of_chain);
}

void scan_exit(int code) {
    smartdrv_restore();
    platform::dos_exit(code);
}

void break_check() {
    if (platform::bios_peek(0x40, 0x71) != 0) scan_exit(3);
}

}  // namespace zorp
