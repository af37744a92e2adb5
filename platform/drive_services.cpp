// The drive services of the emulated DOS: current and selected drive (19h,
// 0Eh), the remote test (4409h), the drive parameter block (32h), the
// critical-error vector, the absolute read (INT 25h), find-first and
// find-next (4Eh, 4Fh), change directory (3Bh) and the host path of a DOS
// path, each handed to the host drive or the image drive that the drive
// table names. Also the DOS path rules that every service shares.
#include <cstring>

#include "platform/codepage.h"
#include "platform/dos.h"
#include "platform/host_drive.h"
#include "platform/image_drive.h"
#include "platform/internal.h"
#include "shared/bytes.h"

namespace platform {
namespace {
CriticalHandler critical_handler = nullptr;
std::uint8_t current_drive = 0xFF;  // 0 = A; 0xFF until first asked
std::vector<std::string> current_dirs[26];  // each drive's current directory

bool is_host(std::uint8_t drive) { return drive < 26 && drive_table[drive].present && drive_table[drive].host; }

// Paths and names compare without regard to case by the code page's table.
char upper(char c) { return static_cast<char>(cp_upper(static_cast<std::uint8_t>(c))); }

// DOS 4 drive parameter block offsets.
constexpr std::size_t dpb_drive = 0x00;
constexpr std::size_t dpb_unit = 0x01;
constexpr std::size_t dpb_bytes_per_sector = 0x02;
constexpr std::size_t dpb_cluster_mask = 0x04;
constexpr std::size_t dpb_cluster_shift = 0x05;
constexpr std::size_t dpb_reserved = 0x06;
constexpr std::size_t dpb_fats = 0x08;
constexpr std::size_t dpb_root_entries = 0x09;
constexpr std::size_t dpb_first_data = 0x0B;
constexpr std::size_t dpb_highest_cluster = 0x0D;
constexpr std::size_t dpb_fat_sectors = 0x0F;
constexpr std::size_t dpb_root_sector = 0x11;
constexpr std::size_t dpb_driver = 0x13;
constexpr std::size_t dpb_media = 0x17;
constexpr std::size_t dpb_accessed = 0x18;
constexpr std::size_t dpb_next = 0x19;
constexpr std::size_t dpb_free_search = 0x1D;
constexpr std::size_t dpb_free_count = 0x1F;

// The block exists only when every value fits its field.
bool build_dpb(std::uint8_t drive, const ImageFs& fs, std::uint8_t* b) {
    if (fs.fat_bits == 32 || fs.first_data_sector > 0xFFFF || fs.cluster_count + 1 > 0xFFFF ||
        fs.fat_sectors > 0xFFFF || fs.root_first_sector > 0xFFFF)
        return false;
    std::memset(b, 0, dpb_size);
    b[dpb_drive] = drive;
    b[dpb_unit] = drive;
    shared::st16(b + dpb_bytes_per_sector, fs.bytes_per_sector);
    b[dpb_cluster_mask] = static_cast<std::uint8_t>(fs.sectors_per_cluster - 1);
    b[dpb_cluster_shift] = fs.cluster_shift;
    shared::st16(b + dpb_reserved, fs.reserved_sectors);
    b[dpb_fats] = fs.fat_count;
    shared::st16(b + dpb_root_entries, fs.root_entries);
    shared::st16(b + dpb_first_data, static_cast<std::uint16_t>(fs.first_data_sector));
    shared::st16(b + dpb_highest_cluster, static_cast<std::uint16_t>(fs.cluster_count + 1));
    shared::st16(b + dpb_fat_sectors, static_cast<std::uint16_t>(fs.fat_sectors));
    shared::st16(b + dpb_root_sector, static_cast<std::uint16_t>(fs.root_first_sector));
    shared::st32(b + dpb_driver, 0);
    b[dpb_media] = fs.media;
    b[dpb_accessed] = 0;
    shared::st32(b + dpb_next, 0xFFFFFFFF);
    shared::st16(b + dpb_free_search, 2);
    shared::st16(b + dpb_free_count, 0xFFFF);
    return true;
}

// Find-first state: the entries still to come of each search, named in the
// DTA's reserved bytes by a slot number and a generation, so that a stale
// DTA reads as the end of its search.
struct Search {
    std::vector<FoundEntry> entries;
    std::size_t next = 0;
    std::uint32_t generation = 0;
    bool live = false;
};
std::vector<Search> searches;
std::uint32_t search_generation = 0;
constexpr std::uint32_t search_magic = 0x46465A51;  // "QZFF"
constexpr std::size_t max_searches = 256;

std::uint32_t take_search() {
    std::uint32_t oldest = 0;
    for (std::uint32_t i = 0; i < searches.size(); ++i) {
        if (!searches[i].live) return i;
        if (searches[i].generation < searches[oldest].generation) oldest = i;
    }
    if (searches.size() < max_searches) {
        searches.emplace_back();
        return static_cast<std::uint32_t>(searches.size() - 1);
    }
    return oldest;  // an abandoned search gives way
}

void fill_dta(FindData* dta, const FoundEntry& e) {
    dta->attribute = e.attribute;
    dta->time = e.time;
    dta->date = e.date;
    dta->size = e.size;
    std::memcpy(dta->name, e.name, sizeof dta->name);
}

// Entries of a directory given by drive and components, as find-first sees them.
DosError list_dir(std::uint8_t drive, const std::vector<std::string>& dir, std::vector<FoundEntry>& out) {
    if (drive >= 26 || !drive_table[drive].present) return err_invalid_drive;
    if (is_host(drive)) return host_find(drive_table[drive].path, dir, out);
    ImageFs* fs = image_drive(drive);
    if (!fs) return err_not_ready;
    return image_find(*fs, dir, out);
}

}  // namespace

bool dos_path_split(const char* path, std::uint8_t* drive, std::vector<std::string>* parts) {
    parts->clear();
    const char* p = path;
    *drive = dos_current_drive();
    if (p[0] && p[1] == ':') {
        char letter = upper(p[0]);
        if (letter < 'A' || letter > 'Z') return false;
        *drive = static_cast<std::uint8_t>(letter - 'A');
        p += 2;
    }
    if (*p != '\\' && *p != '/') *parts = current_dirs[*drive];
    std::string part;
    for (;; ++p) {
        if (*p == '\\' || *p == '/' || *p == '\0') {
            if (part == "..") {
                if (!parts->empty()) parts->pop_back();
            } else if (!part.empty() && part != ".") {
                parts->push_back(part);
            }
            part.clear();
            if (*p == '\0') break;
        } else {
            part += *p;
        }
    }
    return true;
}

void dos_name_field(std::string_view name, char field[11]) {
    std::memset(field, ' ', 11);
    if (name == "." || name == "..") {
        std::memcpy(field, name.data(), name.size());
        return;
    }
    std::size_t dot = name.find('.');
    std::string_view base = name.substr(0, dot);
    std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    auto put = [](std::string_view text, char* out, std::size_t width) {
        for (std::size_t i = 0; i < text.size() && i < width; ++i) {
            if (text[i] == '*') {
                for (std::size_t j = i; j < width; ++j) out[j] = '?';
                return;
            }
            out[i] = upper(text[i]);
        }
    };
    put(base, field, 8);
    put(ext, field + 8, 3);
}

bool dos_field_matches(const char pattern[11], const char name[11]) {
    for (int i = 0; i < 11; ++i)
        if (pattern[i] != '?' && upper(pattern[i]) != upper(name[i])) return false;
    return true;
}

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
    return image_drive(static_cast<std::uint8_t>(drive - 1)) ? err_none : err_not_ready;
}

bool dos_get_dpb(std::uint8_t drive, std::uint8_t* block) {
    if (drive < 1 || drive > 26 || !drive_table[drive - 1].present) return false;
    std::uint8_t d = static_cast<std::uint8_t>(drive - 1);
    if (drive_table[d].host) return false;  // a network drive has none
    ImageFs* fs = image_drive(d);
    if (!fs) {
        // Drive not ready: a critical error, whose handler decides; with
        // any answer the request ends without a block.
        if (critical_handler) critical_handler();
        return false;
    }
    return build_dpb(d, *fs, block);
}

CriticalHandler dos_get_critical_handler() { return critical_handler; }
void dos_set_critical_handler(CriticalHandler handler) { critical_handler = handler; }

DosError dos_absolute_read(std::uint8_t drive, Sector first, std::uint16_t count, void* buffer,
                           bool extended) {
    if (drive >= 26 || !drive_table[drive].present || drive_table[drive].host) return err_invalid_drive;
    ImageFs* fs = image_drive(drive);
    if (!fs) return err_not_ready;
    if (!extended) {
        if (fs->total_sectors > 0xFFFF) return err_read_fault;
        first &= 0xFFFF;
    }
    return image_read_sectors(*fs, first, count, buffer) ? err_none : err_read_fault;
}

DosError dos_find_first(const char* pattern, std::uint8_t attributes, FindData* dta) {
    std::uint8_t drive = 0;
    std::vector<std::string> parts;
    if (!dos_path_split(pattern, &drive, &parts)) return err_invalid_drive;
    if (parts.empty()) return err_file_not_found;
    char want[11];
    dos_name_field(parts.back(), want);
    parts.pop_back();
    std::vector<FoundEntry> all;
    DosError e = list_dir(drive, parts, all);
    if (e != err_none) return e;
    std::uint32_t slot = take_search();
    Search& s = searches[slot];
    s = Search{};
    s.live = true;
    s.generation = ++search_generation;
    const std::uint8_t special = attr_hidden | attr_system | attr_directory;
    for (const FoundEntry& f : all) {
        char field[11];
        dos_name_field(f.name, field);
        if ((f.attribute & special & ~attributes) != 0) continue;
        if (dos_field_matches(want, field)) s.entries.push_back(f);
    }
    std::memset(dta->reserved, 0, sizeof dta->reserved);
    shared::st32(dta->reserved, search_magic);
    shared::st32(dta->reserved + 4, slot);
    shared::st32(dta->reserved + 8, s.generation);
    return dos_find_next(dta) == err_none ? err_none : err_no_more_files;
}

DosError dos_find_next(FindData* dta) {
    if (shared::ld32(dta->reserved) != search_magic) return err_no_more_files;
    std::uint32_t slot = shared::ld32(dta->reserved + 4);
    if (slot >= searches.size()) return err_no_more_files;
    Search& s = searches[slot];
    if (!s.live || s.generation != shared::ld32(dta->reserved + 8)) return err_no_more_files;
    if (s.next >= s.entries.size()) {
        s = Search{};
        return err_no_more_files;
    }
    fill_dta(dta, s.entries[s.next++]);
    return err_none;
}

DosError dos_chdir(const char* path) {
    std::uint8_t drive = 0;
    std::vector<std::string> parts;
    if (!dos_path_split(path, &drive, &parts)) return err_invalid_drive;
    if (drive >= 26 || !drive_table[drive].present) return err_invalid_drive;
    FoundEntry entry;
    DosError e = err_none;
    if (is_host(drive)) {
        std::string host;
        e = host_resolve(drive_table[drive].path, parts, &host, &entry);
    } else {
        ImageFs* fs = image_drive(drive);
        if (!fs) return err_not_ready;
        ImageEntry ie;
        e = image_lookup(*fs, parts, &ie);
        entry.attribute = ie.is_root ? attr_directory : ie.raw[dirent_attr];
    }
    if (e != err_none) return err_path_not_found;
    if (!(entry.attribute & attr_directory)) return err_path_not_found;
    current_dirs[drive] = parts;
    return err_none;
}

bool dos_host_path(const char* dos_path, char* out, std::size_t size) {
    std::uint8_t drive = 0;
    std::vector<std::string> parts;
    if (!size || !dos_path_split(dos_path, &drive, &parts) || !is_host(drive)) return false;
    std::string host;
    if (host_resolve(drive_table[drive].path, parts, &host, nullptr) != err_none) return false;
    host = host_absolute(host);
    if (host.size() + 1 > size) return false;
    std::memcpy(out, host.c_str(), host.size() + 1);
    return true;
}

}  // namespace platform
