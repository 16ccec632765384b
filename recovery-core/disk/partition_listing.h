#pragma once
// The partitions and lost file systems of a whole disk, and the file systems inside
// an image file, as VolumeInfo records that a scan can be started on: `id` names the
// disk or image, `read_offset` places the file system inside it.
#include <string>
#include <vector>

#include "disk/cancel_flag.h"
#include "disk/partition_table.h"
#include "records/volume.h"
#include "util/result.h"

namespace vtr {

inline constexpr uint64_t SWEEP_STEP_BYTES = 1048576;
inline constexpr uint64_t SWEEP_MIN_FIND_BYTES = 512;

// Table entries, then file systems found by probing every 1 MiB boundary that no
// table entry covers. Fails only when the disk cannot be opened; the sweep ends
// early once the flag is raised.
Result<std::vector<VolumeInfo>> list_partitions_on_disk(const PhysicalDiskInfo& disk, const CancelFlag& flag);

// The whole image as one file system, else its table entries, else one record that
// says the image was not recognised (never an empty list). Fails with Io when the
// file cannot be opened or its length read.
Result<std::vector<VolumeInfo>> list_partitions_in_image(const std::string& path);

// What a scan of a volume marked unsupported says after "This file system does not
// currently support read-only scanning: ". A volume whose file system is "Unknown"
// (nothing was recognised where it starts) is read again to say why (the
// source is only read, never written); a file system no scan reads is named.
std::string unsupported_volume_reason(const VolumeInfo& volume);

VolumeInfo lost_partition_volume(const PhysicalDiskInfo& disk, const PartitionEntry& entry);
std::vector<VolumeInfo> partitions_to_volumes(const std::vector<PartitionEntry>& entries, const PhysicalDiskInfo& disk);

// The file systems found by sweeping a source of `source_size` bytes in 1 MiB steps,
// skipping the given table entries and each find. With `size_known` false the sweep
// also ends at the first read that fails (the end of the device).
std::vector<PartitionEntry> sweep_for_filesystems(ByteSource& source, uint64_t source_size, bool size_known,
                                                  const std::vector<PartitionEntry>& table, const CancelFlag& flag);

}  // namespace vtr
