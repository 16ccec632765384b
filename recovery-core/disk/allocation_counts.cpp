/*
 * Decides whether a range of units holds an allocated one by comparing running totals: where the
 * totals at two block boundaries are equal, nothing between them is allocated. The bitmap itself
 * is then read just for the partial blocks at the range's edges, and for the whole range when no
 * fitting totals are given. Both public functions read it through load_word, so they agree on
 * which bit stands for which unit.
 */
#include "disk/allocation_counts.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace vtr {

namespace {

constexpr uint64_t WORD_UNITS = 64;

// Word w of the bitmap, little-endian; bytes past the end read as 0 (callers mask
// them off: the range never reaches past the bitmap).
uint64_t load_word(const Bytes& bits, uint64_t w) {
    const uint64_t at = w * 8;
    uint64_t word = 0;
    if (at >= bits.size()) return 0;
    if (bits.size() - at >= 8) {
        std::memcpy(&word, bits.data() + at, 8);
        if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
        return word;
    }
    const size_t n = static_cast<size_t>(std::min<uint64_t>(8, bits.size() - at));
    uint8_t bytes[8] = {};
    std::memcpy(bytes, bits.data() + at, n);
    for (int i = 7; i >= 0; --i) word = (word << 8) | bytes[i];
    return word;
}

// Word by word over [first, end), first < end <= the bitmap's units.
bool any_in_words(const Bytes& bits, uint64_t first, uint64_t end) {
    const uint64_t first_word = first / WORD_UNITS;
    const uint64_t last_word = (end - 1) / WORD_UNITS;
    for (uint64_t w = first_word; w <= last_word; ++w) {
        uint64_t mask = ~0ull;
        // With first = 70, word 1 loses its bits 0 to 5, the units 64 to 69.
        if (w == first_word) mask &= ~0ull << (first % WORD_UNITS);
        if (w == last_word) {
            const uint64_t top = end - last_word * WORD_UNITS;
            // A range ending on a word boundary has top = 64 and keeps the full mask; shifting a
            // 64-bit value by 64 is undefined.
            if (top < WORD_UNITS) mask &= (1ull << top) - 1;
        }
        if (load_word(bits, w) & mask) return true;
    }
    return false;
}

}  // namespace

AllocationCounts count_allocated_units(const AllocationBitmap& bitmap) {
    const uint64_t block_bytes = AllocationCounts::BLOCK_UNITS / 8;
    // Rounds up, so a bitmap of 100 bytes makes 2 blocks of 64 bytes and 3 totals.
    const uint64_t blocks = (bitmap.bits.size() + block_bytes - 1) / block_bytes;
    AllocationCounts counts;
    counts.allocated_before.resize(blocks + 1);
    uint64_t total = 0;
    for (uint64_t b = 0; b < blocks; ++b) {
        counts.allocated_before[b] = total;
        for (uint64_t w = b * (block_bytes / 8); w < (b + 1) * (block_bytes / 8); ++w)
            total += static_cast<uint64_t>(std::popcount(load_word(bitmap.bits, w)));
    }
    counts.allocated_before[blocks] = total;
    return counts;
}

bool any_unit_allocated(const AllocationBitmap& bitmap, uint64_t first_unit, uint64_t end_unit,
                        const AllocationCounts* counts) {
    if (first_unit >= end_unit) return false;
    if (end_unit > bitmap.unit_count()) return true;
    constexpr uint64_t B = AllocationCounts::BLOCK_UNITS;
    // Units 100 to 1599 give first_full 1 and end_full 3: blocks 1 and 2 go by the totals, units
    // 100-511 and 1536-1599 by words.
    const uint64_t first_full = first_unit / B + (first_unit % B != 0);
    const uint64_t end_full = end_unit / B;
    // Counts made from another bitmap are not trusted: the words decide then.
    const bool counted = counts && counts->allocated_before.size() == (bitmap.unit_count() + B - 1) / B + 1;
    // Units 100 to 199 give first_full 1 and end_full 0, where the edge reads below would leave
    // the range.
    if (!counted || first_full >= end_full) return any_in_words(bitmap.bits, first_unit, end_unit);
    if (first_unit < first_full * B && any_in_words(bitmap.bits, first_unit, first_full * B)) return true;
    if (end_full * B < end_unit && any_in_words(bitmap.bits, end_full * B, end_unit)) return true;
    return counts->allocated_before[end_full] != counts->allocated_before[first_full];
}

}  // namespace vtr
