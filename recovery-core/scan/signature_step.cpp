// Step 3: carving by signature, only inside space the volume's allocation map shows
// free, so live files never mix into the results.
#include <string>

#include "refine/noise_filter.h"
#include "refine/slack_names.h"
#include "scan/driver_state.h"
#include "scan/fs_family_table.h"
#include "scan/scan_driver.h"
#include "scan/stage_hooks.h"
#include "sink/scan_units.h"

namespace vtr {

namespace {

// The allocation map that bounds carving, or none with its warning added.
std::optional<AllocationBitmap> carving_map(ScanRun& run) {
    // With no family there is no map reader to call, so the file system's name goes into the
    // warning and carving is given up.
    if (!run.family) {
        run.warnings.push_back(run.volume.fs_type + " does not yet support allocation filtering for signature scan; "
                                                    "candidates skipped to avoid mixing in non-deleted files");
        return std::nullopt;
    }
    // The answer has two layers: a failed Result means reading the map went wrong, while a success
    // holding an empty optional means there is no map to use. Each adds its own warning text, and
    // both reach the caller as an empty optional, so one test there covers them.
    Result<std::optional<AllocationBitmap>> answer = run.family->carving_map(run);
    const CarvingMapTexts& texts = run.family->map_texts;
    if (!answer) {
        run.warnings.push_back(std::string(texts.error_warning) + fmt_recovery_error(answer.error()));
        return std::nullopt;
    }
    if (!*answer) run.warnings.emplace_back(texts.missing_warning);
    return std::move(*answer);
}

// Carves the free space and adds what it finds to the run. Only a cancelled or stopped scan comes
// back as an error; other carving failures become a warning and the step still ends normally.
Result<void> carve_with_map(ScanRun& run, const AllocationBitmap& map, uint64_t stage_start, uint64_t stage_units) {
    const std::string range_text = format_size_text(run.signature_range);
    const uint64_t scannable = count_unallocated_bytes(map, run.signature_range);
    if (scannable == 0) {
        run.warnings.push_back("No scannable unallocated space was found in allocation bitmaps; file signature "
                               "candidates skipped");
        // The stage's whole share is counted even though nothing was carved, so the next stage
        // starts from the same position as after a full carve.
        run.overall = stage_start + stage_units;
        run.publish(ScanStepKey::Signature, ScanStage::SignatureScan, 0, 0,
                    "Step 3: file signature scan skipped, no scannable unallocated space found (volume range " +
                        range_text + ")");
        return {};
    }
    run.publish(ScanStepKey::Signature, ScanStage::SignatureScan, 0, scannable,
                "Step 3: scanning file signatures in unallocated ranges, scannable space " +
                    format_size_text(scannable) + " (volume range " + range_text + ")");
    TRY(check_scan_cancelled(run.cancel));
    const uint64_t workers = choose_carve_worker_count(scannable, run.volume);
    // Set before the two contexts below are built, because both are given this count of the
    // results found by earlier stages.
    run.discovered = run.results.size();
    std::vector<RecoverableFile> preview;
    StageProgressContext progress{run.sink, stage_start, stage_units, run.total_units, run.discovered, workers};
    StageMergeContext merge{run.whole_results(), preview, nullptr, run.volume, run.options, run.started_ms,
                            run.boot_summary, run.warnings, run.sink, run.discovered};
    auto carved = carve_unallocated(run.volume, run.signature_range, map, workers, run.cancel, progress, merge);
    std::vector<RecoverableFile> found;
    if (carved) {
        found = std::move(*carved);
    } else if (carved.error().kind == RecoveryErrorKind::ScanStopped) {
        return fail(std::move(carved).error());
    } else {
        // The list stays empty here, so the code below still closes the step and keeps the earlier
        // stages' results.
        run.warnings.push_back("File signature scan stopped: " + fmt_recovery_error(carved.error()));
    }
    // Names are matched while the carved files are still a separate list, before filtering and
    // before the list is moved into the run's results.
    match_slack_names_to_carved(found, stage_slack_donors(merge));
    retain_kept_results(found);
    run.append_stage_results(std::move(found), false);
    // Set from the saved start instead of added to the current value: a start of 100 with 20 units
    // ends at 120, whatever was counted while carving.
    run.overall = stage_start + stage_units;
    run.publish(ScanStepKey::Signature, ScanStage::SignatureScan, scannable, scannable,
                "File signature scan complete, scanned " + format_size_text(scannable) + " of unallocated space, " +
                    std::to_string(run.results.size()) + " candidates total");
    run.publish_interim_if_changed();
    return {};
}

}  // namespace

// Looks for the allocation map first and carves only when there is one; without it the step is
// reported as skipped, since free space cannot be told from live files.
Result<void> run_signature_step(ScanRun& run) {
    run.publish(ScanStepKey::Signature, ScanStage::SignatureScan, 0, run.signature_range,
                "Step 3: reading allocation bitmap for file signature scan, volume range " +
                    format_size_text(run.signature_range));
    TRY(check_scan_cancelled(run.cancel));
    std::optional<AllocationBitmap> map = carving_map(run);
    const uint64_t stage_start = run.overall;
    // Sized from the volume range, not from the free bytes, so the stage's share is known before
    // the map is examined and is equal on the skipped and carved paths.
    const uint64_t stage_units = count_carve_chunks(run.signature_range);
    if (!map) {
        run.overall = stage_start + stage_units;
        run.publish(ScanStepKey::Signature, ScanStage::SignatureScan, 0, 0,
                    "Step 3: file signature scan skipped because allocation bitmaps could not be read, avoiding "
                    "non-deleted files");
    } else {
        TRY(carve_with_map(run, *map, stage_start, stage_units));
    }
    // Catches a cancellation that arrived after the last check, on the skipped path too.
    return check_scan_cancelled(run.cancel);
}

}  // namespace vtr
