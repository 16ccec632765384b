#pragma once
// Complete copies of deleted files in snapshots of the scanned volume. This system
// keeps no snapshot devices of its own, so they come from a provider: none by
// default; tests install one, and the command-line tool takes `--shadow-copy
// DEVICE`. A snapshot is used when its first 4,096 bytes say NTFS with the
// scanned volume's serial number and its root is mounted here (volume_root.h).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "disk/cancel_flag.h"
#include "records/candidate.h"
#include "records/volume.h"
#include "windows_sources/copy_source_limits.h"
#include "windows_sources/volume_root.h"

namespace vtr {

// The snapshot block devices, in the order their snapshots were taken (the last is
// the newest, so it is searched first).
using SnapshotProvider = std::function<std::vector<std::string>()>;

// Installs the provider (an empty function: none). Process-wide; set before scans.
void set_snapshot_provider(SnapshotProvider provider);
std::vector<std::string> list_snapshot_devices();

struct ShadowCopyDevice {
    bool is_ntfs = false;
    uint64_t serial = 0;  // the NTFS volume serial (boot sector offset 72), when is_ntfs
    std::string device;
};

// Reads the first 4,096 bytes of the device: NTFS or not, and its serial.
ShadowCopyDevice open_shadow_volume(const std::string& device);

// Bounds of one search, so neither many deleted results nor many snapshots can
// stall the end of a scan.
// (The names looked up in all: `limits.snapshot_lookups`.)
inline constexpr size_t MAX_SHADOW_CANDIDATES = 512;

inline constexpr const char* SHADOW_COPY_NOTE =
    "Found the complete pre-deletion file in a VSS shadow copy (system restore point)";

// A snapshot of the scanned volume, mounted here.
struct SnapshotRoot {
    std::string device;
    VolumeRoot root;
};

struct SnapshotSearchStats {
    size_t folders_listed = 0;  // folder listings read, over all snapshots
    size_t lookups = 0;         // names looked up in them
};

// The search itself, over snapshots found already (oldest first). Ids carry the
// number of snapshots. At most `limits.snapshot_lookups` distinct deleted paths are
// taken, in result order, and as many names looked up in all.
std::vector<RecoverableFile> find_copies_in_snapshots(const std::vector<SnapshotRoot>& snapshots,
                                                      const std::vector<RecoverableFile>& results,
                                                      const CancelFlag& cancel, SnapshotSearchStats* stats = nullptr,
                                                      const CopySourceLimits& limits = {});

// Copies of the deleted results found in the matching snapshots (newest first, one
// copy per distinct path), in result order. Each folder is listed once per
// snapshot and names are looked up in memory. No copy is made whose path, size and
// time equal those of an Excellent result (the final de-duplication would drop it).
// Returns what it has when `cancel` is raised.
std::vector<RecoverableFile> find_shadow_copy_versions(const VolumeInfo& volume,
                                                       const std::vector<RecoverableFile>& results,
                                                       const CancelFlag& cancel,
                                                       const SystemRoots& roots = SystemRoots{},
                                                       const CopySourceLimits& limits = {});

}  // namespace vtr
