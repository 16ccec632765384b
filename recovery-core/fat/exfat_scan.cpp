#include "fat/exfat_scan.h"

#include "disk/byte_source.h"
#include "fat/exfat_walk.h"

namespace vtr {
namespace {

Result<ExFatGeometry> read_geometry(VolumeReader& reader) {
    const Bytes sector = TRY(read_volume_bytes(reader, 0, EXFAT_BOOT_SECTOR_BYTES));
    return parse_exfat_boot_sector(ByteView(sector));
}

}  // namespace

Result<std::vector<RecoverableFile>> walk_exfat_directories(VolumeReader& reader, std::optional<uint64_t> entry_limit,
                                                          std::vector<std::string>& warnings) {
    const ExFatGeometry geometry = TRY(read_geometry(reader));
    ReaderSource source(reader);
    return walk_exfat_volume(source, geometry, entry_limit, warnings);
}

Result<std::optional<AllocationBitmap>> load_exfat_allocation_bitmap(VolumeReader& reader, bool use_limit,
                                                                     uint64_t limit_bytes) {
    const ExFatGeometry geometry = TRY(read_geometry(reader));
    ReaderSource source(reader);
    return load_exfat_allocation_map(source, geometry, use_limit ? std::optional<uint64_t>(limit_bytes) : std::nullopt);
}

}  // namespace vtr
