#include "carve/carve_stage.h"

#include <algorithm>
#include <iterator>

#include "parallel/work_split.h"
#include "sink/scan_units.h"
#include "util/saturating.h"

namespace vtr {
namespace {

void warn(const CarveStageHooks& hooks, std::string text) {
    if (hooks.warning) hooks.warning(std::move(text));
}

}  // namespace

std::vector<RecoverableFile> finish_carving(std::vector<RangeCarveOutcome> outcomes, const CarveStageHooks& hooks) {
    RangeCarveOutcome joined;
    uint64_t unreadable = 0;
    bool budget = false;
    uint64_t cut_short = 0;
    for (RangeCarveOutcome& outcome : outcomes) {
        unreadable = sat_add(unreadable, outcome.unreadable_bytes);
        cut_short = sat_add(cut_short, outcome.cut_short_hits);
        budget = budget || outcome.budget_reached;
        joined.hits.insert(joined.hits.end(), outcome.hits.begin(), outcome.hits.end());
        outcome.hits = {};
    }
    drop_hits_inside_found_files(joined.hits);
    std::vector<RecoverableFile> files = carved_files(joined);
    if (unreadable > 0)
        warn(hooks, "File signature scan could not read " + std::to_string(unreadable) + " bytes (" +
                        format_size_text(unreadable) + "); they were skipped");
    if (cut_short > 0) warn(hooks, std::to_string(cut_short) + CUT_SHORT_HITS_WARNING);
    if (budget)
        warn(hooks, "File signature scan kept its limit of " + std::to_string(hooks.candidate_budget) +
                        " candidates; the unallocated space after the last one kept was not carved");
    return files;
}

Result<std::vector<RecoverableFile>> finish_carving_workers(std::vector<Result<RangeCarveOutcome>> results,
                                                            const CarveStageHooks& hooks) {
    std::vector<RangeCarveOutcome> carved;
    std::vector<std::string> failures;
    std::optional<RecoveryError> first_failure;
    bool stopped = false;
    for (size_t i = 0; i < results.size(); ++i) {
        if (results[i]) {
            carved.push_back(std::move(*results[i]));
        } else if (results[i].error().kind == RecoveryErrorKind::ScanStopped) {
            stopped = true;
        } else {
            failures.push_back("File signature worker " + std::to_string(i) +
                               " failed, so its share of unallocated space was not carved: " +
                               fmt_recovery_error(results[i].error()));
            if (!first_failure) first_failure = results[i].error();
        }
    }
    if (stopped) return fail(RecoveryError::scan_stopped());
    if (carved.empty() && first_failure) return fail(std::move(*first_failure));
    for (std::string& text : failures) warn(hooks, std::move(text));
    return finish_carving(std::move(carved), hooks);
}

std::vector<std::vector<ByteRange>> split_carving_shares(const std::vector<ByteRange>& ranges, uint64_t total,
                                                         size_t workers, uint64_t share_bytes) {
    const uint64_t share = std::max<uint64_t>({share_bytes, total / (4 * std::max<size_t>(workers, 1)), 1});
    std::vector<ByteRange> shares;
    for (const ByteRange& range : ranges) {
        const uint64_t end = sat_add(range.start, range.len);
        for (uint64_t at = range.start; at < end;) {
            const uint64_t piece = std::min(share, end - at);
            shares.push_back({at, piece});
            at += piece;
        }
    }
    auto buckets = split_work_least_loaded(std::move(shares), workers);
    // Each worker reads its shares front to back.
    for (auto& bucket : buckets)
        std::sort(bucket.begin(), bucket.end(), [](const ByteRange& a, const ByteRange& b) { return a.start < b.start; });
    return buckets;
}

}  // namespace vtr
