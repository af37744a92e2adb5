// CRC-32 through zlib (the same value ZIP and ARJ store, and the fastest
// code for it on the machine) and CRC-16 of LZH from a table of our own.
#include "zorp/unpack/check.h"

#include <array>
#include "shared/crc32.h"

namespace unpack {

namespace {

constexpr std::array<std::uint16_t, 256> make_crc16_table() {
    std::array<std::uint16_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xA001u : c >> 1;
        t[n] = static_cast<std::uint16_t>(c);
    }
    return t;
}
constexpr std::array<std::uint16_t, 256> crc16_table = make_crc16_table();
static_assert(crc16_table[1] == 0xC0C1 && crc16_table[255] == 0x4040);

}  // namespace

std::uint32_t crc32_update(std::uint32_t crc, const std::uint8_t* bytes, std::size_t count) {
    return shared::crc32_add(crc, bytes, count);
}

std::uint16_t crc16_update(std::uint16_t crc, const std::uint8_t* bytes, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k)
        crc = static_cast<std::uint16_t>(crc16_table[(crc ^ bytes[k]) & 0xFF] ^ (crc >> 8));
    return crc;
}

}  // namespace unpack
