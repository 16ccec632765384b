/*
 * Turns an exFAT boot sector into geometry in two stages: the raw fields are read once the length
 * and OEM identifier match, then the two size shifts are checked before any size is computed from
 * them. A refusal names the field at fault. Offsets and counts other than the shifts are not
 * checked against each other or the source, only clamped where a cluster number would be out of
 * range.
 */
#include "disk/layouts/exfat_boot_sector.h"

#include "disk/layouts/boot_sector_text.h"
#include "util/field_reader.h"
#include "util/saturating.h"

namespace vtr {

uint64_t ExFatGeometry::cluster_offset(uint64_t cluster) const {
    // Cluster numbering starts at 2. Cluster 5 with 8 sectors per cluster and a heap at sector
    // 4096 lies at sector (5 - 2) * 8 + 4096 = 4120, which is byte 2109440 with 512-byte sectors.
    const uint64_t sector = sat_add(sat_mul(sat_sub(cluster, 2), sectors_per_cluster), cluster_heap_offset);
    return sat_mul(sector, bytes_per_sector);
}

bool has_exfat_oem_id(ByteView sector) { return sector.equals_at(EXFAT_OEM_ID_OFFSET, EXFAT_OEM_ID); }

std::optional<ExFatBootSector> parse_exfat_boot_sector_fields(ByteView sector) {
    if (sector.size() < EXFAT_BOOT_SECTOR_BYTES || !has_exfat_oem_id(sector)) return std::nullopt;
    FieldReader r(sector);
    ExFatBootSector f;
    f.volume_length = r.le64(0x48);
    f.fat_offset = r.le32(0x50);
    f.fat_length = r.le32(0x54);
    f.cluster_heap_offset = r.le32(0x58);
    f.cluster_count = r.le32(0x5C);
    f.root_cluster = r.le32(0x60);
    f.volume_serial = r.le32(0x64);
    f.bytes_per_sector_shift = r.u8(EXFAT_SECTOR_SHIFT_OFFSET);
    f.sectors_per_cluster_shift = r.u8(EXFAT_CLUSTER_SHIFT_OFFSET);
    if (!r.ok()) return std::nullopt;
    return f;
}

namespace {

constexpr std::string_view BOOT_SECTOR = "exFAT boot sector";

// What makes the sector unusable, naming the field and its value; nothing when the
// OEM identifier is there and both shifts are within the format.
std::optional<std::string> boot_sector_fault(ByteView sector, const std::optional<ExFatBootSector>& fields) {
    if (sector.size() < EXFAT_BOOT_SECTOR_BYTES)
        return "the exFAT boot sector is shorter than " + std::to_string(EXFAT_BOOT_SECTOR_BYTES) + " bytes";
    // The length was tested just before, so absent fields can only mean that the OEM identifier
    // did not match.
    if (!fields) return text_field_mismatch(BOOT_SECTOR, "OEM identifier", EXFAT_OEM_ID_OFFSET, sector, EXFAT_OEM_ID);
    const unsigned sector_shift = fields->bytes_per_sector_shift;
    const unsigned cluster_shift = fields->sectors_per_cluster_shift;
    if (sector_shift < 9 || sector_shift > 12)
        return field_value_text(BOOT_SECTOR, "bytes-per-sector shift", EXFAT_SECTOR_SHIFT_OFFSET, 1, sector_shift) +
               ", not 9 to 12 (512- to 4096-byte sectors)";
    // Must follow the sector-shift check, which keeps the subtraction from wrapping. With
    // 4096-byte sectors (shift 12) the largest cluster shift is 13, and 2^25 bytes is 32 MiB.
    if (cluster_shift > 25 - sector_shift)
        return field_value_text(BOOT_SECTOR, "sectors-per-cluster shift", EXFAT_CLUSTER_SHIFT_OFFSET, 1,
                                cluster_shift) +
               ", which with " + std::to_string(1u << sector_shift) + "-byte sectors makes clusters of 2^" +
               std::to_string(sector_shift + cluster_shift) + " bytes, past the 32 MiB the format allows";
    return std::nullopt;
}

}  // namespace

Result<ExFatGeometry> parse_exfat_boot_sector(ByteView sector) {
    const auto fields = parse_exfat_boot_sector_fields(sector);
    if (auto fault = boot_sector_fault(sector, fields))
        return fail(RecoveryError::unsupported_file_system(std::move(*fault)));
    // Dereferencing is sound only after boot_sector_fault has passed, since it reports a fault
    // whenever the fields are absent.
    const ExFatBootSector& f = *fields;
    const unsigned sector_shift = f.bytes_per_sector_shift;
    const unsigned cluster_shift = f.sectors_per_cluster_shift;
    ExFatGeometry g;
    g.bytes_per_sector = uint64_t{1} << sector_shift;
    g.sectors_per_cluster = uint64_t{1} << cluster_shift;
    g.bytes_per_cluster = g.bytes_per_sector << cluster_shift;
    g.fat_offset = f.fat_offset;
    g.cluster_heap_offset = f.cluster_heap_offset;
    // Cluster numbers from 0xFFFFFFF7 up are marks, not clusters.
    g.cluster_count = f.cluster_count < 0xFFFFFFF5u ? f.cluster_count : 0xFFFFFFF5u;
    // Clusters 0 and 1 do not exist, so a root cluster of 0 or 1 becomes 2, the first of the heap.
    g.root_cluster = f.root_cluster >= 3 ? f.root_cluster : 2;
    return g;
}

}  // namespace vtr
