#pragma once
// The ext deleted-entry walk over any byte source, so tests and fuzz targets run it
// on bytes in memory; ext_scan.h gives the scan's hooks.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ext/ext_volume.h"
#include "records/candidate.h"
#include "refine/walk_bounds.h"
#include "util/result.h"

namespace vtr {

inline constexpr size_t EXT_MAX_PATH_CHARS = MAX_PATH_CHARS;

// The live tree from the root (inode 2) first, then the deleted directories whose
// blocks still hold their own entries. Deleted entries come from the slack after
// live entries and, on journalled volumes, from the journal's older copies of each
// directory block (the kernel wipes a deleted entry in place). Fails only when the
// root cannot be read or is not a directory.
Result<std::vector<RecoverableFile>> walk_ext_volume(ExtVolume& volume, std::optional<uint64_t> entry_limit,
                                                     std::vector<std::string>& warnings);

}  // namespace vtr
