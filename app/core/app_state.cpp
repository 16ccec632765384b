/*
 * Starts detached threads, looks up scans in the shared maps and winds the jobs down. Each lookup
 * holds just its own map's mutex, and stop_all_scans lets go of the flag lock before it raises the
 * copied flags and takes the job lock.
 */
#include "core/app_state.h"

#include <chrono>
#include <thread>
#include <vector>

namespace vtr::app {

bool start_detached_thread(std::function<void()> body) {
    try {
        std::thread(std::move(body)).detach();
        return true;
    } catch (...) {
        return false;
    }
}

std::shared_ptr<const ScanReport> find_report(AppState& state, const std::string& scan_id) {
    std::lock_guard lock(state.reports->mutex);
    auto it = state.reports->entries.find(scan_id);
    return it == state.reports->entries.end() ? nullptr : it->second;
}

bool has_progress(AppState& state, const std::string& scan_id) {
    std::lock_guard lock(state.progress->mutex);
    return state.progress->entries.contains(scan_id);
}

bool is_scan_job_running(AppState& state, const std::string& scan_id) {
    std::lock_guard lock(state.jobs->mutex);
    return state.jobs->running.contains(scan_id);
}

bool stop_all_scans(AppState& state, uint64_t timeout_ms) {
    std::vector<CancelFlag> flags;
    {
        std::lock_guard lock(state.cancel_flags->mutex);
        for (const auto& [id, flag] : state.cancel_flags->entries) flags.push_back(flag);
    }
    for (const auto& flag : flags) request_cancel(flag);
    std::unique_lock lock(state.jobs->mutex);
    // The predicate is tested before the first wait and after each wake-up, so an empty registry
    // gives true at once, even with a timeout of 0.
    return state.jobs->ended.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                      [&] { return state.jobs->running.empty(); });
}

}  // namespace vtr::app
