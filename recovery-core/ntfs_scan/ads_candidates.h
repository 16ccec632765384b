#pragma once
// Candidates for the alternate data streams (named $DATA attributes) of a record,
// so that each stream of a deleted file can be recovered on its own.
#include <vector>

#include "ntfs/directory_map.h"
#include "ntfs/file_record.h"
#include "records/candidate.h"

namespace vtr {

// One candidate per named stream with data, Zone.Identifier excepted; empty when
// the record has no primary name. Never fails.
std::vector<RecoverableFile> build_ads_candidates(const MftRecord& record, const DirectoryMap& map);

}  // namespace vtr
