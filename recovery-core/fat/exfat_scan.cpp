#include "fat/exfat_scan.h"

#include "disk/byte_source.h"
#include "fat/exfat_walk.h"

namespace vtr {
namespace {

// The boot copy the volume is read by; the walk says which when it is not the
// primary as written.
Result<ExFatGeometry> read_geometry(VolumeReader& reader, std::vector<std::string>* warnings) {
    ReaderSource source(reader);
    return read_exfat_geometry(source, warnings);
}

}  // namespace

Result<std::vector<RecoverableFile>> walk_exfat_directories(VolumeReader& reader, std::optional<uint64_t> entry_limit,
                                                          std::vector<std::string>& warnings) {
    const ExFatGeometry geometry = TRY(read_geometry(reader, &warnings));
    ReaderSource source(reader);
    return walk_exfat_volume(source, geometry, entry_limit, warnings);
}

Result<std::optional<AllocationBitmap>> load_exfat_allocation_bitmap(VolumeReader& reader, bool use_limit,
                                                                     uint64_t limit_bytes) {
    const ExFatGeometry geometry = TRY(read_geometry(reader, nullptr));
    ReaderSource source(reader);
    return load_exfat_allocation_map(source, geometry, use_limit ? std::optional<uint64_t>(limit_bytes) : std::nullopt);
}

}  // namespace vtr
