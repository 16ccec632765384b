#pragma once
// Copies from snapshots, Windows.old, File History and the thumbnail cache.
#include <functional>
#include <string>
#include <vector>

#include "disk/cancel_flag.h"
#include "records/candidate.h"
#include "records/volume.h"
#include "windows_sources/copy_source_limits.h"

namespace vtr {

// Appends the copies found to `results` and one summary line to `warnings` (none
// when nothing was found). Tests `cancel` between its units of work and returns
// with what it has when it is raised.
void collect_system_copy_sources(const VolumeInfo& volume, std::vector<RecoverableFile>& results,
                                 std::vector<std::string>& warnings, const CancelFlag& cancel,
                                 const CopySourceLimits& limits = {});
// The same with the list behind `results`, asked for only when the volume is mounted
// here (the list may cost something to make whole).
void collect_system_copy_sources(const VolumeInfo& volume,
                                 const std::function<std::vector<RecoverableFile>&()>& results,
                                 std::vector<std::string>& warnings, const CancelFlag& cancel,
                                 const CopySourceLimits& limits = {});

}  // namespace vtr
