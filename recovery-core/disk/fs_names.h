#pragma once
// File-system name tests shared by the whole engine: the scan driver picks its
// file-system scans with them and listings decide whether a source can be scanned.
#include <string>
#include <string_view>

namespace vtr {

// The name without tabs, line feeds, form feeds, carriage returns, spaces, hyphens
// and underscores, upper-cased in ASCII: "ext-4", "Ext 4" and "EXT4" all give "EXT4".
std::string canonical_fs_name(std::string_view name);

// FAT, FAT12, FAT16, FAT32, EXFAT, NTFS, EXT2, EXT3, EXT4 (canonical forms).
bool is_supported_filesystem(std::string_view name);
bool is_fat_filesystem(std::string_view name);
bool is_exfat_filesystem(std::string_view name);
bool is_ext_filesystem(std::string_view name);
// Exactly "ntfs" in any ASCII case, with no other normalisation ("NTFS " is not).
bool is_ntfs_name(std::string_view name);

}  // namespace vtr
