#include "ntfs_scan/batch_merge.h"

#include <algorithm>
#include <chrono>
#include <span>
#include <iterator>

#include "ntfs_scan/run_coverage.h"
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
    // What the stage found but has not built yet is built now: the report shows it.
    if (merge.unbuilt > 0 && merge.build_unbuilt) merge.build_unbuilt();
    if (merge.shared.empty())
        return publish_interim_report(merge.volume, merge.options, merge.started_ms, merge.boot_summary,
                                      merge.results, merge.preview, merge.warnings, merge.sink);
    std::vector<std::span<const RecoverableFile>> parts{merge.results, merge.preview};
    for (const SharedStageList& shared : merge.shared)
        parts.emplace_back(shared.list->data(), shared.shown);
    return publish_interim_report(merge.volume, merge.options, merge.started_ms, merge.boot_summary, parts,
                                  merge.warnings, merge.sink);
}

void publish_preview_when_affordable(StageMergeContext& merge, Clock::time_point now) {
    publish_when_affordable(merge, now, [&merge] { return publish_preview(merge); });
}

// Candidates read through a geometry nothing confirmed are rated so before a report
// shows them, as the final list rates them.
void rate_shown(StageMergeContext& merge, std::span<RecoverableFile> shown) {
    if (merge.unconfirmed_geometry) rate_unconfirmed_geometry(shown, *merge.unconfirmed_geometry);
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

// Publishes at most once a second unless 1,024 candidates arrived since the last
// report (and only when affordable).
void publish_metadata_when_due(StageMergeContext& merge) {
    const size_t shown = shown_candidates(merge);
    const size_t added = shown > merge.last_published_len ? shown - merge.last_published_len : 0;
    const Clock::time_point now = merge.sink.clock();
    const Clock::duration since = now - merge.last_publish;
    if (added < 1024 && since < std::chrono::seconds(1)) return;
    publish_preview_when_affordable(merge, now);
}

}  // namespace

void merge_metadata_batch(StageMergeContext& merge, std::vector<RecoverableFile> batch) {
    if (append_metadata_batch(merge, std::move(batch))) publish_metadata_when_due(merge);
}

bool append_metadata_batch(StageMergeContext& merge, std::vector<RecoverableFile> batch) {
    rate_shown(merge, batch);
    retain_kept_results(batch);
    flag_reallocated_results(batch, merge.bitmap, merge.bitmap_counts);
    if (batch.empty()) return false;
    append_batch(merge, batch);
    return true;
}

void note_unbuilt_candidates(StageMergeContext& merge, size_t found) {
    merge.unbuilt += found;
    if (found > 0) publish_metadata_when_due(merge);
}

void merge_shared_metadata_list(StageMergeContext& merge, std::vector<RecoverableFile>& list) {
    auto it = std::find_if(merge.shared.begin(), merge.shared.end(),
                           [&](const SharedStageList& s) { return s.list == &list; });
    if (it == merge.shared.end()) it = merge.shared.insert(merge.shared.end(), SharedStageList{&list, 0});
    std::span<RecoverableFile> fresh(list.data() + it->shown, list.size() - it->shown);
    it->shown = list.size();
    rate_shown(merge, fresh);
    // Flagging is what the final list gets too (and flagging twice changes nothing);
    // the noise is left for every report to filter, as the final list's is.
    flag_reallocated_results(fresh, merge.bitmap, merge.bitmap_counts);
    const auto kept = static_cast<size_t>(std::count_if(fresh.begin(), fresh.end(), is_kept_result));
    if (kept == 0) return;
    merge.shared_kept += kept;
    publish_metadata_when_due(merge);
}

void merge_residual_batch(StageMergeContext& merge, std::vector<RecoverableFile> batch) {
    rate_shown(merge, batch);
    retain_kept_results(batch);
    match_slack_names_to_residual(batch, stage_slack_donors(merge));
    flag_reallocated_results(batch, merge.bitmap, merge.bitmap_counts);
    if (batch.empty()) return;
    append_batch(merge, batch);
    // Publishing every batch of 8 would copy the whole list each time: quadratic on a
    // volume with hundreds of thousands of residual records. The driver publishes the
    // stage's final list when the stage ends, so nothing found is left unpublished.
    publish_preview_when_affordable(merge, merge.sink.clock());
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
