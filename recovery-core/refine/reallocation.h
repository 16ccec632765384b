#pragma once
// The reallocation check: a deleted NTFS file keeps its data runs in its record,
// but the clusters they name may have been handed to another file since. A deleted
// candidate whose data lies, even in part, on clusters the bitmap now shows
// allocated is likely to come back as someone else's bytes.
#include <span>

#include "disk/allocation_bitmap.h"
#include "disk/allocation_counts.h"
#include "records/candidate.h"

namespace vtr {

inline constexpr const char* NOTE_REALLOCATED =
    "Original data clusters are now reallocated; recovered data may be overwritten or structurally damaged";

// Lowers each deleted candidate (not from the Recycle Bin or carved by signature,
// not Unsupported) with a located run on an allocated unit, a unit before the
// bitmap or past its end to OverwrittenRisk and adds the note once. Nothing without
// a bitmap. `counts`, made once per scan from the same bitmap, make each run cost
// its two edges however long it is.
void flag_reallocated_results(std::span<RecoverableFile> results, const AllocationBitmap* bitmap,
                              const AllocationCounts* counts = nullptr);

}  // namespace vtr
