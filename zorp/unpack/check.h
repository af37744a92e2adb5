// The check values archives store for their members: CRC-32 (ZIP, ARJ; the
// ISO 3309 polynomial, zlib's crc32) and CRC-16 (LZH; polynomial 8005h,
// reflected, starting from 0). One running value per stream.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zorp/unpack/stream.h"

namespace unpack {

std::uint32_t crc32_update(std::uint32_t crc, const std::uint8_t* bytes, std::size_t count);
std::uint16_t crc16_update(std::uint16_t crc, const std::uint8_t* bytes, std::size_t count);

// The running value of a kind: started, updated, and the value compared
// with the stored one.
inline std::uint32_t check_start(Check) { return 0; }
inline std::uint32_t check_update(Check kind, std::uint32_t value, const std::uint8_t* bytes, std::size_t n) {
    if (kind == Check::crc32) return crc32_update(value, bytes, n);
    if (kind == Check::crc16) return crc16_update(static_cast<std::uint16_t>(value), bytes, n);
    return value;
}

}  // namespace unpack
