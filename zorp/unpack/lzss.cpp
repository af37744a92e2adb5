// The LZSS methods of LZH archives, both copying from absolute positions
// in a ring of their own rather than from a distance back:
//  -lzs-: a 2 KB ring filled with blanks, writing from 2031; each item is a
//         1 bit and a literal byte, or a 0 bit, an 11-bit position and a
//         4-bit count of count + 2 bytes (most significant bit first).
//  -lz5-: a 4 KB ring preset with a fixed pattern, writing from 4078; a
//         flag byte (least significant bit first, 1 = literal) covers the
//         next eight items; a copy is two bytes, the position's low 8 bits,
//         then its high 4 bits over the count of count + 3 bytes.
#include <cstring>

#include "zorp/unpack/decoders.h"

namespace unpack {

namespace {

template <std::uint32_t Size>
struct Ring {
    std::uint8_t bytes[Size];
    std::uint32_t at = 0;
    // One byte out and into the ring; false at the declared size.
    bool put(Output& out, std::uint8_t b) {
        if (!out.put(b)) return false;
        bytes[at] = b;
        at = (at + 1) & (Size - 1);
        return true;
    }
    bool copy(Output& out, std::uint32_t from, std::uint32_t length) {
        if (length > out.remaining()) return false;
        for (std::uint32_t k = 0; k < length; ++k) put(out, bytes[(from + k) & (Size - 1)]);
        return true;
    }
};

}  // namespace

Status decode_lzs(const Params&, Input& in, Output& out) {
    Ring<2048> ring;
    std::memset(ring.bytes, ' ', sizeof ring.bytes);
    ring.at = 2048 - 17;
    MsbBits bits(in);
    while (!out.full()) {
        if (bits.get(1) == 1) {
            ring.put(out, static_cast<std::uint8_t>(bits.get(8)));
        } else {
            std::uint32_t from = bits.get(11);
            std::uint32_t length = bits.get(4) + 2;
            if (!ring.copy(out, from, length)) return Status::too_long;
        }
        if (bits.cut_short()) return Status::truncated;
    }
    return Status::done;
}

Status decode_lz5(const Params&, Input& in, Output& out) {
    Ring<4096> ring;
    // The preset: thirteen of each byte value, the values up, the values
    // down, 128 zeros, blanks up to the first written position and zeros
    // from there to the end.
    std::uint32_t at = 0;
    for (int v = 0; v < 256; ++v)
        for (int k = 0; k < 13; ++k) ring.bytes[at++] = static_cast<std::uint8_t>(v);
    for (int v = 0; v < 256; ++v) ring.bytes[at++] = static_cast<std::uint8_t>(v);
    for (int v = 0; v < 256; ++v) ring.bytes[at++] = static_cast<std::uint8_t>(255 - v);
    for (int k = 0; k < 128; ++k) ring.bytes[at++] = 0;
    while (at < 4096 - 18) ring.bytes[at++] = ' ';
    while (at < 4096) ring.bytes[at++] = 0;
    ring.at = 4096 - 18;
    std::uint32_t flags = 0;  // the flag byte's bits yet to use, above a marker bit
    while (!out.full()) {
        if (flags <= 1) flags = 0x100u | in.byte();
        bool literal = flags & 1;
        flags >>= 1;
        if (literal) {
            ring.put(out, in.byte());
        } else {
            std::uint32_t low = in.byte(), high = in.byte();
            std::uint32_t from = low | (high & 0xF0) << 4;
            if (!ring.copy(out, from, (high & 0x0F) + 3)) return Status::too_long;
        }
        if (in.past_end > 2) return Status::truncated;
    }
    return Status::done;
}

}  // namespace unpack
