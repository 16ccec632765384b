#pragma once
// The reallocation check: deleted candidates whose data clusters are allocated again
// may come back overwritten. Does nothing yet; called at its fixed points now.
#include <span>

#include "disk/allocation_bitmap.h"
#include "records/candidate.h"

namespace vtr {

// Marks deleted candidates whose runs lie on clusters the bitmap shows allocated.
// Does nothing yet (and nothing ever without a bitmap).
void flag_reallocated_results(std::span<RecoverableFile> results, const AllocationBitmap* bitmap);

}  // namespace vtr
