#pragma once
// The ext block allocation map for carving: unit n is block n (1 KiB-block volumes
// start their groups at block 1), a set bit is a block in use.
#include <cstdint>
#include <optional>

#include "disk/allocation_bitmap.h"
#include "ext/ext_volume.h"
#include "util/result.h"

namespace vtr {

// The blocks that begin below `limit_bytes` (at least one byte). Groups whose bitmap
// was never written (BLOCK_UNINIT) are free but for the metadata placed in them.
// Nothing when no block lies below the limit or a covered group has no bitmap
// block; an error when a descriptor or bitmap block cannot be read.
Result<std::optional<AllocationBitmap>> build_ext_allocation_map(ExtVolume& volume, uint64_t limit_bytes);

}  // namespace vtr
