#pragma once
// Copies from snapshots, Windows.old, File History and the thumbnail cache.
#include <string>
#include <vector>

#include "records/candidate.h"
#include "records/volume.h"

namespace vtr {

void collect_system_copy_sources(const VolumeInfo& volume, std::vector<RecoverableFile>& results,
                                 std::vector<std::string>& warnings);

}  // namespace vtr
