// Recognising a CD image by its content.
//   raw sector:  0      12       15     16          24                2352
//                +------+--------+------+-----------+--------- ... ---+
//                | sync | M S F  | mode | mode 1: data (2048), EDC/ECC |
//                |      | (BCD)  |      | mode 2: subheader | data ... |
//                +------+--------+------+-----------+--------- ... ---+
// The sync field is 00h, ten FFh, 00h. EDC and ECC are not checked: an
// image whose checksums were never filled in reads as well as a pressed one.
#include <cstring>

#include "platform/volumes/cdrom/cd_source.h"

namespace platform {
namespace {

constexpr std::size_t raw_mode_byte = 15;
constexpr std::uint32_t raw_mode1_data = 16;
constexpr std::uint32_t raw_mode2_data = 24;  // behind the 8-byte subheader
constexpr std::uint8_t raw_sync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                       0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr std::size_t subheader_submode = 2;  // in mode 2: bit 5 set = form 2
constexpr std::uint8_t submode_form2 = 0x20;

// A volume descriptor in a 2048-byte data field: ISO 9660's "CD001" at
// byte 1 or High Sierra's "CDROM" at byte 9, each with a known descriptor
// type (boot record, primary, supplementary, partition, terminator) and
// version 1 beside it.
bool known_type(std::uint8_t t) { return t <= 3 || t == 255; }
bool is_descriptor(const std::uint8_t* d) {
    if (std::memcmp(d + 1, "CD001", 5) == 0 && known_type(d[0]) && d[6] == 1) return true;
    return std::memcmp(d + 9, "CDROM", 5) == 0 && known_type(d[8]) && d[14] == 1;
}

bool borrowed_read(ByteSource& s, std::uint64_t offset, void* out, std::size_t n) {
    return source_read(*static_cast<ByteSource*>(s.state), offset, out, n);
}
constexpr SourceMethods borrowed_methods{borrowed_read, nullptr, nullptr, nullptr, nullptr};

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

void cd_borrowed_source(ByteSource& out, ByteSource& image) {
    source_close(out);
    out.methods = &borrowed_methods;
    out.size = source_size(image);
    out.state = &image;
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
