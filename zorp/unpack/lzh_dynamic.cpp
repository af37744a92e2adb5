// LZH -lh1-: LZ77 over a 4 KB window with an adaptive Huffman code for
// bytes and match lengths (314 symbols: 256 bytes, then lengths 3 to 60) and
// a fixed prefix code for the upper six bits of a distance, followed by its
// lower six bits raw. The adaptive tree starts with every symbol at weight
// 1; after each symbol its leaf's weight and those above it grow by one and
// nodes swap so that weights stay in order; when the root reaches 8000h all
// weights are halved and the tree rebuilt. Encoder and decoder must evolve
// the tree identically, so the order of those steps is the format.
#include <cstring>

#include "zorp/unpack/decoders.h"
#include "zorp/unpack/huffman.h"
#include "zorp/unpack/lz_window.h"

namespace unpack {

namespace {

constexpr int symbols = 314;
constexpr int nodes = symbols * 2 - 1;  // 627
constexpr int root = nodes - 1;
constexpr std::uint32_t max_weight = 0x8000;
constexpr int min_match = 3;

struct Tree {
    std::uint32_t weight[nodes + 1];  // weight[nodes] is a sentinel above every weight
    std::int32_t child[nodes];        // left child node; a leaf holds symbol + nodes
    std::int32_t parent[nodes + symbols];  // parent of node; parent[nodes + symbol] of a leaf

    void start() {
        for (int i = 0; i < symbols; ++i) {
            weight[i] = 1;
            child[i] = i + nodes;
            parent[i + nodes] = i;
        }
        for (int i = 0, j = symbols; j <= root; i += 2, ++j) {
            weight[j] = weight[i] + weight[i + 1];
            child[j] = i;
            parent[i] = parent[i + 1] = j;
        }
        weight[nodes] = 0xFFFFFFFFu;
        parent[root] = 0;
    }

    // Halves every leaf weight and rebuilds the inner nodes in weight order.
    void rebuild() {
        int j = 0;
        for (int i = 0; i < nodes; ++i) {
            if (child[i] >= nodes) {
                weight[j] = (weight[i] + 1) / 2;
                child[j] = child[i];
                ++j;
            }
        }
        for (int i = 0, k = symbols; k < nodes; i += 2, ++k) {
            std::uint32_t w = weight[i] + weight[i + 1];
            int at = k - 1;
            while (w < weight[at]) --at;
            ++at;
            std::memmove(weight + at + 1, weight + at, sizeof(weight[0]) * static_cast<std::size_t>(k - at));
            weight[at] = w;
            std::memmove(child + at + 1, child + at, sizeof(child[0]) * static_cast<std::size_t>(k - at));
            child[at] = i;
        }
        for (int i = 0; i < nodes; ++i) {
            int c = child[i];
            if (c >= nodes) {
                parent[c] = i;
            } else {
                parent[c] = parent[c + 1] = i;
            }
        }
    }

    void update(int symbol) {
        if (weight[root] == max_weight) rebuild();
        int c = parent[symbol + nodes];
        do {
            std::uint32_t w = ++weight[c];
            int l = c + 1;
            if (w > weight[l]) {
                while (w > weight[++l]) {
                }
                --l;
                weight[c] = weight[l];
                weight[l] = w;
                int i = child[c];
                parent[i] = l;
                if (i < nodes) parent[i + 1] = l;
                int j = child[l];
                child[l] = i;
                parent[j] = c;
                if (j < nodes) parent[j + 1] = c;
                child[c] = j;
                c = l;
            }
            c = parent[c];
        } while (c != 0);
    }

    int decode(MsbBits& in) {
        int c = child[root];
        while (c < nodes) {
            c += static_cast<int>(in.get(1));
            c = child[c];
        }
        int symbol = c - nodes;
        update(symbol);
        return symbol;
    }
};

// The fixed code of a distance's upper six bits: 1 symbol of 3 bits, 3 of
// 4, 8 of 5, 12 of 6, 24 of 7 and 16 of 8.
bool build_distance_code(Huffman& h) {
    std::uint8_t len[64];
    int at = 0;
    const int runs[][2] = {{1, 3}, {3, 4}, {8, 5}, {12, 6}, {24, 7}, {16, 8}};
    for (const auto& r : runs)
        for (int k = 0; k < r[0]; ++k) len[at++] = static_cast<std::uint8_t>(r[1]);
    return h.build(len, 64, false);
}

}  // namespace

Status decode_lzh_dynamic(const Params&, Input& in, Output& out) {
    struct State {
        Tree tree;
        Huffman distance;
    };
    State* s = new (std::nothrow) State;
    if (!s) return Status::no_memory;
    s->tree.start();
    build_distance_code(s->distance);
    MsbBits bits(in);
    Status status = lz_decode(out, bits, [&] {
        int c = s->tree.decode(bits);
        if (c < 256) return LzCode::byte(c);
        int upper = s->distance.decode(bits);
        std::uint32_t distance = (static_cast<std::uint32_t>(upper) << 6 | bits.get(6)) + 1;
        return LzCode::match(distance, static_cast<std::uint32_t>(c - 256 + min_match));
    });
    delete s;
    return status;
}

}  // namespace unpack
