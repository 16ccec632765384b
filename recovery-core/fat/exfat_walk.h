#pragma once
// The exFAT deleted-entry walk and allocation map over any byte source, so tests and
// fuzz targets run them on bytes in memory; exfat_scan.h gives the scan's hooks.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "disk/allocation_bitmap.h"
#include "disk/byte_source.h"
#include "disk/layouts/exfat_boot_sector.h"
#include "records/candidate.h"
#include "util/result.h"

namespace vtr {

// Directories are decoded a piece at a time and read at most this far (the format
// allows 256 MiB).
inline constexpr uint64_t EXFAT_MAX_DIRECTORY_BYTES = 256ULL << 20;

// The geometry of the boot region copy the volume is read by (the main one unless it
// fails its checks and the backup passes); what was wrong goes to `warnings`.
Result<ExFatGeometry> read_exfat_geometry(ByteSource& source, std::vector<std::string>* warnings = nullptr);

// The live tree first, from the root, then the deleted directories from the
// clusters still free. Deleted files and directories become candidates and locating
// items; bounds hit and directories that could not be read become warnings.
std::vector<RecoverableFile> walk_exfat_volume(ByteSource& source, const ExFatGeometry& geometry,
                                               std::optional<uint64_t> entry_limit, std::vector<std::string>& warnings);

// The allocation bitmap named in the root directory, for the clusters that begin
// below the limit. Nothing when none does, when the root names no bitmap or names
// an empty one; an error when the root or the bitmap cannot be read.
Result<std::optional<AllocationBitmap>> load_exfat_allocation_map(ByteSource& source, const ExFatGeometry& geometry,
                                                                  std::optional<uint64_t> limit_bytes);

}  // namespace vtr
