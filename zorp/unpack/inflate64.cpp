// ZIP method 9, Deflate64: deflate's blocks (stored, fixed and dynamic
// Huffman codes, least significant bit first) over a 64 KB window, with
// the two changes of that method: length symbol 285 takes 16 extra bits
// over a base of 3 (deflate's 258 without extra bits), and distance
// symbols 30 and 31 reach 32,769 and 49,153 with 14 extra bits. zlib does
// not decode it, so this file does, from the deflate format description.
#include <array>

#include "zorp/unpack/decoders.h"
#include "zorp/unpack/huffman.h"

namespace unpack {

namespace {

constexpr int length_symbols = 29;    // 257..285
constexpr int distance_symbols = 32;  // 0..31

struct Extra {
    std::array<std::uint32_t, distance_symbols> base{};
    std::array<std::uint8_t, distance_symbols> bits{};
};

constexpr Extra make_lengths() {
    Extra e;
    std::uint32_t base = 3;
    for (int i = 0; i < length_symbols - 1; ++i) {
        e.bits[i] = static_cast<std::uint8_t>(i < 8 ? 0 : (i - 4) / 4);
        e.base[i] = base;
        base += 1u << e.bits[i];
    }
    e.base[length_symbols - 1] = 3;  // 285: 3 + 16 bits
    e.bits[length_symbols - 1] = 16;
    return e;
}
constexpr Extra make_distances() {
    Extra e;
    std::uint32_t base = 1;
    for (int i = 0; i < distance_symbols; ++i) {
        e.bits[i] = static_cast<std::uint8_t>(i < 4 ? 0 : (i - 2) / 2);
        e.base[i] = base;
        base += 1u << e.bits[i];
    }
    return e;
}
constexpr Extra lengths = make_lengths();
constexpr Extra distances = make_distances();
static_assert(lengths.base[27] == 227 && lengths.bits[27] == 5);
static_assert(distances.base[29] == 24577 && distances.base[30] == 32769 && distances.base[31] == 49153 &&
              distances.bits[31] == 14);

// The order in which a dynamic block gives the code-length code's lengths.
constexpr std::array<std::uint8_t, 19> length_order = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5,
                                                       11, 4, 12, 3, 13, 2, 14, 1, 15};

struct Codes {
    Huffman literals, dists, code_lengths;
};

bool fixed_codes(Codes& c) {
    std::uint8_t len[288];
    for (int i = 0; i < 288; ++i) len[i] = static_cast<std::uint8_t>(i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8);
    std::uint8_t dist[distance_symbols];
    for (auto& d : dist) d = 5;
    return c.literals.build(len, 288, true) && c.dists.build(dist, distance_symbols, true);
}

bool dynamic_codes(LsbBits& in, Codes& c) {
    int nlit = static_cast<int>(in.get(5)) + 257;
    int ndist = static_cast<int>(in.get(5)) + 1;
    int nlen = static_cast<int>(in.get(4)) + 4;
    std::uint8_t cl[19] = {};
    for (int i = 0; i < nlen; ++i) cl[length_order[i]] = static_cast<std::uint8_t>(in.get(3));
    if (!c.code_lengths.build(cl, 19, true)) return false;
    std::uint8_t len[288 + distance_symbols] = {};
    int n = 0;
    while (n < nlit + ndist) {
        int sym = c.code_lengths.decode(in, false);
        if (sym < 0 || in.cut_short()) return false;
        if (sym < 16) {
            len[n++] = static_cast<std::uint8_t>(sym);
            continue;
        }
        int repeat = 0;
        std::uint8_t value = 0;
        if (sym == 16) {
            if (n == 0) return false;
            value = len[n - 1];
            repeat = 3 + static_cast<int>(in.get(2));
        } else if (sym == 17) {
            repeat = 3 + static_cast<int>(in.get(3));
        } else {
            repeat = 11 + static_cast<int>(in.get(7));
        }
        if (n + repeat > nlit + ndist) return false;
        while (repeat-- > 0) len[n++] = value;
    }
    if (len[256] == 0) return false;  // no end of block: the block could never end
    return c.literals.build(len, nlit, true) && c.dists.build(len + nlit, ndist, true);
}

Status stored_block(LsbBits& in, Output& out) {
    in.skip(in.count % 8);  // to the byte boundary
    std::uint32_t length = in.get(16);
    std::uint32_t check = in.get(16);
    if ((length ^ 0xFFFF) != check) return Status::corrupt;
    while (length-- > 0) {
        if (!out.put(static_cast<std::uint8_t>(in.get(8)))) return Status::too_long;
        if (in.cut_short()) return Status::truncated;
    }
    return Status::done;
}

}  // namespace

Status decode_deflate64(const Params&, Input& in, Output& out) {
    Codes* c = new (std::nothrow) Codes;
    if (!c) return Status::no_memory;
    LsbBits bits(in);
    Status status = Status::done;
    bool last = false;
    while (status == Status::done && !last) {
        last = bits.get(1) == 1;
        std::uint32_t type = bits.get(2);
        if (type == 0) {
            status = stored_block(bits, out);
            continue;
        }
        if (type == 3 || !(type == 1 ? fixed_codes(*c) : dynamic_codes(bits, *c))) {
            status = bits.cut_short() ? Status::truncated : Status::corrupt;
            break;
        }
        while (true) {
            int sym = c->literals.decode(bits, false);
            if (sym < 0 || bits.cut_short()) {
                status = bits.cut_short() ? Status::truncated : Status::corrupt;
                break;
            }
            if (sym < 256) {
                if (!out.put(static_cast<std::uint8_t>(sym))) {
                    status = Status::too_long;
                    break;
                }
                continue;
            }
            if (sym == 256) break;
            int li = sym - 257;
            if (li >= length_symbols) {
                status = Status::corrupt;
                break;
            }
            std::uint32_t length = lengths.base[li] + bits.get(lengths.bits[li]);
            int di = c->dists.decode(bits, false);
            if (di < 0) {
                status = Status::corrupt;
                break;
            }
            std::uint32_t distance = distances.base[di] + bits.get(distances.bits[di]);
            if (distance > Output::window_size) {
                status = Status::corrupt;
                break;
            }
            if (!out.copy(distance, length)) {
                status = Status::too_long;
                break;
            }
        }
    }
    delete c;
    return status;
}

}  // namespace unpack
