// The thumbnail-cache scanner over arbitrary bytes: read through a window of any
// size (the first two input bytes), it finds exactly what one pass over the whole
// buffer finds, within the caps, and every payload is an image of at least 2,048
// bytes copied from inside the file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "windows_sources/thumbnail_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vtr;
    if (size < 2) return 0;
    const size_t window = size_t{data[0]} | (size_t{data[1]} << 8);
    const ByteView file(data + 2, size - 2);

    ThumbnailBudget whole_budget;
    whole_budget.payload_bytes_left = 64 * 1024;  // small enough for the caps to be reached
    ThumbnailBudget window_budget = whole_budget;
    std::vector<RecoverableFile> whole;
    scan_thumbnail_cache_bytes(file, "\\Users\\u\\thumbcache_32.db", whole_budget, whole);

    const CacheReadAt read_at = [file](uint64_t offset, std::span<uint8_t> into) -> std::optional<size_t> {
        if (offset > file.size() || into.size() > THUMBNAIL_ENTRY_MAX_BYTES) std::abort();
        const ByteView part = file.clamp(static_cast<size_t>(offset), into.size());
        if (!part.empty()) std::memcpy(into.data(), part.data(), part.size());
        return part.size();
    };
    std::vector<RecoverableFile> windowed;
    scan_thumbnail_cache(read_at, file.size(), "\\Users\\u\\thumbcache_32.db", window_budget,
                         windowed, window);
    if (!(whole == windowed)) std::abort();
    if (whole.size() > THUMBNAIL_CANDIDATE_CAP) std::abort();
    for (const RecoverableFile& f : whole) {
        if (!f.resident_data || f.resident_data->size() != f.size || f.size < THUMBNAIL_MIN_PAYLOAD_BYTES)
            std::abort();
        const uint8_t* hit = std::search(file.begin(), file.end(), f.resident_data->begin(), f.resident_data->end());
        if (hit == file.end()) std::abort();
    }
    return 0;
}
