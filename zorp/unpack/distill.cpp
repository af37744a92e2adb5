// PAK's distilled method (PAK 11): LZ77 over an 8 KB window with a Huffman
// code of the stream's own. The stream begins with its tree: a 16-bit count
// n of node words (at most 628), a byte w, then the n words of w bits each.
// Node k's children are words k and k + 1 (for a bit of 0 and of 1); a
// word below n names another node, one of n or more the leaf of value
// word - n; the root is node n - 2. Bits are read least significant first.
// Values below 256 are bytes, 256 ends the data, 257 + k copies k + 3 bytes.
// A copy's distance is a symbol of a fixed code of 64 (3 to 8 bits long),
// shifted left by as many extra bits as the output made so far calls for
// (none before 4, then one more as it passes 68, 196, 452, ... 4036 bytes),
// plus those bits, plus one.
#include <algorithm>

#include "zorp/unpack/decoders.h"
#include "zorp/unpack/huffman.h"
#include "zorp/unpack/lz_window.h"

namespace unpack {

namespace {

constexpr std::uint32_t distill_max_nodes = 0x274;
constexpr int distill_end = 256;
constexpr int distill_first_length = 257;
constexpr std::uint32_t distill_min_match = 3;

// The fixed code of the distance symbols: each symbol's code (its first bit
// lowest) and length.
constexpr std::uint8_t distance_lengths[64] = {
    3, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7,
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
};
constexpr std::uint8_t distance_codes[64] = {
    0x00, 0x02, 0x04, 0x0c, 0x01, 0x06, 0x0a, 0x0e, 0x11, 0x16, 0x1a, 0x1e, 0x05, 0x09, 0x0d, 0x15,
    0x19, 0x1d, 0x25, 0x29, 0x2d, 0x35, 0x39, 0x3d, 0x03, 0x07, 0x0b, 0x13, 0x17, 0x1b, 0x23, 0x27,
    0x2b, 0x33, 0x37, 0x3b, 0x43, 0x47, 0x4b, 0x53, 0x57, 0x5b, 0x63, 0x67, 0x6b, 0x73, 0x77, 0x7b,
    0x0f, 0x1f, 0x2f, 0x3f, 0x4f, 0x5f, 0x6f, 0x7f, 0x8f, 0x9f, 0xaf, 0xbf, 0xcf, 0xdf, 0xef, 0xff,
};

// The distance code decoded through the lookup table the other decoders'
// codes use (huffman.h). It is a canonical code of its lengths but for the
// order of its symbols: the canonical code of the same lengths is built,
// and order[k] names the symbol whose code is the k-th (by length, then by
// code read first bit first).
struct DistanceCode {
    Huffman canonical;
    std::uint8_t order[64];

    DistanceCode() {
        auto first_bit_first = [](int s) {
            std::uint32_t v = 0;
            for (int k = 0; k < distance_lengths[s]; ++k) v = v << 1 | (distance_codes[s] >> k & 1u);
            return v;
        };
        for (int s = 0; s < 64; ++s) order[s] = static_cast<std::uint8_t>(s);
        std::sort(order, order + 64, [&](std::uint8_t a, std::uint8_t b) {
            return distance_lengths[a] != distance_lengths[b] ? distance_lengths[a] < distance_lengths[b]
                                                              : first_bit_first(a) < first_bit_first(b);
        });
        std::uint8_t lengths[64];
        for (int k = 0; k < 64; ++k) lengths[k] = distance_lengths[order[k]];
        canonical.build(lengths, 64, true);
    }
    // The distance symbol; -1 for bits that spell no code (every 8-bit
    // pattern is one: not reached).
    int decode(LsbBits& bits) const {
        int k = canonical.decode(bits, false);
        return k < 0 ? -1 : order[k];
    }
};

const DistanceCode& distance_code() {
    static const DistanceCode code;
    return code;
}

int extra_bits(std::uint64_t made) {
    static constexpr std::uint32_t starts[7] = {0x1000, 0x800, 0x400, 0x200, 0x100, 0x80, 0x40};
    for (int k = 0; k < 7; ++k)
        if (made >= starts[k] - 0x3c) return 7 - k;
    return 0;
}

}  // namespace

Status decode_distill(const Params&, Input& in, Output& out) {
    LsbBits bits(in);
    std::uint32_t nodes = bits.get(16);
    int width = static_cast<int>(bits.get(8));
    if (nodes < 2 || nodes > distill_max_nodes || width < 1 || width > 16) return Status::corrupt;
    std::uint16_t tree[distill_max_nodes];
    for (std::uint32_t k = 0; k < nodes; ++k) tree[k] = static_cast<std::uint16_t>(bits.get(width));
    if (bits.cut_short()) return Status::truncated;
    const std::uint32_t root = nodes - 2;
    const DistanceCode& distances = distance_code();
    // A node is a pair of words: only even ones below n - 1 have both.
    auto symbol = [&]() -> int {
        std::uint32_t at = root;
        while (at < nodes) {
            if (at + 1 >= nodes) return -1;  // a node needs both its words
            at = tree[at + bits.get(1)];
            if (bits.cut_short()) return -2;
        }
        return static_cast<int>(at - nodes);
    };
    return lz_decode(out, bits, [&] {
        int s = symbol();
        if (s == -2) return LzCode::stop(Status::truncated);
        if (s < 0) return LzCode::stop(Status::corrupt);
        if (s < 256) return LzCode::byte(s);
        if (s == distill_end) return LzCode::stop(Status::done);  // the run says whether it came short
        int d = distances.decode(bits);
        int extra = extra_bits(out.total);
        std::uint32_t distance = (static_cast<std::uint32_t>(d) << extra) + bits.get(extra) + 1;
        return LzCode::match(distance, static_cast<std::uint32_t>(s - distill_first_length) + distill_min_match);
    });
}

}  // namespace unpack
