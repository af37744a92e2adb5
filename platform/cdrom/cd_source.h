// Where a CD reader's bytes come from: a read callback over the volume's
// logical bytes (2048-byte sectors one after another), the count of those
// bytes, and the recognition of a CD image by its content: sector 16 in
// 2048-byte sectors, or in raw 2352-byte sectors of mode 1 or mode 2
// form 1, whose 2048 data bytes are picked out of each raw sector.
// The one rule: a read that does not lie wholly inside the source is
// refused and leaves `out` untouched, so nothing past the image is read.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// A source of the volume's logical bytes.
struct CdSource {
    // Reads n bytes at logical byte `at`; false (out untouched) when the
    // range is not wholly inside the source or the read fails.
    bool (*read)(void* context, std::uint64_t at, void* out, std::size_t n) = nullptr;
    void* context = nullptr;
    std::uint64_t size = 0;  // logical bytes the source holds
};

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

// Byte offset of the 2048 data bytes inside a raw sector of the layout.
constexpr std::uint32_t cd_data_offset(CdLayout layout) {
    return layout == CdLayout::raw_mode1 ? 16 : layout == CdLayout::raw_mode2 ? 24 : 0;
}

// Looks at an image's bytes (a source over the image file itself, from the
// drive's @@OFFSET on) and tells in which layout sector 16 holds a volume
// descriptor ("CD001" at byte 1, or High Sierra's "CDROM" at byte 9).
CdLayout cd_detect_layout(const CdSource& image);

// The logical bytes of an image in a layout: for raw layouts each 2048
// bytes are read from inside their 2352-byte sector. `image` must outlive
// the window, which holds a pointer to it.
struct CdWindow {
    const CdSource* image = nullptr;
    CdLayout layout = CdLayout::cooked;
};
CdSource cd_window_source(CdWindow& window);

}  // namespace platform
