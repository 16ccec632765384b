#pragma once
// The driver's calls into the NTFS stages: the volume's $Bitmap file, the metadata
// scan of the current MFT (Step 1) and the residual FILE record carving (Step 2).
#include <cstdint>
#include <optional>
#include <vector>

#include "disk/allocation_bitmap.h"
#include "disk/cancel_flag.h"
#include "disk/volume_reader.h"
#include "ntfs/boot_sector.h"
#include "records/candidate.h"
#include "sink/stage_context.h"
#include "util/result.h"

namespace vtr {

// The cluster bitmap read from the volume's $Bitmap file; none when it has no data.
Result<std::optional<AllocationBitmap>> load_ntfs_bitmap_file(VolumeReader& reader, const NtfsBootSector& boot);

Result<std::vector<RecoverableFile>> run_metadata_stage(VolumeReader& reader, const NtfsBootSector& boot,
                                                        std::optional<uint64_t> record_limit, bool full_usn_scan,
                                                        const CancelFlag& cancel, StageProgressContext& progress,
                                                        StageMergeContext& merge);

// Over the bitmap's unallocated ranges when there is a bitmap, else the whole volume.
struct ResidualStageInput {
    const VolumeInfo& volume;
    const NtfsBootSector& boot;
    std::optional<uint64_t> max_raw_mft_bytes;
    bool metadata_scan = false;
    uint64_t record_count_hint = 0;
    const AllocationBitmap* bitmap = nullptr;
    uint64_t worker_count = 1;
};
Result<std::vector<RecoverableFile>> run_residual_stage(const ResidualStageInput& input, const CancelFlag& cancel,
                                                        StageProgressContext& progress, StageMergeContext& merge);

}  // namespace vtr
