/*
 * Returns the offset of the first "FILE" in a buffer, or the buffer's size when there is none. On
 * x86-64 a vector loop picks out "FI" pairs, is_signature_at confirms the other two bytes, and
 * memmem searches the short tail; AVX2 is used where the processor has it, SSE2 otherwise.
 */
#include "ntfs_scan/residual_signature.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vtr {
namespace {

// The bound comes first because a pair may sit at the buffer's end: with 33 bytes and "FI" at 31,
// x + 4 is 35, so bytes 33 and 34 are not read.
bool is_signature_at(const uint8_t* data, size_t size, size_t x) {
    return x + 4 <= size && data[x + 2] == 'L' && data[x + 3] == 'E';
}

size_t find_scalar(const uint8_t* data, size_t size) {
    if (size < 4) return size;
    const void* hit = ::memmem(data, size, "FILE", 4);
    return hit == nullptr ? size : static_cast<size_t>(static_cast<const uint8_t*>(hit) - data);
}

#if defined(__x86_64__)
// Each block compares every position with 'F' and the next one with 'I'; a block
// reads one byte past itself, so blocks stop one byte before the end.
__attribute__((target("avx2"))) size_t find_avx2(const uint8_t* data, size_t size) {
    const __m256i f = _mm256_set1_epi8('F');
    const __m256i i = _mm256_set1_epi8('I');
    size_t at = 0;
    for (; at + 33 <= size; at += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at + 1));
        const __m256i both = _mm256_and_si256(_mm256_cmpeq_epi8(a, f), _mm256_cmpeq_epi8(b, i));
        auto mask = static_cast<uint32_t>(_mm256_movemask_epi8(both));
        // Clearing the lowest set bit visits the pairs in ascending order, so the first confirmed
        // one is the earliest. "FIXFILE" sets bits 0 and 3; 0 fails on 'X', 3 is returned.
        for (; mask != 0; mask &= mask - 1) {
            const size_t x = at + static_cast<size_t>(__builtin_ctz(mask));
            if (is_signature_at(data, size, x)) return x;
        }
    }
    // At most 32 bytes remain. Without a hit find_scalar gives size - at, so the sum is size.
    return at + find_scalar(data + at, size - at);
}

size_t find_sse2(const uint8_t* data, size_t size) {
    const __m128i f = _mm_set1_epi8('F');
    const __m128i i = _mm_set1_epi8('I');
    size_t at = 0;
    for (; at + 17 <= size; at += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + 1));
        const __m128i both = _mm_and_si128(_mm_cmpeq_epi8(a, f), _mm_cmpeq_epi8(b, i));
        auto mask = static_cast<uint32_t>(_mm_movemask_epi8(both));
        for (; mask != 0; mask &= mask - 1) {
            const size_t x = at + static_cast<size_t>(__builtin_ctz(mask));
            if (is_signature_at(data, size, x)) return x;
        }
    }
    return at + find_scalar(data + at, size - at);
}

// Set during static initialization; a search made before that sees false and takes the baseline.
const bool HAS_AVX2 = __builtin_cpu_supports("avx2");
#endif

}  // namespace

size_t find_file_signature(const uint8_t* data, size_t size) {
#if defined(__x86_64__)
    if (HAS_AVX2) return find_avx2(data, size);
#endif
    return find_file_signature_baseline(data, size);
}

size_t find_file_signature_baseline(const uint8_t* data, size_t size) {
#if defined(__x86_64__)
    return find_sse2(data, size);
#else
    return find_scalar(data, size);
#endif
}

}  // namespace vtr
