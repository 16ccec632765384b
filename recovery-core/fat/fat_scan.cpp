#include "fat/fat_scan.h"

// Placeholder body: this stage is not built yet and finds nothing. Whoever builds
// it replaces this file's body in place (one definition per hook: a second body
// elsewhere would be a duplicate-symbol error, a missing one an undefined symbol).
namespace vtr {

Result<std::vector<RecoverableFile>> walk_fat_directories(VolumeReader&, std::optional<uint64_t>,
                                                          std::vector<std::string>&) {
    return std::vector<RecoverableFile>{};
}

Result<std::optional<AllocationBitmap>> build_fat_allocation_bitmap(VolumeReader&, bool, uint64_t) {
    return std::optional<AllocationBitmap>{};
}

}  // namespace vtr
