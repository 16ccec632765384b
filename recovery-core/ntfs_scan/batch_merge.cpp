#include "ntfs_scan/batch_merge.h"

#include <chrono>
#include <iterator>

#include "parallel/publish_throttle.h"
#include "refine/interim_report.h"
#include "refine/noise_filter.h"
#include "refine/reallocation.h"
#include "refine/slack_names.h"
#include "sink/scan_units.h"

namespace vtr {

namespace {

using Clock = std::chrono::steady_clock;

uint64_t publish_preview(StageMergeContext& merge) {
    return publish_interim_report(merge.volume, merge.options, merge.started_ms, merge.boot_summary, merge.results,
                                  merge.preview, merge.warnings, merge.sink);
}

void publish_preview_when_affordable(StageMergeContext& merge, Clock::time_point now) {
    publish_when_affordable(merge, now, [&merge] { return publish_preview(merge); });
}

void append_batch(StageMergeContext& merge, std::vector<RecoverableFile>& batch) {
    merge.preview.insert(merge.preview.end(), std::make_move_iterator(batch.begin()),
                         std::make_move_iterator(batch.end()));
}

void report_residual_progress(const StageProgressContext& progress, uint64_t done, uint64_t total,
                              const char* where) {
    const uint64_t scaled = scale_progress(done, total, progress.stage_units);
    const uint64_t overall = progress.overall_scanned + (scaled < progress.stage_units ? scaled : progress.stage_units);
    std::string message = "Step 2: " + std::to_string(progress.worker_count) +
                          " worker(s) scanning residual MFT records " + where + " " + format_size_text(done) + " / " +
                          format_size_text(total);
    report_scan_progress(progress.sink, ScanStepKey::ResidualMft, ScanStage::ParsingRecords, overall,
                         progress.total_units, done, total, progress.discovered, std::move(message));
}

}  // namespace

void merge_metadata_batch(StageMergeContext& merge, std::vector<RecoverableFile> batch) {
    retain_kept_results(batch);
    flag_reallocated_results(batch, merge.bitmap, merge.bitmap_counts);
    if (batch.empty()) return;
    append_batch(merge, batch);
    const size_t added = merge.preview.size() > merge.last_published_len
                             ? merge.preview.size() - merge.last_published_len
                             : 0;
    const Clock::time_point now = Clock::now();
    const Clock::duration since = now - merge.last_publish;
    if (added < 1024 && since < std::chrono::seconds(1)) return;
    publish_preview_when_affordable(merge, now);
}

void merge_residual_batch(StageMergeContext& merge, std::vector<RecoverableFile> batch) {
    retain_kept_results(batch);
    match_slack_names_to_residual(batch, stage_slack_donors(merge));
    flag_reallocated_results(batch, merge.bitmap, merge.bitmap_counts);
    if (batch.empty()) return;
    append_batch(merge, batch);
    // Publishing every batch of 8 would copy the whole list each time: quadratic on a
    // volume with hundreds of thousands of residual records. The driver publishes the
    // stage's final list when the stage ends, so nothing found is left unpublished.
    publish_preview_when_affordable(merge, Clock::now());
}

void report_residual_progress_full_volume(const StageProgressContext& progress, uint64_t done_bytes,
                                          uint64_t total_bytes) {
    report_residual_progress(progress, done_bytes, total_bytes, "across the full volume");
}

void report_residual_progress_unallocated(const StageProgressContext& progress, uint64_t done_bytes,
                                          uint64_t total_bytes) {
    report_residual_progress(progress, done_bytes, total_bytes, "in unallocated ranges");
}

}  // namespace vtr
