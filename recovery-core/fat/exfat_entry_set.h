#pragma once
// exFAT directory entries: the File entry set (a File entry, its Stream Extension
// and File Name entries) and the Allocation Bitmap entry.
//
// A set is the File entry plus the secondary entries after it that share its in-use
// state, Stream Extension first. Its secondary count alone is not trusted: a count
// that overruns would swallow a live subdirectory's set. The set checksum is checked;
// a deleted set is checked with the in-use bit put back on every entry, as it was
// when the checksum was written.
#include <cstdint>
#include <optional>
#include <string>

#include "util/byte_view.h"

namespace vtr {

inline constexpr size_t EXFAT_ENTRY_BYTES = 32;
inline constexpr uint8_t EXFAT_TYPE_END = 0x00;
inline constexpr uint8_t EXFAT_TYPE_IN_USE = 0x80;
inline constexpr uint8_t EXFAT_TYPE_FILE = 0x05;          // with the in-use bit: 0x85
inline constexpr uint8_t EXFAT_TYPE_STREAM = 0x40;        // 0xC0
inline constexpr uint8_t EXFAT_TYPE_FILE_NAME = 0x41;     // 0xC1
inline constexpr uint8_t EXFAT_TYPE_SECONDARY = 0x40;     // category bit of every secondary entry
inline constexpr uint8_t EXFAT_TYPE_ALLOCATION_BITMAP = 0x81;
inline constexpr uint16_t EXFAT_ATTR_DIRECTORY = 0x10;
// 255 name units need 17 File Name entries; with the Stream Extension, 18.
inline constexpr size_t EXFAT_MAX_SECONDARIES = 255;

// File entry (32 bytes)
//   0x00 u8 type, 0x01 u8 secondary count, 0x02 u16 set checksum, 0x04 u16 attributes
// Stream Extension (32 bytes)
//   0x01 u8 flags (0x02 NoFatChain), 0x03 u8 name length, 0x08 u64 valid data length,
//   0x14 u32 first cluster, 0x18 u64 data length
// File Name (32 bytes)
//   0x02 15 UTF-16 units
struct ExFatEntrySet {
    bool in_use = false;
    uint16_t attributes = 0;
    bool no_fat_chain = false;
    uint32_t first_cluster = 0;
    uint64_t valid_data_length = 0;
    uint64_t data_length = 0;
    std::string name;
    size_t entry_count = 1;     // the File entry and the secondaries taken with it
    bool complete = false;      // all secondaries present, Stream Extension first
    bool checksum_ok = false;

    bool is_directory() const { return (attributes & EXFAT_ATTR_DIRECTORY) != 0; }
    bool usable() const { return complete && checksum_ok; }
    uint64_t length() const { return valid_data_length > data_length ? valid_data_length : data_length; }
};

// The set whose File entry starts `entries`; nothing when that is not a File entry.
// `entries` runs to the end of what is known of the directory.
std::optional<ExFatEntrySet> parse_exfat_entry_set(ByteView entries);

// Entries a set at the start of `entries` wants (1 + secondary count); 0 when it is
// not a File entry.
size_t exfat_set_span(ByteView entries);

// The set checksum over `count` entries, skipping the checksum field itself; with
// `as_in_use`, every type byte counts with its in-use bit set.
uint16_t exfat_set_checksum(ByteView entries, size_t count, bool as_in_use);

struct ExFatBitmapEntry {
    uint32_t first_cluster = 0;  // 0x14
    uint64_t data_length = 0;    // 0x18, bytes
};
std::optional<ExFatBitmapEntry> parse_exfat_bitmap_entry(ByteView entry);

}  // namespace vtr
