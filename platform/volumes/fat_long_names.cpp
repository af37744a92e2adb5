// The long names of a FAT directory: the VFAT entries that stand before a
// short entry, put together into the name in the code page. A long name
// counts only when its entries run whole (the one marked last first, then
// every ordinal down to 1, none missing or out of order) and every one
// carries the checksum of the short entry it stands before; otherwise the
// entry has none but its short name. A damaged name is never half taken.
//
//   VFAT entry (32 bytes):
//   +0 ordinal (bit 6: the last part) | +1 chars 1-5 (UTF-16LE)
//   +11 attribute 0Fh | +12 type 0 | +13 checksum | +14 chars 6-11
//   +26 first cluster, always 0 | +28 chars 12-13
#include "platform/console/codepage.h"
#include "platform/volumes/image_drive.h"
#include "shared/bytes.h"

namespace platform {
namespace {

constexpr std::size_t lfn_ordinal = 0;
constexpr std::size_t lfn_checksum = 13;
constexpr std::size_t lfn_cluster = 26;
constexpr std::uint8_t lfn_last = 0x40;
constexpr std::uint8_t lfn_ordinal_mask = 0x3F;
constexpr std::uint8_t lfn_most_parts = 20;  // 20 x 13 characters hold the longest name, 255
constexpr std::size_t lfn_char_offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
constexpr std::size_t longest_name = 255;

// Short entry byte 12: the base (08h) or the extension (10h) is shown in
// small letters, as Windows NT and Linux write names such as readme.txt.
constexpr std::size_t dirent_case = 12;
constexpr std::uint8_t case_small_base = 0x08;
constexpr std::uint8_t case_small_ext = 0x10;

bool is_surrogate_high(std::uint16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_surrogate_low(std::uint16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The UTF-16 units into the code page; false when they hold no name that
// can stand in a path: an unpaired surrogate, a control character, a
// backslash or a slash. A character the code page lacks becomes "_".
bool units_to_name(const std::vector<std::uint16_t>& units, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < units.size(); ++i) {
        std::uint16_t u = units[i];
        char32_t c = u;
        if (is_surrogate_low(u)) return false;
        if (is_surrogate_high(u)) {
            if (i + 1 >= units.size() || !is_surrogate_low(units[i + 1])) return false;
            c = 0x10000 + ((char32_t{u} - 0xD800) << 10) + (units[++i] - 0xDC00);
        }
        if (c < 0x20 || c == 0x7F || c == '\\' || c == '/') return false;
        if (c < 0x80) {
            out += static_cast<char>(c);
            continue;
        }
        std::uint8_t b = cp_from_unicode(c);
        out += static_cast<char>(b ? b : '_');
    }
    // "." and ".." name a directory itself and its parent in every path:
    // never an entry's long name.
    if (out == "." || out == "..") return false;
    return !out.empty() && out.size() <= longest_name;
}

// The name a short entry shows with its case bits: readme.txt for
// README.TXT with both set; empty when neither is set.
std::string small_letter_name(const std::uint8_t* raw) {
    std::uint8_t bits = raw[dirent_case] & (case_small_base | case_small_ext);
    if (bits == 0 || raw[0] == '.') return std::string();
    std::string name = dirent_name(raw);
    std::size_t dot = name.find('.');
    for (std::size_t i = 0; i < name.size(); ++i) {
        bool in_ext = dot != std::string::npos && i > dot;
        bool small = in_ext ? (bits & case_small_ext) : (bits & case_small_base);
        if (small && name[i] >= 'A' && name[i] <= 'Z') name[i] = static_cast<char>(name[i] - 'A' + 'a');
    }
    return name;
}

}  // namespace

std::uint8_t short_name_checksum(const std::uint8_t* raw) {
    std::uint8_t sum = 0;
    for (int i = 0; i < 11; ++i) sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + raw[i]);
    return sum;
}

std::string fat_long_name(const std::vector<LongNamePart>& parts, const std::uint8_t* short_raw) {
    // The name starts at the last part marked last; whatever stands before
    // it belongs to no name.
    std::size_t start = parts.size();
    for (std::size_t i = parts.size(); i-- > 0;)
        if (parts[i][lfn_ordinal] & lfn_last) {
            start = i;
            break;
        }
    if (start == parts.size()) return small_letter_name(short_raw);
    std::uint8_t count = parts[start][lfn_ordinal] & lfn_ordinal_mask;
    if (count == 0 || count > lfn_most_parts || parts.size() - start != count) return small_letter_name(short_raw);
    std::uint8_t sum = short_name_checksum(short_raw);
    std::vector<std::uint16_t> units;
    bool ended = false;
    // In disk order the parts run from the last (ordinal count) down to 1.
    for (std::size_t k = 0; k < count; ++k) {
        const LongNamePart& p = parts[parts.size() - 1 - k];  // ordinal k + 1
        std::uint8_t ordinal = p[lfn_ordinal] & lfn_ordinal_mask;
        bool marked_last = (p[lfn_ordinal] & lfn_last) != 0;
        if (ordinal != k + 1 || marked_last != (k + 1 == count)) return small_letter_name(short_raw);
        if (p[lfn_checksum] != sum || shared::ld16(p.data() + lfn_cluster) != 0) return small_letter_name(short_raw);
        for (std::size_t off : lfn_char_offsets) {
            std::uint16_t u = shared::ld16(p.data() + off);
            if (ended) continue;
            if (u == 0) ended = true;
            else units.push_back(u);
        }
    }
    std::string name;
    if (!units_to_name(units, name)) return small_letter_name(short_raw);
    return name;
}

}  // namespace platform
