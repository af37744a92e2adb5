// Recognising a CD image by its content, and the window that reads the
// 2048 data bytes of each sector out of a raw 2352-byte image.
//   raw sector:  0      12       15     16          24                2352
//                +------+--------+------+-----------+--------- ... ---+
//                | sync | M S F  | mode | mode 1: data (2048), EDC/ECC |
//                |      | (BCD)  |      | mode 2: subheader | data ... |
//                +------+--------+------+-----------+--------- ... ---+
// The sync field is 00h, ten FFh, 00h. EDC and ECC are not checked: an
// image whose checksums were never filled in reads as well as a pressed one.
#include <cstring>
#include <vector>

#include "platform/cdrom/cd_source.h"

namespace platform {
namespace {

constexpr std::size_t raw_mode_byte = 15;
constexpr std::uint8_t raw_sync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                       0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr std::size_t subheader_submode = 2;  // in mode 2: bit 5 set = form 2
constexpr std::uint8_t submode_form2 = 0x20;

// A volume descriptor's signature in a 2048-byte data field.
bool is_descriptor(const std::uint8_t* d) {
    return std::memcmp(d + 1, "CD001", 5) == 0 || std::memcmp(d + 9, "CDROM", 5) == 0;
}

bool read_window(void* context, std::uint64_t at, void* out, std::size_t n) {
    auto* w = static_cast<CdWindow*>(context);
    const CdSource& img = *w->image;
    if (w->layout == CdLayout::cooked) return img.read(img.context, at, out, n);
    std::uint64_t sectors = img.size / cd_raw_sector_bytes;
    if (at > sectors * cd_sector_bytes || n > sectors * cd_sector_bytes - at) return false;
    // A read of several pieces goes through a scratch copy, so that a host
    // failure in the middle leaves out as it was.
    std::uint32_t data = cd_data_offset(w->layout);
    std::uint32_t within = static_cast<std::uint32_t>(at % cd_sector_bytes);
    if (within + n <= cd_sector_bytes)
        return img.read(img.context, at / cd_sector_bytes * cd_raw_sector_bytes + data + within, out, n);
    std::vector<std::uint8_t> scratch(n);
    std::size_t done = 0;
    while (done < n) {
        std::uint64_t sector = (at + done) / cd_sector_bytes;
        within = static_cast<std::uint32_t>((at + done) % cd_sector_bytes);
        std::size_t take = cd_sector_bytes - within;
        if (take > n - done) take = n - done;
        if (!img.read(img.context, sector * cd_raw_sector_bytes + data + within, scratch.data() + done, take))
            return false;
        done += take;
    }
    std::memcpy(out, scratch.data(), n);
    return true;
}

}  // namespace

CdLayout cd_detect_layout(const CdSource& image) {
    std::uint8_t d[cd_sector_bytes];
    if (image.read(image.context, std::uint64_t{cd_first_descriptor} * cd_sector_bytes, d, sizeof d) &&
        is_descriptor(d))
        return CdLayout::cooked;
    std::uint8_t raw[cd_raw_sector_bytes];
    if (!image.read(image.context, std::uint64_t{cd_first_descriptor} * cd_raw_sector_bytes, raw, sizeof raw))
        return CdLayout::none;
    if (std::memcmp(raw, raw_sync, sizeof raw_sync) != 0) return CdLayout::none;
    if (raw[raw_mode_byte] == 1 && is_descriptor(raw + 16)) return CdLayout::raw_mode1;
    if (raw[raw_mode_byte] == 2 && !(raw[16 + subheader_submode] & submode_form2) && is_descriptor(raw + 24))
        return CdLayout::raw_mode2;
    return CdLayout::none;
}

CdSource cd_window_source(CdWindow& window) {
    CdSource s;
    s.read = read_window;
    s.context = &window;
    if (window.layout == CdLayout::cooked)
        s.size = window.image->size;
    else
        s.size = window.image->size / cd_raw_sector_bytes * cd_sector_bytes;
    return s;
}

}  // namespace platform
