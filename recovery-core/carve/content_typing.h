#pragma once
// Content typing: reads a sample of each new candidate, sets its content kind and
// judges the sample against the extension.
#include <span>

#include "disk/volume_reader.h"
#include "records/candidate.h"

namespace vtr {

void sample_candidate_content(VolumeReader& reader, std::span<RecoverableFile> added);

}  // namespace vtr
