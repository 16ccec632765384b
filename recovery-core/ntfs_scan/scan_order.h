#pragma once
// The stable orders the metadata scan puts its directories and reassembled runs in.
#include <functional>
#include <vector>

#include "ntfs/directory_map.h"
#include "ntfs/file_record.h"

namespace vtr {

// User folders first, system folders and unresolvable paths last; stable.
void sort_directories_by_priority(std::vector<std::reference_wrapper<const MftRecord>>& directories,
                                  const DirectoryMap& map);

// Ascending VCN; runs with equal VCN keep their order.
void sort_runs_by_vcn(std::vector<DataRun>& runs);

}  // namespace vtr
