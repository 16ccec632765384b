#pragma once
// Scan-time snapshot cache: copies small new candidates into the temporary folder
// while their clusters are still intact.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "disk/volume_reader.h"
#include "records/candidate.h"
#include "records/volume.h"

namespace vtr {

void cache_scan_snapshots(const VolumeInfo& volume, VolumeReader& reader, std::span<RecoverableFile> added,
                          int64_t started_ms, std::vector<std::string>& warnings);

}  // namespace vtr
