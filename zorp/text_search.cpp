// The fixed-text search of text_search.h: a probe scan sixteen positions at
// a time (SSE2, which every x86-64 has; a plain loop elsewhere), a full
// comparison through the case table where both probes agree, and the
// bookkeeping that carries a match and its line across pieces.
#include "zorp/text_search.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zorp {

namespace {

constexpr std::size_t most_variants = 4;

bool is_line_end(std::uint8_t c) { return c == '\r' || c == '\n'; }

bool same_at(const TextNeedle& n, const std::uint8_t* at) {
    for (std::size_t t = 0; t < n.length; ++t)
        if (n.fold[at[t]] != n.text[t]) return false;
    return true;
}

// The bytes whose capital is c; false when there are more than most_variants.
bool variants_of(const TextNeedle& n, std::uint8_t c, std::uint8_t* out, std::uint8_t* count) {
    std::uint8_t k = 0;
    for (unsigned b = 0; b < 256; ++b) {
        if (n.fold[b] != c) continue;
        if (k == most_variants) return false;
        out[k++] = static_cast<std::uint8_t>(b);
    }
    *count = k;
    return k > 0;
}

std::size_t find_plain(const TextNeedle& n, const std::uint8_t* bytes, std::size_t from, std::size_t size) {
    std::uint8_t first = n.text[0];
    for (std::size_t i = from; i + n.length <= size; ++i)
        if (n.fold[bytes[i]] == first && same_at(n, bytes + i)) return i;
    return size;
}

#if defined(__SSE2__)
// The positions among sixteen whose byte is one of a probe's variants.
inline __m128i probe_hits(__m128i v, const __m128i* variant, unsigned count) {
    __m128i hit = _mm_cmpeq_epi8(v, variant[0]);
    for (unsigned k = 1; k < count; ++k) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, variant[k]));
    return hit;
}
#endif

// The last line end in bytes[0..end), or null.
const std::uint8_t* last_line_end(const std::uint8_t* bytes, std::size_t end) {
    const void* lf = end ? ::memrchr(bytes, '\n', end) : nullptr;
    std::size_t from = lf ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(lf) - bytes) + 1 : 0;
    const void* cr = end > from ? ::memrchr(bytes + from, '\r', end - from) : nullptr;
    return static_cast<const std::uint8_t*>(cr ? cr : lf);
}

// Adds bytes[from..size) to the kept line up to its width or its line end.
void extend_line(TextSearch& s, const std::uint8_t* bytes, std::size_t from, std::size_t size) {
    if (!s.line_open) {
        s.line_done = true;
        return;
    }
    for (std::size_t i = from; i < size && s.line_len < text_line_width; ++i) {
        if (is_line_end(bytes[i])) {
            s.line_open = false;
            s.line_done = true;
            return;
        }
        s.line[s.line_len++] = bytes[i];
    }
    if (s.line_len == text_line_width) s.line_done = true;
}

// No match in this piece: the line open at its end is kept.
void track_line(TextSearch& s, const std::uint8_t* bytes, std::size_t size) {
    if (const std::uint8_t* end = last_line_end(bytes, size)) {
        s.line_len = 0;
        extend_line(s, bytes, static_cast<std::size_t>(end - bytes) + 1, size);
    } else {
        extend_line(s, bytes, 0, size);
    }
    s.line_done = false;
}

// The last length - 1 bytes of what was fed, with this piece.
void keep_carry(TextSearch& s, const std::uint8_t* bytes, std::size_t size) {
    if (size == 0) return;  // nothing fed (bytes may be null): the carry stays
    std::size_t keep = s.needle->length - 1;
    if (size >= keep) {
        std::memcpy(s.carry, bytes + size - keep, keep);
        s.carry_len = keep;
        return;
    }
    std::size_t old = s.carry_len + size > keep ? keep - size : s.carry_len;
    std::memmove(s.carry, s.carry + s.carry_len - old, old);
    std::memcpy(s.carry + old, bytes, size);
    s.carry_len = old + size;
}

}  // namespace

void text_needle_prepare(TextNeedle& n, const std::uint8_t* text, std::size_t length,
                         std::uint8_t (*upper)(std::uint8_t)) {
    n = TextNeedle{};
    for (unsigned b = 0; b < 256; ++b) n.fold[b] = upper(static_cast<std::uint8_t>(b));
    n.length = length < text_limit ? length : text_limit;
    for (std::size_t i = 0; i < n.length; ++i) n.text[i] = n.fold[text[i]];
    if (n.length == 0) return;
    // The first and the last byte as probes; where either has too many
    // variants, the first and last bytes that have few enough.
    std::size_t last = n.length - 1;
    std::size_t found[2] = {0, last};
    std::size_t have = 0;
    std::uint8_t counts[text_limit];
    bool small[text_limit];
    std::uint8_t scratch[most_variants];
    for (std::size_t i = 0; i < n.length; ++i) small[i] = variants_of(n, n.text[i], scratch, &counts[i]);
    if (small[0] && small[last]) {
        have = 2;
    } else {
        for (std::size_t i = 0; i < n.length && have == 0; ++i)
            if (small[i]) found[have++] = i;
        for (std::size_t i = n.length; i-- > found[0] && have == 1;)
            if (small[i]) found[have++] = i;
    }
    if (have == 0) return;
    if (have == 1) found[1] = found[0];
    for (int p = 0; p < 2; ++p) {
        n.probe[p] = found[p];
        variants_of(n, n.text[found[p]], n.variants[p], &n.variant_count[p]);
    }
    n.vector_scan = true;
}

std::size_t text_find(const TextNeedle& n, const std::uint8_t* bytes, std::size_t size) {
    if (n.length == 0 || size < n.length) return size;
    std::size_t starts = size - n.length + 1;  // positions a match may start at
    std::size_t i = 0;
#if defined(__SSE2__)
    if (n.vector_scan) {
        __m128i v0[most_variants], v1[most_variants];
        unsigned c0 = n.variant_count[0], c1 = n.variant_count[1];
        for (unsigned k = 0; k < c0; ++k) v0[k] = _mm_set1_epi8(static_cast<char>(n.variants[0][k]));
        for (unsigned k = 0; k < c1; ++k) v1[k] = _mm_set1_epi8(static_cast<char>(n.variants[1][k]));
        const std::uint8_t* a = bytes + n.probe[0];
        const std::uint8_t* b = bytes + n.probe[1];
        for (; i + 16 <= starts; i += 16) {
            __m128i ha = probe_hits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)), v0, c0);
            __m128i hb = probe_hits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i)), v1, c1);
            unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(ha, hb)));
            while (mask != 0) {
                std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
                if (same_at(n, bytes + at)) return at;
                mask &= mask - 1;
            }
        }
    }
#endif
    std::size_t at = find_plain(n, bytes, i, size);
    return at;
}

void text_search_start(TextSearch& s, const TextNeedle& needle, bool want_line) {
    s.needle = &needle;
    s.want_line = want_line;
    s.found = false;
    s.line_done = false;
    s.searched = 0;
    s.line_len = 0;
    s.line_open = true;
    s.carry_len = 0;
}

bool text_search_feed(TextSearch& s, const std::uint8_t* bytes, std::size_t size) {
    s.searched += size;
    if (s.found) {
        extend_line(s, bytes, 0, size);
        return !s.line_done;
    }
    const TextNeedle& n = *s.needle;
    bool in_carry = false;
    if (s.carry_len > 0) {
        // A match that starts in the bytes before this piece and ends in it.
        std::uint8_t joint[2 * text_limit];
        std::size_t take = size < n.length - 1 ? size : n.length - 1;
        std::memcpy(joint, s.carry, s.carry_len);
        std::memcpy(joint + s.carry_len, bytes, take);
        in_carry = text_find(n, joint, s.carry_len + take) < s.carry_len;
    }
    std::size_t at = in_carry ? 0 : text_find(n, bytes, size);
    if (!in_carry && at == size) {
        if (n.length > 1) keep_carry(s, bytes, size);
        if (s.want_line) track_line(s, bytes, size);
        return true;
    }
    s.found = true;
    if (!s.want_line) {
        s.line_done = true;
        return false;
    }
    // The text holds no line end, so a match begun before this piece lies
    // in the line kept; one begun here starts a line of its own when a
    // line end comes before it in this piece.
    const std::uint8_t* end = in_carry ? nullptr : last_line_end(bytes, at);
    if (end) {
        s.line_len = 0;
        s.line_open = true;
        extend_line(s, bytes, static_cast<std::size_t>(end - bytes) + 1, size);
    } else {
        extend_line(s, bytes, 0, size);
    }
    return !s.line_done;
}

std::size_t text_search_line(const TextSearch& s, char* out) {
    for (std::size_t i = 0; i < s.line_len; ++i) {
        std::uint8_t c = s.line[i];
        out[i] = c < 0x20 || c == 0x7F ? '.' : static_cast<char>(c);
    }
    out[s.line_len] = '\0';
    return s.line_len;
}

}  // namespace zorp
