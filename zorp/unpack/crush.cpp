// PAK's crushed method (PAK 10): LZW of up to 8192 codes (256 ends the
// data, new strings from 257) whose table, once full, has its least used
// string replaced by each new one, and whose codes switch between two
// forms by how many of the last 500 were strings:
//  - with many bytes among them (fewer than 375 strings), a first bit: 0
//    and an 8-bit byte, or 1 and a string code less 256 in the current width;
//  - else every code in the current width, bytes with their bits inverted.
// The width starts at 1 bit and grows by one each time the strings made
// pass a bound (2 to the width, less 256 in the second form; the bound is
// taken anew when the form changes). A string read, and every string it
// extends, is marked used (4); a new one starts at 2; the search for the
// one to replace goes round the table from where it last stopped, counting
// every string down, and stops early at one that reaches 0. Bits are read
// least significant first. The strings' bytes then pass the run-length
// layer (rle90.h), as packed bytes do. As for every method, the declared
// size bounds the output and a code the table lacks is bad data.
#include "zorp/unpack/decoders.h"
#include "zorp/unpack/rle90.h"

namespace unpack {

namespace {

constexpr int crush_codes = 8192;
constexpr int crush_end = 256;
constexpr int crush_first_string = 257;
constexpr int crush_window = 500;      // codes whose kind is counted
constexpr int crush_many_strings = 375;
constexpr int crush_max_width = 13;

struct Crush {
    std::int16_t parent[crush_codes];  // -1 for a byte
    std::uint8_t last[crush_codes];    // the string's last byte
    std::int32_t usage[crush_codes];
    bool was_string[crush_window];
    std::uint8_t out[crush_codes + 1];
    int strings = crush_first_string;  // codes in use
    int previous = -1;                 // the code before, -1 at the start
};

// The first byte of a code's string; -1 where its chain does not end
// within the table (a replaced string may make one loop).
int first_byte(const Crush& t, int code) {
    for (int steps = 0; steps <= crush_codes; ++steps) {
        if (t.parent[code] < 0) return t.last[code];
        code = t.parent[code];
    }
    return -1;
}

}  // namespace

Status decode_crush(const Params&, Input& in, Output& out) {
    Crush* t = new (std::nothrow) Crush{};
    if (!t) return Status::no_memory;
    for (int c = 0; c < crush_codes; ++c) {
        t->parent[c] = -1;
        t->last[c] = static_cast<std::uint8_t>(c);
    }
    LsbBits bits(in);
    Rle90 rle(out);
    int width = 1, bump = 2, recent = 0, ring = 0, search = crush_first_string;
    bool byte_bit = true;
    Status status = Status::done;
    while (!out.full()) {
        int code;
        if (byte_bit) {
            code = bits.get(1) ? static_cast<int>(bits.get(width)) + 256 : static_cast<int>(bits.get(8));
        } else {
            code = static_cast<int>(bits.get(width));
            if (code < 256) code ^= 0xFF;
        }
        if (bits.cut_short()) {
            status = Status::truncated;
            break;
        }
        if (code == crush_end) break;
        bool full = t->strings == crush_codes;
        // A code must name a string there is, or (the table not full, a
        // string before it) the one about to be made.
        if (code > t->strings || (code == t->strings && (full || t->previous < 0))) {
            status = Status::corrupt;
            break;
        }
        // The string and every one it extends are marked used.
        bool made_now = code == t->strings;
        int mark = made_now ? t->previous : code;
        if (made_now) t->usage[code] = 4;
        for (int steps = 0; mark >= 0 && steps <= crush_codes; ++steps) {
            t->usage[mark] = 4;
            mark = t->parent[mark];
        }
        // The kinds of the last codes, and the form they call for.
        if (t->was_string[ring]) --recent;
        t->was_string[ring] = code >= 256;
        if (code >= 256) ++recent;
        ring = (ring + 1) % crush_window;
        bool many_bytes = recent < crush_many_strings;
        if (many_bytes != byte_bit) {
            byte_bit = many_bytes;
            bump = (1 << width) - (byte_bit ? 0 : 256);
        }
        // The table: a new string, or the least used one replaced.
        if (!full) {
            if (t->previous >= 0) {
                int f = first_byte(*t, made_now ? t->previous : code);
                if (f < 0) {
                    status = Status::corrupt;
                    break;
                }
                t->parent[t->strings] = static_cast<std::int16_t>(t->previous);
                t->last[t->strings] = static_cast<std::uint8_t>(f);
                ++t->strings;
            }
            t->usage[t->strings - 1] = 2;
        } else {
            int least = search, least_usage = 0x7FFFFFFF, at = search;
            do {
                if (++at == crush_codes) at = crush_first_string;
                if (t->usage[at] < least_usage) {
                    least = at;
                    least_usage = t->usage[at];
                }
                if (--t->usage[at] == 0) break;
            } while (at != search);
            search = at;
            t->parent[least] = static_cast<std::int16_t>(t->previous);
            int f = first_byte(*t, code);
            if (f < 0) {
                status = Status::corrupt;
                break;
            }
            t->last[least] = static_cast<std::uint8_t>(f);
            t->usage[least] = 2;
        }
        t->previous = code;
        // The code's string, from its first byte.
        int n = 0;
        for (int c = code; c >= 0; c = t->parent[c]) {
            if (n > crush_codes) {
                n = -1;
                break;
            }
            t->out[n++] = t->last[c];
        }
        if (n < 0) {
            status = Status::corrupt;
            break;
        }
        while (n > 0 && status == Status::done) status = rle.feed(t->out[--n]);
        if (status != Status::done) break;
        if (t->strings - crush_first_string >= bump && width < crush_max_width) {
            ++width;
            bump = (1 << width) - (byte_bit ? 0 : 256);
        }
    }
    delete t;
    return status;
}

}  // namespace unpack
