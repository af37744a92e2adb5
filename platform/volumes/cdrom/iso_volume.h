// CD-ROM drives from the inside: an ISO 9660 or High Sierra volume read
// through a byte source of its logical bytes (cd_source.h), presented as
// DOS saw it through its CD-ROM extensions. The primary volume's directory
// tree only (Joliet and Rock Ridge are other views of the same files; the
// Joliet tree gives only the long names of the primary tree's entries);
// names upper case with ";1" and a trailing dot dropped, names longer than
// 8.3 aliased by the host-name rules; attributes, dates and sizes as DOS
// gave them. Nothing here writes.
// The one thing not to break: every read is bounded by the source, every
// loop by the directory's bytes, so no image can hang or crash the reader.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/volumes/cdrom/cd_source.h"
#include "platform/dos.h"
#include "platform/internal.h"

namespace platform {

using CdBlock = std::uint32_t;  // logical block number, counted from the volume's start

// Why a source holds no readable volume.
enum class CdMount : std::uint8_t {
    ok,
    not_cd,          // no volume descriptor at sector 16 in any sector layout
    no_volume,       // no primary volume descriptor in the set
    no_terminator,   // the descriptor set runs on without its terminator
    bad_block_size,  // logical block size not 512, 1024 or 2048
    bad_root,        // the root directory record is malformed
    truncated,       // the image ends before the root directory
};
// Plain words for a mount failure, for the drive's start-up message.
const char* cd_mount_reason(CdMount why);

// One piece of a file's data: `length` bytes from block `first`, in units
// of `unit` blocks separated by `gap` blocks when the file is interleaved
// (unit 0: one run).
struct CdExtent {
    CdBlock first = 0;
    std::uint32_t length = 0;
    std::uint8_t unit = 0;
    std::uint8_t gap = 0;
};

// One entry of a directory as the drive presents it.
struct CdItem {
    FoundEntry found;          // name, attribute, date, time, size as find-first gives them
    char field[11] = {};       // found.name as blank-padded name and extension fields
    CdExtent extent;           // a directory's extent, or a file's first one
    std::uint32_t more = 0;    // index in the listing's extra extents of a file's others
    std::uint32_t more_count = 0;
    bool empty_dir = false;    // a directory shown empty: its extent is already
                               // another directory's (a loop, or one shared by two parents)
};

// A directory's entries in the order the directory holds them, without
// "." and ".."; and the dates of its own "." and ".." records.
struct CdListing {
    std::vector<CdItem> items;
    std::vector<CdExtent> extra;  // second and later extents of multi-extent files
    FoundEntry dot;               // the directory itself
    FoundEntry dotdot;            // its parent
    std::uint64_t used = 0;       // the volume's use clock when it was last asked for
};

// A subdirectory by its parent's extent and its own name field, so that a
// path is looked up without its parents' listings.
struct CdDirKey {
    CdBlock parent = 0;
    char field[11] = {};
    bool operator==(const CdDirKey& o) const {
        return parent == o.parent && std::memcmp(field, o.field, sizeof field) == 0;
    }
};
struct CdDirKeyHash {
    std::size_t operator()(const CdDirKey& k) const {
        std::uint64_t h = 1469598103934665603ull ^ k.parent;  // FNV-1a over the block and the field
        for (char c : k.field) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        return static_cast<std::size_t>(h);
    }
};
struct CdDirRef {
    CdExtent extent;         // the subdirectory's extent
    bool empty_dir = false;  // shown empty; what it lists is in CdVolume::empty_dirs
};
// What a subdirectory shown empty lists: its own entry in its parent as
// ".", and the parent's own "." record as "..".
struct CdEmptyDir {
    FoundEntry dot;
    FoundEntry dotdot;
};

// One component of a directory path followed, and the extent it led to.
struct CdPathStep {
    std::string part;
    CdExtent extent;
};

// A mounted volume.
struct CdVolume {
    ByteSource source;                // the volume's logical bytes, owned
    bool high_sierra = false;         // "CDROM" descriptors, records without the Greenwich offset
    std::uint32_t block_bytes = 2048; // logical block size
    CdExtent root;                    // the root directory's extent
    FoundEntry root_found;            // the root's own record (date)
    // Every directory extent met so far and the byte position of the record
    // that first named it: a second record naming the same extent (a loop to
    // an ancestor, or a directory shared by two parents) shows it empty.
    std::unordered_map<CdBlock, std::uint64_t> claimed;
    // Every subdirectory met in a listing, for path look-ups; rebuilt from
    // the listings when it grows too large.
    std::unordered_map<CdDirKey, CdDirRef, CdDirKeyHash> dirs;
    std::unordered_map<CdDirKey, CdEmptyDir, CdDirKeyHash> empty_dirs;  // those of dirs shown empty
    // The most recently used listings, by extent, bounded by their items.
    std::unordered_map<CdBlock, CdListing> cache;
    std::size_t cached_items = 0;
    std::uint64_t use_clock = 0;      // counts the look-ups of listings
    CdListing empty;                  // what a directory shown empty lists
    std::vector<std::uint8_t> dir_bytes;  // a directory's bytes as read, kept for the next
    // The Joliet directory of each primary directory extent whose
    // counterpart is known: the root's from the Joliet descriptor, a
    // subdirectory's once its parent was named (joliet.cpp).
    std::unordered_map<CdBlock, CdExtent> joliet_of;
    // Whether listings carry their Joliet names. Pairing costs a read of
    // the Joliet directory beside each primary one, so it starts only when a
    // long-name search or a long path component asks for it; the listings
    // read before then are dropped and read again with their names.
    bool long_names = false;
    // The directories the last path look-up went through: a walk asks for
    // the directories below the one it asked for before, and each
    // look-up goes on from the components it shares with the last one.
    std::vector<CdPathStep> last_path;
};

// True when a supplementary volume descriptor is Joliet's (its escape
// sequence %/@, %/C or %/E: UCS-2 names of levels 1 to 3).
bool cd_joliet_descriptor(const std::uint8_t* descriptor);
// Gives the items of the primary directory `dir` (their primary names in
// names, item i's ending at ends[i]) the long names of their counterparts
// in the Joliet tree, where the image has one (joliet.cpp).
void cd_name_from_joliet(CdVolume& volume, const CdExtent& dir, std::vector<CdItem>& items,
                         const std::string& names, const std::vector<std::uint32_t>& ends);

// Takes a source of logical bytes over, reads the volume descriptor set
// from sector 16 on and finds the primary (or High Sierra standard) volume
// descriptor and the root directory.
CdMount cd_mount(ByteSource&& source, CdVolume& volume);

// The entries of a directory given by its extent, read from the source:
// records of length 0 end their sector, a record that crosses a sector's
// end or is too short for its name ends its sector too, and the image's
// end (or a read that fails) ends the directory. Associated files are left
// out; the parts of a multi-extent file become one item of the summed size.
void cd_read_dir(CdVolume& volume, const CdExtent& dir, CdListing& out);

// The listing of the directory that path components name from the root;
// null with *error set (err_path_not_found) when it is not there.
const CdListing* cd_find_dir(CdVolume& volume, const std::vector<std::string>& parts, DosError* error);

// What find-first presents from a directory: "." and ".." first below the
// root, then the entries in directory order.
DosError cd_find(CdVolume& volume, const std::vector<std::string>& dir, std::vector<FoundEntry>& out);

// The entry that path components name; the root is a directory with no
// entry (is_root). err_path_not_found for a directory missing on the way,
// err_file_not_found for the last component.
struct CdLookup {
    bool is_root = false;
    CdItem item;
    std::vector<CdExtent> extents;  // a file's extents in order
};
DosError cd_lookup(CdVolume& volume, const std::vector<std::string>& parts, CdLookup* out);

// A file opened for reading.
struct CdFile {
    CdVolume* volume = nullptr;
    std::vector<CdExtent> extents;
    std::uint32_t size = 0;      // the summed size, held to 4294967295
    std::uint32_t position = 0;
};
// 3Dh: the file (not a directory) that the components name.
DosError cd_file_open(CdVolume& volume, const std::vector<std::string>& parts, CdFile* file);
// 3Fh: up to count bytes from the position; data outside the image is a read fault.
DosError cd_file_read(CdFile& file, void* buffer, std::uint16_t count, std::uint16_t* got);

// What the local zone answered for the last UTC day a run of records asked
// about (its offset, and whether it holds all that day). Kept for one
// directory's records, read while the zone cannot change: the files of a
// directory were mostly recorded on the same day.
struct CdDayOffset {
    std::int64_t day = INT64_MIN;
    bool whole_day = false;
    std::int32_t offset = 0;
};

// The DOS date and time of a directory record's recording date: ISO 9660's
// seven bytes with their offset from Greenwich turned into local time, High
// Sierra's six bytes as they are; held to 1980-01-01 to 2107-12-31 23:59:58.
// `last`, when given, answers for the day it holds and is set for the next.
void cd_record_stamp(const std::uint8_t* date, bool high_sierra, std::uint16_t* dos_date,
                     std::uint16_t* dos_time, CdDayOffset* last = nullptr);

}  // namespace platform
