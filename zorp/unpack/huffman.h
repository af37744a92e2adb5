// Canonical prefix codes from code lengths, as the LZH, ARJ and implode
// streams describe their trees: codes are handed out by length, then by
// symbol. A lookup of fast_bits answers short codes at once; longer ones
// are found bit by bit. Over-full length sets are refused; an incomplete set
// is taken, and a bit pattern that names no symbol decodes as -1.
#pragma once

#include <cstdint>

#include "zorp/unpack/input.h"

namespace unpack {

struct Huffman {
    static constexpr int max_length = 16;
    static constexpr int max_symbols = 512;
    static constexpr int fast_bits = 10;

    // fast[pattern]: symbol << 5 | length, or 0 when the code is longer
    // (or the pattern names nothing). single >= 0: a one-symbol table that
    // takes no bits.
    std::uint16_t fast[1 << fast_bits];
    std::uint16_t count[max_length + 1];
    std::uint16_t sorted[max_symbols];
    int single = -1;

    // lengths[0..n) (0 = symbol absent); lsb: the stream is read least
    // significant bit first (ZIP), so fast patterns are bit-reversed.
    bool build(const std::uint8_t* lengths, int n, bool lsb);
    void set_single(int symbol) { single = symbol; }

    int decode(MsbBits& in) const {
        if (single >= 0) return single;
        std::uint32_t e = fast[in.peek(fast_bits)];
        if (e != 0) {
            in.skip(e & 31);
            return e >> 5;
        }
        return slow(in, 0);
    }
    // invert: the stream holds every code bit inverted (implode).
    int decode(LsbBits& in, bool invert) const {
        if (single >= 0) return single;
        std::uint32_t pattern = in.peek(fast_bits);
        if (invert) pattern ^= (1u << fast_bits) - 1;
        std::uint32_t e = fast[pattern];
        if (e != 0) {
            in.skip(e & 31);
            return e >> 5;
        }
        return slow(in, invert ? 1 : 0);
    }

private:
    // A code longer than fast_bits, a bit at a time in either bit order
    // (each bit xored with invert).
    template <class Bits>
    int slow(Bits& in, std::uint32_t invert) const;
};

}  // namespace unpack
