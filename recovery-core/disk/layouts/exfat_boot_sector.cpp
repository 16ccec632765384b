#include "disk/layouts/exfat_boot_sector.h"

#include "util/field_reader.h"
#include "util/saturating.h"

namespace vtr {

uint64_t ExFatGeometry::cluster_offset(uint64_t cluster) const {
    const uint64_t sector = sat_add(sat_mul(sat_sub(cluster, 2), sectors_per_cluster), cluster_heap_offset);
    return sat_mul(sector, bytes_per_sector);
}

std::optional<ExFatBootSector> parse_exfat_boot_sector_fields(ByteView sector) {
    if (sector.size() < EXFAT_BOOT_SECTOR_BYTES || !sector.equals_at(3, "EXFAT   ")) return std::nullopt;
    FieldReader r(sector);
    ExFatBootSector f;
    f.volume_length = r.le64(0x48);
    f.fat_offset = r.le32(0x50);
    f.fat_length = r.le32(0x54);
    f.cluster_heap_offset = r.le32(0x58);
    f.cluster_count = r.le32(0x5C);
    f.root_cluster = r.le32(0x60);
    f.volume_serial = r.le32(0x64);
    f.bytes_per_sector_shift = r.u8(0x6C);
    f.sectors_per_cluster_shift = r.u8(0x6D);
    if (!r.ok()) return std::nullopt;
    return f;
}

Result<ExFatGeometry> parse_exfat_boot_sector(ByteView sector) {
    const auto fields = parse_exfat_boot_sector_fields(sector);
    if (!fields) return fail(RecoveryError::unsupported_file_system());
    const ExFatBootSector& f = *fields;
    const unsigned sector_shift = f.bytes_per_sector_shift;
    const unsigned cluster_shift = f.sectors_per_cluster_shift;
    if (sector_shift < 9 || sector_shift > 12 || cluster_shift > 25 - sector_shift)
        return fail(RecoveryError::unsupported_file_system());
    ExFatGeometry g;
    g.bytes_per_sector = uint64_t{1} << sector_shift;
    g.sectors_per_cluster = uint64_t{1} << cluster_shift;
    g.bytes_per_cluster = g.bytes_per_sector << cluster_shift;
    g.fat_offset = f.fat_offset;
    g.cluster_heap_offset = f.cluster_heap_offset;
    // Cluster numbers from 0xFFFFFFF7 up are marks, not clusters.
    g.cluster_count = f.cluster_count < 0xFFFFFFF5u ? f.cluster_count : 0xFFFFFFF5u;
    g.root_cluster = f.root_cluster >= 3 ? f.root_cluster : 2;
    return g;
}

}  // namespace vtr
