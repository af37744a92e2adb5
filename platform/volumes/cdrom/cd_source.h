// Recognising a CD image by its content, and the source of its logical
// bytes (2048-byte sectors one after another) that the CD reader reads:
// the image itself for 2048-byte sectors, or a record window that picks
// the 2048 data bytes out of each raw 2352-byte sector of mode 1 or mode 2
// form 1. The reader sees only logical bytes, never the layout.
#pragma once

#include <cstdint>

#include "platform/volumes/byte_source.h"

namespace platform {

constexpr std::uint32_t cd_sector_bytes = 2048;      // a logical sector
constexpr std::uint32_t cd_raw_sector_bytes = 2352;  // a raw CD sector
constexpr std::uint32_t cd_first_descriptor = 16;    // sector of the first volume descriptor

// How the logical sectors lie in an image.
enum class CdLayout : std::uint8_t {
    none,         // no volume descriptor at sector 16 in any layout
    cooked,       // 2048-byte sectors
    raw_mode1,    // 2352-byte sectors, data at byte 16
    raw_mode2,    // 2352-byte sectors of mode 2 form 1, data at byte 24
};

// Tells in which layout sector 16 of the volume that starts at byte `start`
// of an image (the drive's @@OFFSET, else 0) holds a volume descriptor:
// "CD001" at byte 1, or High Sierra's "CDROM" at byte 9.
CdLayout cd_detect_layout(ByteSource& image, std::uint64_t start = 0);

// The logical bytes of the volume at `start` in a layout other than none;
// takes the image over.
void cd_logical_source(ByteSource& out, ByteSource&& image, std::uint64_t start, CdLayout layout);

// A source that reads through `image` without owning it (image must
// outlive it): a CD volume is tried on it before the image is handed over,
// so that an image that only looks like a CD stays whole for other readers.
void cd_borrowed_source(ByteSource& out, ByteSource& image);

}  // namespace platform
