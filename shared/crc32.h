// The CRC-32 of ISO 3309 and IEEE 802.3 (reflected, polynomial EDB88320h),
// as ZIP and ARJ store it and zlib's crc32 computes it: crc32_add(0, ...)
// over a file's bytes, piece by piece, gives that file's CRC. Where the
// processor multiplies without carries (PCLMULQDQ), runs of 64 bytes and
// more are folded 64 bytes a step; the rest, and every byte elsewhere, goes
// through zlib.
#pragma once

#include <cstddef>
#include <cstdint>

namespace shared {

std::uint32_t crc32_add(std::uint32_t crc, const std::uint8_t* bytes, std::size_t count);

}  // namespace shared
