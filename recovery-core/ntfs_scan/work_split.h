#pragma once
// Dividing byte ranges among carving workers, and the stable orders the metadata
// scan puts its directories and reassembled runs in.
#include <cstdint>
#include <functional>
#include <vector>

#include "disk/allocation_bitmap.h"
#include "ntfs/directory_map.h"
#include "ntfs/file_record.h"

namespace vtr {

std::vector<std::vector<ByteRange>> alloc_work_buckets(size_t count);

// max(1, bucket_count) buckets; each range, in order, goes to the bucket with the
// fewest bytes so far (ties: the lowest index). Balances bytes, not range counts.
std::vector<std::vector<ByteRange>> split_work_least_loaded(std::vector<ByteRange> ranges, size_t bucket_count);

// User folders first, system folders and unresolvable paths last; stable.
void sort_directories_by_priority(std::vector<std::reference_wrapper<const MftRecord>>& directories,
                                  const DirectoryMap& map);

// Ascending VCN; runs with equal VCN keep their order.
void sort_runs_by_vcn(std::vector<DataRun>& runs);

}  // namespace vtr
