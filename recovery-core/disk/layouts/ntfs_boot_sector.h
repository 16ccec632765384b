#pragma once
// The NTFS boot sector's raw fields, shared by the probe that names a volume and
// the NTFS readers, which check its geometry (ntfs/boot_sector.h) before using it.
#include <cstddef>
#include <cstdint>

#include "util/byte_view.h"
#include "util/result.h"

namespace vtr {

struct NtfsBootSector {
    uint64_t total_sectors = 0;            // 0x28
    uint64_t serial = 0;                   // 0x48, the volume serial number
    uint64_t mft_lcn = 0;                  // 0x30
    uint16_t bytes_per_sector = 0;         // 0x0B
    uint8_t sectors_per_cluster = 0;       // 0x0D (above 0x80: 2^(256 - v) sectors)
    int8_t clusters_per_file_record = 0;   // 0x40 (<= 0: 2^-n bytes)

    bool operator==(const NtfsBootSector&) const = default;
};

inline constexpr size_t NTFS_BOOT_SECTOR_BYTES = 512;

// Fields of the first 512 bytes: "boot sector is shorter than 512 bytes" when fewer,
// UnsupportedFileSystem when the OEM identifier (at 0x03) is not "NTFS    ".
Result<NtfsBootSector> parse_ntfs_boot_sector(ByteView sector);

}  // namespace vtr
