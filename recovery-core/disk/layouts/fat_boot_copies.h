#pragma once
// Which copy of its boot sector a FAT32 volume, or of its boot region an exFAT
// volume, is read by. Each copy is judged by its own checks: a FAT boot sector by its
// signature, type text and geometry, and by the values the rest of the sector must
// agree with (a FAT32 sector keeps its FAT size in the 32-bit field, its root cluster
// lies inside the volume, its FAT holds an entry for every cluster) and by what the
// FATs confirm (the first begins with the media descriptor the sector names, the
// second begins one FAT size after it); an exFAT boot
// region by its boot sector and the checksum of sectors 0-10 that sector 11 repeats.
// The primary stands whenever it passes; the backup (FAT32: the sector BPB_BkBootSec
// names, 6 as mkfs writes it; exFAT: sectors 12-23) is taken only when the primary
// fails and the backup passes, and a warning says which copy was read and why.
// When neither passes, the primary is read as it stands (where the rest of the
// volume shows what a damaged field should hold, by that) and the warning says so;
// a primary that cannot be read as it stands is refused naming both copies' faults.
#include <cstdint>
#include <optional>
#include <string>

#include "disk/byte_source.h"
#include "disk/layouts/exfat_boot_sector.h"
#include "disk/layouts/fat_boot_sector.h"
#include "util/byte_view.h"
#include "util/result.h"

namespace vtr {

// The sector a FAT32 volume keeps its backup boot sector in when BPB_BkBootSec
// (0x32) cannot be believed.
inline constexpr uint64_t FAT32_BACKUP_BOOT_SECTOR = 6;
// The exFAT backup boot region starts 12 sectors in; sector 11 of each region holds
// its checksum.
inline constexpr uint64_t EXFAT_BACKUP_REGION_SECTOR = 12;
inline constexpr uint64_t EXFAT_CHECKSUM_SECTOR = 11;

// The exFAT boot checksum of sectors 0-10 of a region (`sector_bytes` each; bytes
// 106, 107 and 112 of the boot sector, the volume flags and percent in use, left out).
uint32_t exfat_boot_checksum(ByteView region, uint64_t sector_bytes);

struct FatBootChoice {
    FatBootInfo info;
    bool backup_taken = false;
    std::optional<std::string> warning;  // nothing when the primary stands as written
};

struct ExFatBootChoice {
    ExFatGeometry geometry;
    uint64_t volume_length = 0;  // sectors, as the copy read says
    bool backup_taken = false;
    std::optional<std::string> warning;
};

// The copy of the volume starting at byte `start` of `source` that it is read by.
Result<FatBootChoice> choose_fat_boot_sector(ByteSource& source, uint64_t start = 0);
Result<ExFatBootChoice> choose_exfat_boot_region(ByteSource& source, uint64_t start = 0);

// A sound backup copy where the primary at `start` is not recognised at all (its
// signature or identifying text gone): "FAT32" or "exFAT" and the volume's size in
// bytes by the backup. Nothing when no backup passes its checks.
struct BackupBootFind {
    std::string fs_type;
    uint64_t size = 0;
};
std::optional<BackupBootFind> find_sound_backup_boot(ByteSource& source, uint64_t start);

}  // namespace vtr
