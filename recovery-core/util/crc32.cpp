#include "util/crc32.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vtr::crc32_detail {
namespace {

#if defined(__x86_64__)
#define VTR_FOLD_TARGET __attribute__((target("pclmul,sse4.1")))

VTR_FOLD_TARGET inline __m128i load(const uint8_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// x (128 bits of the remainder so far) carried 2 * 64 bits on with the constants in
// k (x^(n+64) and x^n modulo the polynomial, reflected), then `data` added.
VTR_FOLD_TARGET inline __m128i fold_onto(__m128i x, __m128i k, __m128i data) {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), data);
}

// The register (inverted CRC) after `n` bytes, n >= 64 and a multiple of 16: four
// lanes of 16 bytes folded 64 bytes a step, joined, then reduced to 32 bits
// (carry-less folding and a Barrett reduction, as published for CRC-32 with
// PCLMULQDQ; the constants are powers of x modulo 0x104C11DB7, bit-reflected).
VTR_FOLD_TARGET uint32_t fold(uint32_t state, const uint8_t* p, size_t n) {
    const __m128i by_64 = _mm_set_epi64x(0x00000001c6e41596LL, 0x0000000154442bd4LL);
    const __m128i by_16 = _mm_set_epi64x(0x00000000ccaa009eLL, 0x00000001751997d0LL);
    const __m128i to_32 = _mm_set_epi64x(0, 0x0000000163cd6124LL);
    const __m128i barrett = _mm_set_epi64x(0x00000001f7011641LL, 0x00000001db710641LL);
    const __m128i low_32 = _mm_set_epi32(0, 0, 0, -1);
    __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(state)));
    __m128i x2 = load(p + 16);
    __m128i x3 = load(p + 32);
    __m128i x4 = load(p + 48);
    for (p += 64, n -= 64; n >= 64; p += 64, n -= 64) {
        x1 = fold_onto(x1, by_64, load(p));
        x2 = fold_onto(x2, by_64, load(p + 16));
        x3 = fold_onto(x3, by_64, load(p + 32));
        x4 = fold_onto(x4, by_64, load(p + 48));
    }
    x1 = fold_onto(fold_onto(fold_onto(x1, by_16, x2), by_16, x3), by_16, x4);
    for (; n >= 16; p += 16, n -= 16) x1 = fold_onto(x1, by_16, load(p));
    // 128 bits to 64, then to 32 (with the 32 zero bits the CRC appends).
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, by_16, 0x10));
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low_32), to_32, 0x00), _mm_srli_si128(x1, 4));
    // Barrett: the quotient's low 32 bits times the polynomial cancel all but the remainder.
    __m128i q = _mm_clmulepi64_si128(_mm_and_si128(x1, low_32), barrett, 0x10);
    q = _mm_clmulepi64_si128(_mm_and_si128(q, low_32), barrett, 0x00);
    return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, q), 1));
}

// a * b modulo the polynomial, both reflected: their carry-less product, moved one
// bit up to the reflected 64-bit form, reduced as a fold's last 64 bits are.
VTR_FOLD_TARGET uint32_t multiply_carryless(uint32_t a, uint32_t b) {
    const __m128i barrett = _mm_set_epi64x(0x00000001f7011641LL, 0x00000001db710641LL);
    const __m128i low_32 = _mm_set_epi32(0, 0, 0, -1);
    const __m128i x = _mm_slli_epi64(
        _mm_clmulepi64_si128(_mm_cvtsi32_si128(static_cast<int>(a)), _mm_cvtsi32_si128(static_cast<int>(b)), 0x00), 1);
    __m128i q = _mm_clmulepi64_si128(_mm_and_si128(x, low_32), barrett, 0x10);
    q = _mm_clmulepi64_si128(_mm_and_si128(q, low_32), barrett, 0x00);
    return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x, q), 1));
}

bool can_fold() {
    static const bool can = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    }();
    return can;
}
#endif

}  // namespace

uint32_t update_long(uint32_t crc, ByteView bytes) {
#if defined(__x86_64__)
    if (can_fold() && bytes.size() >= FOLD_BYTES) {
        const size_t body = bytes.size() & ~size_t{15};
        const uint32_t folded = fold(crc ^ 0xFFFFFFFFu, bytes.data(), body) ^ 0xFFFFFFFFu;
        return update_by_table(folded, bytes.clamp(body, bytes.size() - body));
    }
#endif
    return update_by_table(crc, bytes);
}

uint32_t multiply_now(uint32_t a, uint32_t b) {
#if defined(__x86_64__)
    if (can_fold()) return multiply_carryless(a, b);
#endif
    return multiply(a, b);
}

}  // namespace vtr::crc32_detail
