#include "ntfs/boot_sector.h"

#include <algorithm>
#include <bit>

#include "disk/layouts/boot_sector_text.h"
#include "disk/volume_reader.h"
#include "util/saturating.h"

namespace vtr {
namespace {

constexpr std::string_view BOOT_SECTOR = "NTFS boot sector";

std::string mft_cluster_text(const NtfsBootSector& boot) {
    return field_value_text(BOOT_SECTOR, "$MFT cluster", NTFS_MFT_LCN_OFFSET, 8, boot.mft_lcn);
}

// Values above 0x80 encode 2^(256 - v) sectors; the text shows the byte and the count.
std::string sectors_per_cluster_text(const NtfsBootSector& boot) {
    std::string text = field_value_text(BOOT_SECTOR, "sectors per cluster", NTFS_SECTORS_PER_CLUSTER_OFFSET, 1,
                                        boot.sectors_per_cluster);
    if (boot.sectors_per_cluster > 0x80)
        text += " (2^" + std::to_string(256 - boot.sectors_per_cluster) + " sectors)";
    return text;
}

// A size that saturated is told as such, not as the number it stopped at.
std::string bytes_text(uint64_t bytes) {
    if (bytes == U64_MAX) return "2^64 bytes or more";
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

}  // namespace

Result<NtfsBootSector> read_boot_sector(VolumeReader& reader) {
    Bytes sector(NTFS_BOOT_SECTOR_BYTES);
    TRY(read_volume_at(reader, 0, sector));
    return check_boot_sector(reader, sector);
}

Result<NtfsBootSector> check_boot_sector(const VolumeReader& reader, ByteView sector) {
    const NtfsBootSector boot = TRY(parse_ntfs_boot_sector(sector));
    const NtfsGeometry geometry = TRY(validate_ntfs_geometry(boot));
    // An $MFT past the source's end is damage, told as such, not a raw read error
    // further on ("Invalid argument" beyond 2^63 bytes, "failed to fill whole buffer").
    if (const auto length = reader.source_length()) {
        const uint64_t start = reader.volume().read_offset;
        const uint64_t available = *length > start ? *length - start : 0;
        if (geometry.mft_byte_offset >= available)
            return fail(RecoveryError::invalid_ntfs(
                "$MFT starts past the end of the source: " + mft_cluster_text(boot) + ", which with " +
                std::to_string(geometry.bytes_per_cluster) + "-byte clusters puts it at byte " +
                std::to_string(geometry.mft_byte_offset) + ", while the source holds " + std::to_string(available) +
                " bytes of the volume"));
    }
    return boot;
}

uint64_t decode_sectors_per_cluster(uint8_t encoded) {
    if (encoded <= 0x80) return encoded;
    const unsigned exponent = 256u - encoded;   // 1 .. 127
    return exponent < 64 ? (1ULL << exponent) : U64_MAX;
}

uint64_t cluster_size_bytes(uint16_t bytes_per_sector, uint8_t sectors_per_cluster) {
    return sat_mul(bytes_per_sector, decode_sectors_per_cluster(sectors_per_cluster));
}

uint64_t bytes_per_cluster(const NtfsBootSector& boot) {
    return cluster_size_bytes(boot.bytes_per_sector, boot.sectors_per_cluster);
}

uint64_t file_record_size(const NtfsBootSector& boot) {
    const int n = boot.clusters_per_file_record;
    if (n >= 1) return sat_mul(static_cast<uint64_t>(n), bytes_per_cluster(boot));
    return 1ULL << ((-n) % 64);
}

uint64_t cluster_byte_offset(const NtfsBootSector& boot, uint64_t lcn) { return sat_mul(lcn, bytes_per_cluster(boot)); }

Result<NtfsGeometry> validate_ntfs_geometry(const NtfsBootSector& boot) {
    const uint64_t sector = boot.bytes_per_sector;
    if (sector < NTFS_MIN_SECTOR_BYTES || sector > NTFS_MAX_SECTOR_BYTES || !std::has_single_bit(sector))
        return fail(RecoveryError::invalid_ntfs(
            field_value_text(BOOT_SECTOR, "bytes per sector", NTFS_BYTES_PER_SECTOR_OFFSET, 2, sector) +
            ", not a power of two from " + std::to_string(NTFS_MIN_SECTOR_BYTES) + " to " +
            std::to_string(NTFS_MAX_SECTOR_BYTES)));
    if (boot.sectors_per_cluster == 0)
        return fail(RecoveryError::invalid_ntfs(sectors_per_cluster_text(boot)));
    NtfsGeometry geometry;
    geometry.bytes_per_cluster = bytes_per_cluster(boot);
    if (geometry.bytes_per_cluster > NTFS_MAX_CLUSTER_BYTES)
        return fail(RecoveryError::invalid_ntfs(
            sectors_per_cluster_text(boot) + ", which with " + std::to_string(sector) + "-byte sectors makes clusters of " +
            bytes_text(geometry.bytes_per_cluster) + ", past the " + std::to_string(NTFS_MAX_CLUSTER_BYTES) +
            " bytes of the largest there are"));
    geometry.file_record_size = file_record_size(boot);
    if (geometry.file_record_size < NTFS_MIN_RECORD_BYTES || geometry.file_record_size > NTFS_MAX_RECORD_BYTES)
        return fail(RecoveryError::invalid_ntfs(
            field_text(BOOT_SECTOR, "clusters per FILE record", NTFS_CLUSTERS_PER_RECORD_OFFSET, 1) + " is " +
            std::to_string(boot.clusters_per_file_record) + ", which makes FILE records of " +
            bytes_text(geometry.file_record_size) + ", outside " + std::to_string(NTFS_MIN_RECORD_BYTES) + " to " +
            std::to_string(NTFS_MAX_RECORD_BYTES) + " bytes"));
    if (!checked_mul(boot.mft_lcn, geometry.bytes_per_cluster, geometry.mft_byte_offset))
        return fail(RecoveryError::invalid_ntfs(mft_cluster_text(boot) + ", which with " +
                                                std::to_string(geometry.bytes_per_cluster) +
                                                "-byte clusters lies past the 2^64 bytes any volume can hold"));
    geometry.volume_bytes = sat_mul(boot.total_sectors, sector);
    return geometry;
}

NtfsBootSummary summarize_boot_sector(const NtfsBootSector& boot) {
    NtfsBootSummary summary;
    summary.bytes_per_sector = boot.bytes_per_sector;
    summary.sectors_per_cluster = boot.sectors_per_cluster;
    summary.bytes_per_cluster = bytes_per_cluster(boot);
    summary.total_sectors = boot.total_sectors;
    summary.mft_lcn = boot.mft_lcn;
    summary.file_record_size = file_record_size(boot);
    return summary;
}

std::vector<DataRun> mft_runs_from_boot_sector(const NtfsBootSector& boot, uint64_t requested_bytes) {
    const uint64_t cluster = bytes_per_cluster(boot);
    DataRun run;
    run.vcn = 0;
    run.lcn = boot.mft_lcn;
    run.byte_offset = cluster_byte_offset(boot, boot.mft_lcn);
    // A zero cluster size cannot divide; such a boot sector never passes validation,
    // but the layout still comes out finite.
    uint64_t clusters = cluster == 0 ? 0 : requested_bytes / cluster + (requested_bytes % cluster != 0 ? 1 : 0);
    run.clusters = clusters == 0 ? 1 : clusters;
    run.byte_len = std::max(requested_bytes, file_record_size(boot));
    return {run};
}

}  // namespace vtr
