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

// The batch joins the preview (noise dropped, reallocated clusters flagged) without
// a report; false when nothing of it was kept.
bool append_metadata_batch(StageMergeContext& merge, std::vector<RecoverableFile> batch);

// `found` more candidates are waiting to be built (merge.build_unbuilt builds them
// all into the preview): they count towards the next report as if merged, under the
// same throttle, and are built only when it is published.
void note_unbuilt_candidates(StageMergeContext& merge, size_t found);

// The candidates `list` gained since its last call join the stage's interim reports
// without being copied: the list is shown in place, after the preview and the lists
// shared before it, so it must stay alive, its shown candidates unchanged, until the
// stage's last publication (it may grow meanwhile). Its new candidates are flagged
// for reallocated clusters here; the same throttle as merge_metadata_batch applies.
// A batch merged after a list was shared would show before it: a stage shares its
// lists once it has nothing more to merge as a batch.
void merge_shared_metadata_list(StageMergeContext& merge, std::vector<RecoverableFile>& list);

// Publishes when affordable (parallel/publish_throttle.h).
void merge_residual_batch(StageMergeContext& merge, std::vector<RecoverableFile> batch);

void report_residual_progress_full_volume(const StageProgressContext& progress, uint64_t done_bytes,
                                          uint64_t total_bytes);
void report_residual_progress_unallocated(const StageProgressContext& progress, uint64_t done_bytes,
                                          uint64_t total_bytes);

}  // namespace vtr
