#pragma once
// The recoveries of this run, kept by the back end that makes them. A recovery runs
// to its end on the command thread whatever happens to the page that asked for it; a
// page loaded anew after its process ended lists the recovered files again from here
// and hears the outcome of a batch whose answer went to the page that was gone.
// Only memory: nothing of it is written anywhere.
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.h"
#include "records/replies.h"

namespace vtr::app {

struct AppState;

// The failures a batch keeps: the page never shows more than its newest 20.
inline constexpr size_t KEPT_BATCH_FAILURES = 20;

struct RecoveryBatch {
    std::string scan_id;
    size_t requested = 0;
    bool running = true;
    std::vector<RecoveredFile> recovered;
    std::vector<RecoveryFailure> failed;  // the first KEPT_BATCH_FAILURES
    size_t failed_count = 0;
    std::optional<std::string> error;  // the batch failed as a whole
};

struct RecoveryHistory {
    std::mutex mutex;
    std::vector<RecoveryBatch> batches;  // oldest first
};

// Notes a batch that starts now; returns its number, for end_recovery_batch.
size_t begin_recovery_batch(AppState& state, const std::string& scan_id, size_t requested);

// Notes how the batch ended.
void end_recovery_batch(AppState& state, size_t number, const AppResult<RecoveryOutcome>& outcome);

// Every batch, oldest first, as one JSON text:
// {"batches":[{"scan_id","requested","running","recovered","failed","failed_count","error"}]}.
std::string recovery_history_json(AppState& state);

}  // namespace vtr::app
