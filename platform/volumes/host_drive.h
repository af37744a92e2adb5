// Host drives: host directories presented like a network drive. What a
// directory presents (regular files and directories only, sorted by host
// name bytes, upper-case 8.3 names with stable aliases, DOS attributes,
// dates and sizes held to DOS's ranges), and DOS paths turned back into host
// paths by looking each component up among the presented names.
#pragma once

#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "platform/dos.h"
#include "platform/internal.h"

namespace platform {

struct HostEntry {
    HostEntry() = default;
    HostEntry(const char* name, std::size_t size) : host_name(name, size) {}
    std::string host_name;  // the name in the host directory
    FoundEntry found;       // what find-first returns for it
    bool unstated = false;  // only the name and kind are known yet: attributes,
                            // date and size wait for the entry's own stat
    char field[11] = {};    // found.name as the blank-padded name and extension
                            // fields, for looking a path component up
    static constexpr std::uint32_t no_stat = UINT32_MAX;
    std::uint32_t stated = no_stat;  // a directory's: its stat in the listing's
                                     // subdir_stats, no_stat where none is kept
};

// What a listing needs of a directory's stat: its identity and modification
// time (the listing's stamp, the "." and ".." entries) and its kind. Kept
// in place of the whole stat by what waits to be read, one for each
// directory of a tree still to come.
struct HostStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    mode_t mode = 0;
    struct timespec mtim {};
    static HostStamp of(const struct stat& st) { return HostStamp{st.st_dev, st.st_ino, st.st_mode, st.st_mtim}; }
    struct stat as_stat() const {
        struct stat st {};
        st.st_dev = dev;
        st.st_ino = ino;
        st.st_mode = mode;
        st.st_mtim = mtim;
        return st;
    }
};

// A directory's stat as the listing of the directory above took it, and the
// mount it lies on (told by its mount id): reading the directory itself then
// needs no stat of its own. Known only where the stat named the mount, and
// never for a directory that something is mounted on when it is opened.
struct HostDirStat {
    bool known = false;
    HostStamp st;
    std::uint64_t mount = 0;
};

// Gives every entry of one directory its 8.3 name (found.name). The
// entries come sorted by host name bytes; a name that is a valid 8.3 name
// once upper-cased and unique without regard to case stands as it is, every
// other gets an alias built from its own host name, clashes settled in
// sorted order. The long name (found.long_name) is the host name in the
// code page, left empty where it is the DOS name itself.
void host_assign_names(std::vector<HostEntry>& entries);

// The alias candidate number n (1, 2, ...) of a host name: up to two
// characters of its base, four hexadecimal digits of a hash of the whole
// name, "~n", and up to three characters of its extension.
std::string host_alias(const std::string& host_name, unsigned n);

// Everything find-first needs of one host directory, read in one go: its
// stat (the listing's stamp and the "." entry), the ".." entry and the
// presented entries. The ".." entry comes from `parent` when the caller
// has the directory above stated already (null: stated here); the
// directory's own stat comes from `self` where it is known.
struct HostDirRead {
    bool ok = false;
    struct stat st {};
    FoundEntry dotdot {};
    bool have_dotdot = false;
    std::vector<HostEntry> list;
    std::vector<HostDirStat> subdir_stats;  // what the entries' `stated` index
};
void host_read_whole_dir(const std::string& path, HostDirRead& out, const HostStamp* parent,
                         const HostDirStat* self);

// Read-ahead of directories a walk is about to ask for (host_readahead.cpp):
// queue the subdirectories of one directory (`parent` its stat; the paths
// and each one's own stat are taken) to be read by helper threads; take a
// listing when one was read since the last change (false: read it now, with
// *self the directory's stat where one was queued with it); and throw every
// listing read ahead away after a change.
struct HostSubdir {
    std::string path;
    HostDirStat self;
};
void host_read_ahead(std::vector<HostSubdir>& subdirs, const HostStamp& parent);
bool host_take_read_ahead(const std::string& path, HostDirRead& out, HostDirStat* self);
void host_drop_read_ahead();

// Files read ahead for the examiner of dos_examine_ahead
// (host_files_ahead.cpp), on the worker pool's threads: queue the files of a directory just listed
// (`dir` its host path) that the examiner wants, the files of the
// directory listed before it given up; take a file's state (err_none, with
// *failed when it could not be read whole; err_file_not_found when it was
// not queued: the caller reads it its own way); and throw everything read
// ahead away after a change.
bool host_examining();
void host_examine_ahead(const std::string& dir, const std::vector<HostEntry>& entries);
DosError host_take_examined(const std::string& path, void* state, bool* failed);
// The image kinds' own examiner beside the program's (null: none): a kind
// whose opening walks the whole file (ImageDisk's records) has it walked
// ahead of a walk that enters images, and takes the walk's state by the
// host path of the file it opens, from that examiner's files only.
// `in_place` makes the same state of a file viewed in place.
using WholeFileExamine = bool (*)(void* state, const std::string& host_path);
void host_examine_images(const FileExaminer* examiner, WholeFileExamine in_place);
DosError host_take_image_examined(const std::string& path, const FileExaminer* examiner, void* state, bool* failed);
void host_drop_examined();

// The host file of a batch of dos_start_ranges (host_ranges.cpp): opened
// once (-1 when it cannot be), and read one range at a time, on any
// thread, through a HostRange of the range's own.
int host_open_ranges(const std::string& path);
void host_close_ranges(int fd);
struct HostRange {
    int fd;
    std::uint64_t at;    // the next byte to read
    std::uint64_t left;  // bytes of the range still to read
};
std::size_t host_read_range(void* range, std::uint8_t* buffer, std::size_t capacity);

// Turns path components below the host directory `root` into a host path.
// *entry (when not null) receives the presented entry; the root itself is a
// directory. err_path_not_found for a missing directory on the way,
// err_file_not_found for a missing last component. With stat_last false
// the last component is taken as its directory's listing names it, not
// stated (a file about to be opened, which the open looks at itself):
// *entry then holds its name and kind, its other facts only where the
// listing had them.
DosError host_resolve(const std::string& root, const std::vector<std::string>& parts,
                      std::string* host_path, FoundEntry* entry, bool stat_last = true);

// The host path below the drive's root that DOS path components spell
// when each is taken as the host name itself ("A/B/C.TXT"), for opening a
// file without looking its path up: false unless every component is a
// name that can only stand for a host entry of exactly that name. Such a
// name is a valid 8.3 name of capitals, digits and DOS's marks with no
// "~": an alias has a "~", and any other name is presented only by the
// one entry whose upper-cased name it is, when no other entry differs
// from it only in case; so an entry spelled exactly so, where it is one
// that is presented (a directory or a regular file, not a link), is that
// entry. Also false while a directory is left out of the listings.
bool host_spelled_path(const std::vector<std::string>& parts, std::string* out);

// What find-first presents from the directory that dir names: "." and ".."
// first below the root, then the directory's entries.
DosError host_find(const std::string& root, const std::vector<std::string>& dir,
                   std::vector<FoundEntry>& out);

// A host directory that no listing presents (the -o directory, which a
// walk must not find its own copies in): told by its device and inode.
// Set before the walk starts; listings and look-ups alike leave it out, so
// that the names given out stay the same for both.
void host_leave_out(dev_t device, ino_t inode);

// Called whenever this process changes host files (a command run, a file
// created or opened for writing, a delete): cached listings are checked
// against their directories again before they are trusted.
void host_files_changed();

// 41h on a host drive: unlinks the file; read-only files and directories
// are refused with err_access_denied.
DosError host_delete(const std::string& root, const std::vector<std::string>& parts);

// An absolute form of a host path (relative paths are taken from the
// process's current directory).
std::string host_absolute(const std::string& path);

}  // namespace platform
