#pragma once
// ext2/3/4: the deleted-entry and inode scan (with an optional entry limit) and the
// block bitmaps below a byte limit (none when no block lies below it).
// The walk appends a warning for each bound it hits and each directory it could
// not read, so a walk that stops early never does so silently.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "disk/allocation_bitmap.h"
#include "disk/volume_reader.h"
#include "records/candidate.h"
#include "util/result.h"

namespace vtr {

Result<std::vector<RecoverableFile>> scan_ext_deleted_entries(VolumeReader& reader, std::optional<uint64_t> entry_limit,
                                                          std::vector<std::string>& warnings);
// `warnings`, when given, gets what was wrong with the group descriptors and what
// was taken instead, each text once (the entry scan, when it runs first, has said
// some of them already).
Result<std::optional<AllocationBitmap>> read_ext_block_bitmaps(VolumeReader& reader, uint64_t limit_bytes,
                                                               std::vector<std::string>* warnings = nullptr);

// Whether the volume has a superblock to work from (its own, or the backup in group
// 1 standing in for a damaged one); the error names the damage otherwise. The scan
// asks it first, so a volume neither scan can read ends in that error rather than in
// a scan that found nothing. `warnings`, when given, gets what was taken instead.
Result<void> check_ext_volume_superblock(VolumeReader& reader, std::vector<std::string>* warnings);

}  // namespace vtr
