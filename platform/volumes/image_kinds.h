// Kinds of image file known by their signature: a container (ImageDisk,
// Teledisk, CopyQM, a CUE sheet, a virtual hard disk) whose sectors are not
// stored one after another is opened as a byte source that lays them out as
// a raw image does, so that the FAT and CD readers above it see a raw disk
// or a CD image and never know the kind. A file that no kind claims is a
// raw image, read as it is. Every source a kind makes refuses writes.
//
// A kind is one entry of the table in image_kinds.cpp: a name for its
// messages, a test of its signature on the file's first bytes, and an
// opener. A kind whose file names other files (a CUE sheet's data file, a
// differencing disk's parent) finds them beside the image, by the last
// component of the name it gives, never elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/volumes/byte_source.h"

namespace platform {

// Where an image lies, so that files it names are found beside it: a host
// folder (the image is a host file), a DOS folder (C:\DIR, a file of a
// drive), or neither (an archive member, memory): nothing lies beside it.
// depth counts the disks above this one (a child naming its parent), so
// that a chain of parents that comes back on itself ends.
struct ImageBeside {
    std::string host_dir;
    std::string dos_dir;
    int depth = 0;
    // Set by the opener when the laid-out image is a file beside it whole,
    // from its first byte, in the layout that file shows on its own (a CUE
    // sheet over one BIN file): that file's name as the image names it.
    // A walk that meets both need not look inside twice.
    mutable std::string stands_for;
};

// The place beside a host file (its folder) and beside a DOS file.
ImageBeside beside_host_file(const std::string& path);
ImageBeside beside_dos_file(const char* dos_path);

// The last component of a name an image gives ("C:\RIPS\GAME.BIN",
// "../game.bin" and "game.bin" all name game.bin beside it); empty when it
// names no file.
std::string last_component(const std::string& name);

// Opens the file `name` (as an image names it: only its last component
// counts, "/" and "\" both separate) beside the image: on the host without
// regard to case when no file has the exact name. False when there is none.
bool image_open_beside(const ImageBeside& beside, const std::string& name, ByteSource& out);

// Opens the disk `name` beside an image as the disk below it (a parent, a
// backing file): the file found beside, laid out by its own kind (or raw).
// False with *why in plain words when it is not there, does not hold, or
// the chain of parents runs deeper than image_most_parents.
constexpr int image_most_parents = 16;
bool image_open_parent(const ImageBeside& beside, const std::string& name, ByteSource& out, std::string* why);

// How many of a file's first bytes a signature test sees (fewer when the
// file is shorter).
constexpr std::size_t image_signature_bytes = 512;

struct ImageKind {
    const char* name;  // as messages name it: "ImageDisk image"
    // Whether the first bytes (n of them, the file `size` bytes long) carry
    // the kind's signature.
    bool (*signature)(const std::uint8_t* head, std::size_t n, std::uint64_t size);
    // Makes `out` the laid-out source over `file`, which it takes over
    // whether it succeeds or not; the empty string on success, else the
    // reason in plain words, for the message that names the image.
    std::string (*open)(ByteSource& out, ByteSource&& file, const ImageBeside& beside);
    // A kind whose mark is a footer (a fixed VHD: a raw disk, then 512
    // bytes): whether the file's last n bytes (at most
    // image_signature_bytes) carry it; null: the head alone tells.
    bool (*footer)(const std::uint8_t* tail, std::size_t n, std::uint64_t size) = nullptr;
};

// The kinds, each in a file of its own.
extern const ImageKind imd_kind;     // imd_source.cpp
extern const ImageKind td0_kind;     // td0_source.cpp
extern const ImageKind cqm_kind;     // cqm_source.cpp
extern const ImageKind cue_kind;     // cdrom/cue_sheet.cpp
extern const ImageKind vhd_kind;     // vhd_source.cpp
extern const ImageKind vmdk_kind;    // vmdk_source.cpp
extern const ImageKind qcow2_kind;   // qcow2_source.cpp
extern const ImageKind vdi_kind;     // vdi_source.cpp

// ImageDisk's walk over every record of an image, made on helper threads
// ahead of a walk that enters images (dos_examine_images_ahead,
// host_drive.h): the opener takes it by the image's host path instead of
// walking the file itself (imd_source.cpp).
extern const FileExaminer imd_examiner;
bool imd_examine_in_place(void* state, const std::string& host_path);

// The kind whose signature `image` carries; null for a raw image.
const ImageKind* image_kind_of(ByteSource& image);

// Replaces `image` by the laid-out source of the kind its signature names;
// a raw image stays as it is. False when a kind claims it but its contents
// do not hold: `image` is then closed and *why says why, the kind's name
// first ("ImageDisk image: a track claims 300 sectors").
bool image_unwrap(ByteSource& image, const ImageBeside& beside, std::string* why);

}  // namespace platform
