#include "refine/noise_filter.h"

namespace vtr {

// Pass-through until the noise filter and the ordering are built.
void retain_kept_results(std::vector<RecoverableFile>&) {}

bool finalize_results(std::vector<RecoverableFile>&) { return false; }

}  // namespace vtr
