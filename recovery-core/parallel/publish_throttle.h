#pragma once
// How often a stage that finds candidates while it runs may publish an interim
// report. Each publication copies every result so far, so publishing each batch
// would make a stage with hundreds of thousands of finds quadratic.
#include <chrono>
#include <cstdint>
#include <functional>

#include "sink/stage_context.h"

namespace vtr {

// Calls `publish` (which publishes the stage's list and returns the discovered
// count) only when this publication and the driver's one at the stage's end both
// fit, with all the stage's earlier ones, in a twelfth of the time the stage has run
// by `now`; the first one goes out at once, its cost still unknown. Keeps the
// throttle's bookkeeping in `merge`.
void publish_when_affordable(StageMergeContext& merge, std::chrono::steady_clock::time_point now,
                             const std::function<uint64_t()>& publish);

}  // namespace vtr
