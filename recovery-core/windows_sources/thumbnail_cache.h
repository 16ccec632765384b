#pragma once
// Explorer thumbnail caches (thumbcache_*.db): the JPEG, PNG and BMP previews inside
// their "CMMM" entries, taken as candidates whose bytes travel with them.
//
// A cache file opens with a 24-byte header ("CMMM", format version, cache type,
// offsets, count) followed by entries; each entry is
//   0x00 "CMMM", 0x04 entry size (u32, counting from the signature, at least 24),
//   0x08 the rest of the entry, searched for an image that runs to the entry's end.
// The header's version field (30-32 from Windows 8 on) would pass for an entry size
// and hide the first entry, so a file that begins with "CMMM" is searched from 24.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "disk/cancel_flag.h"
#include "records/candidate.h"
#include "util/byte_view.h"
#include "windows_sources/user_profiles.h"

namespace vtr {

constexpr size_t THUMBNAIL_CANDIDATE_CAP = 256;
constexpr uint64_t THUMBNAIL_PAYLOAD_BUDGET_BYTES = 32ULL << 20;
// Real previews stay far below this; a larger entry is passed over whole, unread.
constexpr uint64_t THUMBNAIL_ENTRY_MAX_BYTES = 4ULL << 20;
constexpr size_t THUMBNAIL_WINDOW_BYTES = 1 << 20;
constexpr uint64_t THUMBNAIL_MIN_PAYLOAD_BYTES = 2048;
constexpr uint64_t THUMBNAIL_FILE_HEADER_BYTES = 24;

// What one scan may still take, across all its cache files: candidates and payload
// bytes. Once either runs out, nothing more is read.
struct ThumbnailBudget {
    size_t candidates_left = THUMBNAIL_CANDIDATE_CAP;
    uint64_t payload_bytes_left = THUMBNAIL_PAYLOAD_BUDGET_BYTES;
    bool exhausted = false;
};

// Fills `out` with the bytes at `offset` of a cache file; the count read (short
// only at the file's end), nothing on a read error.
using CacheReadAt = std::function<std::optional<size_t>(uint64_t offset, std::span<uint8_t> out)>;

// Scans one cache file of `file_size` bytes through a window of `window_bytes`
// (at least 8) and appends its candidates to `out`; `path_text` names the file in
// their ids and paths. Memory: the window plus one entry of at most 4 MiB, plus the
// payloads taken. A read error ends the file; the stop flag is tested per window.
void scan_thumbnail_cache(const CacheReadAt& read_at, uint64_t file_size, std::string_view path_text,
                          ThumbnailBudget& budget, std::vector<RecoverableFile>& out,
                          size_t window_bytes = THUMBNAIL_WINDOW_BYTES, const CancelFlag* stop = nullptr);

// The same scan over bytes in memory (one window holding the whole file).
void scan_thumbnail_cache_bytes(ByteView file, std::string_view path_text, ThumbnailBudget& budget,
                                std::vector<RecoverableFile>& out);

// The candidates of every profile's thumbnail caches beneath the walker's root
// (\Users\<entry>\AppData\Local\Microsoft\Windows\Explorer\thumbcache_*.db,
// regular files only), within one budget. Tests `cancel` between files and windows.
std::vector<RecoverableFile> extract_thumbnail_cache(BeneathWalker& walker, const CancelFlag& cancel,
                                                     const CopySourceLimits& limits = {});

}  // namespace vtr
