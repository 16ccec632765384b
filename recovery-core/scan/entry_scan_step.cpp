// The metadata step of the families whose deleted-entry scan stands in for the MFT
// (FAT, exFAT, ext): the residual-MFT stage has nothing to carve there.
#include <string>

#include "refine/noise_filter.h"
#include "scan/driver_state.h"
#include "scan/fs_family_table.h"
#include "scan/scan_driver.h"

namespace vtr {

Result<void> run_entry_scan_step(ScanRun& run, const FsFamily& family) {
    const EntryScanTexts& table = family.entry_texts;
    if (run.options.metadata_scan) {
        run.publish(ScanStepKey::Metadata, ScanStage::ParsingRecords, 0, 1, std::string(table.start_message));
        TRY(check_scan_cancelled(run.cancel));
        auto scanned = family.entry_scan(run.reader, run.options.max_mft_records, run.warnings);
        std::vector<RecoverableFile> found;
        if (scanned) found = std::move(*scanned);
        else run.warnings.push_back(std::string(table.error_warning) + fmt_recovery_error(scanned.error()));
        retain_kept_results(found);
        run.append_stage_results(std::move(found), true);
        run.overall += 1;
        run.publish(ScanStepKey::Metadata, ScanStage::ParsingRecords, 1, 1,
                    std::string(table.completion_message) + std::to_string(run.results.size()) + " candidates total");
        run.publish_interim_if_changed();
        TRY(check_scan_cancelled(run.cancel));
    }
    if (run.options.raw_mft_scan) {
        run.warnings.emplace_back(table.residual_warning);
        // The residual step did not run: it ends Skipped (step total 0) rather than
        // being swept to Completed by the next step's first progress line.
        run.publish(ScanStepKey::ResidualMft, ScanStage::ParsingRecords, 0, 0, std::string(table.residual_warning));
    }
    return {};
}

}  // namespace vtr
