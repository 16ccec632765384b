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
#include "parallel/read_ahead_source.h"
#include "disk/cancel_flag.h"
#include "records/candidate.h"
#include "records/volume.h"
#include "sink/stage_context.h"
#include "util/result.h"

namespace vtr {

// The view the carving loop reads through, over a thread's own source.
inline CarveSourceView carve_view(const ReadAheadSource& source) {
    return CarveSourceView{*source.bytes, source.length, source.read_ahead};
}

struct CarveStageHooks {
    // Opens the source of the worker with the given index; empty: the volume itself.
    SourceOpener open;
    uint64_t read_bytes = CARVE_READ_BYTES;
    uint64_t candidate_budget = CARVE_CANDIDATE_BUDGET;
    uint64_t preview_files = CARVE_PREVIEW_FILES;
    // Free space is cut into shares of at least this many bytes, about four per
    // worker, so one large free range still keeps every worker busy.
    uint64_t share_bytes = 64ULL << 20;
    // See CarveSettings::cell_bytes.
    uint64_t cell_bytes = CARVE_CELL_BYTES;
    // Less free space than this is carved on the scan's own thread.
    uint64_t parallel_min_bytes = 128ULL << 20;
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

// The same over every worker's result: a stop wins; a failed worker costs its share
// and a warning, unless no worker carved at all, which fails with the first error.
Result<std::vector<RecoverableFile>> finish_carving_workers(std::vector<Result<RangeCarveOutcome>> results,
                                                            const CarveStageHooks& hooks);

// Cuts the ranges into shares of at least `share_bytes`, about four per worker, each
// the free bytes of whole cells (`cell_bytes`, range_carving.h) at a multiple of its
// size in the volume, and deals them to `workers` buckets by bytes.
std::vector<std::vector<ByteRange>> split_carving_shares(const std::vector<ByteRange>& ranges, uint64_t total,
                                                         size_t workers, uint64_t share_bytes,
                                                         uint64_t cell_bytes = CARVE_CELL_BYTES);

}  // namespace vtr
