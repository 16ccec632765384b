#include "windows_sources/recent_clues.h"

// Placeholder body: this stage is not built yet and finds nothing. Whoever builds
// it replaces this file's body in place (one definition per hook: a second body
// elsewhere would be a duplicate-symbol error, a missing one an undefined symbol).
namespace vtr {

std::vector<RecoverableFile> collect_recent_clues(const VolumeInfo&, const CancelFlag&) { return {}; }

}  // namespace vtr
