#pragma once
// What the scan driver hands a long stage (NTFS metadata scan, residual-MFT carving,
// signature carving) so it can publish its own progress lines and merge candidate
// batches into interim reports while it runs. The driver owns every referenced
// value for the duration of the stage and does nothing else meanwhile.
#include <chrono>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "disk/allocation_bitmap.h"
#include "disk/allocation_counts.h"
#include "records/candidate.h"
#include "records/ntfs_summary.h"
#include "records/scan_report.h"
#include "sink/scan_sink.h"

namespace vtr {

// Built by the refinement from `results` when a stage first needs it (declared
// there; the context only keeps it for the stage).
struct SlackDonorIndex;

struct StageProgressContext {
    ScanSink& sink;
    // Step 1 reads the overall counter itself; Steps 2 and 3 read its value at the
    // stage's start (base) and add their share of `stage_units`.
    const uint64_t& overall_scanned;
    uint64_t stage_units = 1;
    const uint64_t& total_units;
    // Overwritten by the merges with each interim report's count.
    const uint64_t& discovered;
    uint64_t worker_count = 1;
};

// A list a stage keeps for itself (to the stage's end) and shows in its interim
// reports after `preview`, without copying it there: its first `shown` candidates,
// noise still in (each report filters it), reallocated clusters already flagged.
struct SharedStageList {
    const std::vector<RecoverableFile>* list = nullptr;
    size_t shown = 0;
};

struct StageMergeContext {
    const std::vector<RecoverableFile>& results;   // the scan's results from earlier stages
    std::vector<RecoverableFile>& preview;         // this stage's candidates so far
    const AllocationBitmap* bitmap = nullptr;      // none when Step 0 found none
    const VolumeInfo& volume;
    const ScanOptions& options;
    int64_t started_ms = 0;
    const std::optional<NtfsBootSummary>& boot_summary;
    // Stages append warnings for optional evidence they had to pass over.
    std::vector<std::string>& warnings;
    ScanSink& sink;
    uint64_t& discovered;
    // The throttle of the merges' interim reports.
    size_t last_published_len = 0;
    std::chrono::steady_clock::time_point last_publish = std::chrono::steady_clock::now();
    // How long the last publication took and how many candidates it held: a
    // publication copies every result, so its cost grows with the list.
    std::chrono::steady_clock::duration last_publish_cost{};
    size_t last_publish_count = 0;
    // The stage's start and the time its merges' publications took so far: they
    // keep all of the stage's publications, the driver's one at its end included,
    // within a tenth of its time.
    std::chrono::steady_clock::time_point stage_start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration publish_spent{};
    // The running counts of `bitmap`, when the driver made them: the reallocation
    // check then costs each run its two edges.
    const AllocationCounts* bitmap_counts = nullptr;
    // The MFT-slack donors among `results`, indexed once per stage: every batch of
    // residual records or signature hits is matched against the same donors.
    std::shared_ptr<const SlackDonorIndex> slack_donors{};
    // Set by an owner that reads `preview` no more once the stage returns: the stage
    // may then build its final list in the preview's memory (emptying it).
    bool preview_reusable = false;
    // The stage's own lists its reports show after `preview`, in the order they were
    // first shown, and how many of their shown candidates pass the noise filter.
    std::vector<SharedStageList> shared{};
    size_t shared_kept = 0;
    // Candidates the stage has found but makes only when a report is due to show
    // them: how many, and how to build them into `preview`. A quick stage on a fast
    // source publishes nothing while it runs, and its final list is built anyway.
    size_t unbuilt = 0;
    std::function<void()> build_unbuilt{};
    // Set by the driver when nothing on the volume confirmed the geometry the stage
    // reads by: the note its candidates read through data runs carry, rated as the
    // final list rates them before any report shows them.
    const std::string* unconfirmed_geometry = nullptr;
};

// The candidates the stage's interim reports show: `preview`, the ones still to be
// built into it and the kept ones of the shared lists.
inline size_t shown_candidates(const StageMergeContext& merge) {
    return merge.preview.size() + merge.unbuilt + merge.shared_kept;
}

}  // namespace vtr
