/*
 * Deals free space out to carving workers and turns what they return into one file list with
 * warnings. finish_carving_workers sorts the results into carved, stopped and failed and passes
 * the carved ones to finish_carving, which joins the hits, drops and trims them, and only then
 * builds file records. split_carving_shares keeps no state in common with the other two.
 */
#include "carve/carve_stage.h"

#include <algorithm>
#include <iterator>

#include "parallel/work_split.h"
#include "sink/scan_units.h"
#include "util/saturating.h"

namespace vtr {
namespace {

// Without a callback the text is dropped; calling an empty std::function would throw.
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
        budget = budget || outcome.budget_reached;
        joined.hits.insert(joined.hits.end(), outcome.hits.begin(), outcome.hits.end());
        outcome.hits = {};
    }
    // This comes before the budget test, so hits inside found files use up none of its places.
    drop_hits_inside_found_files(joined.hits);
    // Each worker kept its own first candidates by start: the step keeps the first of
    // all, so the list is the same however many workers carved.
    if (joined.hits.size() > hooks.candidate_budget) {
        // Workers can exceed the budget together though none reached it alone: two with 600 hits
        // each under a limit of 1,000 leave 1,000 here and set the flag.
        joined.hits.resize(static_cast<size_t>(hooks.candidate_budget));
        budget = true;
    }
    // Counted among the candidates kept: a start cut short inside a file found whole
    // (an entry of an archive carved on another share) is no loss.
    for (const CarvedHit& hit : joined.hits) cut_short += hit.cut_short ? 1 : 0;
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
    // Tested after the whole loop, so a stop reported by the last worker still wins over an
    // earlier failure, and no failure warning goes out for a stopped scan.
    if (stopped) return fail(RecoveryError::scan_stopped());
    // One carved share, even without hits, is enough to turn the failures into warnings.
    if (carved.empty() && first_failure) return fail(std::move(*first_failure));
    for (std::string& text : failures) warn(hooks, std::move(text));
    return finish_carving(std::move(carved), hooks);
}

std::vector<std::vector<ByteRange>> split_carving_shares(const std::vector<ByteRange>& ranges, uint64_t total,
                                                         size_t workers, uint64_t share_bytes, uint64_t cell_bytes) {
    cell_bytes = std::max<uint64_t>(cell_bytes, 1);
    // With a total of 4 GiB, four workers and a 64 MiB minimum, a share is 4 GiB / 16 = 256 MiB.
    uint64_t share = std::max<uint64_t>({share_bytes, total / (4 * std::max<size_t>(workers, 1)), 1});
    // Rounding up to whole cells keeps a share boundary from cutting a cell: 100 bytes with
    // 64-byte cells become 128.
    share = sat_mul(share / cell_bytes + (share % cell_bytes != 0 ? 1 : 0), cell_bytes);
    // A share is every free byte of [k * share, (k + 1) * share): whole cells, the
    // same wherever the free ranges begin.
    std::vector<std::vector<ByteRange>> groups;
    std::vector<ByteRange> loads;  // start: the group's index; len: its bytes
    uint64_t last_index = UINT64_MAX;
    for (const ByteRange& range : ranges) {
        const uint64_t end = sat_add(range.start, range.len);
        for (uint64_t at = range.start; at < end;) {
            const uint64_t index = at / share;
            // A range is cut at each share boundary it crosses: with shares of 128 bytes, 100 to
            // 300 gives pieces of 28, 128 and 44.
            const uint64_t piece = std::min(sat_mul(index + 1, share), end) - at;
            // Pieces join a group only while the index stays the same, so the ranges must come in
            // ascending order for a share to stay in one group.
            if (index != last_index) {
                groups.emplace_back();
                loads.push_back({groups.size() - 1, 0});
                last_index = index;
            }
            groups.back().push_back({at, piece});
            loads.back().len += piece;
            at += piece;
        }
    }
    std::vector<std::vector<ByteRange>> buckets;
    for (const std::vector<ByteRange>& dealt : split_work_least_loaded(std::move(loads), workers)) {
        std::vector<ByteRange>& bucket = buckets.emplace_back();
        for (const ByteRange& group : dealt)
            bucket.insert(bucket.end(), groups[group.start].begin(), groups[group.start].end());
        // Each worker reads its shares front to back.
        std::sort(bucket.begin(), bucket.end(), [](const ByteRange& a, const ByteRange& b) { return a.start < b.start; });
    }
    return buckets;
}

}  // namespace vtr
