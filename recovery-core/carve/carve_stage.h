#pragma once
// Step 3 as a stage: where its workers read, how their outcomes become one list and
// warnings, and the seams tests use to choose read sizes, budgets and sources.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "carve/range_carving.h"
#include "disk/allocation_bitmap.h"
#include "disk/byte_source.h"
#include "disk/cancel_flag.h"
#include "records/candidate.h"
#include "records/volume.h"
#include "sink/stage_context.h"
#include "util/result.h"

namespace vtr {

// One carving thread's own source.
struct CarveSourceOwner {
    std::unique_ptr<ByteSource> bytes;
    std::optional<uint64_t> length;
    std::function<void(uint64_t offset, uint64_t length)> read_ahead;

    CarveSourceView view() const { return CarveSourceView{*bytes, length, read_ahead}; }
};

// A VolumeReader of its own over the volume (open_volume_reader's errors unchanged).
Result<CarveSourceOwner> open_carve_source(const VolumeInfo& volume);

struct CarveStageHooks {
    // Opens the source of the worker with the given index; empty: the volume itself.
    std::function<Result<CarveSourceOwner>(const VolumeInfo& volume, uint64_t worker)> open;
    uint64_t read_bytes = CARVE_READ_BYTES;
    uint64_t candidate_budget = CARVE_CANDIDATE_BUDGET;
    // Bytes per share when free space is cut for workers.
    uint64_t share_bytes = 64ULL << 20;
    std::function<void(std::string)> warning;
};

// One Step 3 progress line.
void handle_carve_progress(const StageProgressContext& progress, uint64_t done_bytes, uint64_t total_bytes);

// Names, filters and publishes one batch of carved candidates.
void merge_carve_batch(StageMergeContext& merge, std::vector<RecoverableFile> batch);

Result<std::vector<RecoverableFile>> carve_unallocated_with(const VolumeInfo& volume, uint64_t range_bytes,
                                                            const AllocationBitmap& bitmap, uint64_t worker_count,
                                                            const CancelFlag& cancel, StageProgressContext& progress,
                                                            StageMergeContext& merge, const CarveStageHooks& hooks);

// The candidates of every share that carved, in start order, with hits inside a
// found file of their format dropped, and one warning for each thing passed over
// (unreadable bytes, the candidate budget).
std::vector<RecoverableFile> finish_carving(std::vector<RangeCarveOutcome> outcomes, const CarveStageHooks& hooks);

}  // namespace vtr
