#pragma once
// The NTFS boot sector and the geometry every NTFS reader derives from it.
//
// `parse_ntfs_boot_sector` (disk/layouts/ntfs_boot_sector.h) only checks the length
// and the OEM identifier and keeps the raw fields. Before anything divides by the cluster size or allocates a record,
// `validate_ntfs_geometry` must accept the values: a zero cluster, an absurd record
// size or an MFT position past 2^64 bytes would otherwise divide by zero, allocate
// without bound or wrap around.
#include <cstdint>
#include <vector>

#include "disk/layouts/ntfs_boot_sector.h"
#include "records/ntfs_summary.h"
#include "util/byte_view.h"
#include "util/result.h"

namespace vtr {

class VolumeReader;

// Checked values of a boot sector, all of them non-zero and small enough to use.
struct NtfsGeometry {
    uint64_t bytes_per_cluster = 0;
    uint64_t file_record_size = 0;
    uint64_t volume_bytes = 0;      // total sectors x bytes per sector, saturating
    uint64_t mft_byte_offset = 0;   // mft_lcn x bytes per cluster (fits in 64 bits)
};

// Limits a real NTFS volume stays within; anything outside is damage.
constexpr uint64_t NTFS_MIN_SECTOR_BYTES = 256;
constexpr uint64_t NTFS_MAX_SECTOR_BYTES = 4096;
constexpr uint64_t NTFS_MAX_CLUSTER_BYTES = 2ULL << 20;   // 2 MiB, the largest Windows writes
constexpr uint64_t NTFS_MIN_RECORD_BYTES = 256;
// Windows writes 1 KiB and 4 KiB records only. The bound also keeps a hostile record
// small: overlapping mapping pairs make the walk's work grow with the square of it.
constexpr uint64_t NTFS_MAX_RECORD_BYTES = 4096;

// Reads the 512 bytes at volume offset 0, parses them and validates the geometry,
// so nothing downstream sees a cluster size of 0 or an unbounded record size; an
// $MFT that starts past the end of the source (when its length is known) is refused
// as well.
Result<NtfsBootSector> read_boot_sector(VolumeReader& reader);

// The same checks on a sector already read (the boot sector at byte 0 or its backup).
Result<NtfsBootSector> check_boot_sector(const VolumeReader& reader, ByteView sector);

// Refuses geometry that no NTFS volume has (InvalidNtfs with the reason).
Result<NtfsGeometry> validate_ntfs_geometry(const NtfsBootSector& boot);

// Sectors per cluster as encoded: values up to 0x80 are the count, larger ones
// 2^(256 - v) (clusters above 64 KiB). Saturates for exponents of 64 and more.
uint64_t decode_sectors_per_cluster(uint8_t encoded);

// Bytes per cluster = bytes per sector x decoded sectors per cluster, saturating.
uint64_t cluster_size_bytes(uint16_t bytes_per_sector, uint8_t sectors_per_cluster);
uint64_t bytes_per_cluster(const NtfsBootSector& boot);

// FILE record size: n >= 1 gives n clusters, n <= 0 gives 2^(-n mod 64) bytes.
uint64_t file_record_size(const NtfsBootSector& boot);

// Byte offset of a cluster; saturates instead of wrapping.
uint64_t cluster_byte_offset(const NtfsBootSector& boot, uint64_t lcn);

// The geometry as written into the scan report.
NtfsBootSummary summarize_boot_sector(const NtfsBootSector& boot);

// The assumed $MFT layout when its own runs cannot be read: one run at mft_lcn
// covering `requested_bytes` (at least one record).
std::vector<DataRun> mft_runs_from_boot_sector(const NtfsBootSector& boot, uint64_t requested_bytes);

}  // namespace vtr
