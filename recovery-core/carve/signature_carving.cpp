/*
 * Turns the free space listed by the allocation bitmap into carved candidates, with progress and
 * interim results on the way. carve_unallocated supplies default hooks and passes on to
 * carve_unallocated_with, which lists the ranges and carves them either on its own thread or split
 * into shares for several workers. On both paths progress goes through handle_carve_progress and
 * batches of candidates go through merge_carve_batch into the preview, while the list returned
 * comes from finish_carving_workers once carving has ended.
 */
#include "carve/signature_carving.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "carve/carve_stage.h"
#include "carve/range_carving.h"
#include "parallel/publish_throttle.h"
#include "parallel/worker_outlet.h"
#include "parallel/worker_runner.h"
#include "refine/interim_report.h"
#include "refine/noise_filter.h"
#include "refine/slack_names.h"
#include "sink/scan_units.h"
#include "util/saturating.h"

namespace vtr {

// Places the step within the whole scan: done_bytes of total_bytes is scaled to the step's units
// and added to the units of earlier steps. The cap keeps the sum inside this step, so with 1,000
// units before it and 500 of its own it reports at most 1,500.
void handle_carve_progress(const StageProgressContext& progress, uint64_t done_bytes, uint64_t total_bytes) {
    const uint64_t scaled = scale_progress(done_bytes, total_bytes, progress.stage_units);
    const uint64_t overall = progress.overall_scanned + std::min(scaled, progress.stage_units);
    std::string message = "Step 3: " + std::to_string(progress.worker_count) +
                          " worker(s) scanning file signatures in unallocated ranges " + format_size_text(done_bytes) +
                          " / " + format_size_text(total_bytes);
    report_scan_progress(progress.sink, ScanStepKey::Signature, ScanStage::SignatureScan, overall,
                         progress.total_units, done_bytes, total_bytes, progress.discovered, std::move(message));
}

// Publishing every batch would copy the whole list each time; the driver publishes
// the stage's final list when it ends, so nothing found stays unpublished.
void merge_carve_batch(StageMergeContext& merge, std::vector<RecoverableFile> batch) {
    // Names are matched before the filter runs, so the filter judges the batch as matched; it may
    // drop every entry, and then there is nothing new to publish.
    match_slack_names_to_carved(batch, stage_slack_donors(merge));
    retain_kept_results(batch);
    if (batch.empty()) return;
    // The batch joins the preview before the throttle is asked, so a report held back now loses
    // nothing: the next one carries these files too.
    merge.preview.insert(merge.preview.end(), std::make_move_iterator(batch.begin()),
                         std::make_move_iterator(batch.end()));
    publish_when_affordable(merge, merge.sink.clock(), [&merge] {
        return publish_interim_report(merge.volume, merge.options, merge.started_ms, merge.boot_summary,
                                      merge.results, merge.preview, merge.warnings, merge.sink);
    });
}

namespace {

constexpr const char* WORKER_PANICKED = "parallel signature worker panicked";

// The worker number reaches only the hook; the default opener needs just the volume.
Result<ReadAheadSource> open_source(const VolumeInfo& volume, const CarveStageHooks& hooks, uint64_t worker) {
    if (hooks.open) return hooks.open(volume, worker);
    return open_read_ahead_source(volume);
}

// The settings of one carving thread: the preview is the step's, while each worker
// keeps its own first candidates (finish_carving keeps the first of all).
CarveSettings make_settings(uint64_t range_bytes, const CarveStageHooks& hooks,
                            const std::shared_ptr<std::atomic<uint64_t>>& preview_left) {
    CarveSettings settings;
    settings.signature_range = range_bytes;
    settings.read_bytes = hooks.read_bytes;
    settings.cell_bytes = hooks.cell_bytes;
    // A new counter on each call: with a budget of 500,000, four workers may hold up to 2,000,000
    // candidates between them before the join.
    settings.candidates_left = std::make_shared<std::atomic<uint64_t>>(hooks.candidate_budget);
    settings.preview_left = preview_left;
    return settings;
}

}  // namespace

// Leaves every hook at its default except the warning one, which appends to merge.warnings, the
// same list the interim reports are given.
Result<std::vector<RecoverableFile>> carve_unallocated(const VolumeInfo& volume, uint64_t range_bytes,
                                                       const AllocationBitmap& bitmap, uint64_t worker_count,
                                                       const CancelFlag& cancel, StageProgressContext& progress,
                                                       StageMergeContext& merge) {
    CarveStageHooks hooks;
    hooks.warning = [&merge](std::string text) { merge.warnings.push_back(std::move(text)); };
    return carve_unallocated_with(volume, range_bytes, bitmap, worker_count, cancel, progress, merge, hooks);
}

Result<std::vector<RecoverableFile>> carve_unallocated_with(const VolumeInfo& volume, uint64_t range_bytes,
                                                            const AllocationBitmap& bitmap, uint64_t worker_count,
                                                            const CancelFlag& cancel, StageProgressContext& progress,
                                                            StageMergeContext& merge, const CarveStageHooks& hooks) {
    const std::vector<ByteRange> ranges = list_unallocated_extents(bitmap, range_bytes);
    uint64_t total = 0;
    // The saturating sum stays at the maximum instead of wrapping to a small total, which would
    // pick the wrong path below.
    for (const ByteRange& range : ranges) total = sat_add(total, range.len);
    if (ranges.empty() || total == 0) {
        // Reports 0 of 1, so that the total is not zero when there is nothing to carve.
        handle_carve_progress(progress, 0, 1);
        return std::vector<RecoverableFile>{};
    }
    const auto preview_left = std::make_shared<std::atomic<uint64_t>>(hooks.preview_files);
    // A count of 0 becomes 1, and 16 becomes 4.
    const uint64_t workers = std::clamp<uint64_t>(worker_count, 1, 4);
    if (workers < 2 || total < hooks.parallel_min_bytes) {
        // A failed open ends the step here, whereas in a worker below it becomes that worker's own
        // result.
        ReadAheadSource source = TRY(open_source(volume, hooks, 0));
        const WorkerProgressSink progress_sink = [&](uint64_t done, uint64_t all) {
            handle_carve_progress(progress, done, all);
        };
        const WorkerMergeSink merge_sink = [&](std::vector<RecoverableFile> batch) {
            merge_carve_batch(merge, std::move(batch));
        };
        SinkOutlet outlet(progress_sink, merge_sink, total);
        const CarveSettings settings = make_settings(range_bytes, hooks, preview_left);
        // A list of one result lets this path end in the same finish_carving_workers as the
        // parallel one.
        std::vector<Result<RangeCarveOutcome>> results;
        results.push_back(carve_guarded(
            [&] { return carve_ranges(carve_view(source), ranges, bitmap, settings, cancel, outlet, 0); },
            "signature carving failed unexpectedly"));
        return finish_carving_workers(std::move(results), hooks);
    }
    // Workers share the one bitmap: its queries change nothing.
    auto buckets = split_carving_shares(ranges, total, static_cast<size_t>(workers), hooks.share_bytes,
                                        hooks.cell_bytes);
    std::vector<WorkerBody<RangeCarveOutcome>> bodies;
    for (size_t i = 0; i < buckets.size(); ++i) {
        if (buckets[i].empty()) continue;
        // Numbers the bodies, not the buckets: if only buckets 0 and 2 hold ranges, their workers
        // are 0 and 1.
        const uint64_t index = bodies.size();
        // The body owns its bucket and index, as the index ends with the loop pass. The rest is
        // captured by reference, so the workers must have ended before this function returns.
        bodies.emplace_back([&, bucket = std::move(buckets[i]), index](WorkerSender sender) -> Result<RangeCarveOutcome> {
            ReadAheadSource source = TRY(open_source(volume, hooks, index));
            ChannelOutlet outlet(std::move(sender));
            const CarveSettings settings = make_settings(range_bytes, hooks, preview_left);
            return carve_ranges(carve_view(source), bucket, bitmap, settings, cancel, outlet, index);
        });
    }
    // merge_carve_batch changes the preview without a lock, so batches must be handed to it one at
    // a time.
    auto results = run_channel_workers<RangeCarveOutcome>(
        std::move(bodies), total, [&](uint64_t done, uint64_t all) { handle_carve_progress(progress, done, all); },
        [&](std::vector<RecoverableFile> batch) { merge_carve_batch(merge, std::move(batch)); },
        WORKER_PANICKED);
    return finish_carving_workers(std::move(results), hooks);
}

}  // namespace vtr
