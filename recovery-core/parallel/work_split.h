#pragma once
// Dividing byte ranges among carving workers.
#include <cstddef>
#include <vector>

#include "disk/allocation_bitmap.h"

namespace vtr {

std::vector<std::vector<ByteRange>> alloc_work_buckets(size_t count);

// max(1, bucket_count) buckets; each range, in order, goes to the bucket with the
// fewest bytes so far (ties: the lowest index). Balances bytes, not range counts.
std::vector<std::vector<ByteRange>> split_work_least_loaded(std::vector<ByteRange> ranges, size_t bucket_count);

}  // namespace vtr
