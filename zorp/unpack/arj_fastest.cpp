// ARJ method 4, its fastest: LZ77 without Huffman coding, most significant
// bit first. A length code is a run of up to seven 1 bits (ended by a 0
// bit unless all seven came) followed by as many raw bits; 0 means a
// literal byte follows in 8 bits, n a copy of n + 2 bytes. The distance is
// coded alike: a run of up to four 1 bits, then 9 plus that many raw bits,
// each 1 bit adding the next power of two from 2^9 up.
#include "zorp/unpack/decoders.h"

namespace unpack {

namespace {

constexpr int min_match = 3;

// A run of 1 bits from first_width up to last_width, then that many bits.
std::uint32_t read_coded(MsbBits& in, int first_width, int last_width) {
    std::uint32_t plus = 0, power = 1u << first_width;
    int width = first_width;
    for (; width < last_width; ++width) {
        if (in.get(1) == 0) break;
        plus += power;
        power <<= 1;
    }
    return plus + in.get(width);
}

}  // namespace

Status decode_arj_fastest(const Params&, Input& in, Output& out) {
    MsbBits bits(in);
    while (!out.full()) {
        std::uint32_t c = read_coded(bits, 0, 7);
        if (c == 0) {
            out.put(static_cast<std::uint8_t>(bits.get(8)));
        } else {
            std::uint32_t length = c - 1 + min_match;
            std::uint32_t distance = read_coded(bits, 9, 13) + 1;
            if (!out.copy(distance, length)) return Status::too_long;
        }
        if (bits.cut_short()) return Status::truncated;
    }
    return Status::done;
}

}  // namespace unpack
