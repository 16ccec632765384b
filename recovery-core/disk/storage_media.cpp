/*
 * Answers whether storage has a seek penalty and takes discards by turning a path into a device
 * number, the number into a folder under /sys, and that folder into the one holding the whole
 * disk's queue. A step that fails gives ANSWER_UNKNOWN rather than an error, and the last two
 * functions turn the answer bytes into a media kind or an optional bool.
 */
#include "disk/storage_media.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>

namespace vtr {
namespace {

namespace fs = std::filesystem;

// The folder that holds the queue of the disk a device belongs to.
std::optional<fs::path> queue_owner(const std::string& sys_device_dir) {
    std::error_code ec;
    fs::path dir = fs::canonical(sys_device_dir, ec);
    if (ec) return std::nullopt;
    // Only a partition's folder has a partition file, and it lies inside its disk's folder. The
    // path must already be canonical: the parent of the MAJ:MIN link would be /sys/dev/block, not
    // the disk.
    if (fs::exists(dir / "partition", ec)) dir = dir.parent_path();
    return dir;
}

std::optional<std::string> sys_dir_of_path(std::string_view device_path, const SystemRoots& roots) {
    struct stat st{};
    if (::stat(std::string(device_path).c_str(), &st) != 0) return std::nullopt;
    // For a device node st_dev would name the file system that holds the node, so its own number
    // comes from st_rdev.
    const dev_t dev = S_ISBLK(st.st_mode) ? st.st_rdev : st.st_dev;
    return roots.sys_root + "/dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
}

}  // namespace

std::optional<std::string> read_first_line(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    return line;
}

uint8_t seek_penalty_of_sys_device(const std::string& sys_device_dir) {
    auto owner = queue_owner(sys_device_dir);
    if (!owner) return ANSWER_UNKNOWN;
    auto rotational = read_first_line((*owner / "queue" / "rotational").string());
    if (rotational == "1") return ANSWER_YES;
    if (rotational == "0") return ANSWER_NO;
    return ANSWER_UNKNOWN;
}

uint8_t trim_enabled_of_sys_device(const std::string& sys_device_dir) {
    auto owner = queue_owner(sys_device_dir);
    if (!owner) return ANSWER_UNKNOWN;
    auto discard = read_first_line((*owner / "queue" / "discard_max_bytes").string());
    if (!discard || discard->empty()) return ANSWER_UNKNOWN;
    // Any limit other than the exact text 0 counts as enabled, so the number needs no parsing.
    return *discard == "0" ? ANSWER_NO : ANSWER_YES;
}

uint8_t query_seek_penalty(std::string_view device_path, const SystemRoots& roots) {
    auto dir = sys_dir_of_path(device_path, roots);
    return dir ? seek_penalty_of_sys_device(*dir) : ANSWER_UNKNOWN;
}

uint8_t query_trim_enabled(std::string_view device_path, const SystemRoots& roots) {
    auto dir = sys_dir_of_path(device_path, roots);
    return dir ? trim_enabled_of_sys_device(*dir) : ANSWER_UNKNOWN;
}

StorageMediaKind media_kind_from_seek_penalty(uint8_t answer) {
    if (answer == ANSWER_NO) return StorageMediaKind::Ssd;
    if (answer == ANSWER_YES) return StorageMediaKind::Hdd;
    return StorageMediaKind::Unknown;
}

std::optional<bool> trim_from_answer(uint8_t answer) {
    if (answer == ANSWER_NO) return false;
    if (answer == ANSWER_YES) return true;
    return std::nullopt;
}

}  // namespace vtr
