#include "scan/ntfs_stages.h"

#include "ntfs_scan/metadata_scan.h"

// The NTFS stages are joined here as they are built; until then each finds nothing.
namespace vtr {

Result<std::optional<AllocationBitmap>> load_ntfs_bitmap_file(VolumeReader&, const NtfsBootSector&) {
    return std::optional<AllocationBitmap>{};
}

Result<std::vector<RecoverableFile>> run_metadata_stage(VolumeReader& reader, const NtfsBootSector& boot,
                                                        std::optional<uint64_t> record_limit, bool full_usn_scan,
                                                        const CancelFlag& cancel, StageProgressContext& progress,
                                                        StageMergeContext& merge) {
    return run_ntfs_metadata_scan(reader, boot, record_limit, full_usn_scan, cancel, progress, merge);
}

Result<std::vector<RecoverableFile>> run_residual_stage(const ResidualStageInput&, const CancelFlag&,
                                                        StageProgressContext&, StageMergeContext&) {
    return std::vector<RecoverableFile>{};
}

}  // namespace vtr
