#pragma once
// The later stages of a scan, one interface each, called by the driver at their
// fixed points. Until a stage is built its body does nothing (no candidates, no
// map), so the driver's order, progress and warnings already hold.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "disk/allocation_bitmap.h"
#include "disk/cancel_flag.h"
#include "disk/volume_reader.h"
#include "records/candidate.h"
#include "records/volume.h"
#include "sink/stage_context.h"
#include "util/result.h"

namespace vtr {

// Content typing: reads a sample of each new candidate, sets its content kind and
// judges the sample against the extension.
void sample_candidate_content(VolumeReader& reader, std::span<RecoverableFile> added);

// Scan-time snapshot cache: copies small new candidates into the temporary folder
// while their clusters are still intact.
void cache_scan_snapshots(const VolumeInfo& volume, VolumeReader& reader, std::span<RecoverableFile> added,
                          int64_t started_ms, std::vector<std::string>& warnings);

// Deleted-entry scans of FAT12/16/32, exFAT and ext2/3/4, with an optional entry limit.
Result<std::vector<RecoverableFile>> walk_fat_directories(VolumeReader& reader, std::optional<uint64_t> entry_limit);
Result<std::vector<RecoverableFile>> walk_exfat_directories(VolumeReader& reader, std::optional<uint64_t> entry_limit);
Result<std::vector<RecoverableFile>> scan_ext_deleted_entries(VolumeReader& reader, std::optional<uint64_t> entry_limit);

// Allocation maps of those file systems below a byte limit; none when no unit lies
// below it or the map cannot be built.
Result<std::optional<AllocationBitmap>> build_fat_allocation_bitmap(VolumeReader& reader, bool use_limit,
                                                                    uint64_t limit_bytes);
Result<std::optional<AllocationBitmap>> load_exfat_allocation_bitmap(VolumeReader& reader, bool use_limit,
                                                                     uint64_t limit_bytes);
Result<std::optional<AllocationBitmap>> read_ext_block_bitmaps(VolumeReader& reader, uint64_t limit_bytes);

// Signature carving over the map's unallocated ranges below `range_bytes`.
Result<std::vector<RecoverableFile>> carve_unallocated(const VolumeInfo& volume, uint64_t range_bytes,
                                                       const AllocationBitmap& bitmap, uint64_t worker_count,
                                                       const CancelFlag& cancel, StageProgressContext& progress,
                                                       StageMergeContext& merge);

// Names carved hits after the MFT-slack candidate they pair with uniquely.
void match_slack_names_to_carved(std::span<RecoverableFile> carved, std::span<const RecoverableFile> others);

// Deletion clues from the current user's Recent shortcuts.
std::vector<RecoverableFile> collect_recent_clues(const VolumeInfo& volume);

// Copies from shadow copies, Windows.old, File History and the thumbnail cache.
void collect_system_copy_sources(const VolumeInfo& volume, std::vector<RecoverableFile>& results,
                                 std::vector<std::string>& warnings);

}  // namespace vtr
