#pragma once
// Same-name copies of deleted files in the two backup folders at a Windows volume's
// root: \Windows.old (left by a system upgrade) and \FileHistory (File History).
// A copy is any regular file whose history_name_key equals that of a deleted
// candidate's name, wherever it lies in the backup tree.
#include <cstddef>
#include <vector>

#include "disk/cancel_flag.h"
#include "records/candidate.h"
#include "windows_sources/beneath_walk.h"
#include "windows_sources/copy_source_limits.h"

namespace vtr {

// Copies made before the search ends (entries examined across both folders:
// `limits.history_entries`).
constexpr size_t HISTORY_MAX_COPIES = 256;

// Walks both folders beneath the walker's root (neither link nor other mount
// entered; links, FIFOs and device nodes count as entries read and are never
// taken) and returns the copies found for the deleted candidates of `results`.
// Tests `cancel` between folders and returns what it has when it is raised.
std::vector<RecoverableFile> find_historical_copies(BeneathWalker& walker, const std::vector<RecoverableFile>& results,
                                                    const CancelFlag& cancel, const CopySourceLimits& limits = {});

}  // namespace vtr
