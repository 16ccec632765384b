/*
 * Checks a sector's length and OEM identifier, then copies its little-endian NTFS fields out
 * unchanged, with no check of the geometry they describe.
 */
#include "disk/layouts/ntfs_boot_sector.h"

#include "disk/layouts/boot_sector_text.h"
#include "util/field_reader.h"

namespace vtr {

bool has_ntfs_oem_id(ByteView sector) { return sector.equals_at(NTFS_OEM_ID_OFFSET, NTFS_OEM_ID); }

Result<NtfsBootSector> parse_ntfs_boot_sector(ByteView sector) {
    // Tested before the identifier, so a short read is reported as invalid NTFS, not as another
    // file system.
    if (sector.size() < NTFS_BOOT_SECTOR_BYTES)
        return fail(RecoveryError::invalid_ntfs("boot sector is shorter than 512 bytes"));
    if (!has_ntfs_oem_id(sector))
        return fail(RecoveryError::unsupported_file_system(
            text_field_mismatch("NTFS boot sector", "OEM identifier", NTFS_OEM_ID_OFFSET, sector, NTFS_OEM_ID)));
    FieldReader f(sector);
    NtfsBootSector boot;
    boot.bytes_per_sector = f.le16(NTFS_BYTES_PER_SECTOR_OFFSET);
    // Kept encoded: 0xF4 (244) means 2^(256 - 244) = 4096 sectors.
    boot.sectors_per_cluster = f.u8(NTFS_SECTORS_PER_CLUSTER_OFFSET);
    boot.total_sectors = f.le64(NTFS_TOTAL_SECTORS_OFFSET);
    boot.mft_lcn = f.le64(NTFS_MFT_LCN_OFFSET);
    boot.mft_mirror_lcn = f.le64(NTFS_MFT_MIRROR_LCN_OFFSET);
    boot.serial = f.le64(0x48);
    // The sign selects the unit: 0xF6 becomes -10, a record of 2^10 = 1024 bytes, while a positive
    // value counts clusters.
    boot.clusters_per_file_record = static_cast<int8_t>(f.u8(NTFS_CLUSTERS_PER_RECORD_OFFSET));
    return boot;   // every field lies inside the 512 bytes checked above
}

}  // namespace vtr
