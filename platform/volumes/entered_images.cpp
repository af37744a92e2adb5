// Images inside drives: a disk or CD image that a walk meets as a file (on any
// drive, inside another image, stored or inflated in an archive) opened as
// a drive of its own through the same readers as image drives, its bytes
// read through whatever holds it. The drive is one of the table of volumes
// (a temporary one) until the walk gives it back. The one thing not to
// break: these drives are read-only, every source they read is one that
// refuses writes.
#include "platform/volumes/cdrom/cd_source.h"
#include "platform/dos.h"
#include "platform/volumes/image_drive.h"
#include "platform/volumes/image_kinds.h"
#include "platform/volumes/volume.h"
#include "shared/crc32.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {
namespace {

// The source of the image file's bytes, and where files it names lie;
// false when they cannot be had.
bool open_file(const ImagePlace& place, ByteSource& out, ImageBeside& beside) {
    if (place.dos_path) {
        // A file of a host drive is read as an image drive's file is, with
        // no DOS handle between; any other through the file services.
        char host[4096];
        int error = 0;
        if (dos_host_path(place.dos_path, host, sizeof host)) {
            beside = beside_host_file(host);
            return source_open_host_file(out, host, &error);
        }
        beside = beside_dos_file(place.dos_path);
        return source_open_drive_file(out, place.dos_path) == err_none;
    }
    if (place.handle != 0) {
        source_drive_file_piece(out, place.handle, place.offset, place.length);
        return true;
    }
    if (place.memory) {
        source_memory_view(out, place.memory, place.memory_size, place.fill, place.fill_context);
        return true;
    }
    return false;
}

// The image's sectors as a raw image lays them out (image_kinds.h); false
// when they cannot be had, with *why set when the image's kind is known but
// its contents do not hold.
bool open_place(const ImagePlace& place, ByteSource& out, std::string* why, std::string* stands_for = nullptr) {
    ImageBeside beside;
    if (!open_file(place, out, beside) || !image_unwrap(out, beside, why)) return false;
    if (stands_for) *stands_for = beside.stands_for;
    return true;
}

// The source that the last look at an image's contents opened, kept for the
// attach that follows it, so that an image is opened once, not twice.
ByteSource probed;
std::string probed_key;

std::string key_of(const ImagePlace& place) {
    if (place.dos_path) return std::string("P") + place.dos_path;
    return "H" + std::to_string(place.handle) + ":" + std::to_string(place.offset) + ":" +
           std::to_string(place.length) + ":" +
           std::to_string(reinterpret_cast<std::uintptr_t>(place.memory)) + ":" +
           std::to_string(place.memory_size);
}

// The first image_print_bytes of the image (fewer when it is shorter) as
// 64 bits: the CRC-32 of their first half beside that of their second,
// which the processor folds many bytes a step (every image met is hashed);
// 0 when they cannot be read.
std::uint64_t head_hash(ByteSource& image) {
    std::uint64_t n = source_size(image) < image_print_bytes ? source_size(image) : image_print_bytes;
    std::vector<std::uint8_t> head(static_cast<std::size_t>(n));
    if (n == 0 || !source_read(image, 0, head.data(), head.size())) return 0;
    std::size_t half = head.size() / 2;
    std::uint64_t low = shared::crc32_add(0, head.data(), half);
    std::uint64_t high = shared::crc32_add(0, head.data() + half, head.size() - half);
    return high << 32 | low | 1;  // never 0: that is the unreadable head
}

}  // namespace

DosError dos_image_contents(const ImagePlace& place, ImageContents* contents) {
    *contents = ImageContents{};
    source_close(probed);
    ByteSource image;
    std::string why, stands_for;
    if (!open_place(place, image, &why, &stands_for)) {
        if (why.empty()) return err_file_not_found;
        std::size_t n = why.size() < sizeof contents->trouble ? why.size() : sizeof contents->trouble - 1;
        why.copy(contents->trouble, n);
        contents->trouble[n] = '\0';
        return err_none;
    }
    contents->size = source_size(image);
    contents->head_hash = head_hash(image);
    stands_for.copy(contents->stands_for, std::min(stands_for.size(), sizeof contents->stands_for - 1));
    // A CD image is one file system, whatever partition table it has besides.
    if (cd_detect_layout(image) != CdLayout::none) {
        contents->count = 1;
        return err_none;
    }
    for (const FoundFileSystem& f : image_file_systems(image)) {
        if (contents->count == image_most_file_systems) break;
        contents->partition[contents->count] = static_cast<std::uint8_t>(f.partition);
        contents->cut_short[contents->count] = f.cut_short;
        ++contents->count;
    }
    if (contents->count != 0) {
        probed = static_cast<ByteSource&&>(image);
        probed_key = key_of(place);
    }
    return err_none;
}

DosError dos_image_attach(const ImagePlace& place, std::uint8_t partition, std::uint8_t* drive) {
    ByteSource image;
    if (source_is_open(probed) && probed_key == key_of(place)) image = static_cast<ByteSource&&>(probed);
    else if (std::string why; !open_place(place, image, &why)) return err_not_ready;
    source_close(probed);
    Volume v;
    if (volume_image(v, static_cast<ByteSource&&>(image), partition, false, 0) != ImageTrouble::none)
        return err_not_ready;
    if (!volume_attach(static_cast<Volume&&>(v), drive)) return err_too_many_open_files;
    return err_none;
}

void dos_image_detach(std::uint8_t drive) { volume_detach(drive); }

}  // namespace platform
