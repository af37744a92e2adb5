// ZIP methods 2 to 5, reducing with factors 1 to 4, least significant bit
// first. The data begin with 256 follower sets, from byte 255 down to 0:
// a 6-bit count (at most 32) and that many bytes. Each byte then comes as
// an index into the set of the byte before (after a 0 bit, in as many bits
// as the set's size needs) or as itself (after a 1 bit, or always when the
// set is empty). Those bytes form a second layer: 144 (DLE) followed by 0 is
// 144 itself; DLE followed by V (and a further byte when V's low bits are
// all ones) copies a run of earlier output, its distance from V's high
// factor bits and the byte after.
#include "zorp/unpack/decoders.h"

namespace unpack {

namespace {

constexpr std::uint8_t dle = 144;

// Bits of an index into a follower set of n bytes (1 bit for one byte).
int index_bits(int n) {
    int b = 1;
    while ((1 << b) < n) ++b;
    return b;
}

}  // namespace

Status decode_reduce(const Params& p, Input& in, Output& out) {
    const int factor = p.level;
    const std::uint32_t length_mask = 0x7Fu >> (factor - 1);
    std::uint8_t count[256];
    std::uint8_t followers[256][32];
    LsbBits bits(in);
    for (int j = 255; j >= 0; --j) {
        count[j] = static_cast<std::uint8_t>(bits.get(6));
        if (count[j] > 32) return Status::corrupt;
        for (int k = 0; k < count[j]; ++k) followers[j][k] = static_cast<std::uint8_t>(bits.get(8));
    }
    if (bits.cut_short()) return Status::truncated;
    std::uint8_t last = 0;
    int state = 0;
    std::uint32_t v = 0, length = 0;
    while (!out.full()) {
        std::uint8_t c;
        if (count[last] == 0 || bits.get(1) == 1) {
            c = static_cast<std::uint8_t>(bits.get(8));
        } else {
            std::uint32_t i = bits.get(index_bits(count[last]));
            if (i >= count[last]) return bits.cut_short() ? Status::truncated : Status::corrupt;
            c = followers[last][i];
        }
        last = c;
        if (bits.cut_short()) return Status::truncated;
        switch (state) {
        case 0:
            if (c == dle) {
                state = 1;
            } else {
                out.put(c);
            }
            break;
        case 1:
            if (c == 0) {
                out.put(dle);
                state = 0;
            } else {
                v = c;
                length = v & length_mask;
                state = length == length_mask ? 2 : 3;
            }
            break;
        case 2:
            length += c;
            state = 3;
            break;
        default: {
            std::uint32_t distance = ((v >> (8 - factor)) << 8) + c + 1;
            if (!out.copy(distance, length + 3)) return Status::too_long;
            state = 0;
            break;
        }
        }
    }
    return Status::done;
}

}  // namespace unpack
