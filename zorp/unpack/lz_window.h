// The decode loop of the LZ77 methods that read their codes through Huffman
// trees (LZH -lh4- to -lh7- and -lh1-, ZIP implode): each step is a literal
// byte or a match copied from the window, until the declared size is made,
// a code is bad, or the input runs out. A method gives only how to read its
// next code.
#pragma once

#include <cstdint>

#include "zorp/unpack/output.h"
#include "zorp/unpack/stream.h"

namespace unpack {

struct LzCode {
    Status status = Status::done;  // anything else ends the member with it
    std::uint32_t distance = 0;
    std::uint32_t length = 0;      // 0: a literal
    std::uint8_t literal = 0;

    static LzCode byte(int c) { return {Status::done, 0, 0, static_cast<std::uint8_t>(c)}; }
    static LzCode match(std::uint32_t distance, std::uint32_t length) { return {Status::done, distance, length, 0}; }
    static LzCode stop(Status s) { return {s, 0, 0, 0}; }
};

// next() reads one code from bits; a copy that would pass the declared size
// is too_long, input cut short after any code is truncated.
template <class Bits, class Next>
Status lz_decode(Output& out, Bits& bits, Next&& next) {
    while (!out.full()) {
        LzCode code = next();
        if (code.status != Status::done) return code.status;
        if (code.length == 0) {
            out.put(code.literal);
        } else if (!out.copy(code.distance, code.length)) {
            return Status::too_long;
        }
        if (bits.cut_short()) return Status::truncated;
    }
    return Status::done;
}

}  // namespace unpack
