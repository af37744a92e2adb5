// LZ77 with static Huffman blocks: LZH -lh4- to -lh7- and ARJ methods 1 to 3,
// one decoder whose window size is its parameter (4, 8, 32 or 64 KB; ARJ
// 26,624 bytes). Each block begins with its 16-bit count of codes and three
// code-length tables: the lengths of the code-length code (19 symbols, 5-bit
// count), the 510 literal-and-length symbols described in that code, and the
// distance-bit symbols (4-bit count up to 8 KB windows, else 5-bit).
// Symbols below 256 are bytes; 256 + n copies n + 3 bytes from a distance of
// (the distance symbol's power of two plus that many raw bits) + 1.
#include <cstring>

#include "zorp/unpack/decoders.h"
#include "zorp/unpack/huffman.h"
#include "zorp/unpack/lz_window.h"

namespace unpack {

namespace {

constexpr int literal_symbols = 510;  // 256 bytes + lengths 3 to 256
constexpr int length_code_symbols = 19;
constexpr int min_match = 3;

struct Tables {
    Huffman lengths;   // the code-length code (also the distance code's count width)
    Huffman literals;
    Huffman distances;
};

// The code-length code or the distance code: a count of nbit bits, then
// each length in 3 bits, 7 extended by one per following 1 bit. After the
// third length of the code-length code, 2 bits give a run of zeros.
bool read_short_lengths(MsbBits& in, Huffman& table, int symbols, int nbit, int zero_run_after) {
    std::uint8_t len[length_code_symbols + 1] = {};
    int n = static_cast<int>(in.get(nbit));
    if (n == 0) {
        int c = static_cast<int>(in.get(nbit));
        if (c >= symbols) return false;
        table.set_single(c);
        return true;
    }
    if (n > symbols) return false;
    int i = 0;
    while (i < n) {
        int c = static_cast<int>(in.get(3));
        if (c == 7) {
            while (in.get(1) == 1) {
                if (++c > Huffman::max_length) return false;
                if (in.cut_short()) return false;
            }
        }
        len[i++] = static_cast<std::uint8_t>(c);
        if (i == zero_run_after) {
            int zeros = static_cast<int>(in.get(2));
            if (i + zeros > symbols) return false;
            while (zeros-- > 0) len[i++] = 0;
        }
    }
    return table.build(len, symbols, false);
}

bool read_literal_lengths(MsbBits& in, Tables& t) {
    std::uint8_t len[literal_symbols] = {};
    int n = static_cast<int>(in.get(9));
    if (n == 0) {
        int c = static_cast<int>(in.get(9));
        if (c >= literal_symbols) return false;
        t.literals.set_single(c);
        return true;
    }
    if (n > literal_symbols) return false;
    int i = 0;
    while (i < n) {
        int c = t.lengths.decode(in);
        if (c < 0) return false;
        if (c <= 2) {
            int zeros = c == 0 ? 1 : c == 1 ? static_cast<int>(in.get(4)) + 3 : static_cast<int>(in.get(9)) + 20;
            if (i + zeros > literal_symbols) return false;
            while (zeros-- > 0) len[i++] = 0;
        } else {
            len[i++] = static_cast<std::uint8_t>(c - 2);
        }
        if (in.cut_short()) return false;
    }
    return t.literals.build(len, literal_symbols, false);
}

}  // namespace

Status decode_lzh_static(const Params& p, Input& in, Output& out) {
    const std::uint32_t window = p.window;
    const int distance_symbols = window <= 8192 ? 14 : 17;
    const int distance_count_bits = window <= 8192 ? 4 : 5;
    Tables* t = new (std::nothrow) Tables;
    if (!t) return Status::no_memory;
    MsbBits bits(in);
    std::uint32_t block = 0;  // codes left in this block
    Status status = lz_decode(out, bits, [&] {
        if (block == 0) {
            block = bits.get(16);
            if (block == 0 || !read_short_lengths(bits, t->lengths, length_code_symbols, 5, 3) ||
                !read_literal_lengths(bits, *t) ||
                !read_short_lengths(bits, t->distances, distance_symbols, distance_count_bits, -1)) {
                return LzCode::stop(bits.cut_short() ? Status::truncated : Status::corrupt);
            }
        }
        --block;
        int c = t->literals.decode(bits);
        if (c < 0) return LzCode::stop(Status::corrupt);
        if (c < 256) return LzCode::byte(c);
        int d = t->distances.decode(bits);
        if (d < 0) return LzCode::stop(Status::corrupt);
        std::uint32_t distance = d == 0 ? 1 : (1u << (d - 1)) + bits.get(d - 1) + 1;
        if (distance > window) return LzCode::stop(Status::corrupt);
        return LzCode::match(distance, static_cast<std::uint32_t>(c - 256 + min_match));
    });
    delete t;
    return status;
}

}  // namespace unpack
