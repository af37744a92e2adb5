// The decoders' view of their packed bytes: a buffered pull from the
// Source and the two bit orders the methods use (most significant bit first
// for LZH and ARJ, least significant first for ZIP). Past the end of the
// packed data the readers give zero bits and count them, so a decoder never
// waits for bytes that will not come; overrun() tells it the data were cut short.
#pragma once

#include <cstdint>

#include "zorp/unpack/stream.h"

namespace unpack {

// Zero bits a decoder may take past the end before the data count as cut
// short: encoders pad their last byte, and some peek a little ahead.
constexpr std::uint64_t overrun_slack_bits = 32;

struct Input {
    static constexpr std::size_t buffer_size = 32768;
    Source source{};
    std::uint8_t buffer[buffer_size];
    std::size_t at = 0, length = 0;
    bool at_end = false;
    bool failed = false;            // the source reported an error
    std::uint64_t past_end = 0;     // zero bytes given after the end

    explicit Input(const Source& s) : source(s) {}

    // Refills the buffer; false at the end or on a failure.
    bool refill() {
        if (at_end) return false;
        std::size_t n = source.read(source.context, buffer, buffer_size);
        if (n == read_error) {
            failed = true;
            n = 0;
        }
        if (n == 0) {
            at_end = true;
            return false;
        }
        at = 0;
        length = n;
        return true;
    }
    // What is buffered (refilled first where nothing is left), all taken at
    // once by a library's decoder: the bytes, *count of them (0 at the end).
    std::uint8_t* take_buffered(std::size_t* count) {
        if (at == length) refill();
        std::uint8_t* from = buffer + at;
        *count = length - at;
        at = length;
        return from;
    }
    std::uint8_t byte() {
        if (at == length && !refill()) {
            ++past_end;
            return 0;
        }
        return buffer[at++];
    }
};

// What both bit orders share: taking n bits, and telling how far the decoder
// has read past the end. Bits is the reader below, which gives peek and skip
// and holds in (the Input) and count (the valid bits buffered).
template <class Bits>
struct BitReader {
    // n from 0 to 32
    std::uint32_t get(int n) {
        if (n == 0) return 0;
        Bits& self = static_cast<Bits&>(*this);
        std::uint32_t v = self.peek(n);
        self.skip(n);
        return v;
    }
    // Bits taken past the end of the packed data.
    std::uint64_t overrun() const {
        const Bits& self = static_cast<const Bits&>(*this);
        std::uint64_t given = self.in.past_end * 8;
        std::uint64_t held = static_cast<std::uint64_t>(self.count);
        return given > held ? given - held : 0;
    }
    bool cut_short() const { return overrun() > overrun_slack_bits; }
};

// Most significant bit first (LZH, ARJ).
struct MsbBits : BitReader<MsbBits> {
    Input& in;
    std::uint64_t bits = 0;  // the next bit is bit 63
    int count = 0;           // valid bits in bits

    explicit MsbBits(Input& i) : in(i) {}
    void fill() {
        while (count <= 56) {
            bits |= static_cast<std::uint64_t>(in.byte()) << (56 - count);
            count += 8;
        }
    }
    // n from 1 to 32
    std::uint32_t peek(int n) {
        if (count < n) fill();
        return static_cast<std::uint32_t>(bits >> (64 - n));
    }
    void skip(int n) {
        bits <<= n;
        count -= n;
    }
};

// Least significant bit first (ZIP).
struct LsbBits : BitReader<LsbBits> {
    Input& in;
    std::uint64_t bits = 0;  // the next bit is bit 0
    int count = 0;

    explicit LsbBits(Input& i) : in(i) {}
    void fill() {
        while (count <= 56) {
            bits |= static_cast<std::uint64_t>(in.byte()) << count;
            count += 8;
        }
    }
    // n from 1 to 32
    std::uint32_t peek(int n) {
        if (count < n) fill();
        return static_cast<std::uint32_t>(bits & ((std::uint64_t{1} << n) - 1));
    }
    void skip(int n) {
        bits >>= n;
        count -= n;
    }
};

}  // namespace unpack
