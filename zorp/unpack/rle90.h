// The run-length layer of ARC's packed, squeezed and crunched methods
// (and PAK's crushed):
// byte 90h is the marker. 90h and a count n of 2 or more repeats the byte
// before n - 1 more times (so it stands n times in all); 90h 00h is the
// marker byte itself; a run after it repeats the byte before the marker,
// as ARC's own unpacking does (its packing never writes a run of the
// marker). A count of 1 adds nothing. The layer sits between a method's decoder and the
// Output, so the declared size bounds what it makes as it bounds the rest.
#pragma once

#include <cstdint>

#include "zorp/unpack/output.h"
#include "zorp/unpack/stream.h"

namespace unpack {

struct Rle90 {
    static constexpr std::uint8_t marker = 0x90;
    Output& out;
    std::uint8_t last = 0;
    bool after_marker = false;

    explicit Rle90(Output& o) : out(o) {}

    // One byte of the method's output; too_long when a byte or run would
    // pass the declared size.
    Status feed(std::uint8_t b) {
        if (after_marker) {
            after_marker = false;
            if (b == 0) return out.put(marker) ? Status::done : Status::too_long;
            std::uint32_t more = b - 1u;
            if (more > out.remaining()) return Status::too_long;
            for (std::uint32_t k = 0; k < more; ++k) out.put(last);
            return Status::done;
        }
        if (b == marker) {
            after_marker = true;
            return Status::done;
        }
        last = b;
        return out.put(b) ? Status::done : Status::too_long;
    }
};

}  // namespace unpack
