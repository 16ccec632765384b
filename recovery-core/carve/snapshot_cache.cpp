#include "carve/snapshot_cache.h"

// Placeholder body: this stage is not built yet and finds nothing. Whoever builds
// it replaces this file's body in place (one definition per hook: a second body
// elsewhere would be a duplicate-symbol error, a missing one an undefined symbol).
namespace vtr {

void cache_scan_snapshots(const VolumeInfo&, VolumeReader&, std::span<RecoverableFile>, int64_t,
                          std::vector<std::string>&) {}

}  // namespace vtr
