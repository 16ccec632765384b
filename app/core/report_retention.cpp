/*
 * Decides which scans stay in memory when the shown one changes, and drops the others from the
 * report, progress and loaded-session maps. show_scan first gathers the ids to keep, then sweeps
 * one map after another, holding one mutex at a time. The remaining functions build on that state:
 * stored start arguments let a running shown scan be taken up again, and a loaded session is
 * reused while its file is unchanged and its report is still held.
 */
#include "core/report_retention.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace vtr::app {

namespace {

// The ids whose reports the page can still reach, after `scan_id` became the shown one.
std::unordered_set<std::string> reachable_scans(AppState& state, const std::string& scan_id) {
    std::unordered_set<std::string> kept;
    {
        std::lock_guard lock(state.shown->mutex);
        auto& recent = state.shown->recent;
        // Removing the id before appending it keeps it from being listed twice: showing A when the
        // list is A, B gives B, A.
        recent.erase(std::remove(recent.begin(), recent.end(), scan_id), recent.end());
        recent.push_back(scan_id);
        while (recent.size() > KEPT_SHOWN_SCANS) recent.pop_front();
        kept.insert(recent.begin(), recent.end());
        // Done before job and flag ids join the set, so start arguments go as soon as their scan
        // leaves the recent list, even if it is still running.
        std::erase_if(state.shown->start_args, [&](const auto& entry) { return !kept.contains(entry.first); });
    }
    {
        std::lock_guard lock(state.jobs->mutex);
        // A scan with a live job or a registered stop flag keeps its entries although the page has
        // moved on.
        kept.insert(state.jobs->running.begin(), state.jobs->running.end());
    }
    {
        std::lock_guard lock(state.cancel_flags->mutex);
        for (const auto& [id, flag] : state.cancel_flags->entries) kept.insert(id);
    }
    return kept;
}

}  // namespace

void show_scan(AppState& state, const std::string& scan_id) {
    const auto kept = reachable_scans(state, scan_id);
    // Freed after the lock: a let-go report may hold a million candidates.
    std::vector<std::shared_ptr<const ScanReport>> released;
    {
        std::lock_guard lock(state.reports->mutex);
        auto& entries = state.reports->entries;
        for (auto it = entries.begin(); it != entries.end();) {
            if (kept.contains(it->first)) {
                ++it;
                continue;
            }
            released.push_back(std::move(it->second));
            it = entries.erase(it);
        }
    }
    {
        // Without its progress record a let-go scan is unknown to the listing too,
        // which would otherwise answer it as a scan that has not reported yet.
        std::lock_guard lock(state.progress->mutex);
        std::erase_if(state.progress->entries, [&](const auto& entry) { return !kept.contains(entry.first); });
    }
    {
        std::lock_guard lock(state.loaded_sessions->mutex);
        std::erase_if(state.loaded_sessions->entries,
                      [&](const auto& entry) { return !kept.contains(entry.second.report_id); });
    }
    released.clear();
}

void remember_scan_start(AppState& state, const std::string& scan_id, std::string start_args) {
    std::lock_guard lock(state.shown->mutex);
    const auto& recent = state.shown->recent;
    // Arguments are kept only for the newest shown scan, so show_scan has to come first for the
    // same id; if another scan was shown in between, they are dropped.
    if (recent.empty() || recent.back() != scan_id) return;
    state.shown->start_args.insert_or_assign(scan_id, std::move(start_args));
}

std::optional<RunningShownScan> running_shown_scan(AppState& state) {
    RunningShownScan shown;
    {
        std::lock_guard lock(state.shown->mutex);
        if (state.shown->recent.empty()) return std::nullopt;
        shown.scan_id = state.shown->recent.back();
        const auto it = state.shown->start_args.find(shown.scan_id);
        if (it == state.shown->start_args.end()) return std::nullopt;
        shown.start_args = it->second;
    }
    // Asked once the shown lock is released, because this call takes the jobs mutex.
    if (!is_scan_job_running(state, shown.scan_id)) return std::nullopt;
    return shown;
}

std::optional<std::string> held_session_report(AppState& state, const std::filesystem::path& path,
                                               const struct stat& info) {
    std::shared_ptr<const ScanReport> report;
    std::string id;
    {
        std::lock_guard lock(state.loaded_sessions->mutex);
        auto it = state.loaded_sessions->entries.find(path);
        if (it == state.loaded_sessions->entries.end() || !it->second.file.same_as(info)) return std::nullopt;
        // The weak pointer does not keep the report alive, so this gives null once its last owner
        // has let go.
        report = it->second.report.lock();
        id = it->second.report_id;
    }
    if (!report) return std::nullopt;
    std::lock_guard lock(state.reports->mutex);
    auto it = state.reports->entries.find(id);
    // Another report under the same id (a scan's, or another file's) replaced it.
    if (it == state.reports->entries.end() || it->second != report) return std::nullopt;
    return id;
}

void remember_loaded_session(AppState& state, const std::filesystem::path& path, const FileIdentity& file,
                             const std::shared_ptr<const ScanReport>& report) {
    std::lock_guard lock(state.loaded_sessions->mutex);
    // A path loaded again replaces its earlier record. The report must not be null, since its id
    // is read here.
    state.loaded_sessions->entries.insert_or_assign(path, LoadedSession{file, report->id, report});
}

}  // namespace vtr::app
