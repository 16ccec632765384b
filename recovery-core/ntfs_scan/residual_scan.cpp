/*
 * Carves FILE records either from every byte below the scan limit or from the unallocated ranges
 * alone. Both entry points work out the limit and the work, then carve inline or build one body
 * per worker. Either route ends in finish_step, which merges the outcomes, reports what was lost
 * and builds the candidates. The workers share one setup, held on the coordinator's stack and
 * captured by reference, so it must outlive run_workers; the record budget in it is a single
 * atomic count.
 */
#include "ntfs_scan/residual_scan.h"

#include <algorithm>
#include <utility>

#include "ntfs/directory_map.h"
#include "ntfs_scan/record_candidates.h"
#include "parallel/work_split.h"
#include "sink/scan_units.h"
#include "util/saturating.h"

namespace vtr {
namespace {

constexpr const char* RESIDUAL_CARVING_FAILED = "residual MFT carving failed unexpectedly";

// A caller's limit can only lower the bound. With 512-byte sectors and 2,048 of them the volume
// has 1,048,576 bytes: a limit of 4,096 gives 4,096, a limit of 2,000,000 gives 1,048,576. The
// product saturates, so oversized boot sector fields cannot wrap round to a small volume.
uint64_t scan_limit_of(const NtfsBootSector& boot, bool has_limit, uint64_t limit) {
    const uint64_t volume_bytes = sat_mul(boot.bytes_per_sector, boot.total_sectors);
    return has_limit ? std::min(limit, volume_bytes) : volume_bytes;
}

ResidualWorkerSetup make_setup(const VolumeInfo& volume, const NtfsBootSector& boot, bool skip_live_mft,
                               uint64_t live_mft_records, const CancelFlag& cancel, const ResidualHooks& hooks) {
    // Filled by position, so this depends on the field order of ResidualCarveSettings; read_bytes
    // keeps its default.
    ResidualCarveSettings settings{boot, skip_live_mft, live_mft_records, hooks.record_budget};
    // The budget is the step's: every worker takes its records from the same count.
    settings.records_left = std::make_shared<std::atomic<size_t>>(hooks.record_budget);
    // The setup copies the settings, but a copied shared_ptr still points to the same count.
    return ResidualWorkerSetup{volume, settings, cancel, hooks.open};
}

// The hook is optional, and calling an empty std::function would throw.
void warn(const ResidualHooks& hooks, std::string text) {
    if (hooks.warning) hooks.warning(std::move(text));
}

// Warnings for what was passed over, then the final collection over the records of
// every worker that carved, worker 0's first. A stop wins; a failed worker costs its
// share only, unless no worker carved at all.
Result<std::vector<RecoverableFile>> finish_step(std::vector<Result<ResidualCarveOutcome>> outcomes,
                                                 const NtfsBootSector& boot, const ResidualHooks& hooks) {
    std::vector<CarvedRecord> records;
    size_t record_count = 0;
    for (const auto& outcome : outcomes)
        if (outcome) record_count += outcome->records.size();
    // Counting first lets the records move into one allocation, which matters with up to millions
    // of them.
    records.reserve(record_count);
    std::vector<std::string> failures;
    std::optional<RecoveryError> first_failure;
    uint64_t unreadable = 0;
    bool budget_reached = false;
    bool stopped = false;
    size_t carved = 0;
    for (size_t i = 0; i < outcomes.size(); ++i) {
        auto& outcome = outcomes[i];
        if (outcome) {
            ++carved;
            unreadable = sat_add(unreadable, outcome->unreadable_bytes);
            budget_reached = budget_reached || outcome->budget_reached;
            std::move(outcome->records.begin(), outcome->records.end(), std::back_inserter(records));
        } else if (outcome.error().kind == RecoveryErrorKind::ScanStopped) {
            // Only noted here and acted on after the loop, so a stop wins whichever worker reports
            // it.
            stopped = true;
        } else {
            failures.push_back("Residual MFT worker " + std::to_string(i) +
                               " failed, so its share of the volume was not carved: " +
                               fmt_recovery_error(outcome.error()));
            if (!first_failure) first_failure = outcome.error();
        }
    }
    // Returned ahead of the warnings, so a stopped step reports none of the failures gathered
    // above.
    if (stopped) return fail(RecoveryError::scan_stopped());
    // With four workers, one failure becomes a warning beside the records of the other three; four
    // failures return worker 0's error and no warning. An inline run has a single outcome, so its
    // failure is always the step's error.
    if (carved == 0 && first_failure) return fail(std::move(*first_failure));
    for (std::string& text : failures) warn(hooks, std::move(text));
    if (unreadable > 0)
        warn(hooks, "Residual MFT record scan could not read " + std::to_string(unreadable) + " bytes (" +
                        format_size_text(unreadable) + "); they were skipped");
    if (budget_reached)
        warn(hooks, "Residual MFT record scan kept its limit of " + std::to_string(hooks.record_budget) +
                        " records; the bytes after the last record kept were not carved");
    // Runs on the merged records, so a file carved by one worker can find its parent directory
    // among those of another.
    return build_directory_map(std::move(records), boot, collect_residual_candidates);
}

// The workers' outcomes, with a warning when some of them had to carve on the
// calling thread for want of a thread of their own.
std::vector<Result<ResidualCarveOutcome>> run_workers(std::vector<ResidualWorkerBody> bodies, uint64_t total,
                                                      const WorkerProgressSink& progress,
                                                      const WorkerMergeSink& merge, const ResidualHooks& hooks) {
    TasksOutcome tasks;
    auto outcomes = run_residual_workers(std::move(bodies), total, progress, merge, &tasks);
    if (tasks.inline_runs > 0)
        warn(hooks, "Residual MFT record scan could not start " + std::to_string(tasks.inline_runs) +
                        " worker thread(s); their shares were carved on the scan's own thread");
    return outcomes;
}

Result<std::vector<RecoverableFile>> carve_span_inline(const ResidualWorkerSetup& setup, uint64_t span,
                                                       const WorkerProgressSink& progress,
                                                       const WorkerMergeSink& merge, const ResidualHooks& hooks) {
    // Opened before the empty span is dealt with, so a volume that cannot be opened gives an error
    // even when there is nothing to carve.
    ReadAheadSource source = TRY(open_worker_source(setup, 0));
    if (span == 0) return std::vector<RecoverableFile>{};
    SinkOutlet outlet(progress, merge, span);
    std::vector<Result<ResidualCarveOutcome>> outcomes;
    outcomes.push_back(carve_guarded(
        [&] { return carve_mft_records_in_span(source, setup.settings, 0, span, span, setup.cancel, outlet, 0); },
        RESIDUAL_CARVING_FAILED));
    return finish_step(std::move(outcomes), setup.settings.boot, hooks);
}

// Progress is measured against total, the summed length of the ranges, while reads are bounded by
// scan_limit, a position on the volume; the two must not be swapped.
Result<std::vector<RecoverableFile>> carve_ranges_inline(const ResidualWorkerSetup& setup,
                                                         const std::vector<ByteRange>& ranges, uint64_t scan_limit,
                                                         uint64_t total, const WorkerProgressSink& progress,
                                                         const WorkerMergeSink& merge, const ResidualHooks& hooks) {
    ReadAheadSource source = TRY(open_worker_source(setup, 0));
    SinkOutlet outlet(progress, merge, total);
    std::vector<Result<ResidualCarveOutcome>> outcomes;
    outcomes.push_back(carve_guarded(
        [&] {
            return carve_mft_records_in_ranges(source, setup.settings, ranges, scan_limit, setup.cancel, outlet, 0);
        },
        RESIDUAL_CARVING_FAILED));
    return finish_step(std::move(outcomes), setup.settings.boot, hooks);
}

}  // namespace

Result<std::vector<RecoverableFile>> scan_residual_mft_full_volume(
    const VolumeInfo& volume, const NtfsBootSector& boot, bool has_limit, uint64_t limit, bool skip_live_mft,
    uint64_t live_mft_records, uint64_t requested_workers, const CancelFlag& cancel,
    const WorkerProgressSink& progress, const WorkerMergeSink& merge, const ResidualHooks& hooks) {
    const uint64_t span = scan_limit_of(boot, has_limit, limit);
    // A request for 0 workers counts as 1, and there are never more workers than bytes, so the
    // division below gives a share of at least 1.
    const uint64_t workers = std::min(std::max<uint64_t>(1, span), std::max<uint64_t>(1, requested_workers));
    const bool threaded = workers >= 2 && span >= RESIDUAL_THREADED_MIN_BYTES;
    const ResidualWorkerSetup setup = make_setup(volume, boot, skip_live_mft, live_mft_records, cancel, hooks);
    if (!threaded) return carve_span_inline(setup, span, progress, merge, hooks);

    // Rounded up so that the shares cover the remainder too. In small numbers, 5 bytes for 4
    // workers give a share of 2: [0, 2), [2, 4) and [4, 5). The fourth start would be 6, past the
    // span, so the loop ends with three bodies.
    const uint64_t share = span / workers + (span % workers != 0 ? 1 : 0);
    std::vector<ResidualWorkerBody> bodies;
    for (uint64_t i = 0; i < workers; ++i) {
        uint64_t start = 0;
        // Starts only grow with i, so once one overflows or reaches the span, no later worker has
        // bytes left.
        if (!checked_mul(i, share, start) || start >= span) break;
        const uint64_t end = std::min(span, sat_add(start, share));
        // The body gets span besides its own end because a record whose signature lies just before
        // end may continue into the next share.
        bodies.emplace_back([&setup, start, end, span, i](WorkerSender sender) {
            return mft_range_worker(setup, std::move(sender), start, end, span, i);
        });
    }
    return finish_step(run_workers(std::move(bodies), span, progress, merge, hooks), boot, hooks);
}

Result<std::vector<RecoverableFile>> scan_residual_mft_unallocated(
    const VolumeInfo& volume, const NtfsBootSector& boot, bool has_limit, uint64_t limit, bool skip_live_mft,
    uint64_t live_mft_records, const AllocationBitmap& bitmap, uint64_t requested_workers, const CancelFlag& cancel,
    const WorkerProgressSink& progress, const WorkerMergeSink& merge, const ResidualHooks& hooks) {
    const uint64_t scan_limit = scan_limit_of(boot, has_limit, limit);
    std::vector<ByteRange> ranges = list_unallocated_extents(bitmap, scan_limit);
    uint64_t total = 0;
    for (const ByteRange& range : ranges) total = sat_add(total, range.len);
    if (ranges.empty() || total == 0) {
        // Reports a total of 1 rather than 0, and returns without opening the volume.
        progress(0, 1);
        return std::vector<RecoverableFile>{};
    }
    // At most one worker per range, so a single range is carved inline however long it is.
    const uint64_t workers = std::min<uint64_t>(ranges.size(), std::max<uint64_t>(1, requested_workers));
    const bool threaded = workers >= 2 && total >= RESIDUAL_THREADED_MIN_BYTES;
    const ResidualWorkerSetup setup = make_setup(volume, boot, skip_live_mft, live_mft_records, cancel, hooks);
    if (!threaded) return carve_ranges_inline(setup, ranges, scan_limit, total, progress, merge, hooks);

    // The ranges are moved away here, so total and the inline branch have to come first.
    auto buckets = split_work_least_loaded(std::move(ranges), static_cast<size_t>(workers));
    std::vector<ResidualWorkerBody> bodies;
    for (size_t i = 0; i < buckets.size(); ++i) {
        // Each body owns its bucket, unlike the setup, because buckets is local to this block of
        // work and its elements are emptied by the move.
        bodies.emplace_back([&setup, bucket = std::move(buckets[i]), scan_limit, i](WorkerSender sender) {
            return mft_ranges_worker(setup, std::move(sender), bucket, scan_limit, i);
        });
    }
    return finish_step(run_workers(std::move(bodies), total, progress, merge, hooks), boot, hooks);
}

}  // namespace vtr
