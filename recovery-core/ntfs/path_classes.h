#pragma once
// Path classes of directories: which folders the directory index pass reads first
// (user folders) and which it skips (system, developer-tool, temporary and cache
// folders under a user profile).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ntfs/directory_map.h"

namespace vtr {

struct MftRecord;

// 0 user folder, 1 other folder, 2 system folder, application data or no usable path.
using DirectoryPriority = uint8_t;

bool is_system_folder_name(std::string_view component);
bool classify_cache_path(std::span<const std::string> components);
bool is_noise_directory_path(const MftRecord& directory, const DirectoryMap& map);
DirectoryPriority directory_scan_priority(const MftRecord& directory, const DirectoryMap& map);

}  // namespace vtr
