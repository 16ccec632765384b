#include "windows_sources/copy_sources.h"

// Placeholder body: this stage is not built yet and finds nothing. Whoever builds
// it replaces this file's body in place (one definition per hook: a second body
// elsewhere would be a duplicate-symbol error, a missing one an undefined symbol).
namespace vtr {

void collect_system_copy_sources(const VolumeInfo&, std::vector<RecoverableFile>&, std::vector<std::string>&,
                                 const CancelFlag&) {}

}  // namespace vtr
