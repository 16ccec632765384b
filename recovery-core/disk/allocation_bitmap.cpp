#include "disk/allocation_bitmap.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>

#include "disk/volume_reader.h"
#include "util/saturating.h"

namespace vtr {
namespace {

constexpr uint64_t STEP_BYTES = 512;
constexpr uint64_t ALL_ONES = ~uint64_t{0};

// The 64 units of word k; bytes past the end of the bitmap read as allocated.
uint64_t load_word(const Bytes& bits, uint64_t k) {
    const uint64_t at = k * 8;
    if (at + 8 <= bits.size()) {
        uint64_t w;
        std::memcpy(&w, bits.data() + at, 8);
        return w;
    }
    uint64_t w = ALL_ONES;
    for (uint64_t i = at; i < bits.size(); ++i) {
        w &= ~(uint64_t{0xFF} << (8 * (i - at)));
        w |= uint64_t{bits[i]} << (8 * (i - at));
    }
    return w;
}

// A block of full and of empty words, so long runs are compared with memcmp (the C
// library's vectorised loop) rather than a word at a time.
constexpr size_t BLOCK_WORDS = 512;
const std::array<uint64_t, BLOCK_WORDS>& constant_block(uint64_t value) {
    static const auto ones = [] { std::array<uint64_t, BLOCK_WORDS> a; a.fill(ALL_ONES); return a; }();
    static const std::array<uint64_t, BLOCK_WORDS> zeros{};
    return value == ALL_ONES ? ones : zeros;
}

// The first whole word in [k, k_end) that differs from `skip` (all ones or all
// zeros), else k_end. Short gaps are checked eight words at a time; once a gap has
// lasted 64 words the rest is compared in blocks.
uint64_t skip_words(const uint8_t* data, uint64_t k, uint64_t k_end, uint64_t skip) {
    const auto& block = constant_block(skip);
    for (int round = 1; k + 8 <= k_end; ++round) {
        if (round % 8 == 0)
            while (k + BLOCK_WORDS <= k_end && std::memcmp(data + k * 8, block.data(), sizeof block) == 0)
                k += BLOCK_WORDS;
        if (k + 8 > k_end) break;
        uint64_t w[8];
        std::memcpy(w, data + k * 8, sizeof w);
        uint64_t differ = 0;
        for (uint64_t x : w) differ |= x ^ skip;
        if (differ != 0) break;
        k += 8;
    }
    for (; k < k_end; ++k) {
        uint64_t w;
        std::memcpy(&w, data + k * 8, 8);
        if (w != skip) break;
    }
    return k;
}

// First unit in [from, to) whose bit equals `want_allocated`, else `to`.
uint64_t find_unit(const Bytes& bits, uint64_t from, uint64_t to, bool want_allocated) {
    if (from >= to) return to;
    const uint64_t flip = want_allocated ? 0 : ALL_ONES;  // after flipping, look for a 1 bit
    uint64_t k = from / 64;
    uint64_t w = (load_word(bits, k) ^ flip) & (ALL_ONES << (from % 64));
    const uint64_t last_word = (to - 1) / 64;
    const uint64_t whole_words = bits.size() / 8;
    while (w == 0) {
        if (++k > last_word) return to;
        k = skip_words(bits.data(), k, std::min(last_word, whole_words), flip);
        w = load_word(bits, k) ^ flip;
    }
    return std::min(to, k * 64 + static_cast<uint64_t>(std::countr_zero(w)));
}

// Calls visit(k, free_mask) for every word k of units below unit_end that has a
// free unit, in ascending order. Words are tested one by one until eight full ones
// follow each other; the rest of such a stretch is skipped in blocks. So a
// scattered bitmap (a free unit in every other word) pays nothing for skipping.
template <class Visit>
void for_each_free_word(const Bytes& bits, uint64_t unit_end, Visit&& visit) {
    constexpr int FULL_WORDS_BEFORE_SKIPPING = 8;
    const uint64_t words = unit_end / 64 + (unit_end % 64 != 0 ? 1 : 0);
    const uint64_t whole_words = std::min<uint64_t>(words, bits.size() / 8);
    int full_in_a_row = 0;
    for (uint64_t k = 0; k < words; ++k) {
        uint64_t free = ~load_word(bits, k);
        if (free == 0) {
            if (++full_in_a_row >= FULL_WORDS_BEFORE_SKIPPING && k + 1 < whole_words) {
                k = skip_words(bits.data(), k + 1, whole_words, ALL_ONES) - 1;
                full_in_a_row = 0;
            }
            continue;
        }
        full_in_a_row = 0;
        if (k + 1 == words && unit_end % 64 != 0) free &= (uint64_t{1} << (unit_end % 64)) - 1;
        if (free != 0) visit(k, free);
    }
}

// Free units in whole words: a straight pass, since on a scattered bitmap nearly
// every word holds a free unit and skipping words would only add branches.
[[gnu::always_inline]] inline uint64_t count_free_in_words(const uint8_t* data, uint64_t words) {
    uint64_t count = 0;
    for (uint64_t k = 0; k < words; ++k) {
        uint64_t w;
        std::memcpy(&w, data + k * 8, 8);
        count += static_cast<uint64_t>(std::popcount(~w));
    }
    return count;
}

#if defined(__x86_64__)
// The same loop with the processor's population-count instruction, five times
// faster than the portable form; every x86-64 processor of the last fifteen years
// has it, and the check below keeps older ones on the portable loop.
[[gnu::target("popcnt")]] uint64_t count_free_in_words_popcnt(const uint8_t* data, uint64_t words) {
    return count_free_in_words(data, words);
}
#endif

uint64_t count_free_whole_words(const uint8_t* data, uint64_t words) {
#if defined(__x86_64__)
    static const bool has_popcnt = __builtin_cpu_supports("popcnt");
    if (has_popcnt) return count_free_in_words_popcnt(data, words);
#endif
    return count_free_in_words(data, words);
}

uint64_t count_free_units(const Bytes& bits, uint64_t unit_end) {
    const uint64_t words = unit_end / 64 + (unit_end % 64 != 0 ? 1 : 0);
    const uint64_t whole_words = std::min<uint64_t>(words, bits.size() / 8);
    uint64_t count = count_free_whole_words(bits.data(), whole_words);
    for (uint64_t k = whole_words; k < words; ++k) count += static_cast<uint64_t>(std::popcount(~load_word(bits, k)));
    // Units past unit_end in its last word were counted above; take them back.
    if (unit_end % 64 != 0 && words > 0) {
        const uint64_t beyond = ~load_word(bits, words - 1) & ~((uint64_t{1} << (unit_end % 64)) - 1);
        count -= static_cast<uint64_t>(std::popcount(beyond));
    }
    return count;
}

// Free runs below unit_end: a run starts at a free unit whose predecessor is not free.
uint64_t count_free_runs(const Bytes& bits, uint64_t unit_end) {
    uint64_t runs = 0;
    uint64_t previous_word = ALL_ONES;
    uint64_t previous_top = 0;
    for_each_free_word(bits, unit_end, [&](uint64_t k, uint64_t free) {
        const uint64_t carry = (k == previous_word + 1) ? previous_top : 0;
        runs += static_cast<uint64_t>(std::popcount(free & ~((free << 1) | carry)));
        previous_word = k;
        previous_top = free >> 63;
    });
    return runs;
}

// Units u with start_offset + u * bytes_per_unit below the limit, within the bitmap.
uint64_t units_below(const AllocationBitmap& bitmap, uint64_t limit) {
    const uint64_t span = limit - bitmap.start_offset;
    const uint64_t units = span / bitmap.bytes_per_unit + (span % bitmap.bytes_per_unit != 0 ? 1 : 0);
    return std::min(units, bitmap.unit_count());
}

// Calls emit(start, length) for every free range below the limit, in order. Runs
// are found from the bit transitions inside each word that holds a free unit, so
// a bitmap of millions of single free units costs a few steps per run.
template <class Emit>
void for_each_free_range(const AllocationBitmap& bitmap, uint64_t limit, Emit&& emit) {
    if (bitmap.bytes_per_unit == 0 || bitmap.start_offset >= limit) return;
    const uint64_t unit_end = units_below(bitmap, limit);
    auto emit_units = [&](uint64_t first, uint64_t end_unit) {
        const uint64_t start = bitmap.start_offset + first * bitmap.bytes_per_unit;  // below limit: fits
        const uint64_t end = std::min(limit, sat_add(bitmap.start_offset, sat_mul(end_unit, bitmap.bytes_per_unit)));
        if (end > start) emit(start, end - start);
    };
    constexpr uint64_t NO_RUN = ALL_ONES;
    uint64_t open_start = NO_RUN;  // first unit of a run that reached the top of the last visited word
    uint64_t last_word = 0;
    for_each_free_word(bitmap.bits, unit_end, [&](uint64_t k, uint64_t free) {
        uint64_t rest = free;
        if (open_start != NO_RUN) {
            // The open run goes on only into the very next word, from its first unit.
            const uint64_t continued = k == last_word + 1 ? static_cast<uint64_t>(std::countr_one(free)) : 0;
            if (continued == 64) {
                last_word = k;
                return;
            }
            emit_units(open_start, (last_word + 1) * 64 + continued);
            open_start = NO_RUN;
            rest = free & (ALL_ONES << continued);
        }
        while (rest != 0) {
            const uint64_t first = static_cast<uint64_t>(std::countr_zero(rest));
            const uint64_t allocated_after = ~rest & (ALL_ONES << first);
            if (allocated_after == 0) {
                open_start = k * 64 + first;
                break;
            }
            const uint64_t end = static_cast<uint64_t>(std::countr_zero(allocated_after));
            emit_units(k * 64 + first, k * 64 + end);
            rest &= ALL_ONES << end;
        }
        last_word = k;
    });
    if (open_start != NO_RUN) emit_units(open_start, (last_word + 1) * 64);
}

// The first step position start + k * 512 at or above `target`, if it fits.
std::optional<uint64_t> first_step_at_or_above(uint64_t start, uint64_t target) {
    if (target <= start) return start;
    const uint64_t gap = target - start;
    const uint64_t steps = gap / STEP_BYTES + (gap % STEP_BYTES != 0 ? 1 : 0);
    uint64_t advance = 0;
    uint64_t out = 0;
    if (!checked_mul(steps, STEP_BYTES, advance) || !checked_add(start, advance, out)) return std::nullopt;
    return out;
}

}  // namespace

AllocationBitmap new_allocation_bitmap(uint64_t unit_count, uint64_t bytes_per_unit, uint64_t start_offset,
                                       bool all_allocated) {
    AllocationBitmap bitmap;
    bitmap.bits.assign(static_cast<size_t>(unit_count / 8 + (unit_count % 8 != 0 ? 1 : 0)),
                       all_allocated ? 0xFF : 0x00);
    bitmap.bytes_per_unit = bytes_per_unit;
    bitmap.start_offset = start_offset;
    return bitmap;
}

void set_unit_allocated(AllocationBitmap& bitmap, uint64_t unit, bool allocated) {
    if (unit >= bitmap.unit_count()) return;
    const uint8_t mask = static_cast<uint8_t>(1u << (unit % 8));
    uint8_t& byte = bitmap.bits[static_cast<size_t>(unit / 8)];
    byte = allocated ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
}

bool is_unit_allocated(const AllocationBitmap& bitmap, uint64_t unit) {
    if (unit >= bitmap.unit_count()) return true;
    return (bitmap.bits[static_cast<size_t>(unit / 8)] >> (unit % 8)) & 1;
}

std::vector<ByteRange> list_unallocated_extents(const AllocationBitmap& bitmap, uint64_t limit) {
    std::vector<ByteRange> out;
    if (bitmap.bytes_per_unit == 0 || bitmap.start_offset >= limit) return out;
    // Sized once: a scattered bitmap has millions of runs, and growing the list step
    // by step would cost more than finding them.
    out.reserve(static_cast<size_t>(count_free_runs(bitmap.bits, units_below(bitmap, limit))));
    for_each_free_range(bitmap, limit, [&](uint64_t start, uint64_t len) { out.push_back({start, len}); });
    return out;
}

uint64_t count_unallocated_bytes(const AllocationBitmap& bitmap, uint64_t limit) {
    if (bitmap.bytes_per_unit == 0 || bitmap.start_offset >= limit) return 0;
    // Every free unit counts whole except the last one below the limit, which the
    // limit may cut; so the sum is a population count.
    const uint64_t unit_end = units_below(bitmap, limit);
    const uint64_t free_units = count_free_units(bitmap.bits, unit_end);
    if (free_units == 0) return 0;
    const uint64_t last = unit_end - 1;
    if (is_unit_allocated(bitmap, last)) return sat_mul(free_units, bitmap.bytes_per_unit);
    const uint64_t last_start = bitmap.start_offset + last * bitmap.bytes_per_unit;
    const uint64_t last_bytes = std::min(bitmap.bytes_per_unit, limit - last_start);
    return sat_add(sat_mul(free_units - 1, bitmap.bytes_per_unit), last_bytes);
}

uint64_t free_run_length_at(const AllocationBitmap& bitmap, uint64_t offset, uint64_t maximum) {
    if (maximum == 0 || bitmap.bytes_per_unit == 0 || offset < bitmap.start_offset) return 0;
    const uint64_t relative = offset - bitmap.start_offset;
    const uint64_t unit = relative / bitmap.bytes_per_unit;
    const uint64_t within = relative % bitmap.bytes_per_unit;
    if (is_unit_allocated(bitmap, unit)) return 0;
    const uint64_t run_end = find_unit(bitmap.bits, unit, bitmap.unit_count(), true);
    const uint64_t run_bytes = sat_mul(run_end - unit, bitmap.bytes_per_unit) - within;
    return std::min(run_bytes, maximum);
}

std::optional<uint64_t> next_unallocated_offset(const AllocationBitmap& bitmap, uint64_t start, uint64_t end) {
    if (start >= end || bitmap.bytes_per_unit == 0) return std::nullopt;
    std::optional<uint64_t> candidate = first_step_at_or_above(start, bitmap.start_offset);
    while (candidate && *candidate < end) {
        const uint64_t unit = (*candidate - bitmap.start_offset) / bitmap.bytes_per_unit;
        const uint64_t free_unit = find_unit(bitmap.bits, unit, bitmap.unit_count(), false);
        if (free_unit >= bitmap.unit_count()) return std::nullopt;
        if (free_unit == unit) return candidate;
        // Units smaller than a step may hold no step position: the loop then looks
        // again from the unit the next position falls in.
        const uint64_t unit_start = sat_add(bitmap.start_offset, sat_mul(free_unit, bitmap.bytes_per_unit));
        candidate = first_step_at_or_above(start, unit_start);
    }
    return std::nullopt;
}

Result<std::optional<AllocationBitmap>> read_volume_bitmap(const VolumeInfo& volume, const BitmapGeometry& geometry) {
    // A zero cluster size gives no cluster count at all; refuse it before anything
    // is sized from it.
    if (geometry.sectors_per_cluster == 0 || geometry.sectors_per_cluster > geometry.total_sectors)
        return std::optional<AllocationBitmap>();
    int fd = ::open(volume.id.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(open_error_from_errno(errno, volume.id));
    ::close(fd);
    // No Linux call hands out a file system's cluster bitmap.
    return fail(RecoveryError::os(ENOTTY));
}

}  // namespace vtr
