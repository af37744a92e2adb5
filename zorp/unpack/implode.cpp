// ZIP method 6, imploding: LZ77 over a 4 or 8 KB window (general purpose
// flag bit 1) with two or three Shannon-Fano trees (bit 2: a tree for
// literal bytes too), least significant bit first and every code bit
// inverted. Each tree is sent as a byte count less one, then bytes holding
// a run count less one (high nibble) and a code length less one (low
// nibble); codes are canonical over those lengths. A 1 bit starts a literal
// (from its tree, or 8 raw bits); a 0 bit a copy: the distance's low 6 or 7
// bits raw, its high 6 bits from the distance tree, then the length from
// the length tree (63 adds a raw byte), plus 3 with a literal tree, else 2.
#include "zorp/unpack/decoders.h"
#include "zorp/unpack/huffman.h"
#include "zorp/unpack/lz_window.h"

namespace unpack {

namespace {

bool read_tree(LsbBits& in, Huffman& tree, int symbols) {
    std::uint8_t len[256] = {};
    int bytes = static_cast<int>(in.get(8)) + 1;
    int at = 0;
    for (int k = 0; k < bytes; ++k) {
        std::uint32_t b = in.get(8);
        int run = static_cast<int>(b >> 4) + 1;
        int length = static_cast<int>(b & 15) + 1;
        if (at + run > symbols) return false;
        while (run-- > 0) len[at++] = static_cast<std::uint8_t>(length);
    }
    if (at != symbols) return false;
    return tree.build(len, symbols, true);
}

}  // namespace

Status decode_implode(const Params& p, Input& in, Output& out) {
    const bool big_window = p.zip_flags & 2;
    const bool literal_tree = p.zip_flags & 4;
    const int low_bits = big_window ? 7 : 6;
    const std::uint32_t min_match = literal_tree ? 3 : 2;
    struct Trees {
        Huffman literals, lengths, distances;
    };
    Trees* t = new (std::nothrow) Trees;
    if (!t) return Status::no_memory;
    LsbBits bits(in);
    Status status = Status::done;
    if ((literal_tree && !read_tree(bits, t->literals, 256)) || !read_tree(bits, t->lengths, 64) ||
        !read_tree(bits, t->distances, 64)) {
        status = bits.cut_short() ? Status::truncated : Status::corrupt;
    }
    if (status == Status::done) {
        status = lz_decode(out, bits, [&] {
            if (bits.get(1) == 1) {
                int c = literal_tree ? t->literals.decode(bits, true) : static_cast<int>(bits.get(8));
                if (c < 0) return LzCode::stop(Status::corrupt);
                return LzCode::byte(c);
            }
            std::uint32_t low = bits.get(low_bits);
            int high = t->distances.decode(bits, true);
            int length = t->lengths.decode(bits, true);
            if (high < 0 || length < 0) return LzCode::stop(Status::corrupt);
            std::uint32_t distance = (static_cast<std::uint32_t>(high) << low_bits | low) + 1;
            std::uint32_t n = static_cast<std::uint32_t>(length) + (length == 63 ? bits.get(8) : 0) + min_match;
            return LzCode::match(distance, n);
        });
    }
    delete t;
    return status;
}

}  // namespace unpack
