#pragma once
// The folder a scan's snapshot copies live in, under the temporary folder's
// "vantrove/snapshots". A shared temporary folder is hostile ground: both parents
// must be real folders owned by the user and closed to others (never links), each
// scan's folder is created exclusively, and every file inside is created relative to
// that folder's descriptor. A folder belongs to the process that made it: a lock
// held while the process runs marks it live, the process removes its folders when it
// exits, and folders whose lock nobody holds are swept when the next one is made.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "records/volume.h"

namespace vtr {

// Bytes one call of the snapshot cache may spend on copies, kept or not.
inline constexpr uint64_t SNAPSHOT_BYTES_PER_CALL = 256ULL << 20;

struct SnapshotSettings {
    std::filesystem::path temp_dir;  // empty: the platform's temporary folder
    // Each copy leaves at least max(reserve_bytes, reserve_percent of the file system)
    // free, so the cache never fills a temporary folder that other programs (or RAM)
    // need.
    uint64_t reserve_bytes = 1ULL << 30;
    unsigned reserve_percent = 10;
    // The call's copy budget; tests use less.
    uint64_t call_bytes = SNAPSHOT_BYTES_PER_CALL;
};

struct SnapshotFolder {
    std::string path;  // full path of the scan's folder
    int fd = -1;       // the folder, open
    int lock_fd = -1;  // its lock, held while the process runs
    bool full = false;  // the room check stopped a copy: no further copies this scan
};

// The scan's folder, made on first use; nothing, after adding a warning, when the
// cache must not or cannot be used. The same scan gets the same folder every call.
SnapshotFolder* open_snapshot_folder(const VolumeInfo& volume, int64_t started_ms, const SnapshotSettings& settings,
                                     std::vector<std::string>& warnings);

// True when `bytes` more still leave the reserve free.
bool snapshot_room_for(const SnapshotFolder& folder, uint64_t bytes, const SnapshotSettings& settings);

// Removes the folders of scan folders under `snapshots` whose lock nobody holds.
void remove_stale_snapshot_folders(const std::filesystem::path& snapshots);

// Removes every folder this process made (run at exit; tests call it directly).
void remove_own_snapshot_folders();

}  // namespace vtr
