#include "parallel/publish_throttle.h"

namespace vtr {
namespace {

using Clock = std::chrono::steady_clock;

// What a publication of `count` candidates will cost, scaled from the last one.
Clock::duration publication_estimate(const StageMergeContext& merge, size_t count) {
    if (merge.last_publish_count == 0) return merge.last_publish_cost;
    const double per_candidate = static_cast<double>(merge.last_publish_cost.count()) /
                                 static_cast<double>(merge.last_publish_count);
    return Clock::duration(static_cast<Clock::rep>(per_candidate * static_cast<double>(count)));
}

}  // namespace

// The stage's publications stay below a tenth of its time however large the list
// grows: the twelfth leaves a margin for estimates that scale a larger list's cost
// linearly.
void publish_when_affordable(StageMergeContext& merge, Clock::time_point now, const std::function<uint64_t()>& publish) {
    const size_t count = merge.results.size() + shown_candidates(merge);
    const Clock::duration budget = (now - merge.stage_start) / 12;
    if (merge.publish_spent + 2 * publication_estimate(merge, count) > budget) return;
    merge.discovered = publish();
    merge.last_published_len = shown_candidates(merge);
    merge.last_publish = merge.sink.clock();
    merge.last_publish_cost = merge.last_publish - now;
    merge.last_publish_count = count;
    merge.publish_spent += merge.last_publish_cost;
}

}  // namespace vtr
