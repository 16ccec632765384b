/*
 * Sorts file-system names into families by whole match on the canonical form, so "fat_32" counts
 * as FAT32 while "FAT64" matches nothing. is_ntfs_name compares the name as given.
 */
#include "disk/fs_names.h"

#include <algorithm>

#include "util/text.h"

namespace vtr {
namespace {

// Entries of `set` must already be canonical, since just `name` is converted: an entry "exFAT"
// would match nothing.
bool is_one_of(std::string_view name, std::initializer_list<std::string_view> set) {
    const std::string canonical = canonical_fs_name(name);
    return std::find(set.begin(), set.end(), canonical) != set.end();
}

}  // namespace

std::string canonical_fs_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '-' || c == '_') continue;
        // ASCII capitals lie 32 below their small letters; bytes outside a-z pass unchanged.
        out.push_back((c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c);
    }
    return out;
}

bool is_supported_filesystem(std::string_view name) {
    return is_one_of(name, {"FAT", "FAT12", "FAT16", "FAT32", "EXFAT", "NTFS", "EXT2", "EXT3", "EXT4"});
}

bool is_fat_filesystem(std::string_view name) { return is_one_of(name, {"FAT", "FAT12", "FAT16", "FAT32"}); }

bool is_exfat_filesystem(std::string_view name) { return is_one_of(name, {"EXFAT"}); }

bool is_ext_filesystem(std::string_view name) { return is_one_of(name, {"EXT2", "EXT3", "EXT4"}); }

bool is_ntfs_name(std::string_view name) { return name.size() == 4 && eq_ignore_ascii_case(name, "ntfs"); }

}  // namespace vtr
