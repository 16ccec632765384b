#pragma once
// exFAT: the deleted-entry walk (with an optional entry limit) and the allocation
// map below a byte limit (none when no cluster lies below it).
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

Result<std::vector<RecoverableFile>> walk_exfat_directories(VolumeReader& reader, std::optional<uint64_t> entry_limit,
                                                          std::vector<std::string>& warnings);
Result<std::optional<AllocationBitmap>> load_exfat_allocation_bitmap(VolumeReader& reader, bool use_limit,
                                                                     uint64_t limit_bytes);

}  // namespace vtr
