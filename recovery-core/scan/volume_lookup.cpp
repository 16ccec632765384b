#include "scan/volume_lookup.h"

namespace vtr {

// Volume listing joins here when it is built; until then no volume is listed.
Result<VolumeInfo> find_scan_volume(const std::string& volume_id) {
    return fail(RecoveryError::volume_not_found(volume_id));
}

}  // namespace vtr
