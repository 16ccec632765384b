// The metadata step of FAT, exFAT and ext volumes: their deleted-entry scans stand in
// for the MFT, and the residual-MFT stage has nothing to carve.
#include <string_view>

#include "disk/fs_names.h"
#include "refine/noise_filter.h"
#include "scan/driver_state.h"
#include "scan/scan_driver.h"
#include "scan/stage_hooks.h"

namespace vtr {

namespace {

struct EntryScan {
    std::string_view start_message;
    Result<std::vector<RecoverableFile>> (*scan)(VolumeReader&, std::optional<uint64_t>, std::vector<std::string>&);
    std::string_view error_warning;
    std::string_view completion_message;  // followed by the count and " candidates total"
    std::string_view residual_warning;
};

constexpr EntryScan FAT_SCAN{"Scanning FAT deleted directory entries", walk_fat_directories,
                             "FAT deleted directory entry scan stopped: ",
                             "FAT deleted directory entry scan complete, ",
                             "FAT does not use MFT; residual MFT scan skipped"};
constexpr EntryScan EXFAT_SCAN{"Scanning exFAT deleted directory entries", walk_exfat_directories,
                               "exFAT deleted directory entry scan stopped: ",
                               "exFAT deleted directory entry scan complete, ",
                               "exFAT does not use MFT; residual MFT scan skipped"};
constexpr EntryScan EXT_SCAN{"Scanning ext deleted directory entries and inodes", scan_ext_deleted_entries,
                             "ext deleted directory entry/inode scan stopped: ",
                             "ext deleted directory entry/inode scan complete, ",
                             "ext does not use MFT; residual MFT scan skipped"};

const EntryScan& entry_scan_for(std::string_view fs_type) {
    if (is_fat_filesystem(fs_type)) return FAT_SCAN;
    if (is_exfat_filesystem(fs_type)) return EXFAT_SCAN;
    return EXT_SCAN;
}

}  // namespace

Result<void> run_entry_scan_step(ScanRun& run) {
    const EntryScan& table = entry_scan_for(run.volume.fs_type);
    if (run.options.metadata_scan) {
        run.publish(ScanStepKey::Metadata, ScanStage::ParsingRecords, 0, 1, std::string(table.start_message));
        TRY(check_scan_cancelled(run.cancel));
        auto scanned = table.scan(run.reader, run.options.max_mft_records, run.warnings);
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
