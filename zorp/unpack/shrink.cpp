// ZIP method 1, shrinking: LZW with codes of 9 bits growing to 13, least
// significant bit first. Codes 0 to 255 are bytes; 256 is an escape: the
// next code 1 widens the codes by one bit, 2 frees every string that is no
// other string's prefix (a partial clear). New strings (the previous string
// and the first byte of the current one) take the lowest free code from 257
// up; a code that is free when read is the one about to be made.
#include "zorp/unpack/decoders.h"

namespace unpack {

namespace {

constexpr int max_bits = 13;
constexpr int codes = 1 << max_bits;
constexpr int escape = 256;
constexpr int first_free = 257;
constexpr std::int16_t free_code = -1;
constexpr std::int16_t no_code = -2;

struct Table {
    std::int16_t prefix[codes];   // free_code when the code is free; no_code for a byte
    std::uint8_t last[codes];     // the string's last byte
    std::uint8_t first[codes];    // its first byte
    std::uint16_t length[codes];  // its length
    std::uint8_t stack[codes + 1];
    bool parent[codes];

    void start() {
        for (int c = 0; c < codes; ++c) {
            prefix[c] = c < escape ? no_code : free_code;
            last[c] = first[c] = static_cast<std::uint8_t>(c);
            length[c] = 1;
        }
    }
    void partial_clear() {
        for (int c = first_free; c < codes; ++c) parent[c] = false;
        for (int c = first_free; c < codes; ++c)
            if (prefix[c] >= first_free) parent[prefix[c]] = true;
        for (int c = first_free; c < codes; ++c)
            if (!parent[c]) prefix[c] = free_code;
    }
    int next_free(int from) const {
        while (from < codes && prefix[from] != free_code) ++from;
        return from;
    }
};

}  // namespace

Status decode_shrink(const Params&, Input& in, Output& out) {
    Table* t = new (std::nothrow) Table;
    if (!t) return Status::no_memory;
    t->start();
    LsbBits bits(in);
    int width = 9;
    int previous = -1;  // the code before, -1 at the start
    int free_at = first_free;
    Status status = Status::done;
    while (!out.full()) {
        int code = static_cast<int>(bits.get(width));
        if (bits.cut_short()) {
            status = Status::truncated;
            break;
        }
        if (code == escape) {
            int sub = static_cast<int>(bits.get(width));
            if (sub == 1 && width < max_bits) {
                ++width;
            } else if (sub == 2) {
                t->partial_clear();
                free_at = t->next_free(first_free);
            } else {
                status = bits.cut_short() ? Status::truncated : Status::corrupt;
                break;
            }
            continue;
        }
        // The string of the code, or of the previous code and its first
        // byte when the code is the one about to be made.
        int walk = code;
        int extra = -1;
        if (code >= first_free && t->prefix[code] == free_code) {
            if (previous < 0 || code != free_at) {
                status = Status::corrupt;
                break;
            }
            walk = previous;
            extra = t->first[previous];
        }
        int n = t->length[walk];
        int top = n + (extra >= 0 ? 1 : 0);
        if (static_cast<std::uint64_t>(top) > out.remaining()) {
            status = Status::too_long;
            break;
        }
        if (extra >= 0) t->stack[n] = static_cast<std::uint8_t>(extra);
        int at = walk;
        for (int k = n - 1; k >= 0; --k) {
            if (at < 0) break;
            t->stack[k] = t->last[at];
            at = t->prefix[at];
        }
        for (int k = 0; k < top; ++k) out.put(t->stack[k]);
        // The new string: the previous one and this one's first byte.
        if (previous >= 0 && free_at < codes) {
            int made = free_at;
            t->prefix[made] = static_cast<std::int16_t>(previous);
            t->first[made] = t->first[previous];
            t->last[made] = t->stack[0];
            std::uint32_t len = t->length[previous] + 1u;
            t->length[made] = static_cast<std::uint16_t>(len > codes ? codes : len);
            free_at = t->next_free(made + 1);
        }
        previous = code;
    }
    delete t;
    return status;
}

}  // namespace unpack
