// Image drives: a FAT file system in a disk image file or block device, by
// itself ("superfloppy"), at a byte offset, or inside an MBR partition table
// (primary partitions 1-4, logical partitions 5 and up in the order of the
// extended partition's chain), read through a byte source; the partition
// becomes a window on the image. Also the bounded sector reads and the FAT
// lookups that the FAT reader builds on.
#include <cstring>

#include "platform/volumes/image_drive.h"
#include "shared/bytes.h"

namespace platform {
namespace {

// Boot sector (BPB) offsets.
constexpr std::size_t bpb_bytes_per_sector = 0x0B;
constexpr std::size_t bpb_sectors_per_cluster = 0x0D;
constexpr std::size_t bpb_reserved = 0x0E;
constexpr std::size_t bpb_fats = 0x10;
constexpr std::size_t bpb_root_entries = 0x11;
constexpr std::size_t bpb_total16 = 0x13;
constexpr std::size_t bpb_media = 0x15;
constexpr std::size_t bpb_fat16_size = 0x16;
constexpr std::size_t bpb_total32 = 0x20;
constexpr std::size_t bpb_fat32_size = 0x24;
constexpr std::size_t bpb_root_cluster = 0x2C;

// MBR offsets.
constexpr std::size_t mbr_table = 446;
constexpr std::size_t mbr_entry_size = 16;
constexpr std::size_t mbr_type = 4;
constexpr std::size_t mbr_lba = 8;
constexpr std::size_t mbr_sectors = 12;
constexpr std::size_t mbr_signature = 510;
constexpr std::uint64_t mbr_sector = 512;
constexpr int max_logical = 255;  // bounds a looping extended chain

struct Partition {
    std::uint8_t type = 0;
    std::uint64_t start = 0;  // byte offset in the image
};

bool is_power_of_two(unsigned v) { return v != 0 && (v & (v - 1)) == 0; }

bool is_extended(std::uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

// A boot sector whose BPB a FAT file system can stand on.
bool bpb_sane(const std::uint8_t* b) {
    if (b[0] != 0xEB && b[0] != 0xE9) return false;
    unsigned bps = shared::ld16(b + bpb_bytes_per_sector);
    if (bps < 512 || bps > 4096 || !is_power_of_two(bps)) return false;
    if (!is_power_of_two(b[bpb_sectors_per_cluster])) return false;
    return shared::ld16(b + bpb_reserved) >= 1 && b[bpb_fats] >= 1;
}

bool read_sector0(ByteSource& image, std::uint64_t at, std::uint8_t* out) {
    return source_read(image, at, out, 512);
}

// A table whose every entry carries a valid boot flag, behind the 55AA mark.
bool mbr_valid(const std::uint8_t* s) {
    if (s[mbr_signature] != 0x55 || s[mbr_signature + 1] != 0xAA) return false;
    for (int i = 0; i < 4; ++i) {
        std::uint8_t flag = s[mbr_table + i * mbr_entry_size];
        if (flag != 0x00 && flag != 0x80) return false;
    }
    return true;
}

Partition table_entry(const std::uint8_t* s, int i, std::uint64_t relative_to) {
    const std::uint8_t* e = s + mbr_table + i * mbr_entry_size;
    Partition p;
    p.type = e[mbr_type];
    if (shared::ld32(e + mbr_sectors) == 0) p.type = 0;
    p.start = relative_to + static_cast<std::uint64_t>(shared::ld32(e + mbr_lba)) * mbr_sector;
    return p;
}

// Partitions by number: [0] unused, 1-4 the primary slots (type 0 when a
// slot is empty), 5 and up the logical partitions in chain order.
std::vector<Partition> list_partitions(ByteSource& image, const std::uint8_t* mbr) {
    std::vector<Partition> parts(5);
    std::uint64_t ext_start = 0;
    for (int i = 0; i < 4; ++i) {
        parts[i + 1] = table_entry(mbr, i, 0);
        if (is_extended(parts[i + 1].type) && ext_start == 0) ext_start = parts[i + 1].start;
    }
    std::uint64_t ebr = ext_start;
    std::uint8_t s[512];
    for (int n = 0; ebr != 0 && n < max_logical; ++n) {
        if (!read_sector0(image, ebr, s) || s[mbr_signature] != 0x55 || s[mbr_signature + 1] != 0xAA)
            break;
        Partition logical = table_entry(s, 0, ebr);
        if (logical.type != 0 && !is_extended(logical.type)) parts.push_back(logical);
        Partition next = table_entry(s, 1, ext_start);
        if (!is_extended(next.type) || next.start <= ebr) break;  // chains only go forward
        ebr = next.start;
    }
    return parts;
}

// Where the file system of an entry starts; false when there is none.
bool locate(ByteSource& image, std::uint32_t partition, bool has_offset, std::uint64_t offset,
            std::uint64_t* base) {
    std::uint8_t s[512];
    if (has_offset) {
        *base = offset;
        return read_sector0(image, offset, s) && bpb_sane(s);
    }
    if (!read_sector0(image, 0, s)) return false;
    if (partition == 0 && bpb_sane(s)) {
        *base = 0;
        return true;
    }
    if (!mbr_valid(s)) return false;
    std::vector<Partition> parts = list_partitions(image, s);
    std::uint8_t b[512];
    if (partition != 0) {
        if (partition >= parts.size() || parts[partition].type == 0) return false;
        *base = parts[partition].start;
        return !is_extended(parts[partition].type) && read_sector0(image, *base, b) && bpb_sane(b);
    }
    for (std::size_t i = 1; i < parts.size(); ++i) {
        if (parts[i].type == 0 || is_extended(parts[i].type)) continue;
        if (read_sector0(image, parts[i].start, b) && bpb_sane(b)) {
            *base = parts[i].start;
            return true;
        }
    }
    return false;
}

// Fills the geometry from the boot sector; false when it describes no
// usable file system.
bool read_geometry(const std::uint8_t* b, ImageFs& fs) {
    fs.bytes_per_sector = shared::ld16(b + bpb_bytes_per_sector);
    fs.sectors_per_cluster = b[bpb_sectors_per_cluster];
    fs.cluster_shift = 0;
    while ((1u << fs.cluster_shift) < fs.sectors_per_cluster) ++fs.cluster_shift;
    fs.reserved_sectors = shared::ld16(b + bpb_reserved);
    fs.fat_count = b[bpb_fats];
    fs.root_entries = shared::ld16(b + bpb_root_entries);
    fs.media = b[bpb_media];
    std::uint32_t total = shared::ld16(b + bpb_total16);
    if (total == 0) total = shared::ld32(b + bpb_total32);
    std::uint32_t fat_size = shared::ld16(b + bpb_fat16_size);
    if (fat_size == 0) fat_size = shared::ld32(b + bpb_fat32_size);
    if (total == 0 || fat_size == 0) return false;
    fs.total_sectors = total;
    fs.fat_sectors = fat_size;
    std::uint32_t bps = fs.bytes_per_sector;
    fs.root_sectors = (static_cast<std::uint32_t>(fs.root_entries) * 32 + bps - 1) / bps;
    std::uint64_t root_first = fs.reserved_sectors + static_cast<std::uint64_t>(fs.fat_count) * fat_size;
    std::uint64_t data = root_first + fs.root_sectors;
    if (data >= total) return false;
    fs.root_first_sector = static_cast<std::uint32_t>(root_first);
    fs.first_data_sector = static_cast<std::uint32_t>(data);
    fs.cluster_count = static_cast<std::uint32_t>((total - data) >> fs.cluster_shift);
    if (fs.cluster_count == 0) return false;
    fs.fat_bits = fs.cluster_count < 4085 ? 12 : fs.cluster_count < 65525 ? 16 : 32;
    // No more clusters than one FAT copy has entries for (less the two
    // reserved ones): a damaged sector count cannot make every walk, check
    // and table sized by the count run to billions.
    std::uint64_t fat_entries = static_cast<std::uint64_t>(fat_size) * bps * 8 / fs.fat_bits;
    if (fat_entries < 3) return false;
    if (fs.cluster_count > fat_entries - 2) fs.cluster_count = static_cast<std::uint32_t>(fat_entries - 2);
    fs.root_cluster = 0;
    if (fs.fat_bits == 32) {
        fs.root_cluster = shared::ld32(b + bpb_root_cluster) & 0x0FFFFFFF;
        if (!image_cluster_valid(fs, fs.root_cluster)) return false;
    } else if (fs.root_entries == 0) {
        return false;
    }
    return true;
}

// True when the image's partition table has an entry `partition`.
bool has_partition(ByteSource& image, std::uint32_t partition) {
    std::uint8_t s[512];
    if (!read_sector0(image, 0, s) || !mbr_valid(s)) return false;
    std::vector<Partition> parts = list_partitions(image, s);
    return partition < parts.size() && parts[partition].type != 0;
}

}  // namespace

ImageTrouble image_open_source(ByteSource& image, std::uint32_t partition, bool has_offset,
                               std::uint64_t offset, ImageFs& fs) {
    fs = ImageFs{};
    if (source_size(image) == 0) return ImageTrouble::empty;
    if (partition != 0 && !has_partition(image, partition)) return ImageTrouble::no_partition;
    std::uint64_t base = 0;
    std::uint8_t boot[512];
    if (!locate(image, partition, has_offset, offset, &base) || !read_sector0(image, base, boot) ||
        !read_geometry(boot, fs))
        return ImageTrouble::no_file_system;
    std::uint64_t length = source_size(image) - base;
    source_window(fs.source, static_cast<ByteSource&&>(image), base, length);
    return ImageTrouble::none;
}

bool image_open(const DriveEntry& entry, ImageFs& fs) {
    fs = ImageFs{};
    ByteSource image;
    int error = 0;
    if (!source_open_host_file(image, entry.path, &error)) return false;
    return image_open_source(image, entry.partition, entry.has_offset, entry.offset, fs) == ImageTrouble::none;
}

void image_close(ImageFs& fs) { source_close(fs.source); }


bool image_read_sectors(ImageFs& fs, std::uint32_t first, std::uint32_t count, void* out) {
    if (first > fs.total_sectors || count > fs.total_sectors - first) return false;
    std::size_t bytes = static_cast<std::size_t>(count) * fs.bytes_per_sector;
    return source_read(fs.source, image_sector_offset(fs, first), out, bytes);
}

bool image_check_sectors(ImageFs& fs, std::uint32_t first, std::uint32_t count) {
    if (first > fs.total_sectors || count > fs.total_sectors - first) return false;
    std::size_t bytes = static_cast<std::size_t>(count) * fs.bytes_per_sector;
    return source_check(fs.source, image_sector_offset(fs, first), bytes);
}

std::uint64_t fat_entry_offset(const ImageFs& fs, std::uint32_t cl, std::uint8_t copy) {
    std::uint64_t in_fat = fs.fat_bits == 12 ? (static_cast<std::uint64_t>(cl) * 3) / 2
                                              : static_cast<std::uint64_t>(cl) * (fs.fat_bits / 8);
    std::uint32_t fat_first = fs.reserved_sectors + static_cast<std::uint32_t>(copy) * fs.fat_sectors;
    return image_sector_offset(fs, fat_first) + in_fat;
}

std::uint32_t fat_value(ImageFs& fs, std::uint32_t cl) {
    std::uint64_t at = fat_entry_offset(fs, cl, 0);
    std::uint64_t fat_start = image_sector_offset(fs, fs.reserved_sectors);
    std::uint32_t bps = fs.bytes_per_sector;
    std::uint64_t rel = at - fat_start;
    // A FAT too short for its clusters reads as unreadable past its end.
    if (rel + (fs.fat_bits == 32 ? 4 : 2) > static_cast<std::uint64_t>(fs.fat_sectors) * bps)
        return 0xFFFFFFFF;
    std::uint32_t sector = static_cast<std::uint32_t>(rel / bps);
    std::uint32_t byte = static_cast<std::uint32_t>(rel % bps);
    // Two sectors are kept so that an entry across a sector boundary is whole.
    if (fs.fat_cache_sector != sector) {
        fs.fat_cache.assign(2 * bps, 0);
        fs.fat_cache_sector = 0xFFFFFFFF;
        std::uint32_t count = sector + 1 < fs.fat_sectors ? 2 : 1;
        if (!image_read_sectors(fs, fs.reserved_sectors + sector, count, fs.fat_cache.data()))
            return 0xFFFFFFFF;
        fs.fat_cache_sector = sector;
    }
    const std::uint8_t* p = fs.fat_cache.data() + byte;
    if (fs.fat_bits == 12) {
        std::uint32_t v = shared::ld16(p);
        return (cl & 1) ? v >> 4 : v & 0x0FFF;
    }
    if (fs.fat_bits == 16) return shared::ld16(p);
    return shared::ld32(p) & 0x0FFFFFFF;
}

std::uint32_t fat_next(ImageFs& fs, std::uint32_t cl) {
    if (!image_cluster_valid(fs, cl)) return 0;
    std::uint32_t v = fat_value(fs, cl);
    return image_cluster_valid(fs, v) ? v : 0;
}

std::uint32_t dirent_cluster(const ImageFs& fs, const std::uint8_t* raw) {
    std::uint32_t lo = shared::ld16(raw + dirent_cluster_lo);
    if (fs.fat_bits != 32) return lo;
    return ((static_cast<std::uint32_t>(shared::ld16(raw + dirent_cluster_hi)) << 16) | lo) &
           0x0FFFFFFF;
}

namespace {

// A file system whose boot sector says it is longer than what holds it.
bool reaches_past(const std::uint8_t* boot, std::uint64_t room) {
    std::uint64_t total = shared::ld16(boot + bpb_total16);
    if (total == 0) total = shared::ld32(boot + bpb_total32);
    return total * shared::ld16(boot + bpb_bytes_per_sector) > room;
}

}  // namespace

std::vector<FoundFileSystem> image_file_systems(ByteSource& image) {
    std::vector<FoundFileSystem> found;
    std::uint8_t s[512];
    if (!read_sector0(image, 0, s)) return found;
    if (bpb_sane(s)) {
        ImageFs fs;
        if (read_geometry(s, fs)) found.push_back({0, reaches_past(s, source_size(image))});
        return found;
    }
    if (!mbr_valid(s)) return found;
    std::vector<Partition> parts = list_partitions(image, s);
    std::uint8_t b[512];
    for (std::size_t i = 1; i < parts.size(); ++i) {
        if (parts[i].type == 0 || is_extended(parts[i].type)) continue;
        ImageFs fs;
        if (!read_sector0(image, parts[i].start, b) || !bpb_sane(b) || !read_geometry(b, fs)) continue;
        found.push_back({static_cast<std::uint32_t>(i), reaches_past(b, source_size(image) - parts[i].start)});
    }
    return found;
}

}  // namespace platform
