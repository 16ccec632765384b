#pragma once
// CRC-32 as ZIP, PNG and RAR use it (reflected, polynomial 0xEDB88320, all ones in
// and out). Long stretches (the running sums of long RAR headers cover whole free
// runs) are folded sixteen bytes a step with carry-less multiplication where the
// processor has it; otherwise, and for short ones, tables built at compile time sum
// eight bytes a step, then a byte at a time.
#include <array>
#include <cstdint>

#include "util/byte_view.h"

namespace vtr {

namespace crc32_detail {
// SLICES[0] is the byte table; SLICES[k][b] is the CRC of byte b followed by k zero bytes.
constexpr std::array<std::array<uint32_t, 256>, 8> make_slices() {
    std::array<std::array<uint32_t, 256>, 8> slices{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        slices[0][n] = c;
    }
    for (size_t k = 1; k < 8; ++k)
        for (uint32_t n = 0; n < 256; ++n) slices[k][n] = (slices[k - 1][n] >> 8) ^ slices[0][slices[k - 1][n] & 0xFF];
    return slices;
}
inline constexpr std::array<std::array<uint32_t, 256>, 8> SLICES = make_slices();
inline constexpr const std::array<uint32_t, 256>& TABLE = SLICES[0];

// The table sum, for any length on any processor.
inline uint32_t update_by_table(uint32_t crc, ByteView bytes) {
    uint32_t c = crc ^ 0xFFFFFFFFu;
    const uint8_t* p = bytes.data();
    size_t n = bytes.size();
    for (; n >= 8; p += 8, n -= 8) {
        const uint32_t low = c ^ (static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                  static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
        const uint32_t high = static_cast<uint32_t>(p[4]) | static_cast<uint32_t>(p[5]) << 8 |
                              static_cast<uint32_t>(p[6]) << 16 | static_cast<uint32_t>(p[7]) << 24;
        c = SLICES[7][low & 0xFF] ^ SLICES[6][(low >> 8) & 0xFF] ^ SLICES[5][(low >> 16) & 0xFF] ^
            SLICES[4][low >> 24] ^ SLICES[3][high & 0xFF] ^ SLICES[2][(high >> 8) & 0xFF] ^
            SLICES[1][(high >> 16) & 0xFF] ^ SLICES[0][high >> 24];
    }
    for (; n > 0; ++p, --n) c = SLICES[0][(c ^ *p) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Bytes from which folding pays for its final reduction.
inline constexpr size_t FOLD_BYTES = 64;
// The sum of at least FOLD_BYTES bytes, folded where the processor can.
uint32_t update_long(uint32_t crc, ByteView bytes);
}  // namespace crc32_detail

// The CRC-32 of the bytes summed into `crc` followed by `bytes`.
inline uint32_t crc32_update(uint32_t crc, ByteView bytes) {
    if (bytes.size() >= crc32_detail::FOLD_BYTES) return crc32_detail::update_long(crc, bytes);
    return crc32_detail::update_by_table(crc, bytes);
}

inline uint32_t crc32(ByteView bytes) { return crc32_update(0, bytes); }

namespace crc32_detail {
// a * b modulo the polynomial, bits reflected (bit 31 is x^0).
constexpr uint32_t multiply(uint32_t a, uint32_t b) {
    uint32_t product = 0;
    for (uint32_t m = 1u << 31; m != 0; m >>= 1) {
        if ((a & m) != 0) product ^= b;
        b = (b & 1) != 0 ? (b >> 1) ^ 0xEDB88320u : b >> 1;
    }
    return product;
}
// x^(2^k) for k = 0..31, reflected.
constexpr std::array<uint32_t, 32> make_powers() {
    std::array<uint32_t, 32> powers{};
    powers[0] = 1u << 30;  // x^1
    for (size_t k = 1; k < powers.size(); ++k) powers[k] = multiply(powers[k - 1], powers[k - 1]);
    return powers;
}
inline constexpr std::array<uint32_t, 32> POWERS = make_powers();
// multiply() at run time: one carry-less product and a reduction where the
// processor has them, the bit loop otherwise.
uint32_t multiply_now(uint32_t a, uint32_t b);
}  // namespace crc32_detail

// The CRC-32 of A followed by B, from A's CRC, B's CRC and B's length: a long
// stretch's CRC from running sums, without summing its bytes again.
// x^(8 * length_b): what crc32_combine multiplies the first CRC by. Callers that
// combine many pairs with the same second length compute it once.
inline uint32_t crc32_shift(uint64_t length_b) {
    uint32_t shift = 1u << 31;  // x^0
    uint64_t n = length_b;
    for (size_t k = 3; n != 0; n >>= 1, ++k)
        if ((n & 1) != 0) shift = crc32_detail::multiply_now(crc32_detail::POWERS[k & 31], shift);
    return shift;
}

inline uint32_t crc32_combine_shifted(uint32_t crc_a, uint32_t crc_b, uint32_t shift) {
    return crc32_detail::multiply_now(shift, crc_a) ^ crc_b;
}

inline uint32_t crc32_combine(uint32_t crc_a, uint32_t crc_b, uint64_t length_b) {
    return crc32_combine_shifted(crc_a, crc_b, crc32_shift(length_b));
}

}  // namespace vtr
