#pragma once
// Deletion clues from the Recent shortcuts of the volume's Windows profiles.
#include <vector>

#include "disk/cancel_flag.h"
#include "records/candidate.h"
#include "records/volume.h"

namespace vtr {

// Tests `cancel` between shortcuts and returns the clues made so far when it is
// raised.
std::vector<RecoverableFile> collect_recent_clues(const VolumeInfo& volume, const CancelFlag& cancel);

}  // namespace vtr
