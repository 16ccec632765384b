/*
 * Passes the driver's NTFS calls on to the scanners that do the work. The bitmap and metadata
 * calls go straight through; the residual call chooses between two carvers and connects their
 * callbacks to the caller's contexts, so that progress goes to one, and batches and warnings to
 * the other.
 */
#include "scan/ntfs_stages.h"

#include "ntfs_scan/batch_merge.h"
#include "ntfs_scan/metadata_scan.h"
#include "ntfs_scan/residual_scan.h"
#include "ntfs/mft_access.h"

namespace vtr {

Result<std::optional<AllocationBitmap>> load_ntfs_bitmap_file(VolumeReader& reader, const NtfsBootSector& boot) {
    return load_volume_bitmap(reader, boot);
}

Result<std::vector<RecoverableFile>> run_metadata_stage(VolumeReader& reader, const NtfsBootSector& boot,
                                                        std::optional<uint64_t> record_limit, bool full_usn_scan,
                                                        const CancelFlag& cancel, StageProgressContext& progress,
                                                        StageMergeContext& merge) {
    return run_ntfs_metadata_scan(reader, boot, record_limit, full_usn_scan, cancel, progress, merge);
}

Result<std::vector<RecoverableFile>> run_residual_stage(const ResidualStageInput& input, const CancelFlag& cancel,
                                                        StageProgressContext& progress, StageMergeContext& merge) {
    // The callbacks hold references to the caller's contexts, which must outlive the scan call.
    // The batch is taken by value and moved on, so its candidates are not copied here.
    const auto merge_batch = [&merge](std::vector<RecoverableFile> batch) { merge_residual_batch(merge, std::move(batch)); };
    ResidualHooks hooks;
    hooks.warning = [&merge](std::string text) { merge.warnings.push_back(std::move(text)); };
    const bool has_limit = input.max_raw_mft_bytes.has_value();
    // The flag keeps "no limit" apart from a limit of 0, as both give 0 here.
    const uint64_t limit = input.max_raw_mft_bytes.value_or(0);
    // run_ntfs_residual_step relies on this choice: when there is a bitmap it turns carved in-use
    // records into deleted ones, which holds only if allocated clusters were left out.
    if (input.bitmap != nullptr) {
        const auto report = [&progress](uint64_t done, uint64_t total) {
            report_residual_progress_unallocated(progress, done, total);
        };
        return scan_residual_mft_unallocated(input.volume, input.boot, has_limit, limit, input.metadata_scan,
                                             input.record_count_hint, *input.bitmap, input.worker_count, cancel,
                                             report, merge_batch, hooks);
    }
    // Without a bitmap, records of live files can turn up too, and the caller leaves their state
    // as found.
    const auto report = [&progress](uint64_t done, uint64_t total) {
        report_residual_progress_full_volume(progress, done, total);
    };
    return scan_residual_mft_full_volume(input.volume, input.boot, has_limit, limit, input.metadata_scan,
                                         input.record_count_hint, input.worker_count, cancel, report, merge_batch,
                                         hooks);
}

}  // namespace vtr
