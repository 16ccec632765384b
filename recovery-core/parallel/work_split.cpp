/*
 * Spreads byte ranges over a fixed number of lists, greedily, by a running byte total per list.
 */
#include "parallel/work_split.h"

#include <cstdint>

#include "util/saturating.h"

namespace vtr {

std::vector<std::vector<ByteRange>> alloc_work_buckets(size_t count) { return std::vector<std::vector<ByteRange>>(count); }

std::vector<std::vector<ByteRange>> split_work_least_loaded(std::vector<ByteRange> ranges, size_t bucket_count) {
    const size_t count = bucket_count == 0 ? 1 : bucket_count;
    auto buckets = alloc_work_buckets(count);
    std::vector<uint64_t> loads(count, 0);
    for (const ByteRange& range : ranges) {
        size_t least = 0;
        // Lengths 5, 3, 2 and 4 over two buckets bring both loads to 5 after three ranges, and the
        // tie sends 4 to bucket 0.
        for (size_t i = 1; i < count; ++i)
            if (loads[i] < loads[least]) least = i;
        loads[least] = sat_add(loads[least], range.len);
        buckets[least].push_back(range);
    }
    return buckets;
}

}  // namespace vtr
