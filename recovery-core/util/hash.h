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

// FNV-1a 64-bit over the bytes with A-Z folded to a-z, continuing from `h`: a key
// for names compared case-insensitively in ASCII, built without a lower-cased copy.
constexpr uint64_t fnv1a64_ascii_folded(std::string_view bytes, uint64_t h = 0xcbf29ce484222325ULL) {
    for (char c : bytes) {
        h ^= static_cast<uint8_t>((c >= 'A' && c <= 'Z') ? c + 32 : c);
        h *= 0x100000001b3ULL;
    }
    return h;
}

}  // namespace vtr
