#pragma once
// Sizes and offsets computed from on-disk values saturate at the largest value
// instead of wrapping, so a hostile field can never alias a small offset.
#include <cstdint>
#include <limits>

namespace vtr {

constexpr uint64_t U64_MAX = std::numeric_limits<uint64_t>::max();

constexpr uint64_t sat_add(uint64_t a, uint64_t b) {
    uint64_t r;
    return __builtin_add_overflow(a, b, &r) ? U64_MAX : r;
}
constexpr uint64_t sat_mul(uint64_t a, uint64_t b) {
    uint64_t r;
    return __builtin_mul_overflow(a, b, &r) ? U64_MAX : r;
}
constexpr uint64_t sat_sub(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

// Checked forms: false when the exact result does not fit.
constexpr bool checked_add(uint64_t a, uint64_t b, uint64_t& out) { return !__builtin_add_overflow(a, b, &out); }
constexpr bool checked_mul(uint64_t a, uint64_t b, uint64_t& out) { return !__builtin_mul_overflow(a, b, &out); }

}  // namespace vtr
