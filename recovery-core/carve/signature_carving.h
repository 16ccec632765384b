/*
 * Declares the step's entry point, which returns the carved candidates as a list or an error.
 */
#pragma once
// Signature carving over the map's unallocated ranges below `range_bytes`.
#include <cstdint>
#include <vector>

#include "disk/allocation_bitmap.h"
#include "disk/cancel_flag.h"
#include "records/candidate.h"
#include "records/volume.h"
#include "sink/stage_context.h"
#include "util/result.h"

namespace vtr {

// Gives an empty list when there is no free range. worker_count is held to 1 to 4, and little free
// space is carved without extra workers.
Result<std::vector<RecoverableFile>> carve_unallocated(const VolumeInfo& volume, uint64_t range_bytes,
                                                       const AllocationBitmap& bitmap, uint64_t worker_count,
                                                       const CancelFlag& cancel, StageProgressContext& progress,
                                                       StageMergeContext& merge);

}  // namespace vtr
