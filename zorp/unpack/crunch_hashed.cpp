// ARC's first crunched methods (5, 6 and 7): LZW with codes of a fixed 12
// bits, most significant first, two codes to three bytes. Unlike the later
// crunched method (lzw.cpp), a string's code is not the next free number
// but the slot a hash of (code before, next byte) picks in a table of
// 4,096, so the decoder keeps the table as the encoder did:
//   - the slot is hash(prefix, byte); when it is taken, the chain of slots
//     that began there is followed (each slot's "next") to its last, and
//     the first free slot from that one plus 101 on, wrapping at 4,096,
//     is taken and chained to it (a free slot found at 0 is taken but not
//     chained, as the format's writer did);
//   - the 256 one-byte strings come first, each as (no prefix FFFFh, byte);
//   - after each code but the first, (code before, first byte of this
//     code's string) is added while fewer than 3,840 were added;
//   - a code whose slot is still free is the string being added: the
//     string before and its own first byte.
// The hash of method 5 and 6 is the middle twelve bits (6 to 17) of the
// square of ((prefix + byte) | 800h) taken to 16 bits; method 7's is
// (prefix + byte) * 15073 taken to 12 bits. Methods 6 and 7 pass the plain
// bytes through the run-length layer (rle90.h), method 5 does not.
// There is no end code: the declared size ends the data.
#include "zorp/unpack/decoders.h"
#include "zorp/unpack/rle90.h"

namespace unpack {

namespace {

constexpr std::uint32_t table_size = 4096;
constexpr std::uint16_t no_prefix = 0xFFFF;
constexpr std::uint32_t strings_made = table_size - 256;
constexpr std::uint32_t probe_step = 101;
constexpr std::uint32_t no_code = 0xFFFFFFFF;

struct Slot {
    bool used;
    std::uint8_t byte;
    std::uint16_t next;
    std::uint16_t prefix;
};

struct Table {
    Slot slot[table_size];
    std::uint8_t stack[table_size];
    bool fast_hash;

    std::uint32_t hash(std::uint32_t prefix, std::uint32_t byte) const {
        std::uint32_t key = (prefix + byte) & 0xFFFF;
        if (fast_hash) return (key * 15073u) & 0xFFF;
        key |= 0x0800;
        return ((key * key) >> 6) & 0xFFF;
    }

    // The string (prefix, byte) put where the writer put it.
    void add(std::uint32_t prefix, std::uint8_t byte) {
        std::uint32_t at = hash(prefix, byte);
        if (slot[at].used) {
            // The chain begun there is acyclic (each link went to a slot
            // free at the time); the bound only guards the loop.
            for (std::uint32_t n = 0; slot[at].next != 0 && n < table_size; ++n) at = slot[at].next;
            std::uint32_t last = at;
            at = (last + probe_step) & 0xFFF;
            // A free slot is there: no more strings are added than fit.
            for (std::uint32_t n = 0; slot[at].used && n < table_size; ++n) at = (at + 1) & 0xFFF;
            slot[last].next = static_cast<std::uint16_t>(at);
        }
        slot[at] = Slot{true, byte, 0, static_cast<std::uint16_t>(prefix)};
    }
};

// The next 12-bit code; no_code at the end of the packed data.
struct Codes {
    Input& in;
    int half = -1;  // the low four bits of a byte whose high four began the last code
    std::uint32_t next() {
        if (half < 0) {
            std::uint32_t a = in.byte(), b = in.byte();
            if (in.past_end > 0) return no_code;
            half = static_cast<int>(b & 0x0F);
            return a << 4 | b >> 4;
        }
        std::uint32_t c = in.byte();
        if (in.past_end > 0) return no_code;
        std::uint32_t code = static_cast<std::uint32_t>(half) << 8 | c;
        half = -1;
        return code;
    }
};

// Where the plain bytes go: straight to the Output, or through the
// run-length layer first.
Status put(Output& out, Rle90* rle, std::uint8_t b) {
    if (rle) return rle->feed(b);
    return out.put(b) ? Status::done : Status::too_long;
}

Status decode_hashed(Input& in, Output& out, bool fast_hash, bool runs) {
    Table* t = new (std::nothrow) Table;
    if (!t) return Status::no_memory;
    for (Slot& s : t->slot) s = Slot{false, 0, 0, 0};
    t->fast_hash = fast_hash;
    for (std::uint32_t b = 0; b < 256; ++b) t->add(no_prefix, static_cast<std::uint8_t>(b));
    Rle90 rle(out);
    Rle90* layer = runs ? &rle : nullptr;
    Codes codes{in};
    std::uint32_t left = strings_made;
    Status status = Status::done;
    std::uint32_t previous = codes.next();
    if (previous == no_code) {
        delete t;
        return Status::done;  // no codes at all: the run reports the bytes short
    }
    std::uint8_t first = t->slot[previous].byte;
    status = put(out, layer, first);
    while (status == Status::done && !out.full()) {
        std::uint32_t code = codes.next();
        if (code == no_code) break;
        std::uint32_t n = 0;
        std::uint32_t at = code;
        if (!t->slot[at].used) {  // the string being added
            t->stack[n++] = first;
            at = previous;
        }
        while (t->slot[at].prefix != no_prefix && n < table_size) {
            t->stack[n++] = t->slot[at].byte;
            at = t->slot[at].prefix;
        }
        if (n >= table_size) {  // a chain of prefixes longer than the table: made up
            status = Status::corrupt;
            break;
        }
        first = t->slot[at].byte;
        t->stack[n++] = first;
        if (left > 0) {
            t->add(previous, first);
            --left;
        }
        previous = code;
        while (n > 0 && status == Status::done) status = put(out, layer, t->stack[--n]);
    }
    delete t;
    return status;
}

}  // namespace

Status decode_crunch_hashed(const Params& p, Input& in, Output& out) {
    bool fast_hash = p.method == Method::crunched_fast_hash;
    bool runs = p.method != Method::crunched_hashed;
    return decode_hashed(in, out, fast_hash, runs);
}

}  // namespace unpack
