#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "records/enums.h"

namespace vtr {

// A scannable source: a mounted volume, a partition or lost file system on a disk,
// or a file system inside an image file. Field order is the JSON order.
struct VolumeInfo {
    std::string id;                       // the path that is opened
    std::optional<std::string> label;
    std::string mount_point;
    std::string fs_type;
    std::optional<uint64_t> total_bytes;
    std::optional<uint64_t> available_bytes;
    StorageMediaKind media_kind = StorageMediaKind::Unknown;
    bool is_system = false;
    bool is_read_only_scan_supported = false;
    std::optional<std::string> reason;
    uint64_t read_offset = 0;             // byte offset of the file system inside `id`
    std::optional<bool> trim_enabled;

    bool operator==(const VolumeInfo&) const = default;
};

// One entry of the physical-disk list (only ever written).
struct PhysicalDiskInfo {
    std::string id;
    uint32_t index = 0;
    std::optional<uint64_t> size_bytes;
    StorageMediaKind media_kind = StorageMediaKind::Unknown;

    bool operator==(const PhysicalDiskInfo&) const = default;
};

}  // namespace vtr
