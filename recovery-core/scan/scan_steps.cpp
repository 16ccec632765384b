#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "disk/fs_names.h"
#include "refine/final_order.h"
#include "refine/noise_filter.h"
#include "refine/reallocation.h"
#include "refine/slack_names.h"
#include "ntfs/boot_choice.h"
#include "ntfs/mft_access.h"
#include "ntfs_scan/run_coverage.h"
#include "scan/driver_state.h"
#include "scan/ntfs_stages.h"
#include "scan/scan_driver.h"
#include "scan/stage_hooks.h"
#include "sink/scan_units.h"
#include "util/huge_pages.h"

namespace vtr {

namespace {

using Clock = std::chrono::steady_clock;

// "1.25s", "830µs": the largest unit in which the time is at least 1.
std::string format_elapsed(Clock::duration elapsed) {
    const double ns = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
    char text[64];
    if (ns >= 1e9) std::snprintf(text, sizeof text, "%.3fs", ns / 1e9);
    else if (ns >= 1e6) std::snprintf(text, sizeof text, "%.3fms", ns / 1e6);
    else if (ns >= 1e3) std::snprintf(text, sizeof text, "%.3f\xC2\xB5s", ns / 1e3);
    else std::snprintf(text, sizeof text, "%.0fns", ns);
    return text;
}

void timing_line(bool on, const std::string& text) {
    if (on) std::fprintf(stderr, "vtr timing: %s\n", text.c_str());
}

const AllocationBitmap* bitmap_of(const ScanRun& run) { return run.bitmap ? &*run.bitmap : nullptr; }

// The stage's candidates arrive in batches of a few dozen: a list grown by doubling
// moves every candidate again at each growth and first-touches twice the memory it
// ends with. Room for one candidate per expected record is taken up front (address
// space only until used), bounded so that a damaged record count asks for little:
// never more than the records the source holds.
void reserve_preview(std::vector<RecoverableFile>& preview, std::optional<uint64_t> records,
                     uint64_t source_records) {
    constexpr uint64_t MOST = 1 << 22;
    try {
        preview.reserve(static_cast<size_t>(std::min({records.value_or(0), source_records, MOST})));
        prefer_huge_pages(preview.data(), preview.capacity() * sizeof(RecoverableFile));
    } catch (...) {
        // Without the room the list grows as it goes.
    }
}

}  // namespace

// The bitmap comes first from the system's volume bitmap query, then from the
// $Bitmap file.
Result<void> read_ntfs_volume_information(ScanRun& run) {
    NtfsBootChoice choice = TRY(choose_ntfs_boot_sector(run.reader));
    run.boot = choice.boot;
    if (choice.warning) run.warnings.push_back(std::move(*choice.warning));
    run.unconfirmed_geometry = std::move(choice.unconfirmed_note);
    run.described_boot = run.boot;
    run.boot_summary = summarize_boot_sector(*run.boot);
    run.scan_range = clamp_scan_range_to_source(run, scan_range_bytes(run.volume, run.boot_summary));
    if (auto estimate = estimate_mft_record_count(run.reader, *run.described_boot)) run.mft_estimate = *estimate;
    const BitmapGeometry geometry{run.boot->total_sectors, run.boot->bytes_per_sector,
                                  decode_sectors_per_cluster(run.boot->sectors_per_cluster)};
    auto queried = read_volume_bitmap(run.volume, geometry);
    if (queried) {
        run.bitmap = std::move(*queried);
    } else if (auto from_file = load_ntfs_bitmap_file(run.reader, *run.boot)) {
        run.bitmap = std::move(*from_file);
    } else {
        run.warnings.push_back(
            "Failed to read NTFS $Bitmap; deep scan will fall back to sequential full-volume ranges: " +
            fmt_recovery_error(from_file.error()));
    }
    if (run.bitmap) run.bitmap_counts = count_allocated_units(*run.bitmap);
    return {};
}

Result<void> run_ntfs_metadata_step(ScanRun& run) {
    const auto& o = run.options;
    // The estimate is read only when it is there (value_or would read it eagerly).
    const uint64_t step_total = o.max_mft_records ? std::max<uint64_t>(1, *o.max_mft_records)
                                : run.mft_estimate ? std::max<uint64_t>(1, *run.mft_estimate)
                                                   : 1000000;
    publish_scan_progress(run.sink, ScanStepKey::Metadata, ScanStage::ReadingMft, run.overall, run.total_units, 0,
                          step_total, 0, "Step 1: quick scan of current MFT metadata");
    TRY(check_scan_cancelled(run.cancel));

    std::vector<RecoverableFile> preview;
    reserve_preview(preview, o.max_mft_records ? o.max_mft_records : run.mft_estimate,
                    volume_records_held(run.reader, *run.boot));
    run.discovered = 0;
    StageProgressContext progress{run.sink, run.overall, 1, run.total_units, run.discovered, 1};
    StageMergeContext merge{run.whole_results(), preview, bitmap_of(run), run.volume, run.options, run.started_ms,
                            run.boot_summary, run.warnings, run.sink, run.discovered};
    merge.bitmap_counts = &run.bitmap_counts;
    merge.last_publish = Clock::now();
    merge.preview_reusable = true;  // freed below as soon as the stage returns
    if (run.unconfirmed_geometry) merge.unconfirmed_geometry = &*run.unconfirmed_geometry;
    const bool timing = std::getenv("VTR_DEBUG_TIMING") != nullptr;
    const auto stage_start = Clock::now();
    const std::optional<uint64_t> limit = o.max_mft_records ? o.max_mft_records : run.mft_estimate;
    std::vector<RecoverableFile> found =
        TRY(run_metadata_stage(run.reader, *run.described_boot, limit, o.full_usn_scan, run.cancel, progress, merge));
    timing_line(timing, "scanner scan_mft total " + format_elapsed(Clock::now() - stage_start) +
                            ", files=" + std::to_string(found.size()));
    // The stage's own copies of what it found, kept only for its interim reports:
    // freed before the found list is refined, sampled and published.
    std::vector<RecoverableFile>().swap(preview);

    const auto t1 = Clock::now();
    if (run.unconfirmed_geometry) rate_unconfirmed_geometry(found, *run.unconfirmed_geometry);
    retain_kept_results(found);
    flag_reallocated_results(found, bitmap_of(run), &run.bitmap_counts);
    const size_t added = found.size();
    timing_line(timing, "scanner filter/risk " + format_elapsed(Clock::now() - t1) +
                            ", results_added=" + std::to_string(added));
    const auto t2 = Clock::now();
    run.append_stage_results(std::move(found), true);
    timing_line(timing, "scanner content kinds " + format_elapsed(Clock::now() - t2) +
                            ", results_added=" + std::to_string(added));
    // Directory-index candidates that their record's own candidate outranks would
    // ride through every report to be dropped only at the end: they go now, once
    // their samples and snapshots were taken as the list's order gives them.
    const auto t_dup = Clock::now();
    const size_t settled = drop_settled_index_duplicates(run.results);
    timing_line(timing, "scanner settled duplicates " + format_elapsed(Clock::now() - t_dup) +
                            ", dropped=" + std::to_string(settled));

    run.overall += 1;
    run.publish(ScanStepKey::Metadata, ScanStage::ParsingRecords, step_total, step_total,
                "MFT metadata scan complete, found " + std::to_string(run.results.size()) + " candidates");
    const auto t3 = Clock::now();
    run.publish_interim_if_changed();
    timing_line(timing, "scanner interim report " + format_elapsed(Clock::now() - t3));
    return check_scan_cancelled(run.cancel);
}

Result<void> run_ntfs_residual_step(ScanRun& run) {
    const auto& o = run.options;
    const uint64_t span = o.max_raw_mft_bytes.value_or(run.scan_range);
    const uint64_t step_total = std::max<uint64_t>(1, span);
    run.publish(ScanStepKey::ResidualMft, ScanStage::ParsingRecords, 0, step_total,
                "Step 2: preparing residual MFT record scan, range " + format_size_text(run.scan_range));
    const uint64_t stage_start = run.overall;
    const uint64_t stage_units = count_carve_chunks(span);
    const uint64_t workers = choose_carve_worker_count(run.scan_range, run.volume);
    run.discovered = run.results.size();
    std::vector<RecoverableFile> preview;
    StageProgressContext progress{run.sink, stage_start, stage_units, run.total_units, run.discovered, workers};
    StageMergeContext merge{run.whole_results(), preview, bitmap_of(run), run.volume, run.options, run.started_ms,
                            run.boot_summary, run.warnings, run.sink, run.discovered};
    merge.bitmap_counts = &run.bitmap_counts;
    if (run.unconfirmed_geometry) merge.unconfirmed_geometry = &*run.unconfirmed_geometry;
    const uint64_t hint = o.max_mft_records ? *o.max_mft_records : run.mft_estimate.value_or(1000000);
    const ResidualStageInput input{run.volume, *run.boot, o.max_raw_mft_bytes, o.metadata_scan, hint,
                                   bitmap_of(run), workers};
    auto scanned = run_residual_stage(input, run.cancel, progress, merge);
    std::vector<RecoverableFile> found;
    if (scanned) {
        found = std::move(*scanned);
    } else if (scanned.error().kind == RecoveryErrorKind::ScanStopped) {
        return fail(std::move(scanned).error());
    } else {
        run.warnings.push_back("Residual MFT record scan stopped: " + fmt_recovery_error(scanned.error()));
    }
    // With a bitmap the carving read only free clusters, which no live file owns: a
    // record marked in use there is a historical one (a quick format leaves the old
    // records so marked), not a live file the noise filter must hide.
    if (bitmap_of(run))
        for (RecoverableFile& f : found)
            if (f.source == DiscoverySource::MftCarved && f.state == FileState::InUse) f.state = FileState::Deleted;
    if (run.unconfirmed_geometry) rate_unconfirmed_geometry(found, *run.unconfirmed_geometry);
    retain_kept_results(found);
    match_slack_names_to_residual(found, stage_slack_donors(merge));
    flag_reallocated_results(found, bitmap_of(run), &run.bitmap_counts);
    run.append_stage_results(std::move(found), true);

    run.overall = stage_start + stage_units;
    run.publish(ScanStepKey::ResidualMft, ScanStage::ParsingRecords, step_total, step_total,
                "Residual MFT scan complete, " + std::to_string(run.results.size()) + " candidates total");
    run.publish_interim_if_changed();
    return check_scan_cancelled(run.cancel);
}

}  // namespace vtr
