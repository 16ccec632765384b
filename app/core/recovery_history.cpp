/*
 * Records each recovery batch from its start to its outcome and renders the whole list as JSON.
 * The number begin_recovery_batch returns must be handed to end_recovery_batch; the mutex is taken
 * anew in each call and not held between them.
 */
#include "core/recovery_history.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/app_state.h"
#include "records/json.h"

namespace vtr::app {

size_t begin_recovery_batch(AppState& state, const std::string& scan_id, size_t requested) {
    std::lock_guard lock(state.recoveries->mutex);
    RecoveryBatch batch;
    batch.scan_id = scan_id;
    batch.requested = requested;
    state.recoveries->batches.push_back(std::move(batch));
    // The number is the batch's index, 0 for the first, so it stays right only while batches are
    // appended and never removed or reordered.
    return state.recoveries->batches.size() - 1;
}

void end_recovery_batch(AppState& state, size_t number, const AppResult<RecoveryOutcome>& outcome) {
    std::lock_guard lock(state.recoveries->mutex);
    if (number >= state.recoveries->batches.size()) return;
    RecoveryBatch& batch = state.recoveries->batches[number];
    batch.running = false;
    // A batch that failed as a whole keeps empty lists and a failed_count of 0; error is what
    // tells it from one that recovered nothing.
    if (!outcome) {
        batch.error = fmt_app_error(outcome.error());
        return;
    }
    batch.recovered = outcome->recovered;
    batch.failed_count = outcome->failed.size();
    // With 35 failures failed_count is 35 and the first 20 are kept; with 3, all 3 are.
    const size_t kept = std::min(outcome->failed.size(), KEPT_BATCH_FAILURES);
    batch.failed.assign(outcome->failed.begin(), outcome->failed.begin() + static_cast<std::ptrdiff_t>(kept));
}

std::string recovery_history_json(AppState& state) {
    std::string out = "{\"batches\":[";
    std::lock_guard lock(state.recoveries->mutex);
    bool first = true;
    for (const auto& batch : state.recoveries->batches) {
        if (!first) out += ',';
        first = false;
        // The lists in the very form the recovery's reply has.
        const std::string lists = to_json_compact(RecoveryOutcome{batch.recovered, batch.failed});
        nlohmann::json head = {{"scan_id", batch.scan_id},
                               {"requested", batch.requested},
                               {"running", batch.running},
                               {"failed_count", batch.failed_count},
                               {"error", batch.error ? nlohmann::json(*batch.error) : nlohmann::json(nullptr)}};
        std::string text = head.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        // Two objects are spliced into one: {"a":1} and {"b":2} become {"a":1,"b":2}.
        text.pop_back();  // the closing brace: the lists' fields follow
        out += text + ',' + lists.substr(1);
    }
    out += "]}";
    return out;
}

}  // namespace vtr::app
