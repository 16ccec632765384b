/*
 * Finds where a block device's file system root is mounted and opens that folder. open_volume_root
 * screens the volume record, then open_device_root reads the device numbers, narrows the mount
 * table with root_mounts_of and tries the matches through open_root_folder until one lies on the
 * device.
 */
#include "windows_sources/volume_root.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <sstream>

#include "disk/volume_reader.h"

namespace vtr {

std::vector<MountEntry> root_mounts_of(const std::vector<MountEntry>& mounts, uint32_t major, uint32_t minor) {
    std::vector<MountEntry> out;
    for (const auto& m : mounts)
        if (m.major == major && m.minor == minor && m.root == "/" && !m.mount_point.empty()) out.push_back(m);
    return out;
}

std::optional<VolumeRoot> open_root_folder(const std::string& dir) {
    // O_NOFOLLOW refuses a symbolic link as the last part of the path; links in earlier parts are
    // still followed.
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid()) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return VolumeRoot{std::move(fd), dir, st.st_dev, st.st_ino};
}

std::optional<VolumeRoot> open_device_root(const std::string& device_path, const SystemRoots& roots) {
    struct stat dev {};
    // stat follows links, so a link to a block device is accepted. st_rdev holds the device's own
    // numbers, while st_dev would name the file system on which its node lies.
    if (::stat(device_path.c_str(), &dev) != 0 || !S_ISBLK(dev.st_mode)) return std::nullopt;
    std::ifstream in(roots.mountinfo_path);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    const auto mounts = root_mounts_of(parse_mountinfo(text.str()), major(dev.st_rdev), minor(dev.st_rdev));
    for (const auto& m : mounts) {
        // A mount folder that now shows another file system (mounted over since) is
        // passed by: only the device's own root will do.
        auto root = open_root_folder(m.mount_point);
        if (root && root->device == dev.st_rdev) return root;
    }
    return std::nullopt;
}

std::optional<VolumeRoot> open_volume_root(const VolumeInfo& volume, const SystemRoots& roots) {
    if (volume.read_offset != 0 || !is_device_path(volume.id) || volume.mount_point.empty()) return std::nullopt;
    return open_device_root(volume.id, roots);
}

std::shared_ptr<const CopyRoot> make_copy_root(const VolumeRoot& root, std::string note) {
    return std::make_shared<const CopyRoot>(
        CopyRoot{root.mount_dir, static_cast<uint64_t>(root.device), static_cast<uint64_t>(root.inode), std::move(note)});
}

}  // namespace vtr
