#pragma once
// Batches of candidates found while a stage runs become visible results: noise is
// dropped, reallocated clusters are flagged, the batch joins the stage's preview
// list and an interim report is published. The residual progress lines turn byte
// counts into step progress.
#include <cstdint>
#include <vector>

#include "records/candidate.h"
#include "sink/stage_context.h"

namespace vtr {

// Publishes at most once a second unless 1,024 candidates arrived since the last
// report, and never sooner than nine times the last publication's cost after it.
void merge_metadata_batch(StageMergeContext& merge, std::vector<RecoverableFile> batch);

// Publishes when affordable (parallel/publish_throttle.h).
void merge_residual_batch(StageMergeContext& merge, std::vector<RecoverableFile> batch);

void report_residual_progress_full_volume(const StageProgressContext& progress, uint64_t done_bytes,
                                          uint64_t total_bytes);
void report_residual_progress_unallocated(const StageProgressContext& progress, uint64_t done_bytes,
                                          uint64_t total_bytes);

}  // namespace vtr
