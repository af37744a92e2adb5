// Folding with carry-less multiplication: four 128-bit lanes take 64 bytes
// a step, are folded into one, then 16 bytes a step, reduced to 64 and by
// Barrett's method to 32 bits. The constants are the powers of x modulo the
// polynomial (bit-reflected) that each fold distance needs: k1, k2 for 512
// bits, k3, k4 for 128, k5 for 64, and the polynomial with its quotient.
#include "shared/crc32.h"

#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
// glibc's header is written for C (its _Bool), which g++ takes and
// clang++ refuses: under clang the compiler's probe serves.
#if __has_include(<sys/platform/x86.h>) && !defined(__clang__)
#include <sys/platform/x86.h>
#endif
#endif

namespace shared {

namespace {

#if defined(__x86_64__)

#define ZQ_FOLDING __attribute__((target("pclmul,sse4.1")))

ZQ_FOLDING inline __m128i load(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// One lane folded 128 bits on by the constants in k, next added.
ZQ_FOLDING inline __m128i fold16(__m128i x, __m128i next, __m128i k) {
    __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x11), next), lo);
}

// The CRC register (not complemented) after len bytes, len at least 64
// and a multiple of 16.
ZQ_FOLDING std::uint32_t fold(const std::uint8_t* buf, std::size_t len,
                                                             std::uint32_t crc) {
    alignas(16) static const std::uint64_t k1k2[] = {0x0154442bd4, 0x01c6e41596};
    alignas(16) static const std::uint64_t k3k4[] = {0x01751997d0, 0x00ccaa009e};
    alignas(16) static const std::uint64_t k5k0[] = {0x0163cd6124, 0x0000000000};
    alignas(16) static const std::uint64_t poly[] = {0x01db710641, 0x01f7011641};

    __m128i x1 = load(buf), x2 = load(buf + 16), x3 = load(buf + 32), x4 = load(buf + 48);
    x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
    buf += 64;
    len -= 64;
    while (len >= 64) {
        __m128i y1 = _mm_clmulepi64_si128(x1, k, 0x00), y2 = _mm_clmulepi64_si128(x2, k, 0x00);
        __m128i y3 = _mm_clmulepi64_si128(x3, k, 0x00), y4 = _mm_clmulepi64_si128(x4, k, 0x00);
        x1 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x1, k, 0x11), y1), load(buf));
        x2 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x2, k, 0x11), y2), load(buf + 16));
        x3 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x3, k, 0x11), y3), load(buf + 32));
        x4 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x4, k, 0x11), y4), load(buf + 48));
        buf += 64;
        len -= 64;
    }
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
    x1 = fold16(x1, x2, k);
    x1 = fold16(x1, x3, k);
    x1 = fold16(x1, x4, k);
    for (; len >= 16; buf += 16, len -= 16) x1 = fold16(x1, load(buf), k);
    // 128 bits to 64.
    __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
    x2 = _mm_clmulepi64_si128(x1, k, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
    k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
    x2 = _mm_srli_si128(x1, 4);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x00), x2);
    // Barrett's reduction to 32 bits.
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
    x2 = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), k, 0x10);
    x2 = _mm_clmulepi64_si128(_mm_and_si128(x2, low32), k, 0x00);
    x1 = _mm_xor_si128(x1, x2);
    return static_cast<std::uint32_t>(_mm_extract_epi32(x1, 1));
}

// glibc's record of the processor's features where it has one (the C
// library's start-up made it already); the compiler's own probe would ask
// the processor again at every start, and in a virtual machine each
// question costs a trip out to the host.
#if defined(CPU_FEATURE_ACTIVE)
const bool can_fold = CPU_FEATURE_ACTIVE(PCLMULQDQ) && CPU_FEATURE_ACTIVE(SSE4_1);
#else
const bool can_fold = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
#endif

#endif

}  // namespace

std::uint32_t crc32_add(std::uint32_t crc, const std::uint8_t* bytes, std::size_t count) {
#if defined(__x86_64__)
    if (can_fold && count >= 64) {
        std::size_t whole = count & ~std::size_t{15};
        crc = ~fold(bytes, whole, ~crc);
        bytes += whole;
        count -= whole;
    }
#endif
    return static_cast<std::uint32_t>(::crc32_z(crc, bytes, count));
}

}  // namespace shared
