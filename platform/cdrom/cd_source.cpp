// Recognising a CD image by its content.
//   raw sector:  0      12       15     16          24                2352
//                +------+--------+------+-----------+--------- ... ---+
//                | sync | M S F  | mode | mode 1: data (2048), EDC/ECC |
//                |      | (BCD)  |      | mode 2: subheader | data ... |
//                +------+--------+------+-----------+--------- ... ---+
// The sync field is 00h, ten FFh, 00h. EDC and ECC are not checked: an
// image whose checksums were never filled in reads as well as a pressed one.
#include <cstring>

#include "platform/cdrom/cd_source.h"

namespace platform {
namespace {

constexpr std::size_t raw_mode_byte = 15;
constexpr std::uint32_t raw_mode1_data = 16;
constexpr std::uint32_t raw_mode2_data = 24;  // behind the 8-byte subheader
constexpr std::uint8_t raw_sync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                       0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr std::size_t subheader_submode = 2;  // in mode 2: bit 5 set = form 2
constexpr std::uint8_t submode_form2 = 0x20;

// A volume descriptor's signature in a 2048-byte data field.
bool is_descriptor(const std::uint8_t* d) {
    return std::memcmp(d + 1, "CD001", 5) == 0 || std::memcmp(d + 9, "CDROM", 5) == 0;
}

}  // namespace

CdLayout cd_detect_layout(ByteSource& image, std::uint64_t start) {
    std::uint8_t d[cd_sector_bytes];
    if (start > source_size(image)) return CdLayout::none;
    if (source_read(image, start + std::uint64_t{cd_first_descriptor} * cd_sector_bytes, d, sizeof d) &&
        is_descriptor(d))
        return CdLayout::cooked;
    std::uint8_t raw[cd_raw_sector_bytes];
    if (!source_read(image, start + std::uint64_t{cd_first_descriptor} * cd_raw_sector_bytes, raw, sizeof raw))
        return CdLayout::none;
    if (std::memcmp(raw, raw_sync, sizeof raw_sync) != 0) return CdLayout::none;
    if (raw[raw_mode_byte] == 1 && is_descriptor(raw + raw_mode1_data)) return CdLayout::raw_mode1;
    if (raw[raw_mode_byte] == 2 && !(raw[raw_mode1_data + subheader_submode] & submode_form2) &&
        is_descriptor(raw + raw_mode2_data))
        return CdLayout::raw_mode2;
    return CdLayout::none;
}

void cd_logical_source(ByteSource& out, ByteSource&& image, std::uint64_t start, CdLayout layout) {
    if (layout == CdLayout::cooked) {
        std::uint64_t size = source_size(image);
        source_window(out, static_cast<ByteSource&&>(image), start, size > start ? size - start : 0);
        return;
    }
    std::uint32_t skip = layout == CdLayout::raw_mode1 ? raw_mode1_data : raw_mode2_data;
    source_record_window(out, static_cast<ByteSource&&>(image), start, cd_raw_sector_bytes, skip, cd_sector_bytes,
                         ~std::uint64_t{0});
}

}  // namespace platform
