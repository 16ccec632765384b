#pragma once
// Whether any unit of a range is allocated, at the cost of the range's two edges:
// running totals of allocated units per block of 512 units, counted once per
// bitmap. A damaged record may claim a run over all free space, and a walk unit by
// unit (or word by word) over such runs costs hours on a large volume.
#include <cstdint>
#include <vector>

#include "disk/allocation_bitmap.h"

namespace vtr {

struct AllocationCounts {
    static constexpr uint64_t BLOCK_UNITS = 512;
    // allocated_before[b]: allocated units in the blocks before block b; one entry
    // more than the bitmap has blocks.
    std::vector<uint64_t> allocated_before;
};

// The running totals of `bitmap`; one pass over its bytes.
AllocationCounts count_allocated_units(const AllocationBitmap& bitmap);

// True when a unit of [first_unit, end_unit) is allocated or lies past the end of
// the bitmap; false for an empty range. Reads the range a word at a time, or only
// its edge blocks when `counts` (made from this bitmap) are given.
bool any_unit_allocated(const AllocationBitmap& bitmap, uint64_t first_unit, uint64_t end_unit,
                        const AllocationCounts* counts = nullptr);

}  // namespace vtr
