#pragma once
// The noise filter and the final ordering of results. Both do nothing yet: they are
// called at their fixed points now and filled in later without changing a caller.
#include <vector>

#include "records/candidate.h"

namespace vtr {

// Removes the candidates the noise filter rejects, keeping the order of the rest.
// Does nothing yet.
void retain_kept_results(std::vector<RecoverableFile>& results);

// Noise filter, ordering and de-duplication of a whole result list; returns whether
// the list changed (the driver republishes only then). Does nothing yet.
bool finalize_results(std::vector<RecoverableFile>& results);

}  // namespace vtr
