#pragma once
// The 32-byte FAT directory entry and the long-name entry that shares its slot size.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "util/byte_view.h"

namespace vtr {

inline constexpr size_t FAT_DIR_ENTRY_BYTES = 32;
inline constexpr uint8_t FAT_DELETED_MARK = 0xE5;
inline constexpr uint8_t FAT_ATTR_VOLUME_LABEL = 0x08;
inline constexpr uint8_t FAT_ATTR_DIRECTORY = 0x10;
inline constexpr uint8_t FAT_ATTR_LONG_NAME = 0x0F;
// Byte 12 of a short entry: the base or the extension is shown in lower case.
inline constexpr uint8_t FAT_CASE_LOWER_BASE = 0x08;
inline constexpr uint8_t FAT_CASE_LOWER_EXT = 0x10;

// Short entry, 32 bytes.
struct FatDirEntry {
    std::array<uint8_t, 11> short_name{};  // 0x00: 8 base + 3 extension; byte 0 is also the state
    uint8_t attributes = 0;                // 0x0B
    uint8_t case_flags = 0;                // 0x0C
    uint16_t first_cluster_high = 0;       // 0x14
    uint16_t first_cluster_low = 0;        // 0x1A
    uint32_t size = 0;                     // 0x1C

    bool is_end() const { return short_name[0] == 0x00; }
    bool is_deleted() const { return short_name[0] == FAT_DELETED_MARK; }
    bool is_long_name() const { return attributes == FAT_ATTR_LONG_NAME; }
    bool is_directory() const { return (attributes & FAT_ATTR_DIRECTORY) != 0; }
    bool is_volume_label() const { return (attributes & FAT_ATTR_VOLUME_LABEL) != 0; }
    uint32_t start_cluster() const { return uint32_t{first_cluster_high} << 16 | first_cluster_low; }
    bool is_dot_entry() const;  // "." or ".."
    // Reserved attribute bits clear and a short name of the characters a short name
    // may hold (byte 0 may be 0x05, which stands for 0xE5): what any FAT driver
    // writes, and what stray bytes seldom are. Lower case is let through; some
    // drivers write it.
    bool is_well_formed() const;
};

// Long-name entry, 32 bytes: 13 UTF-16 units spread over three fields.
struct FatLongNameEntry {
    uint8_t sequence = 0;                  // 0x00: piece number (bit 0x40: last piece); 0xE5 once deleted
    uint8_t checksum = 0;                  // 0x0D: checksum of the short name it belongs to
    std::array<uint16_t, 13> units{};      // 0x01 (5), 0x0E (6), 0x1C (2)
};

// Nothing when fewer than 32 bytes are given.
std::optional<FatDirEntry> parse_fat_dir_entry(ByteView entry);
std::optional<FatLongNameEntry> parse_fat_long_name_entry(ByteView entry);

// The checksum long-name entries carry of the 11 short-name bytes.
uint8_t short_name_checksum(const std::array<uint8_t, 11>& short_name);

// A short-name field's text: UTF-8 with U+FFFD for invalid bytes, spaces and NULs
// trimmed from both ends.
std::string fat_name_text(ByteView field);

// The short name as shown: base, "." and extension when there is one, each part
// lower-cased when its case flag says so.
std::string short_name_display(const std::array<uint8_t, 11>& short_name, uint8_t case_flags);

}  // namespace vtr
