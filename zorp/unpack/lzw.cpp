// The LZW methods of ARC and ZOO, codes least significant bit first:
//  crunched (ARC 8): a first byte giving the largest code width (12), then
//      codes of 9 bits growing to that width; code 256 clears the table,
//      new strings take the codes from 257 up. The plain bytes then pass
//      the run-length layer (rle90.h). Codes come in groups of eight: when
//      the width changes or the table is cleared, the rest of the group
//      being read is passed over, as the writer's buffer left it.
//  squashed (ARC 9): the same codes without the first byte, up to 13 bits,
//      and no run-length layer.
//  ZOO's LZW (ZOO 1): codes of 9 to 13 bits, no groups; 256 clears, 257
//      ends the data, new strings from 258; the first code after a clear is
//      a byte by itself. The width grows once the next free code reaches
//      the current width's limit.
// A code beyond the next free one is bad data; the declared size bounds
// the output, as for every method.
#include "zorp/unpack/decoders.h"
#include "zorp/unpack/rle90.h"

namespace unpack {

namespace {

constexpr int lzw_min_bits = 9;
constexpr int lzw_max_bits = 13;
constexpr std::uint32_t lzw_codes = 1u << lzw_max_bits;
constexpr std::uint32_t lzw_clear = 256;
constexpr std::uint32_t zoo_end = 257;

struct Table {
    std::uint16_t prefix[lzw_codes];
    std::uint8_t suffix[lzw_codes];
    std::uint8_t stack[lzw_codes + 1];
};

// Where the plain bytes go: straight to the Output, or through the
// run-length layer first.
struct Plain {
    Output& out;
    Rle90* rle;
    Status put(std::uint8_t b) {
        if (rle) return rle->feed(b);
        return out.put(b) ? Status::done : Status::too_long;
    }
};

// Writes the string of code (whose first byte is first, known to the
// caller) and returns its first byte in *first; extra >= 0 is a byte to add
// after it (the code about to be made).
Status put_string(Table& t, std::uint32_t code, int extra, Plain& plain, std::uint8_t* first) {
    std::uint32_t n = 0;
    if (extra >= 0) t.stack[n++] = static_cast<std::uint8_t>(extra);
    while (code >= 256) {
        if (n >= lzw_codes) return Status::corrupt;
        t.stack[n++] = t.suffix[code];
        code = t.prefix[code];
    }
    t.stack[n++] = static_cast<std::uint8_t>(code);
    *first = static_cast<std::uint8_t>(code);
    while (n > 0) {
        Status s = plain.put(t.stack[--n]);
        if (s != Status::done) return s;
    }
    return Status::done;
}

// The state both LZW forms share: the table, the code before and the
// first byte of its string, the next code to make and the first not to.
struct Strings {
    Table& t;
    Plain& plain;
    std::uint32_t previous = 0;
    std::uint8_t first = 0;
    std::uint32_t next_free = 0;
    std::uint32_t top = 0;

    // One code after the first: its string written (the code about to be
    // made is the string before and its own first byte), then the new
    // string, the string before and that byte, made while there is room.
    // *made says whether one was.
    Status step(std::uint32_t code, bool* made) {
        std::uint32_t incode = code;
        int extra = -1;
        if (code >= next_free) {
            if (code > next_free) return Status::corrupt;
            extra = first;
            code = previous;
        }
        Status status = put_string(t, code, extra, plain, &first);
        if (status != Status::done) return status;
        *made = next_free < top;
        if (*made) {
            t.prefix[next_free] = static_cast<std::uint16_t>(previous);
            t.suffix[next_free] = first;
            ++next_free;
        }
        previous = incode;
        return Status::done;
    }
};

// The codes of crunched and squashed members.
Status decode_grouped(Input& in, Output& out, int max_bits, Rle90* rle) {
    Table* t = new (std::nothrow) Table;
    if (!t) return Status::no_memory;
    LsbBits bits(in);
    Plain plain{out, rle};
    const std::uint32_t top = 1u << max_bits;  // no code is made at or above it
    int width = lzw_min_bits;
    // The largest code of a width; at the widest, every code there is.
    auto limit_of = [&](int w) { return w == max_bits ? top : (1u << w) - 1; };
    std::uint32_t limit = limit_of(width);
    Strings strings{*t, plain};
    strings.top = top;
    strings.next_free = 257;
    int in_group = 0;                          // codes read of the current group of eight
    bool cleared = false;
    // The next code, after passing over the rest of a group the width
    // change or a clear leaves.
    auto next_code = [&]() -> std::uint32_t {
        if (cleared || strings.next_free > limit) {
            if (in_group > 0) {
                int skip = (8 - in_group) * width;
                while (skip > 0) {
                    int n = skip > 24 ? 24 : skip;
                    bits.get(n);
                    skip -= n;
                }
            }
            in_group = 0;
            if (strings.next_free > limit) limit = limit_of(++width);
            if (cleared) {
                width = lzw_min_bits;
                limit = limit_of(width);
                cleared = false;
            }
        }
        std::uint32_t c = bits.get(width);
        if (++in_group == 8) in_group = 0;
        return c;
    };
    Status status = Status::done;
    strings.previous = next_code();
    if (bits.cut_short()) {
        status = Status::done;  // no codes at all: the run reports the bytes short
    } else if (strings.previous >= 256) {
        status = Status::corrupt;
    } else {
        strings.first = static_cast<std::uint8_t>(strings.previous);
        status = plain.put(strings.first);
    }
    while (status == Status::done && !out.full()) {
        std::uint32_t code = next_code();
        if (bits.cut_short()) break;
        if (code == lzw_clear) {
            cleared = true;
            strings.next_free = 256;
            code = next_code();
            if (bits.cut_short()) break;
        }
        bool made = false;
        status = strings.step(code, &made);
    }
    delete t;
    return status;
}

}  // namespace

Status decode_crunch(const Params&, Input& in, Output& out) {
    std::uint8_t max_bits = in.byte();
    if (in.past_end > 0) return Status::done;
    if (max_bits < lzw_min_bits || max_bits > lzw_max_bits) return Status::corrupt;
    Rle90 rle(out);
    return decode_grouped(in, out, max_bits, &rle);
}

Status decode_squash(const Params&, Input& in, Output& out) {
    return decode_grouped(in, out, lzw_max_bits, nullptr);
}

Status decode_zoo_lzw(const Params&, Input& in, Output& out) {
    Table* t = new (std::nothrow) Table;
    if (!t) return Status::no_memory;
    LsbBits bits(in);
    Plain plain{out, nullptr};
    Strings strings{*t, plain};
    strings.top = lzw_codes;
    int width = lzw_min_bits;
    std::uint32_t width_end = 1u << width;
    strings.next_free = 258;
    bool after_clear = true;  // no string yet: the next code must clear or be a byte
    Status status = Status::done;
    while (status == Status::done) {
        std::uint32_t code = bits.get(width);
        if (bits.cut_short()) break;
        if (code == zoo_end) break;
        if (code == lzw_clear) {
            width = lzw_min_bits;
            width_end = 1u << width;
            strings.next_free = 258;
            after_clear = true;
            continue;
        }
        if (after_clear) {  // the first code after a clear: a byte
            if (code >= 256) {
                status = Status::corrupt;
                break;
            }
            strings.first = static_cast<std::uint8_t>(code);
            status = plain.put(strings.first);
            strings.previous = code;
            after_clear = false;
            continue;
        }
        bool made = false;
        status = strings.step(code, &made);
        if (made && strings.next_free >= width_end && width < lzw_max_bits) {
            ++width;
            width_end <<= 1;
        }
    }
    delete t;
    return status;
}

}  // namespace unpack
