#include "carve/magic_search.h"

#include <array>
#include <bitset>

#include "carve/signature_table.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace vtr {
namespace {

// Byte-set membership by nibbles: byte b is in the set when lo[b & 15] & hi[b >> 4]
// is not zero. Each bit stands for one high nibble, so the test is exact for any
// set whose members have at most eight distinct high nibbles.
struct NibbleSet {
    std::array<uint8_t, 16> lo{};
    std::array<uint8_t, 16> hi{};
    bool exact = true;
};

struct PrefixTables {
    NibbleSet first;
    NibbleSet second;
    std::bitset<65536> pairs;
};

void add_to_set(NibbleSet& set, std::array<int, 16>& bit_of_high, int& next_bit, uint8_t b) {
    const int high = b >> 4;
    if (bit_of_high[high] < 0) {
        if (next_bit == 8) {
            set.exact = false;
            bit_of_high[high] = 7;
        } else {
            bit_of_high[high] = next_bit++;
        }
    }
    const auto bit = static_cast<uint8_t>(1u << bit_of_high[high]);
    set.hi[high] |= bit;
    set.lo[b & 15] |= bit;
}

PrefixTables build_tables() {
    PrefixTables t;
    std::array<int, 16> first_bits;
    std::array<int, 16> second_bits;
    first_bits.fill(-1);
    second_bits.fill(-1);
    int first_next = 0;
    int second_next = 0;
    for (const SignatureRule& rule : signature_table()) {
        const auto a = static_cast<uint8_t>(rule.magic[0]);
        const auto b = static_cast<uint8_t>(rule.magic[1]);
        t.pairs.set(static_cast<size_t>(a) << 8 | b);
        add_to_set(t.first, first_bits, first_next, a);
        add_to_set(t.second, second_bits, second_next, b);
    }
    return t;
}

const PrefixTables TABLES = build_tables();

bool in_pairs(const uint8_t* p) { return TABLES.pairs.test(static_cast<size_t>(p[0]) << 8 | p[1]); }

size_t find_scalar(const uint8_t* data, size_t size, size_t from) {
    for (size_t x = from; x + 1 < size; ++x)
        if (in_pairs(data + x)) return x;
    return size;
}

#if defined(__x86_64__)
// Bit i set: position i of the 32 from p may begin a magic (p[0..32] readable).
__attribute__((target("avx2"))) inline uint32_t block_mask_avx2(const uint8_t* p) {
    const __m256i first_lo = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(TABLES.first.lo.data())));
    const __m256i first_hi = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(TABLES.first.hi.data())));
    const __m256i second_lo = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(TABLES.second.lo.data())));
    const __m256i second_hi = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(TABLES.second.hi.data())));
    const __m256i low_nibble = _mm256_set1_epi8(0x0F);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
    const __m256i a_class = _mm256_and_si256(
        _mm256_shuffle_epi8(first_lo, _mm256_and_si256(a, low_nibble)),
        _mm256_shuffle_epi8(first_hi, _mm256_and_si256(_mm256_srli_epi16(a, 4), low_nibble)));
    const __m256i b_class = _mm256_and_si256(
        _mm256_shuffle_epi8(second_lo, _mm256_and_si256(b, low_nibble)),
        _mm256_shuffle_epi8(second_hi, _mm256_and_si256(_mm256_srli_epi16(b, 4), low_nibble)));
    const __m256i miss = _mm256_or_si256(_mm256_cmpeq_epi8(a_class, zero), _mm256_cmpeq_epi8(b_class, zero));
    return ~static_cast<uint32_t>(_mm256_movemask_epi8(miss));
}

__attribute__((target("avx2"))) size_t find_avx2(const uint8_t* data, size_t size, size_t from) {
    size_t at = from;
    for (; at + 33 <= size; at += 32) {
        for (uint32_t mask = block_mask_avx2(data + at); mask != 0; mask &= mask - 1) {
            const size_t x = at + static_cast<size_t>(__builtin_ctz(mask));
            if (in_pairs(data + x)) return x;
        }
    }
    return find_scalar(data, size, at);
}

const bool HAS_AVX2 = __builtin_cpu_supports("avx2") && TABLES.first.exact && TABLES.second.exact;
#endif

}  // namespace

bool is_magic_prefix(uint8_t a, uint8_t b) { return TABLES.pairs.test(static_cast<size_t>(a) << 8 | b); }

size_t find_magic_prefix(const uint8_t* data, size_t size, size_t from) {
#if defined(__x86_64__)
    if (HAS_AVX2) return find_avx2(data, size, from);
#endif
    return find_scalar(data, size, from);
}

size_t MagicPrefixScan::next() {
    while (true) {
        while (mask_ != 0) {
            const size_t x = base_ + static_cast<size_t>(__builtin_ctz(mask_));
            mask_ &= mask_ - 1;
            if (in_pairs(data_ + x)) return x;
        }
        if (scan_from_ >= size_) return size_;
        const size_t x = find_magic_prefix(data_, size_, scan_from_);
        scan_from_ = x + 1;
        if (x >= size_) return size_;
#if defined(__x86_64__)
        // A hit is often followed by more (a flood of one magic): classify the next 32
        // positions now rather than search again from each.
        if (HAS_AVX2 && x + 34 <= size_) {
            base_ = x + 1;
            mask_ = block_mask_avx2(data_ + base_);
            scan_from_ = base_ + 32;
        }
#endif
        return x;
    }
}

size_t find_magic_prefix_baseline(const uint8_t* data, size_t size, size_t from) {
    return find_scalar(data, size, from);
}

}  // namespace vtr
