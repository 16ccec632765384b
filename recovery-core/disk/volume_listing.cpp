/*
 * Builds the lists of mounted volumes and whole disks from the kernel's text files and the devices
 * themselves. Volumes start from mountinfo: its text is parsed into entries, thinned to one per
 * block device, and each one kept is filled in from its /sys folder, its label link, statvfs and a
 * file system probe. Disks start from the names under /sys/block and take their size from the
 * first place that knows it. A failed lookup costs a field or an entry, not the whole list.
 * Nothing is cached here, so each call examines the machine again.
 */
#include "disk/volume_listing.h"

#include <sys/statvfs.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "disk/byte_source.h"
#include "disk/fs_names.h"
#include "disk/fs_probe.h"
#include "disk/volume_reader.h"
#include "util/saturating.h"
#include "util/text.h"

namespace vtr {
namespace {

namespace fs = std::filesystem;

constexpr const char* QUICK_SCAN_NOTE =
    "Supports quick deleted-directory-entry scanning; use signature scan for fragmented files";
constexpr const char* NO_PARSER_NOTE = "No recovery parser can confirm deleted state yet";

// mountinfo escapes space, tab, line feed and backslash as \ooo.
std::string decode_octal_escapes(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // The bound makes sure three characters follow the backslash. For \040 the sum is 0 * 64 +
        // 4 * 8 + 0 = 32, a space; a backslash without three octal digits after it is copied as it
        // stands.
        if (text[i] == '\\' && i + 3 < text.size() &&
            std::all_of(text.begin() + static_cast<long>(i) + 1, text.begin() + static_cast<long>(i) + 4,
                        [](char c) { return c >= '0' && c <= '7'; })) {
            out.push_back(static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// udev writes unsafe label characters as \xHH.
std::string decode_hex_escapes(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Both digits are checked first because std::stoi throws on text that is not a number. As
        // an example, \x20 becomes 32, a space.
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2])) && std::isxdigit(static_cast<unsigned char>(text[i + 3]))) {
            out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 2, 2)), nullptr, 16)));
            i += 3;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::optional<MountEntry> parse_mountinfo_line(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> fields;
    for (std::string f; in >> f;) fields.push_back(f);
    auto dash = std::find(fields.begin(), fields.end(), "-");
    // A varying number of optional fields stands before the lone dash, so the type and source are
    // found by counting from the dash, while the first six fields have fixed places. Splitting at
    // blanks works because blanks inside paths are still escaped here; decoding must come after
    // it.
    if (fields.size() < 6 || dash == fields.end() || fields.end() - dash < 3 || dash - fields.begin() < 6)
        return std::nullopt;
    MountEntry e;
    if (std::sscanf(fields[2].c_str(), "%u:%u", &e.major, &e.minor) != 2) return std::nullopt;
    e.root = decode_octal_escapes(fields[3]);
    e.mount_point = decode_octal_escapes(fields[4]);
    e.fs_type = decode_octal_escapes(*(dash + 1));
    e.source = decode_octal_escapes(*(dash + 2));
    return e;
}

std::string sys_device_dir(const SystemRoots& roots, const MountEntry& m) {
    return roots.sys_root + "/dev/block/" + std::to_string(m.major) + ":" + std::to_string(m.minor);
}

// The device node: the kernel's name for MAJ:MIN under the /dev root, else the
// mount source itself.
std::string device_node(const SystemRoots& roots, const MountEntry& m) {
    std::ifstream uevent(sys_device_dir(roots, m) + "/uevent");
    for (std::string line; std::getline(uevent, line);)
        if (line.starts_with("DEVNAME=")) return roots.dev_root + "/" + line.substr(8);
    // Dropping four characters keeps the slash: /dev/sda1 becomes /sda1, which is then put under
    // the configured root.
    if (m.source.starts_with("/dev/")) return roots.dev_root + m.source.substr(4);
    return m.source;
}

// The kernel's name when the device itself cannot be read.
std::string fs_name_from_mount_type(const std::string& type) {
    if (type == "ntfs" || type == "ntfs3") return "NTFS";
    if (type == "vfat" || type == "msdos") return "FAT";
    if (type == "exfat") return "exFAT";
    if (type.empty() || type == "fuseblk") return "Unknown";
    return type;
}

std::string probe_device_fs(const std::string& node, const std::string& mount_type) {
    // Opening the node often needs more rights than listing mounts does. When the open, the length
    // or the probe gives nothing, the mount type decides, and fuseblk then ends as Unknown because
    // it does not tell which file system is behind it.
    if (auto reader = open_volume_reader(raw_source_volume(node)); reader && reader->source_length()) {
        ReaderSource source(*reader);
        if (auto found = probe_filesystem_at(source, 0, *reader->source_length())) return found->fs_type;
    }
    return fs_name_from_mount_type(mount_type);
}

std::optional<std::string> label_of(const SystemRoots& roots, const std::string& node) {
    std::error_code ec;
    const std::string device_name = fs::path(node).filename().string();
    // With the error code passed in, a missing by-label folder gives an empty loop and so no
    // label, instead of an exception.
    for (const auto& link : fs::directory_iterator(roots.dev_root + "/disk/by-label", ec)) {
        std::error_code link_ec;
        fs::path target = fs::read_symlink(link.path(), link_ec);
        // The links are relative, such as ../../sda1, so only the last part of the target is
        // compared with the node's name.
        if (!link_ec && target.filename() == device_name) {
            std::string label = sanitize_utf8(decode_hex_escapes(link.path().filename().string()));
            if (!label.empty()) return label;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> volume_support_reason(const std::string& fs_type) {
    if (is_ntfs_name(fs_type)) return std::nullopt;
    if (is_fat_filesystem(fs_type) || is_exfat_filesystem(fs_type) || is_ext_filesystem(fs_type)) return QUICK_SCAN_NOTE;
    if (is_supported_filesystem(fs_type)) return NO_PARSER_NOTE;
    return fs_type + " file system is not supported yet";
}

namespace {

VolumeInfo volume_of_mount(const SystemRoots& roots, const MountEntry& m) {
    VolumeInfo v;
    v.id = device_node(roots, m);
    v.mount_point = m.mount_point;
    v.fs_type = probe_device_fs(v.id, m.fs_type);
    v.label = label_of(roots, v.id);
    struct statvfs st{};
    if (::statvfs(m.mount_point.c_str(), &st) == 0) {
        // statvfs counts blocks in units of f_frsize, not f_bsize. Widening before the
        // multiplication keeps large volumes from overflowing where the count type is 32 bits, and
        // f_bavail leaves out the blocks reserved for root.
        v.total_bytes = uint64_t{st.f_blocks} * st.f_frsize;
        v.available_bytes = uint64_t{st.f_bavail} * st.f_frsize;
    }
    const std::string sys_dir = sys_device_dir(roots, m);
    const uint8_t seek_penalty = seek_penalty_of_sys_device(sys_dir);
    v.media_kind = media_kind_from_seek_penalty(seek_penalty);
    // TRIM is asked about only when the disk reports no seek penalty; for a rotating or unknown
    // disk the field keeps its default.
    if (seek_penalty == ANSWER_NO) v.trim_enabled = trim_from_answer(trim_enabled_of_sys_device(sys_dir));
    v.is_read_only_scan_supported = is_supported_filesystem(v.fs_type);
    v.is_system = m.mount_point == "/";
    v.reason = volume_support_reason(v.fs_type);
    v.read_offset = 0;
    return v;
}

// One mount per block device: the one at "/" when there is one, else the first that
// mounts the file system's own root, else the first.
std::vector<MountEntry> one_mount_per_device(const std::vector<MountEntry>& mounts) {
    std::vector<MountEntry> chosen;
    std::map<std::pair<uint32_t, uint32_t>, size_t> index;
    for (const auto& m : mounts) {
        if (m.major == 0 || !m.source.starts_with("/dev/")) continue;
        // The size before the push is the index the new entry will get. A device seen before keeps
        // its old index, so a better mount replaces the entry in place and the order of first
        // appearance holds.
        auto [it, fresh] = index.try_emplace({m.major, m.minor}, chosen.size());
        if (fresh) {
            chosen.push_back(m);
            continue;
        }
        MountEntry& kept = chosen[it->second];
        if (kept.mount_point == "/") continue;
        // A bind mount of /home seen first has root /home, so a later mount with root / takes its
        // place; a further one with root / does not, unless it is mounted at the system root.
        if (m.mount_point == "/" || (kept.root != "/" && m.root == "/")) kept = m;
    }
    return chosen;
}

bool is_listed_disk(const SystemRoots& roots, const std::string& name) {
    // These are prefixes, so sr0 and fd0 are skipped; zram needs its own item because it does not
    // start with ram.
    for (std::string_view skipped : {"ram", "zram", "sr", "fd"})
        if (name.starts_with(skipped)) return false;
    if (name.starts_with("loop")) {
        // A loop device with no file attached reports size 0; one whose size cannot be read is
        // left out as well.
        auto size = read_first_line(roots.sys_root + "/block/" + name + "/size");
        if (!size || *size == "0") return false;
    }
    return true;
}

// The disk's size in 512-byte sectors as the kernel lists it under /sys.
std::optional<uint64_t> sys_block_size_bytes(const SystemRoots& roots, const std::string& name) {
    const auto sectors = read_first_line(roots.sys_root + "/block/" + name + "/size");
    if (!sectors) return std::nullopt;
    uint64_t count = 0;
    const auto [end, error] = std::from_chars(sectors->data(), sectors->data() + sectors->size(), count);
    uint64_t bytes = 0;
    // The digits must fill the whole line, and zero or a product beyond 64 bits counts as unknown.
    // A line of 2048 gives 1048576 bytes.
    if (error != std::errc() || end != sectors->data() + sectors->size() || count == 0 ||
        !checked_mul(count, 512, bytes))
        return std::nullopt;
    return bytes;
}

std::optional<PhysicalDiskInfo> disk_of(const SystemRoots& roots, const std::string& name) {
    PhysicalDiskInfo disk;
    disk.id = roots.dev_root + "/" + name;
    if (auto reader = open_volume_reader(raw_source_volume(disk.id))) {
        // Some devices give no length to a seek to their end (a virtual disk in a
        // sandbox answers 0): the kernel's own count, else the device, tells it.
        if (auto length = reader->source_length(); length && *length > 0) disk.size_bytes = length;
        if (!disk.size_bytes) disk.size_bytes = sys_block_size_bytes(roots, name);
        if (!disk.size_bytes) disk.size_bytes = block_device_length(disk.id);
    } else {
        // Without the right to read it the disk is still listed, with no size.
        struct stat st{};
        // stat needs no right to read the device itself, so it tells a protected disk, which stays
        // listed, from a name with no node, which is dropped.
        if (::stat(disk.id.c_str(), &st) != 0) return std::nullopt;
    }
    disk.media_kind = media_kind_from_seek_penalty(seek_penalty_of_sys_device(roots.sys_root + "/block/" + name));
    return disk;
}

}  // namespace

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
    std::vector<MountEntry> out;
    std::istringstream in{std::string(text)};
    for (std::string line; std::getline(in, line);)
        if (auto e = parse_mountinfo_line(line)) out.push_back(std::move(*e));
    return out;
}

Result<std::vector<VolumeInfo>> enumerate_volumes(const SystemRoots& roots) {
    std::ifstream in(roots.mountinfo_path);
    std::stringstream text;
    // If mountinfo cannot be opened the stream inserts nothing, and the result is an empty list
    // rather than an error.
    text << in.rdbuf();
    std::vector<VolumeInfo> out;
    for (const auto& m : one_mount_per_device(parse_mountinfo(text.str()))) out.push_back(volume_of_mount(roots, m));
    return out;
}

std::vector<PhysicalDiskInfo> enumerate_physical_drives(const SystemRoots& roots) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(roots.sys_root + "/block", ec))
        names.push_back(entry.path().filename().string());
    // Directory order is unspecified, so sorting before the limit applies keeps the choice of
    // disks and their indexes repeatable. The order is by bytes: sda, sdaa, sdb.
    std::sort(names.begin(), names.end());
    std::vector<PhysicalDiskInfo> out;
    for (const auto& name : names) {
        if (out.size() >= MAX_PHYSICAL_DRIVES) break;
        if (!is_listed_disk(roots, name)) continue;
        if (auto disk = disk_of(roots, name)) {
            // The index is the position among the disks kept, so skipped names leave no gaps and
            // it need not match any number in the device name.
            disk->index = static_cast<uint32_t>(out.size());
            out.push_back(std::move(*disk));
        }
    }
    return out;
}

Result<VolumeInfo> find_volume(std::string_view id, const SystemRoots& roots) {
    auto volumes = TRY(enumerate_volumes(roots));
    // Both texts are tried on one volume before the next, so an earlier volume's mount point wins
    // over a later volume's id.
    for (auto& v : volumes)
        if (v.id == id || v.mount_point == id) return std::move(v);
    return fail(RecoveryError::volume_not_found(std::string(id)));
}

}  // namespace vtr
