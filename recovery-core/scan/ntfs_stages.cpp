#include "scan/ntfs_stages.h"

// The NTFS stages are joined here as they are built; until then each finds nothing.
namespace vtr {

Result<std::optional<AllocationBitmap>> load_ntfs_bitmap_file(VolumeReader&, const NtfsBootSector&) {
    return std::optional<AllocationBitmap>{};
}

Result<std::vector<RecoverableFile>> run_metadata_stage(VolumeReader&, const NtfsBootSector&, std::optional<uint64_t>,
                                                        bool, const CancelFlag&, StageProgressContext&,
                                                        StageMergeContext&) {
    return std::vector<RecoverableFile>{};
}

Result<std::vector<RecoverableFile>> run_residual_stage(const ResidualStageInput&, const CancelFlag&,
                                                        StageProgressContext&, StageMergeContext&) {
    return std::vector<RecoverableFile>{};
}

}  // namespace vtr
