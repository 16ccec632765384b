#include "fat/fat_scan.h"

#include "disk/byte_source.h"
#include "fat/fat_walk.h"

namespace vtr {
namespace {

// The boot copy the volume is read by; the walk says which when it is not the
// primary as written.
Result<FatBootInfo> read_boot(VolumeReader& reader, std::vector<std::string>* warnings) {
    ReaderSource source(reader);
    return read_fat_boot_info(source, warnings);
}

}  // namespace

Result<std::vector<RecoverableFile>> walk_fat_directories(VolumeReader& reader, std::optional<uint64_t> entry_limit,
                                                          std::vector<std::string>& warnings) {
    const FatBootInfo boot = TRY(read_boot(reader, &warnings));
    ReaderSource source(reader);
    return walk_fat_volume(source, boot, entry_limit, warnings);
}

Result<std::optional<AllocationBitmap>> build_fat_allocation_bitmap(VolumeReader& reader, bool use_limit,
                                                                    uint64_t limit_bytes) {
    const FatBootInfo boot = TRY(read_boot(reader, nullptr));
    ReaderSource source(reader);
    return build_fat_allocation_map(source, boot, use_limit ? std::optional<uint64_t>(limit_bytes) : std::nullopt);
}

}  // namespace vtr
