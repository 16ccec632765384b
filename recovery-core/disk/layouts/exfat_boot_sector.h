#pragma once
// The exFAT boot sector and its checked geometry, shared by the probe that names a
// volume and the walk and allocation map that read it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "util/byte_view.h"
#include "util/result.h"

namespace vtr {

// Fields of the 512-byte sector 0, little-endian, at the offsets shown.
struct ExFatBootSector {
    uint64_t volume_length = 0;         // 0x48, sectors
    uint32_t fat_offset = 0;            // 0x50, sectors
    uint32_t fat_length = 0;            // 0x54, sectors
    uint32_t cluster_heap_offset = 0;   // 0x58, sectors
    uint32_t cluster_count = 0;         // 0x5C
    uint32_t root_cluster = 0;          // 0x60
    uint32_t volume_serial = 0;         // 0x64
    uint8_t bytes_per_sector_shift = 0; // 0x6C
    uint8_t sectors_per_cluster_shift = 0; // 0x6D
};

struct ExFatGeometry {
    uint64_t bytes_per_sector = 0;
    uint64_t sectors_per_cluster = 0;
    uint64_t bytes_per_cluster = 0;
    uint64_t fat_offset = 0;            // sectors
    uint64_t cluster_heap_offset = 0;   // sectors; cluster 2 begins here
    uint32_t cluster_count = 0;         // clusters 2 .. cluster_count + 1
    uint32_t root_cluster = 0;

    uint64_t heap_offset_bytes() const { return cluster_heap_offset * bytes_per_sector; }
    uint64_t fat_offset_bytes() const { return fat_offset * bytes_per_sector; }
    // Byte offset of cluster c (c >= 2); saturates instead of wrapping.
    uint64_t cluster_offset(uint64_t cluster) const;
};

inline constexpr uint64_t EXFAT_BOOT_SECTOR_BYTES = 512;
inline constexpr size_t EXFAT_OEM_ID_OFFSET = 0x03;
inline constexpr std::string_view EXFAT_OEM_ID = "EXFAT   ";
inline constexpr size_t EXFAT_SECTOR_SHIFT_OFFSET = 0x6C;
inline constexpr size_t EXFAT_CLUSTER_SHIFT_OFFSET = 0x6D;
inline constexpr uint64_t EXFAT_MAX_CLUSTER_BYTES = 32ULL << 20;

// The OEM identifier "EXFAT   " at 0x03: what says the sector is an exFAT boot sector.
bool has_exfat_oem_id(ByteView sector);

// The raw fields; nothing when fewer than 512 bytes are given or the OEM text is
// not "EXFAT   ".
std::optional<ExFatBootSector> parse_exfat_boot_sector_fields(ByteView sector);

// The fields checked: sector shifts 9..12 and clusters of at most 32 MiB, as the
// format allows; anything else (or a missing OEM text) is UnsupportedFileSystem
// naming the field and its value.
Result<ExFatGeometry> parse_exfat_boot_sector(ByteView sector);

}  // namespace vtr
