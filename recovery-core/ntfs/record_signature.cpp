#include "ntfs/record_signature.h"

#include <cstring>

#include "ntfs/file_record_header.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vtr {
namespace {

// The search reads raw bytes without the checked readers: it runs over every byte of
// a volume, and a bounds test per byte would cost more than the search. Its bounds
// are proven here once, for every read below:
// - a vector block at `at` reads [at, at + W + 1) with W = 32 or 16, and a block is
//   only read while at + W + 1 <= size;
// - a candidate x found in a block lies in [at, at + W), and is_signature_at reads
//   x + 2 and x + 3 only after x + 4 <= size;
// - the tail from the last block's end is searched by memmem, which reads within
//   [data + at, data + size).
constexpr size_t MAGIC_BYTES = 4;
static_assert(FILE_RECORD_MAGIC.size() == MAGIC_BYTES);

bool is_signature_at(const uint8_t* data, size_t size, size_t x) {
    return x + MAGIC_BYTES <= size && data[x + 2] == static_cast<uint8_t>(FILE_RECORD_MAGIC[2]) &&
           data[x + 3] == static_cast<uint8_t>(FILE_RECORD_MAGIC[3]);
}

size_t find_scalar(const uint8_t* data, size_t size) {
    if (size < MAGIC_BYTES) return size;
    const void* hit = ::memmem(data, size, FILE_RECORD_MAGIC.data(), MAGIC_BYTES);
    return hit == nullptr ? size : static_cast<size_t>(static_cast<const uint8_t*>(hit) - data);
}

#if defined(__x86_64__)
// Each block compares every position with the magic's first letter and the next one
// with its second; a block reads one byte past itself, so blocks stop one byte before
// the end.
__attribute__((target("avx2"))) size_t find_avx2(const uint8_t* data, size_t size) {
    const __m256i f = _mm256_set1_epi8(FILE_RECORD_MAGIC[0]);
    const __m256i i = _mm256_set1_epi8(FILE_RECORD_MAGIC[1]);
    size_t at = 0;
    for (; at + 33 <= size; at += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at + 1));
        const __m256i both = _mm256_and_si256(_mm256_cmpeq_epi8(a, f), _mm256_cmpeq_epi8(b, i));
        auto mask = static_cast<uint32_t>(_mm256_movemask_epi8(both));
        for (; mask != 0; mask &= mask - 1) {
            const size_t x = at + static_cast<size_t>(__builtin_ctz(mask));
            if (is_signature_at(data, size, x)) return x;
        }
    }
    return at + find_scalar(data + at, size - at);
}

size_t find_sse2(const uint8_t* data, size_t size) {
    const __m128i f = _mm_set1_epi8(FILE_RECORD_MAGIC[0]);
    const __m128i i = _mm_set1_epi8(FILE_RECORD_MAGIC[1]);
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
