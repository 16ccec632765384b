#pragma once
// Scan-time snapshot cache: copies small new candidates into a folder of the scan
// under the temporary folder while their clusters are still intact; recovery and
// preview read the copy first. Whole files claim a stage's copies first
// (snapshot_claims.h), and each volume byte is read once: a candidate whose bytes a
// kept copy holds gets a copy of its own made from that copy.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "carve/snapshot_folder.h"
#include "disk/volume_reader.h"
#include "records/candidate.h"
#include "records/volume.h"

namespace vtr {

inline constexpr size_t SNAPSHOT_FILES_PER_CALL = 64;
inline constexpr uint64_t SNAPSHOT_MAX_FILE_BYTES = 64ULL << 20;

void cache_scan_snapshots(const VolumeInfo& volume, VolumeReader& reader, std::span<RecoverableFile> added,
                          int64_t started_ms, std::vector<std::string>& warnings);

// The same with the temporary folder and its reserve chosen by the caller.
void cache_scan_snapshots_with(const VolumeInfo& volume, VolumeReader& reader, std::span<RecoverableFile> added,
                               int64_t started_ms, std::vector<std::string>& warnings,
                               const SnapshotSettings& settings);

bool is_snapshot_eligible(const RecoverableFile& file);

// "h-name": the FNV-1a hash of the id in 16 hexadecimal digits and the name made
// safe, cut to the 255 bytes a file name may have.
std::string snapshot_file_name(const RecoverableFile& file);

}  // namespace vtr
