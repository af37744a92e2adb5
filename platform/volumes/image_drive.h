// Image drives from the inside: a FAT file system found in a disk image (by
// itself, at a byte offset, or as a partition of an MBR table), its geometry,
// byte and sector reads bounded by the partition, FAT chains, and directory
// lookups by DOS path. The file system reads and writes only through its
// byte source (byte_source.h), whose byte 0 is the partition's sector 0.
// The drive services, the file services and the delete of image files are
// built on these.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/volumes/byte_source.h"
#include "platform/dos.h"
#include "platform/internal.h"
#include "platform/volumes/volume.h"

namespace platform {

// Where a FAT directory entry lives and what it holds.
struct ImageEntry {
    std::uint8_t raw[32];             // the entry as on disk
    std::uint64_t offset = 0;         // byte offset of the entry in the file system
    bool is_root = false;             // the root directory, which has no entry
    // Byte offsets of the long-name entries that belong to it, in disk order.
    std::vector<std::uint64_t> long_name_offsets;
    std::string long_name;            // in the code page; empty: none (fat_long_name)
};

// The directory that a lookup read last, on its way to the path's last
// component: a walk looks up a directory's subdirectories one after
// another, and each of those lookups resumes here instead of reading this
// directory and every one above it again.
struct ImageLookupStep {
    bool held = false;
    std::vector<std::string> parts;     // the components that lead to it; none: the root
    ImageEntry dir;                     // its own entry (is_root for the root)
    std::vector<std::uint32_t> path;    // first clusters from the root to it, its own included
    std::vector<ImageEntry> entries;    // what image_read_dir gave of it
};

// An opened image file system. Byte offsets and sector numbers are counted
// from the partition's first sector.
struct ImageFs {
    ByteSource source;                // the partition: from its sector 0 to the image's end
    std::uint16_t bytes_per_sector = 512;
    std::uint8_t sectors_per_cluster = 1;
    std::uint8_t cluster_shift = 0;   // sectors per cluster = 1 << cluster_shift
    std::uint16_t reserved_sectors = 1;  // first FAT sector
    std::uint8_t fat_count = 2;
    std::uint16_t root_entries = 0;   // 0 on FAT-32
    std::uint32_t fat_sectors = 0;    // sectors of one FAT copy
    std::uint32_t total_sectors = 0;  // sectors of the file system (partition size)
    std::uint32_t root_first_sector = 0;  // FAT-12/16 fixed root
    std::uint32_t root_sectors = 0;
    std::uint32_t first_data_sector = 0;  // sector of cluster 2
    std::uint32_t cluster_count = 0;
    std::uint32_t root_cluster = 0;   // FAT-32: first cluster of the root; else 0
    std::uint8_t fat_bits = 12;       // 12, 16 or 32
    std::uint8_t media = 0xF8;
    // One FAT sector kept for chain walks.
    std::vector<std::uint8_t> fat_cache;
    std::uint32_t fat_cache_sector = 0xFFFFFFFF;
    ImageLookupStep last_lookup;      // dropped with the FAT sector by every write
    // Every directory cluster read so far, with the first cluster of the
    // directory it was read for: a chain that runs into another
    // directory's clusters ends there, as the FAT walk ends it, so that no
    // entries are listed twice.
    std::unordered_map<std::uint32_t, std::uint32_t> dir_cluster_owner;
};

// One VFAT long-name entry as on disk.
using LongNamePart = std::array<std::uint8_t, 32>;
// The checksum of a short entry's 11 name bytes that its long-name entries carry.
std::uint8_t short_name_checksum(const std::uint8_t* raw);
// The long name that the VFAT entries before a short entry give (in disk
// order), in the code page: empty unless they run whole with the right
// checksum, a character the code page lacks as "_" (fat_long_names.cpp).
// Without such entries, a short name that its case bits show in small
// letters (readme.txt) is the long name.
std::string fat_long_name(const std::vector<LongNamePart>& parts, const std::uint8_t* short_raw);

// On-disk offsets in a directory entry.
constexpr std::size_t dirent_attr = 11;
constexpr std::size_t dirent_time = 22;
constexpr std::size_t dirent_date = 24;
constexpr std::size_t dirent_cluster_hi = 20;
constexpr std::size_t dirent_cluster_lo = 26;
constexpr std::size_t dirent_size = 28;
constexpr std::uint8_t attr_long_name = 0x0F;

// Opens the file system that a drive-table entry names into fs. False when
// the image cannot be opened, the partition is not there or holds no sane
// FAT file system.
bool image_open(const DriveEntry& entry, ImageFs& fs);
// Opens the FAT file system found in a whole disk image held by `image`: at
// byte `offset` when has_offset, else partition N of its MBR table (0: the
// image by itself, or else its first FAT partition). The source is taken
// over only on success; ImageTrouble::none then.
ImageTrouble image_open_source(ByteSource& image, std::uint32_t partition, bool has_offset,
                               std::uint64_t offset, ImageFs& fs);
void image_close(ImageFs& fs);

// The FAT file systems a disk image holds, as image_open_source numbers
// them: {0} for one by itself at byte 0, else the partitions of its MBR
// table that hold one (1-4 primary, 5 and up logical); empty when it holds
// none. cut_short: its boot sector counts more sectors than the image has.
struct FoundFileSystem {
    std::uint32_t partition = 0;
    bool cut_short = false;
};
std::vector<FoundFileSystem> image_file_systems(ByteSource& image);

// Reads count bytes at byte offset `at` of the file system; false (out
// untouched) when the range is not wholly inside the image or the read fails.
inline bool image_read_bytes(ImageFs& fs, std::uint64_t at, void* out, std::size_t count) {
    return source_read(fs.source, at, out, count);
}
// Reads sectors of the partition; false (out untouched) past its end.
bool image_read_sectors(ImageFs& fs, std::uint32_t first, std::uint32_t count, void* out);
// Whether image_read_sectors of the same sectors would succeed, without
// reading them where the byte source can tell otherwise (source_check).
bool image_check_sectors(ImageFs& fs, std::uint32_t first, std::uint32_t count);

// Byte offset of sector `s` of the partition.
inline std::uint64_t image_sector_offset(const ImageFs& fs, std::uint32_t s) {
    return static_cast<std::uint64_t>(s) * fs.bytes_per_sector;
}
// First sector of a data cluster (2 .. cluster_count + 1).
inline std::uint32_t image_cluster_sector(const ImageFs& fs, std::uint32_t cl) {
    return fs.first_data_sector + ((cl - 2) << fs.cluster_shift);
}
inline bool image_cluster_valid(const ImageFs& fs, std::uint32_t cl) {
    return cl >= 2 && cl <= fs.cluster_count + 1;
}
inline std::uint32_t image_cluster_bytes(const ImageFs& fs) {
    return static_cast<std::uint32_t>(fs.bytes_per_sector) << fs.cluster_shift;
}

// Byte offset in the image of the FAT entry of cluster cl in FAT copy
// `copy` (FAT-12 entries take the 12 bits starting at that byte, shifted
// right by 4 for odd clusters).
std::uint64_t fat_entry_offset(const ImageFs& fs, std::uint32_t cl, std::uint8_t copy);
// The raw FAT value of cluster cl (first copy), masked to the FAT's width
// (28 bits on FAT-32); 0xFFFFFFFF when it cannot be read.
std::uint32_t fat_value(ImageFs& fs, std::uint32_t cl);
// The cluster that follows cl in its chain, or 0 at the end of the chain,
// on a free or bad mark, or on a value outside the data area.
std::uint32_t fat_next(ImageFs& fs, std::uint32_t cl);

// First cluster recorded in a directory entry (the high word on FAT-32 only).
std::uint32_t dirent_cluster(const ImageFs& fs, const std::uint8_t* raw);

// The entries of the directory that starts at cluster `first` (0 = the
// root) in disk order, up to the end mark, without deleted entries; long-
// name entries are folded into the entry they belong to, volume labels are
// kept (callers decide). Bounded by the chain length and 65536 entries; a
// chain that comes back on itself or leads out of the data area ends there
// and sets *cut_short (may be null). False when nothing of the directory
// could be read.
// A sector that cannot be read (past the end of an image cut short) ends
// the directory after the sectors before it and sets *read_fault.
bool image_read_dir(ImageFs& fs, std::uint32_t first, std::vector<ImageEntry>& out,
                    bool* cut_short = nullptr, bool* read_fault = nullptr);

// The entries find-first presents from a directory given by its path
// components: "." and ".." of subdirectories included, long-name entries
// and volume labels left out. err_path_not_found when it is not there;
// err_loops_back when the path comes back to a directory it passed;
// err_chain_cut (with the entries read before the fault) when the
// directory's chain breaks off; err_read_fault (with the entries read
// before it) when a sector of the directory cannot be read.
DosError image_find(ImageFs& fs, const std::vector<std::string>& dir, std::vector<FoundEntry>& out);

// The dotted name of an entry: NAME.EXT, NAME when the extension is blank,
// "." and "..".
std::string dirent_name(const std::uint8_t* raw);

// Finds the entry that a path of components names, starting at the root.
// On success *entry holds it; the root itself is given by an empty list and
// comes back with is_root set. Returns err_path_not_found
// when a directory on the way is missing, err_file_not_found for the last.
DosError image_lookup(ImageFs& fs, const std::vector<std::string>& parts, ImageEntry* entry,
                      bool* loops_back = nullptr);

// A file of an image opened for reading: its chain is followed from the
// last cluster reached, so reading front to back costs one FAT lookup per
// cluster, and the cluster last read is kept, so that small reads cost no
// read of the image until they leave it.
struct ImageFile {
    ImageFs* fs = nullptr;
    std::uint32_t first_cluster = 0;
    std::uint32_t size = 0;
    std::uint32_t position = 0;
    std::uint32_t at_cluster = 0;   // cluster number of chain index at_index; 0 = not known
    std::uint32_t at_index = 0;
    std::vector<std::uint8_t> cluster;  // the bytes of cluster `held`
    std::uint32_t held = 0;             // cluster number whose bytes `cluster` holds; 0 none
    // The clusters of chain indexes below `checked`, one bit each: none
    // comes twice there. A chain that comes back to one of them loops, and
    // the file is read as cut short there.
    std::vector<std::uint64_t> passed;
    std::uint32_t checked = 0;
};
// 3Dh on an image: the file (not a directory) that the components name.
DosError image_file_open(ImageFs& fs, const std::vector<std::string>& parts, ImageFile* file);
// 3Fh: up to count bytes from the file's position; a chain that ends before
// the file's size is a read fault.
DosError image_file_read(ImageFile& file, void* buffer, std::uint16_t count, std::uint16_t* got);
// 42h: any position from 0 up, as DOS allows one past the end; a position
// before the start is refused.
DosError image_file_seek(ImageFile& f, std::uint8_t whence, std::int32_t offset, std::uint32_t* position);

// Drops what the reader keeps of the FATs and directories; whoever writes
// the image calls it.
inline void image_forget_cache(ImageFs& fs) {
    fs.fat_cache_sector = 0xFFFFFFFF;
    fs.last_lookup = ImageLookupStep{};
}

// 41h on an image drive (fat_delete.cpp): deletes the file that the path
// components name. Read-only files and directories are refused with
// err_access_denied, a delete on a source that cannot be written with
// err_write_protect; the image is written only here, through the source,
// and the reader's FAT cache is dropped after a write (image_forget_cache).
DosError image_delete(ImageFs& fs, const std::vector<std::string>& parts);

}  // namespace platform
