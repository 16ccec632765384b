/*
 * Turns the raw bytes of a FAT boot sector into the geometry that locates clusters on disk. Bytes
 * are first read into plain fields, those fields are tested for values the arithmetic cannot take,
 * and only then is the layout computed: reserved sectors, FATs, fixed root region, data clusters.
 * The steps can be called separately, so a caller that supplies its own FAT type and size can go
 * straight to the geometry once the fault test has passed. No state is kept between calls.
 */
#include "disk/layouts/fat_boot_sector.h"

#include <bit>

#include "disk/layouts/boot_sector_text.h"
#include "util/field_reader.h"
#include "util/saturating.h"

namespace vtr {

// Data clusters are numbered from 2, so cluster 2 lies at the first data sector. With 8 sectors
// per cluster, 512-byte sectors and data starting at sector 100, cluster 5 is at sector 3 * 8 +
// 100 = 124, byte 63488.
uint64_t FatBootInfo::cluster_offset(uint64_t cluster) const {
    const uint64_t sector = sat_add(sat_mul(sat_sub(cluster, 2), sectors_per_cluster), first_data_sector);
    return sat_mul(sector, bytes_per_sector);
}

// Extracts without judging: out-of-range values are returned as they stand, and both type texts
// are kept whichever layout applies.
std::optional<FatBootSector> parse_fat_boot_sector_fields(ByteView sector) {
    if (sector.size() < FAT_BOOT_SECTOR_BYTES) return std::nullopt;
    FieldReader r(sector);
    FatBootSector f;
    f.bytes_per_sector = r.le16(FAT_BYTES_PER_SECTOR_OFFSET);
    f.sectors_per_cluster = r.u8(FAT_SECTORS_PER_CLUSTER_OFFSET);
    f.reserved_sectors = r.le16(FAT_RESERVED_SECTORS_OFFSET);
    f.fat_count = r.u8(FAT_COUNT_OFFSET);
    f.root_entry_count = r.le16(0x11);
    f.total_sectors_16 = r.le16(0x13);
    f.fat_size_16 = r.le16(0x16);
    f.total_sectors_32 = r.le32(0x20);
    f.fat_size_32 = r.le32(0x24);
    f.root_cluster_32 = r.le32(0x2C);
    const ByteView text_16 = r.bytes(FAT16_TYPE_TEXT_OFFSET, 8);
    const ByteView text_32 = r.bytes(FAT32_TYPE_TEXT_OFFSET, 8);
    // The two layouts place the extended signature and volume id differently, so the layout has to
    // be settled before either is read.
    const bool fat32_layout = f.fat_size_16 == 0;
    const uint8_t signature = r.u8(fat32_layout ? 0x42 : 0x26);
    if (signature == 0x28 || signature == 0x29) f.volume_id = r.le32(fat32_layout ? 0x43 : 0x27);
    if (!r.ok()) return std::nullopt;
    std::copy(text_16.begin(), text_16.end(), f.type_text_16.begin());
    std::copy(text_32.begin(), text_32.end(), f.type_text_32.begin());
    return f;
}

namespace {

constexpr uint64_t MAX_CLUSTER_BYTES = 256 * 1024;
constexpr std::string_view BOOT_SECTOR = "FAT boot sector";

}  // namespace

// Returns the first fault found; the sector size is tested first because the cluster size limit
// multiplies by it.
std::optional<std::string> fat_geometry_fault(const FatBootSector& f) {
    const uint64_t sector = f.bytes_per_sector;
    if (sector < 512 || sector > 4096 || !std::has_single_bit(sector))
        return field_value_text(BOOT_SECTOR, "bytes per sector", FAT_BYTES_PER_SECTOR_OFFSET, 2, sector) +
               ", not 512, 1024, 2048 or 4096";
    const std::string cluster =
        field_value_text(BOOT_SECTOR, "sectors per cluster", FAT_SECTORS_PER_CLUSTER_OFFSET, 1, f.sectors_per_cluster);
    if (f.sectors_per_cluster == 0 || !std::has_single_bit(unsigned{f.sectors_per_cluster}))
        return cluster + ", not a power of two from 1 to 128";
    // Both factors can be valid alone and still fail together: 4096 * 64 is exactly 262144 and
    // passes, 4096 * 128 does not.
    if (sector * f.sectors_per_cluster > MAX_CLUSTER_BYTES)
        return cluster + ", which with " + std::to_string(sector) + "-byte sectors makes clusters of " +
               std::to_string(sector * f.sectors_per_cluster) + " bytes, past the " +
               std::to_string(MAX_CLUSTER_BYTES) + " bytes the format allows";
    if (f.reserved_sectors == 0)
        return field_value_text(BOOT_SECTOR, "reserved sectors", FAT_RESERVED_SECTORS_OFFSET, 2, 0) +
               ", though the boot sector itself is one";
    if (f.fat_count == 0) return field_value_text(BOOT_SECTOR, "number of FATs", FAT_COUNT_OFFSET, 1, 0);
    return std::nullopt;
}

Result<FatBootInfo> parse_fat_boot_sector(ByteView sector) {
    const auto fields = parse_fat_boot_sector_fields(sector);
    if (!fields)
        return fail(RecoveryError::unsupported_file_system("the FAT boot sector is shorter than " +
                                                           std::to_string(FAT_BOOT_SECTOR_BYTES) + " bytes"));
    // Must come before the geometry, which divides by both the sector size and the sectors per
    // cluster.
    if (auto fault = fat_geometry_fault(*fields)) return fail(RecoveryError::unsupported_file_system(std::move(*fault)));
    const bool fat32 = fields->fat_size_16 == 0;
    return fat_boot_geometry(*fields, fat32, fat32 ? fields->fat_size_32 : fields->fat_size_16);
}

FatBootInfo fat_boot_geometry(const FatBootSector& f, bool fat32, uint64_t fat_size) {
    FatBootInfo info;
    info.bytes_per_sector = f.bytes_per_sector;
    info.sectors_per_cluster = f.sectors_per_cluster;
    info.reserved = f.reserved_sectors;
    info.fat_size = fat_size;
    const uint64_t total = f.total_sectors_16 != 0 ? f.total_sectors_16 : f.total_sectors_32;
    info.total_sectors = total;
    // FAT32 keeps its root in clusters: a root entry count there is damage, not a region.
    const uint64_t root_entries = fat32 ? 0 : f.root_entry_count;
    // Entries are 32 bytes and a partly filled sector counts whole: 224 entries in 512-byte
    // sectors take 14. Zero entries give zero sectors, so on FAT32 the data follows the FATs
    // directly.
    info.root_dir_sectors = (root_entries * 32 + info.bytes_per_sector - 1) / info.bytes_per_sector;
    info.root_dir_start = sat_add(info.reserved, sat_mul(uint64_t{f.fat_count}, info.fat_size));
    info.first_data_sector = sat_add(info.root_dir_start, info.root_dir_sectors);
    // A trailing partial cluster is dropped, and a total smaller than the metadata gives no
    // clusters. For 2880 sectors with data from sector 33 and one sector per cluster, the count is
    // 2847, hence FAT12.
    const uint64_t clusters = sat_sub(total, info.first_data_sector) / info.sectors_per_cluster;
    if (fat32) {
        info.fat_type = FatType::Fat32;
        info.cluster_count = static_cast<uint32_t>(clusters < FAT32_MAX_CLUSTERS ? clusters : FAT32_MAX_CLUSTERS);
        // Values 0 and 1 name no data cluster, so they are read as 2, the first one.
        info.root_cluster = f.root_cluster_32 >= 3 ? f.root_cluster_32 : 2;
    } else {
        // A 16-bit entry cannot name more clusters than this.
        info.cluster_count = static_cast<uint32_t>(clusters < 0xFFF5 ? clusters : 0xFFF5);
        // 4084 clusters is still FAT12, 4085 is FAT16.
        info.fat_type = clusters < 4085 ? FatType::Fat12 : FatType::Fat16;
    }
    return info;
}

std::string_view fat_type_name(FatType type) {
    switch (type) {
        case FatType::Fat12: return "FAT12";
        case FatType::Fat16: return "FAT16";
        case FatType::Fat32: return "FAT32";
    }
    // Reached only by a value outside the enumerators.
    return "FAT";
}

}  // namespace vtr
