#pragma once
// Deletion clues from the Recent shortcuts of the volume's Windows profiles.
#include <vector>

#include "records/candidate.h"
#include "records/volume.h"

namespace vtr {

std::vector<RecoverableFile> collect_recent_clues(const VolumeInfo& volume);

}  // namespace vtr
