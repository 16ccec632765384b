#pragma once
// What can be scanned on this machine: the mounted block-device volumes (in place
// of drive letters) and the whole disks (in place of numbered physical drives).
// Listing never fails as a whole: what cannot be examined is left out or listed
// with unknowns.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "disk/storage_media.h"
#include "records/volume.h"
#include "util/result.h"

namespace vtr {

inline constexpr size_t MAX_PHYSICAL_DRIVES = 32;

// One line of /proc/self/mountinfo, with escapes (\040 and the like) decoded.
struct MountEntry {
    uint32_t major = 0;
    uint32_t minor = 0;
    std::string root;         // the folder of the file system that is mounted
    std::string mount_point;
    std::string fs_type;      // as the kernel names it ("ext4", "fuseblk", "vfat")
    std::string source;       // "/dev/sda1"
};

std::vector<MountEntry> parse_mountinfo(std::string_view text);

// The note a mounted volume carries about what its scans can do: none for NTFS, the
// quick-scan note for FAT, exFAT and ext, and why anything else cannot be scanned.
std::optional<std::string> volume_support_reason(const std::string& fs_type);

// The mounted block devices, one record each, in mount order; the system volume is
// the one mounted at "/". The file system is named from its own boot sector or
// superblock where it can be read (so FUSE mounts of NTFS and exFAT are named right).
Result<std::vector<VolumeInfo>> enumerate_volumes(const SystemRoots& roots = SystemRoots{});

// Whole disks under /sys/block (no RAM disks, optical or floppy drives, nor empty
// loop devices), at most 32, sorted by name; id is the /dev path.
std::vector<PhysicalDiskInfo> enumerate_physical_drives(const SystemRoots& roots = SystemRoots{});

// The first listed volume whose id or mount point equals the text byte for byte,
// else VolumeNotFound carrying the text.
Result<VolumeInfo> find_volume(std::string_view id, const SystemRoots& roots = SystemRoots{});

}  // namespace vtr
