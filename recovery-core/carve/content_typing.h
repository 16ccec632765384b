#pragma once
// Content typing: reads a sample of each new candidate, sets its content kind and
// judges the sample against the extension.
#include <optional>
#include <span>

#include "disk/volume_reader.h"
#include "records/candidate.h"

namespace vtr {

// For each candidate: a missing kind from its extension, then a sample of its first
// bytes judged by the refinement's sample checks, at most 2,048 samples a call.
void sample_candidate_content(VolumeReader& reader, std::span<RecoverableFile> added);

// The candidate's first bytes (at most 32 KiB) as preview reads them: resident data,
// the raw extent, the decompressed start of a compressed file, or its first run when
// that run is located. Nothing when a read fails or the file starts with a sparse run.
std::optional<Bytes> take_content_sample(VolumeReader& reader, const RecoverableFile& file);

}  // namespace vtr
