/*
 * Gives the scan's stage hooks bodies that return at once, without reading the volume or changing
 * their arguments. Hooks that produce files return a successful empty list, and the allocation map
 * hooks return a success holding an empty optional, so callers continue along their normal paths
 * instead of their error paths.
 */
#include "scan/stage_hooks.h"

// Bodies of stages that are not built yet: each does nothing and finds nothing.
namespace vtr {

void sample_candidate_content(VolumeReader&, std::span<RecoverableFile>) {}

void cache_scan_snapshots(const VolumeInfo&, VolumeReader&, std::span<RecoverableFile>, int64_t,
                          std::vector<std::string>&) {}

Result<std::vector<RecoverableFile>> walk_fat_directories(VolumeReader&, std::optional<uint64_t>) {
    return std::vector<RecoverableFile>{};
}

Result<std::vector<RecoverableFile>> walk_exfat_directories(VolumeReader&, std::optional<uint64_t>) {
    return std::vector<RecoverableFile>{};
}

Result<std::vector<RecoverableFile>> scan_ext_deleted_entries(VolumeReader&, std::optional<uint64_t>) {
    return std::vector<RecoverableFile>{};
}

// Success with an empty optional means no map, which is different from an empty map. If it reaches
// carving_map unchanged, that adds the missing-map warning and the signature step skips carving.
Result<std::optional<AllocationBitmap>> build_fat_allocation_bitmap(VolumeReader&, bool, uint64_t) {
    return std::optional<AllocationBitmap>{};
}

Result<std::optional<AllocationBitmap>> load_exfat_allocation_bitmap(VolumeReader&, bool, uint64_t) {
    return std::optional<AllocationBitmap>{};
}

Result<std::optional<AllocationBitmap>> read_ext_block_bitmaps(VolumeReader&, uint64_t) {
    return std::optional<AllocationBitmap>{};
}

// The progress and merge contexts are left alone, so carve_with_map takes its success branch with
// no files and publishes the completion line itself.
Result<std::vector<RecoverableFile>> carve_unallocated(const VolumeInfo&, uint64_t, const AllocationBitmap&, uint64_t,
                                                       const CancelFlag&, StageProgressContext&, StageMergeContext&) {
    return std::vector<RecoverableFile>{};
}

void match_slack_names_to_carved(std::span<RecoverableFile>, std::span<const RecoverableFile>) {}

std::vector<RecoverableFile> collect_recent_clues(const VolumeInfo&) { return {}; }

void collect_system_copy_sources(const VolumeInfo&, std::vector<RecoverableFile>&, std::vector<std::string>&) {}

}  // namespace vtr
