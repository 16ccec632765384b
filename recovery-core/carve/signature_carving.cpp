#include "carve/signature_carving.h"

// Placeholder body: this stage is not built yet and finds nothing. Whoever builds
// it replaces this file's body in place (one definition per hook: a second body
// elsewhere would be a duplicate-symbol error, a missing one an undefined symbol).
namespace vtr {

Result<std::vector<RecoverableFile>> carve_unallocated(const VolumeInfo&, uint64_t, const AllocationBitmap&, uint64_t,
                                                       const CancelFlag&, StageProgressContext&, StageMergeContext&) {
    return std::vector<RecoverableFile>{};
}

}  // namespace vtr
