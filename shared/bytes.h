// Little-endian loads and stores over byte buffers: how both programs read
// on-disk structures (directory entries, boot sectors, archive headers,
// duplicate-info records) without overlaying structs on them.
#pragma once

#include <cstdint>

namespace shared {

inline std::uint16_t ld16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t ld32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t ld64(const std::uint8_t* p) {
    return static_cast<std::uint64_t>(ld32(p)) | (static_cast<std::uint64_t>(ld32(p + 4)) << 32);
}
inline void st16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void st32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace shared
