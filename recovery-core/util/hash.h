#pragma once
#include <cstdint>
#include <string_view>

namespace vtr {

// FNV-1a 64-bit, used for the path digest inside candidate ids.
constexpr uint64_t fnv1a64(std::string_view bytes) {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (char c : bytes) {
        h ^= static_cast<uint8_t>(c);
        h *= 0x100000001b3ULL;
    }
    return h;
}

}  // namespace vtr
