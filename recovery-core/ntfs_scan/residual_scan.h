#pragma once
// Step 2 of an NTFS scan: FILE records carved out of raw volume bytes, which is what
// finds the files of a released MFT or of a file system that was quick-formatted
// away. One coordinator carves every byte below the scan limit, the other only the
// unallocated ranges of the bitmap. Each carves inline, or, with at least two workers
// and 128 MiB to carve, on worker threads that open the volume themselves; it hands
// provisional candidates and progress to its sinks from its own thread only, and
// returns the final candidates with paths resolved against every directory record
// that the step found.
//
// An unreadable sector, or a worker that fails, costs a warning and the bytes it
// covers, never the records found elsewhere. A stop gives ScanStopped.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "disk/allocation_bitmap.h"
#include "disk/cancel_flag.h"
#include "ntfs/boot_sector.h"
#include "ntfs_scan/residual_carving.h"
#include "ntfs_scan/residual_workers.h"
#include "records/candidate.h"
#include "records/volume.h"
#include "util/result.h"

namespace vtr {

inline constexpr uint64_t RESIDUAL_THREADED_MIN_BYTES = 128ULL << 20;

// What the step needs besides its geometry and sinks.
struct ResidualHooks {
    // Receives each warning (unreadable bytes, a failed worker, the record budget).
    std::function<void(std::string)> warning;
    // How each carving thread opens the volume; empty: its own VolumeReader.
    SourceOpener open;
    size_t record_budget = RESIDUAL_RECORD_BUDGET;
};

Result<std::vector<RecoverableFile>> scan_residual_mft_full_volume(
    const VolumeInfo& volume, const NtfsBootSector& boot, bool has_limit, uint64_t limit, bool skip_live_mft,
    uint64_t live_mft_records, uint64_t requested_workers, const CancelFlag& cancel,
    const WorkerProgressSink& progress, const WorkerMergeSink& merge, const ResidualHooks& hooks = {});

Result<std::vector<RecoverableFile>> scan_residual_mft_unallocated(
    const VolumeInfo& volume, const NtfsBootSector& boot, bool has_limit, uint64_t limit, bool skip_live_mft,
    uint64_t live_mft_records, const AllocationBitmap& bitmap, uint64_t requested_workers, const CancelFlag& cancel,
    const WorkerProgressSink& progress, const WorkerMergeSink& merge, const ResidualHooks& hooks = {});

}  // namespace vtr
