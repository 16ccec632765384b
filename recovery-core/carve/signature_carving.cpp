#include "carve/signature_carving.h"

#include <algorithm>
#include <memory>

#include "carve/carve_stage.h"
#include "carve/range_carving.h"
#include "disk/volume_reader.h"
#include "refine/interim_report.h"
#include "refine/noise_filter.h"
#include "refine/slack_names.h"
#include "sink/scan_units.h"
#include "util/saturating.h"

namespace vtr {

void handle_carve_progress(const StageProgressContext& progress, uint64_t done_bytes, uint64_t total_bytes) {
    const uint64_t scaled = scale_progress(done_bytes, total_bytes, progress.stage_units);
    const uint64_t overall = progress.overall_scanned + std::min(scaled, progress.stage_units);
    std::string message = "Step 3: " + std::to_string(progress.worker_count) +
                          " worker(s) scanning file signatures in unallocated ranges " + format_size_text(done_bytes) +
                          " / " + format_size_text(total_bytes);
    report_scan_progress(progress.sink, ScanStepKey::Signature, ScanStage::SignatureScan, overall,
                         progress.total_units, done_bytes, total_bytes, progress.discovered, std::move(message));
}

void merge_carve_batch(StageMergeContext& merge, std::vector<RecoverableFile> batch) {
    match_slack_names_to_carved(batch, stage_slack_donors(merge));
    retain_kept_results(batch);
    if (batch.empty()) return;
    merge.preview.insert(merge.preview.end(), std::make_move_iterator(batch.begin()),
                         std::make_move_iterator(batch.end()));
    merge.discovered = publish_interim_report(merge.volume, merge.options, merge.started_ms, merge.boot_summary,
                                              merge.results, merge.preview, merge.warnings, merge.sink);
}

namespace {

// The scan's own thread carves: the outlet calls the sinks where a worker would send.
class StageOutlet final : public CarveOutlet {
public:
    StageOutlet(StageProgressContext& progress, StageMergeContext& merge, uint64_t total)
        : progress_(progress), merge_(merge), total_(total) {}
    void progress(uint64_t, uint64_t bytes_done) override {
        handle_carve_progress(progress_, std::min(bytes_done, total_), total_);
    }
    void batch(std::vector<RecoverableFile> files) override { merge_carve_batch(merge_, std::move(files)); }

private:
    StageProgressContext& progress_;
    StageMergeContext& merge_;
    uint64_t total_;
};

}  // namespace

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
    for (const ByteRange& range : ranges) total = sat_add(total, range.len);
    if (ranges.empty() || total == 0) {
        handle_carve_progress(progress, 0, 1);
        return std::vector<RecoverableFile>{};
    }
    (void)worker_count;
    CarveSourceOwner owner = TRY(hooks.open ? hooks.open(volume, 0) : open_carve_source(volume));
    CarveSettings settings;
    settings.signature_range = range_bytes;
    settings.read_bytes = hooks.read_bytes;
    settings.candidates_left = std::make_shared<std::atomic<uint64_t>>(hooks.candidate_budget);
    StageOutlet outlet(progress, merge, total);
    auto carved = carve_ranges(owner.view(), ranges, bitmap, settings, cancel, outlet, 0);
    if (!carved) return fail(std::move(carved).error());
    std::vector<RangeCarveOutcome> outcomes;
    outcomes.push_back(std::move(*carved));
    return finish_carving(std::move(outcomes), hooks);
}

}  // namespace vtr
