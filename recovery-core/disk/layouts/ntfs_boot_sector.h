#pragma once
// The NTFS boot sector's raw fields, shared by the probe that names a volume and
// the NTFS readers, which check its geometry (ntfs/boot_sector.h) before using it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "util/byte_view.h"
#include "util/result.h"

namespace vtr {

struct NtfsBootSector {
    uint64_t total_sectors = 0;            // 0x28
    uint64_t serial = 0;                   // 0x48, the volume serial number
    uint64_t mft_lcn = 0;                  // 0x30
    uint64_t mft_mirror_lcn = 0;           // 0x38, where $MFTMirr (a copy of the first records) lies
    uint16_t bytes_per_sector = 0;         // 0x0B
    uint8_t sectors_per_cluster = 0;       // 0x0D (above 0x80: 2^(256 - v) sectors)
    int8_t clusters_per_file_record = 0;   // 0x40 (<= 0: 2^-n bytes)

    bool operator==(const NtfsBootSector&) const = default;
};

inline constexpr size_t NTFS_BOOT_SECTOR_BYTES = 512;
inline constexpr size_t NTFS_OEM_ID_OFFSET = 0x03;
inline constexpr std::string_view NTFS_OEM_ID = "NTFS    ";
// Where the fields a refusal names lie, and how wide they are.
inline constexpr size_t NTFS_BYTES_PER_SECTOR_OFFSET = 0x0B;
inline constexpr size_t NTFS_SECTORS_PER_CLUSTER_OFFSET = 0x0D;
inline constexpr size_t NTFS_TOTAL_SECTORS_OFFSET = 0x28;
inline constexpr size_t NTFS_MFT_LCN_OFFSET = 0x30;
inline constexpr size_t NTFS_MFT_MIRROR_LCN_OFFSET = 0x38;
inline constexpr size_t NTFS_CLUSTERS_PER_RECORD_OFFSET = 0x40;

// The OEM identifier "NTFS    " at 0x03: what says the sector is an NTFS boot sector.
bool has_ntfs_oem_id(ByteView sector);

// Fields of the first 512 bytes: "boot sector is shorter than 512 bytes" when fewer,
// UnsupportedFileSystem naming the bytes found when the OEM identifier is not
// "NTFS    ".
Result<NtfsBootSector> parse_ntfs_boot_sector(ByteView sector);

}  // namespace vtr
