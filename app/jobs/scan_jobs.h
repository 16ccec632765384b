#pragma once
// Scan jobs: a scan runs on a thread of its own while the commands register it,
// poll its progress and stop it. The job writes the scan's final state when the
// driver returns: the final report (also saved as a session) and the last progress.
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "core/app_error.h"
#include "core/app_state.h"
#include "records/progress.h"
#include "records/scan_report.h"

namespace vtr::app {

// What a job scans: a listed volume's id, looked up when the job starts, or a whole
// prepared VolumeInfo (a partition or image entry), scanned unchanged.
using ScanTarget = std::variant<std::string, VolumeInfo>;

// "scan-" and the Unix time in milliseconds; strictly increasing within the process,
// so two starts in the same millisecond never share an id (and a map entry).
std::string make_scan_id();

// One Pending step per part of the scan the options enable.
std::vector<ScanStep> build_scan_steps(const ScanOptions& options);

// What the job does with a completed scan's report before publishing it (the
// commands save it as a session). It runs on the job thread; whatever it does, the
// scan ends Completed.
using CompletedReportKeeper = std::function<void(const ScanReport& report)>;

// Registers the scan (stop flag, initial progress) and starts its job thread. When
// the system refuses the thread, the scan ends Failed at once with the error's text
// and its stop flag is removed; the id is still the reply.
AppResult<std::string> start_background_scan(AppState& state, ScanTarget target, ScanOptions options,
                                             CompletedReportKeeper keep_report);

// Steps of the scan's latest progress entry (empty when there is none).
std::vector<ScanStep> get_progress_snapshot(AppState& state, const std::string& scan_id);

AppResult<void> stop_scan(AppState& state, const std::string& scan_id);
AppResult<ScanProgress> get_scan_progress(AppState& state, const std::string& scan_id);

}  // namespace vtr::app
