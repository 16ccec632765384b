#pragma once
// The FAT deleted-entry walk and allocation map over any byte source, so tests and
// fuzz targets run them on bytes in memory; fat_scan.h gives the scan's hooks.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "disk/allocation_bitmap.h"
#include "disk/byte_source.h"
#include "disk/layouts/fat_boot_sector.h"
#include "records/candidate.h"
#include "util/result.h"

namespace vtr {

// Directories are decoded a piece at a time and read at most this far: no real FAT
// directory comes near it (65,536 entries of 32 bytes).
inline constexpr uint64_t FAT_MAX_DIRECTORY_BYTES = 2 << 20;

// The geometry of the boot sector copy the volume is read by (sector 0 unless it
// fails its checks and the FAT32 backup passes); what was wrong goes to `warnings`.
Result<FatBootInfo> read_fat_boot_info(ByteSource& source, std::vector<std::string>* warnings = nullptr);

// The live tree first, from the root, then the deleted directories whose clusters
// are still free. Deleted files and directories become candidates and locating
// items; bounds hit and directories that could not be read become warnings.
std::vector<RecoverableFile> walk_fat_volume(ByteSource& source, const FatBootInfo& boot,
                                             std::optional<uint64_t> entry_limit, std::vector<std::string>& warnings);

// Clusters whose FAT entry reads 0 are free; everything else, and every cluster
// whose entry could not be read, is allocated. Nothing when no cluster begins below
// the limit or the FAT has no bytes; an error when the FAT cannot be read at all.
Result<std::optional<AllocationBitmap>> build_fat_allocation_map(ByteSource& source, const FatBootInfo& boot,
                                                                 std::optional<uint64_t> limit_bytes);

}  // namespace vtr
