#pragma once
// AppState: what every command and every scan job share. Three maps keyed by scan
// id, each behind a mutex of its own; a map is locked for a lookup or an insert only,
// never while another map's lock is held, except that a listing of a scan without a
// report checks `progress` while it holds `reports`.
//
// Reports are immutable shared snapshots: readers copy the pointer under the lock
// and do their filtering, sorting and writing outside it.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "disk/cancel_flag.h"
#include "sink/scan_sink.h"

namespace vtr::app {

// Scan id -> stop flag of a scan whose driver has not returned yet.
struct CancelFlagMap {
    std::mutex mutex;
    std::unordered_map<std::string, CancelFlag> entries;
};

// The scan job threads still alive (by scan id), so that shutdown can wait for them
// and a poller can tell when a job has written its last state.
struct JobRegistry {
    std::mutex mutex;
    std::condition_variable ended;
    std::unordered_multiset<std::string> running;
};

// Starts `body` on a new detached thread; false when the system refuses a thread.
using ThreadStarter = std::function<bool(std::function<void()> body)>;
bool start_detached_thread(std::function<void()> body);

struct AppState {
    std::shared_ptr<ScanReportMap> reports = std::make_shared<ScanReportMap>();
    std::shared_ptr<ScanProgressMap> progress = std::make_shared<ScanProgressMap>();
    std::shared_ptr<CancelFlagMap> cancel_flags = std::make_shared<CancelFlagMap>();
    std::shared_ptr<JobRegistry> jobs = std::make_shared<JobRegistry>();
    // How scan jobs get their thread; tests replace it to see a refused thread.
    ThreadStarter start_thread = start_detached_thread;
};

// The report stored under `scan_id`, or null.
std::shared_ptr<const ScanReport> find_report(AppState& state, const std::string& scan_id);

// Whether `progress` holds the scan id.
bool has_progress(AppState& state, const std::string& scan_id);

// Whether the job of a scan is still alive (its final state not yet written).
bool is_scan_job_running(AppState& state, const std::string& scan_id);

// Raises every registered stop flag and waits up to `timeout_ms` for every scan job
// thread to end; true when none is left. A caller that gets false must leave the
// process without running static destructors (std::quick_exit), since a job thread
// may still be using them.
bool stop_all_scans(AppState& state, uint64_t timeout_ms);

}  // namespace vtr::app
