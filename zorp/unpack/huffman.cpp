// Building and the slow path of the canonical prefix codes.
#include "zorp/unpack/huffman.h"

#include <cstring>

namespace unpack {

namespace {

std::uint32_t reverse_bits(std::uint32_t v, int n) {
    std::uint32_t r = 0;
    for (int k = 0; k < n; ++k, v >>= 1) r = (r << 1) | (v & 1);
    return r;
}

}  // namespace

bool Huffman::build(const std::uint8_t* lengths, int n, bool lsb) {
    single = -1;
    std::memset(count, 0, sizeof count);
    std::memset(fast, 0, sizeof fast);
    if (n > max_symbols) return false;
    for (int s = 0; s < n; ++s) {
        if (lengths[s] > max_length) return false;
        ++count[lengths[s]];
    }
    count[0] = 0;
    // Over-full: more codes of some length than the shorter ones leave room for.
    std::int32_t left = 1;
    for (int len = 1; len <= max_length; ++len) {
        left = left * 2 - count[len];
        if (left < 0) return false;
    }
    std::uint16_t offset[max_length + 2];
    offset[1] = 0;
    for (int len = 1; len <= max_length; ++len) offset[len + 1] = static_cast<std::uint16_t>(offset[len] + count[len]);
    for (int s = 0; s < n; ++s)
        if (lengths[s] != 0) sorted[offset[lengths[s]]++] = static_cast<std::uint16_t>(s);
    // The fast table: walk the codes in canonical order.
    std::uint32_t code = 0;
    int index = 0;
    for (int len = 1; len <= max_length; ++len) {
        for (int k = 0; k < count[len]; ++k, ++code, ++index) {
            if (len > fast_bits) continue;
            std::uint16_t entry = static_cast<std::uint16_t>(sorted[index] << 5 | len);
            std::uint32_t span = 1u << (fast_bits - len);
            if (lsb) {
                std::uint32_t base = reverse_bits(code, len);
                for (std::uint32_t f = 0; f < span; ++f) fast[base | (f << len)] = entry;
            } else {
                std::uint32_t base = code << (fast_bits - len);
                for (std::uint32_t f = 0; f < span; ++f) fast[base + f] = entry;
            }
        }
        code <<= 1;
    }
    return true;
}

template <class Bits>
int Huffman::slow(Bits& in, std::uint32_t invert) const {
    std::int32_t code = 0, first = 0, index = 0;
    for (int len = 1; len <= max_length; ++len) {
        code |= static_cast<std::int32_t>(in.get(1) ^ invert);
        std::int32_t c = count[len];
        if (code - first < c) return sorted[index + code - first];
        index += c;
        first = (first + c) << 1;
        code <<= 1;
    }
    return -1;
}

template int Huffman::slow(MsbBits& in, std::uint32_t invert) const;
template int Huffman::slow(LsbBits& in, std::uint32_t invert) const;

}  // namespace unpack
