/*
 * Tries a boot sector as NTFS, then as exFAT, and reads it as FAT only when `fs_type` names a FAT
 * file system.
 */
#include "windows_sources/volume_serial.h"

#include "disk/fs_names.h"
#include "disk/layouts/exfat_boot_sector.h"
#include "disk/layouts/fat_boot_sector.h"
#include "disk/layouts/ntfs_boot_sector.h"

namespace vtr {

std::optional<uint32_t> volume_serial_low32(ByteView sector, std::string_view fs_type) {
    // The cast keeps the low half: 0x1122334455667788 gives 0x55667788.
    if (const Result<NtfsBootSector> ntfs = parse_ntfs_boot_sector(sector)) return static_cast<uint32_t>(ntfs->serial);
    if (const std::optional<ExFatBootSector> exfat = parse_exfat_boot_sector_fields(sector))
        return exfat->volume_serial;
    if (!is_fat_filesystem(fs_type)) return std::nullopt;
    const std::optional<FatBootSector> fat = parse_fat_boot_sector_fields(sector);
    return fat ? fat->volume_id : std::nullopt;
}

}  // namespace vtr
