#pragma once
#include <chrono>
#include <cstdint>

namespace vtr {

// NTFS FILETIME (100 ns ticks since 1601) to Unix milliseconds; values at or before
// 1970 give 0.
constexpr int64_t filetime_to_unix_ms(uint64_t filetime) {
    constexpr uint64_t EPOCH_DIFF = 116444736000000000ULL;
    if (filetime <= EPOCH_DIFF) return 0;
    return static_cast<int64_t>((filetime - EPOCH_DIFF) / 10000);
}

inline int64_t unix_now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace vtr
