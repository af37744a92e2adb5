// Volumes: what a drive letter stands for. A volume is a plain record whose
// kind is its table of methods -- a host directory, a FAT file system over a
// byte source, a drive that cannot be read, and any reader added later (a
// CD image, an image entered during a walk) -- so that the drive and file
// services hand every request to the volume of its drive and never ask what
// kind it is. The table of volumes is the one owner of every volume.
//
// The contract every kind keeps:
//   1. Paths come as components from the volume's root, already split and
//      resolved (dos_path_split); the empty list is the root. A missing
//      directory on the way is err_path_not_found, a missing last component
//      err_file_not_found; a drive that cannot be read answers
//      err_not_ready to every request.
//   2. list gives what find-first presents of one directory, in the order
//      it presents it ("." and ".." first below the root); the services
//      match names and attributes themselves.
//   3. open fills a VolumeFile that the handle table owns from then on; the
//      file keeps whatever it needs (a descriptor, its place in a cluster
//      chain, its cluster buffer) until its close.
//   4. Nothing is written to a volume except by remove (41h) and by files a
//      host volume opens for writing; every other kind refuses writes.
//   5. device gives the IOCTL 4409h device word; dpb and absolute_read are
//      those of a local drive (null: the request fails as DOS fails it for
//      a network drive).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/volumes/byte_source.h"
#include "platform/dos.h"
#include "platform/internal.h"

namespace platform {

// ---- Open files ------------------------------------------------------------

struct VolumeFile;

// What a kind of open file does. A null write refuses writes (access denied).
struct FileMethods {
    DosError (*read)(VolumeFile& f, void* buffer, std::uint16_t count, std::uint16_t* got);  // 3Fh
    DosError (*write)(VolumeFile& f, const void* data, std::uint16_t count, std::uint16_t* written);
    DosError (*seek)(VolumeFile& f, std::uint8_t whence, std::int32_t offset, std::uint32_t* position);
    DosError (*flush)(VolumeFile& f);  // hands gathered writes to the storage; null: none kept
    DosError (*close)(VolumeFile& f);  // flushes, then frees state
};

// One open file behind a DOS handle.
struct VolumeFile {
    const FileMethods* methods = nullptr;  // null: the handle is free
    void* state = nullptr;                 // the kind's own record, owned
};

// A host file to be read on any thread: its host path, or, with `beneath`
// a descriptor of a directory, the path below it that DOS names spell.
struct HostFileName {
    std::string path;
    int beneath = -1;
};

// ---- Volumes ---------------------------------------------------------------

struct Volume;

// The device word's bit that marks a network (redirector) drive: a host
// drive and a CD-ROM drive both give it.
constexpr std::uint16_t device_remote = 0x1000;

struct VolumeMethods {
    DosError (*list)(Volume& v, const std::vector<std::string>& dir, std::vector<FoundEntry>& out);
    // The entry a path names; the root is a directory.
    DosError (*lookup)(Volume& v, const std::vector<std::string>& parts, FoundEntry* entry);
    DosError (*open)(Volume& v, const std::vector<std::string>& parts, std::uint8_t mode, VolumeFile* file);
    DosError (*remove)(Volume& v, const std::vector<std::string>& parts);
    // 4409h: err_none with the device word in *dx, or the error.
    DosError (*device)(Volume& v, std::uint16_t* dx);
    // 32h for drive number `drive` (0 = A): err_none with the block, err_not_ready
    // (a critical error), or another error (no block); null: no block.
    DosError (*dpb)(Volume& v, std::uint8_t drive, std::uint8_t* block);
    // INT 25h; null: err_invalid_drive, as for a network drive.
    DosError (*absolute_read)(Volume& v, Sector first, std::uint16_t count, void* buffer, bool extended);
    // The host path of a path of the volume; null or false: it has none.
    bool (*host_path)(Volume& v, const std::vector<std::string>& parts, std::string* out);
    void (*close)(Volume& v);  // frees state
    // Whether absolute_read of the sectors would succeed, and its error if
    // not, without handing them over; null: found out by reading them.
    DosError (*absolute_verify)(Volume& v, Sector first, std::uint16_t count, bool extended) = nullptr;
    // For reading a file whole on any thread (host_read_whole): err_none
    // with the host file that a path names, or the error an open for
    // reading gives before it looks at the file itself. With `spelled`, the
    // file's path as its names spell it where they can (host_spelled_path),
    // not looked up: the read says whether the file was there. Null: the
    // kind's files are not host files.
    DosError (*host_file)(Volume& v, const std::vector<std::string>& parts, bool spelled,
                          HostFileName* out) = nullptr;
};

struct Volume {
    const VolumeMethods* methods = nullptr;  // null: no drive at this number
    void* state = nullptr;                   // the kind's own record, owned
    bool temporary = false;                  // attached by a walk, not in DOSDRIVES

    Volume() = default;
    Volume(const Volume&) = delete;
    Volume& operator=(const Volume&) = delete;
    Volume(Volume&& other) noexcept { *this = static_cast<Volume&&>(other); }
    Volume& operator=(Volume&& other) noexcept;
    ~Volume();
};
void volume_close(Volume& v);

// ---- The table of volumes (volumes.cpp) -------------------------------------

// The volume of drive number `drive` (0 = A); null when there is none.
Volume* volume_of(std::uint8_t drive);
// Puts a volume at a drive number (a DOSDRIVES entry at load).
void volume_set(std::uint8_t drive, Volume&& v);
// Attaches a volume that a walk opened at the highest free letter; false
// when every letter is taken. Detaching closes it and forgets the drive's
// current directory.
bool volume_attach(Volume&& v, std::uint8_t* drive);
void volume_detach(std::uint8_t drive);
// Closes every volume (the drive table is being loaded anew).
void volumes_reset();

// ---- The kinds ---------------------------------------------------------------

// A host directory as a network drive (host_volume.cpp).
void volume_host(Volume& out, const std::string& root);
// A drive that cannot be read: every request answers err_not_ready.
void volume_unreadable(Volume& out);

// Why an image gives no volume; damaged_cd: a CD image whose volume cannot
// be mounted, *cd_trouble saying why.
enum class ImageTrouble { none, empty, no_partition, no_file_system, damaged_cd };
// The volume of the file system of a disk image held by `image` (whole, at
// a byte offset, or partition N; image_volume.cpp), taking the source over.
// Tries each reader of file systems in turn.
enum class CdMount : std::uint8_t;
ImageTrouble volume_image(Volume& out, ByteSource&& image, std::uint32_t partition, bool has_offset,
                          std::uint64_t offset, CdMount* cd_trouble = nullptr);

// The volume of a CD image whose volume starts at byte `start` of `image`
// (platform/volumes/cdrom/cd_volume.cpp), a CD-ROM drive: true with `out` the
// drive and the image taken over. False with the image left as it was when
// it holds no CD volume that can be mounted; *why says which: not_cd (no
// volume descriptor at sector 16 in any sector layout) or what is wrong
// with the volume.
bool volume_cd(Volume& out, ByteSource& image, std::uint64_t start, CdMount* why);

// 42h on a file that is only read and knows its size: any position from 0
// up (DOS allows one past the end), a position before the start refused.
DosError file_seek_position(std::uint32_t size, std::uint32_t* position, std::uint8_t whence,
                            std::int32_t offset, std::uint32_t* result);

// Host files behind handles (host_file.cpp): a descriptor, its writes
// gathered and its small reads served from a read-ahead. The file takes
// the descriptor over.
void file_on_host(VolumeFile& out, int fd);
// True for such a file: its reads touch no state but its own.
bool file_is_host(const VolumeFile& f);
// Opens a host file for reading, reads it whole in large pieces, handed
// to take(context, k, ...) in order, and closes it, on the calling thread
// with no state shared: err_none, or the open's error (a file that is not
// a regular one is access denied). A read that fails ends the pieces
// there, as it does for a handle. A file spelled below a directory is
// opened only where no link stands on its way; where it cannot be opened
// so or is no regular file, *missed is set and nothing is read (the caller
// looks its path up and reads it again).
DosError host_read_whole(const HostFileName& file, std::size_t k, ReadPiece take, void* context, bool* missed);

}  // namespace platform
