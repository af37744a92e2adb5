// ARC's run-length methods: packed (ARC 3), the run-length layer alone over
// the packed bytes, and squeezed (ARC 4), the same layer over a Huffman
// code. A squeezed stream begins with its tree: a 16-bit count of nodes (at
// most 256), then each node's two children as signed 16-bit words, 0 for a
// bit of 0 and 1 for a bit of 1 (a child n >= 0 is node n, a child -(v + 1)
// the leaf of value v; value 256 ends the data). The codes follow, read
// least significant bit first from each byte, each from node 0 down to a
// leaf.
#include "zorp/unpack/decoders.h"
#include "zorp/unpack/rle90.h"

namespace unpack {

namespace {

constexpr int squeeze_max_nodes = 256;
constexpr int squeeze_end = 256;

}  // namespace

Status decode_packed(const Params&, Input& in, Output& out) {
    Rle90 rle(out);
    while (!out.full()) {
        std::uint8_t b = in.byte();
        if (in.past_end > 0) return Status::done;  // the run reports the bytes short
        Status s = rle.feed(b);
        if (s != Status::done) return s;
    }
    return Status::done;
}

Status decode_squeeze(const Params&, Input& in, Output& out) {
    std::int16_t child[squeeze_max_nodes][2];
    std::uint32_t nodes = in.byte();
    nodes |= static_cast<std::uint32_t>(in.byte()) << 8;
    if (in.past_end > 0) return Status::truncated;
    if (nodes > squeeze_max_nodes) return Status::corrupt;
    for (std::uint32_t n = 0; n < nodes; ++n) {
        for (int side = 0; side < 2; ++side) {
            std::uint32_t lo = in.byte(), hi = in.byte();
            auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | hi << 8));
            if (v >= static_cast<std::int32_t>(nodes) || v < -(squeeze_end + 1)) return Status::corrupt;
            child[n][side] = v;
        }
    }
    if (in.past_end > 0) return Status::truncated;
    if (nodes == 0) return Status::done;  // no codes: the data are empty
    LsbBits bits(in);
    Rle90 rle(out);
    while (!out.full()) {
        std::int32_t at = 0;
        while (at >= 0) {
            at = child[at][bits.get(1)];
            if (bits.cut_short()) return Status::truncated;
        }
        int value = -(at + 1);
        if (value == squeeze_end) return Status::done;
        Status s = rle.feed(static_cast<std::uint8_t>(value));
        if (s != Status::done) return s;
    }
    return Status::done;
}

}  // namespace unpack
