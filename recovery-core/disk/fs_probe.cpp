#include "disk/fs_probe.h"

#include <array>

#include "disk/layouts/exfat_boot_sector.h"
#include "disk/layouts/ext_superblock.h"
#include "disk/layouts/fat_boot_sector.h"
#include "util/saturating.h"

namespace vtr {
namespace {

bool is_sector_size(uint64_t bytes) { return bytes == 512 || bytes == 1024 || bytes == 2048 || bytes == 4096; }

std::optional<uint64_t> product_if_nonzero(uint64_t count, uint64_t unit) {
    uint64_t size = 0;
    if (count == 0 || !checked_mul(count, unit, size)) return std::nullopt;
    return size;
}

// NTFS: bytes per sector at 11, total sectors (64-bit) at 40.
ProbeResult classify_ntfs(ByteView sector) {
    const uint64_t bytes_per_sector = sector.le16_at(11);
    if (!is_sector_size(bytes_per_sector)) return {"NTFS", std::nullopt};
    return {"NTFS", product_if_nonzero(sector.le64_at(40), bytes_per_sector)};
}

// exFAT: volume length in sectors at 72, bytes-per-sector shift at 108.
// Geometry the exFAT readers refuse gives no size.
ProbeResult classify_exfat(ByteView sector) {
    const auto geometry = parse_exfat_boot_sector(sector);
    const auto fields = parse_exfat_boot_sector_fields(sector);
    if (!geometry || !fields) return {"exFAT", std::nullopt};
    return {"exFAT", product_if_nonzero(fields->volume_length, geometry->bytes_per_sector)};
}

// FAT: the 16-bit sector count at 19, or the 32-bit one at 32 when that is 0.
std::optional<uint64_t> fat_size(ByteView sector) {
    const uint64_t bytes_per_sector = sector.le16_at(11);
    if (!is_sector_size(bytes_per_sector)) return std::nullopt;
    uint64_t sectors = sector.le16_at(19);
    if (sectors == 0) sectors = sector.le32_at(32);
    return product_if_nonzero(sectors, bytes_per_sector);
}

}  // namespace

std::optional<ProbeResult> classify_boot_sector(ByteView sector) {
    if (sector.size() < PROBE_SECTOR_BYTES) return std::nullopt;
    if (sector[510] != 0x55 || sector[511] != 0xAA) return std::nullopt;
    if (sector.equals_at(3, "NTFS    ")) return classify_ntfs(sector);
    if (sector.equals_at(3, "EXFAT   ")) return classify_exfat(sector);
    // The type text only says a FAT boot sector is here; the type itself is the one
    // the FAT readers will read the volume as.
    const bool fat32_text = sector.equals_at(82, "FAT32   ");
    if (fat32_text || sector.equals_at(54, "FAT1")) {
        std::string name = fat32_text ? "FAT32" : (sector[58] == '2' ? "FAT12" : "FAT16");
        if (const auto info = parse_fat_boot_sector(sector)) name = fat_type_name(info->fat_type);
        return ProbeResult{std::move(name), fat_size(sector)};
    }
    return std::nullopt;
}

std::optional<ProbeResult> classify_ext_superblock(ByteView superblock) {
    if (superblock.size() < EXT_SUPERBLOCK_PROBE_BYTES || superblock.le16_at(56) != EXT_MAGIC) return std::nullopt;
    // The magic names an ext volume; only a superblock the ext readers accept gives a
    // size, so the listing never offers a range they would refuse to read.
    const auto checked = parse_ext_superblock(superblock);
    if (!checked) {
        ExtSuperblock features;
        features.feature_compat = superblock.le32_at(92);
        features.feature_incompat = superblock.le32_at(96);
        return ProbeResult{std::string(ext_family_name(features)), std::nullopt};
    }
    return ProbeResult{std::string(ext_family_name(*checked)), product_if_nonzero(checked->blocks_count, checked->block_size)};
}

std::optional<ProbeResult> probe_filesystem_at(ByteSource& source, uint64_t offset, uint64_t limit,
                                               ProbeMiss* miss) {
    ProbeMiss ignored;
    ProbeMiss& why = miss ? *miss : ignored;
    why = ProbeMiss::NotRecognised;
    uint64_t end = 0;
    if (!checked_add(offset, PROBE_SECTOR_BYTES, end) || limit < end) return std::nullopt;
    std::array<uint8_t, PROBE_SECTOR_BYTES> sector{};
    if (!source.read_exact(offset, sector)) {
        why = ProbeMiss::ReadFailed;
        return std::nullopt;
    }
    if (auto found = classify_boot_sector(ByteView(sector.data(), sector.size()))) return found;

    uint64_t superblock_end = 0;
    if (!checked_add(offset, EXT_SUPERBLOCK_OFFSET + EXT_SUPERBLOCK_PROBE_BYTES, superblock_end) ||
        superblock_end > limit)
        return std::nullopt;
    std::array<uint8_t, EXT_SUPERBLOCK_PROBE_BYTES> superblock{};
    if (!source.read_exact(offset + EXT_SUPERBLOCK_OFFSET, superblock)) {
        why = ProbeMiss::ReadFailed;
        return std::nullopt;
    }
    return classify_ext_superblock(ByteView(superblock.data(), superblock.size()));
}

}  // namespace vtr
