#pragma once
// The FAT12/16/32 boot sector and the geometry every FAT reader derives from it.
//
// The probe that names a volume and the walks that read it both type the volume
// here, so a FAT32 volume with few clusters (mkfs.fat makes one on request) is never
// named FAT32 by one and read with 16-bit entries by the other.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/byte_view.h"
#include "util/result.h"

namespace vtr {

enum class FatType { Fat12, Fat16, Fat32 };

// Fields of the 512-byte sector 0, little-endian, at the offsets shown.
struct FatBootSector {
    uint16_t bytes_per_sector = 0;     // 0x0B
    uint8_t sectors_per_cluster = 0;   // 0x0D
    uint16_t reserved_sectors = 0;     // 0x0E
    uint8_t fat_count = 0;             // 0x10
    uint16_t root_entry_count = 0;     // 0x11
    uint16_t total_sectors_16 = 0;     // 0x13
    uint16_t fat_size_16 = 0;          // 0x16
    uint32_t total_sectors_32 = 0;     // 0x20
    uint32_t fat_size_32 = 0;          // 0x24 (FAT32 only)
    uint32_t root_cluster_32 = 0;      // 0x2C (FAT32 only)
    // The type text a formatter writes ("FAT12   ", "FAT16   ", "FAT32   "), where
    // FAT12/16 and FAT32 keep it. It only says a FAT boot sector is here.
    std::array<char, 8> type_text_16{};   // 0x36
    std::array<char, 8> type_text_32{};   // 0x52
    // The volume id, kept where the extended boot signature (0x28 or 0x29, at 0x26 on
    // FAT12/16 and 0x42 on FAT32) says it was written; absent otherwise.
    std::optional<uint32_t> volume_id;    // 0x27 (FAT12/16), 0x43 (FAT32)
};

// The checked geometry. Sectors count from the file system's first byte.
struct FatBootInfo {
    uint64_t bytes_per_sector = 0;
    uint64_t sectors_per_cluster = 0;
    uint64_t reserved = 0;            // the first FAT starts at this sector
    uint64_t fat_size = 0;            // sectors per FAT
    uint64_t root_dir_sectors = 0;    // fixed root region (FAT12/16)
    uint64_t first_data_sector = 0;   // where cluster 2 begins
    uint64_t root_dir_start = 0;      // first sector of the fixed root region
    uint32_t root_cluster = 0;        // FAT32 root directory; 0 on FAT12/16
    uint32_t cluster_count = 0;       // data clusters (numbered 2 .. cluster_count + 1)
    FatType fat_type = FatType::Fat12;
    uint64_t total_sectors = 0;       // the 16-bit count, or the 32-bit one when that is 0

    uint64_t bytes_per_cluster() const { return bytes_per_sector * sectors_per_cluster; }
    uint64_t fat_offset() const { return reserved * bytes_per_sector; }
    uint64_t data_offset() const { return first_data_sector * bytes_per_sector; }
    // Byte offset of cluster c (c >= 2); saturates instead of wrapping.
    uint64_t cluster_offset(uint64_t cluster) const;
};

inline constexpr uint64_t FAT_BOOT_SECTOR_BYTES = 512;
// Where the fields a refusal names lie.
inline constexpr size_t FAT_BYTES_PER_SECTOR_OFFSET = 0x0B;
inline constexpr size_t FAT_SECTORS_PER_CLUSTER_OFFSET = 0x0D;
inline constexpr size_t FAT_RESERVED_SECTORS_OFFSET = 0x0E;
inline constexpr size_t FAT_COUNT_OFFSET = 0x10;
// The type texts a formatter writes, which the probe goes by.
inline constexpr size_t FAT16_TYPE_TEXT_OFFSET = 0x36;
inline constexpr size_t FAT32_TYPE_TEXT_OFFSET = 0x52;
// The largest cluster number a FAT32 entry can name below its reserved values.
inline constexpr uint32_t FAT32_MAX_CLUSTERS = 0x0FFFFFF5;

// The raw fields; nothing when fewer than 512 bytes are given.
std::optional<FatBootSector> parse_fat_boot_sector_fields(ByteView sector);

// The raw fields checked and turned into geometry. Out-of-format geometry (sector
// sizes other than 512..4096 in powers of two, cluster sizes that are not a power
// of two or above 256 KiB, no FAT, no reserved sector) is UnsupportedFileSystem
// naming the field and its value, so nothing downstream divides by zero or sizes a
// buffer by a hostile field.
// The type: a 16-bit sectors-per-FAT of 0 means FAT32 (only FAT32 keeps the size in
// the 32-bit field); otherwise the cluster count splits FAT12 from FAT16.
Result<FatBootInfo> parse_fat_boot_sector(ByteView sector);

// What makes the raw fields unusable as geometry (the checks above), naming the
// field and its value; nothing when they can be read.
std::optional<std::string> fat_geometry_fault(const FatBootSector& fields);

// The geometry of fields that passed fat_geometry_fault, read as FAT32 (root in
// clusters, FAT size `fat_size`) or as FAT12/16 (a fixed root region), whatever the
// 16-bit FAT size says: for a caller that knows better than that one field.
FatBootInfo fat_boot_geometry(const FatBootSector& fields, bool fat32, uint64_t fat_size);

std::string_view fat_type_name(FatType type);  // "FAT12", "FAT16", "FAT32"

}  // namespace vtr
