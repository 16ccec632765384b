#pragma once
// The root folder of a scanned volume as this machine mounts it. The copy sources
// (Recent shortcuts, snapshots, Windows.old, File History, thumbnail caches) read
// files through the live mount, so they need the volume's own root and nothing
// else: not the mount point text a caller handed in (the page sends whatever the
// listing showed, which may be a bind mount of a sub-folder), but the mount of that
// very device that shows the file system's root.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "disk/storage_media.h"
#include "disk/volume_listing.h"
#include "recover/unique_fd.h"
#include "records/candidate.h"
#include "records/volume.h"

namespace vtr {

// An open root folder. Everything beneath it is opened relative to `fd`, and
// nothing whose st_dev differs from `device` is entered.
struct VolumeRoot {
    UniqueFd fd;             // O_RDONLY | O_DIRECTORY
    std::string mount_dir;   // where the root is mounted, as /proc/self/mountinfo says
    dev_t device = 0;        // st_dev of the root (equals the block device's st_rdev)
    ino_t inode = 0;         // st_ino of the root
};

// The mount entries of the device MAJ:MIN that show its root ("/" in the root
// field), in mount order. Bind mounts of sub-folders are left out.
std::vector<MountEntry> root_mounts_of(const std::vector<MountEntry>& mounts, uint32_t major, uint32_t minor);

// The root of the block device at `device_path`: the first mount of its numbers
// (st_rdev) that shows its root and whose folder opens as a directory on that very
// device. Nothing when the path is no block device or no such mount exists.
std::optional<VolumeRoot> open_device_root(const std::string& device_path, const SystemRoots& roots = SystemRoots{});

// The root of a scanned volume: only for a device path with read offset 0 and a
// mount point (the page's record of a mounted volume); images, partitions found at
// an offset and unmounted devices have none.
std::optional<VolumeRoot> open_volume_root(const VolumeInfo& volume, const SystemRoots& roots = SystemRoots{});

// Opens `dir` as a root (tests point this at a temporary tree).
std::optional<VolumeRoot> open_root_folder(const std::string& dir);

// The in-memory mark a copy found beneath `root` carries (records/candidate.h):
// recovery opens the copy beneath the same root again, refusing anything else.
std::shared_ptr<const CopyRoot> make_copy_root(const VolumeRoot& root, std::string note);

}  // namespace vtr
