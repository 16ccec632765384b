#pragma once
// CRC-32 as ZIP, PNG and RAR use it (reflected, polynomial 0xEDB88320, all ones in
// and out), a byte at a time from a table built at compile time: header checks sum
// a few dozen bytes, where a faster method would not pay.
#include <array>
#include <cstdint>

#include "util/byte_view.h"

namespace vtr {

namespace crc32_detail {
constexpr std::array<uint32_t, 256> make_table() {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}
inline constexpr std::array<uint32_t, 256> TABLE = make_table();
}  // namespace crc32_detail

inline uint32_t crc32(ByteView bytes) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < bytes.size(); ++i) c = crc32_detail::TABLE[(c ^ bytes[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

}  // namespace vtr
