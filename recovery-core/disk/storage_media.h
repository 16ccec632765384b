#pragma once
// What kind of storage a device or image lives on, from the block layer's own
// answers under /sys: queue/rotational (a seek penalty) and queue/discard_max_bytes
// (TRIM). A partition answers with its parent disk's queue.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/enums.h"

namespace vtr {

// Where the listings look. The host's are the defaults; tests point them at small
// fake trees in a temporary folder.
struct SystemRoots {
    std::string mountinfo_path = "/proc/self/mountinfo";
    std::string sys_root = "/sys";
    std::string dev_root = "/dev";
};

// Storage answers, one byte each as the listings keep them.
inline constexpr uint8_t ANSWER_NO = 0;
inline constexpr uint8_t ANSWER_YES = 1;
inline constexpr uint8_t ANSWER_UNKNOWN = 2;

// 0 no seek penalty, 1 a seek penalty, 2 unknown. A block device answers for itself
// (its disk); any other file for the device it lives on.
uint8_t query_seek_penalty(std::string_view device_path, const SystemRoots& roots = SystemRoots{});
// 0 TRIM disabled, 1 enabled, 2 unknown.
uint8_t query_trim_enabled(std::string_view device_path, const SystemRoots& roots = SystemRoots{});

// The same answers from the /sys folder of a block device (sys/dev/block/MAJ:MIN or
// sys/block/NAME).
uint8_t seek_penalty_of_sys_device(const std::string& sys_device_dir);
uint8_t trim_enabled_of_sys_device(const std::string& sys_device_dir);

StorageMediaKind media_kind_from_seek_penalty(uint8_t answer);
std::optional<bool> trim_from_answer(uint8_t answer);

// The first line of a small text file, without its line break.
std::optional<std::string> read_first_line(const std::string& path);

}  // namespace vtr
