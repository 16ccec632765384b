#include "disk/layouts/ntfs_boot_sector.h"

#include <string_view>

#include "util/field_reader.h"

namespace vtr {

namespace {
constexpr std::string_view NTFS_OEM_ID = "NTFS    ";
}  // namespace

Result<NtfsBootSector> parse_ntfs_boot_sector(ByteView sector) {
    if (sector.size() < NTFS_BOOT_SECTOR_BYTES)
        return fail(RecoveryError::invalid_ntfs("boot sector is shorter than 512 bytes"));
    if (!sector.equals_at(3, NTFS_OEM_ID)) return fail(RecoveryError::unsupported_file_system());
    FieldReader f(sector);
    NtfsBootSector boot;
    boot.bytes_per_sector = f.le16(0x0B);
    boot.sectors_per_cluster = f.u8(0x0D);
    boot.total_sectors = f.le64(0x28);
    boot.mft_lcn = f.le64(0x30);
    boot.serial = f.le64(0x48);
    boot.clusters_per_file_record = static_cast<int8_t>(f.u8(0x40));
    return boot;   // every field lies inside the 512 bytes checked above
}

}  // namespace vtr
