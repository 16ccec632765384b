#pragma once
// AppState: what every command and every scan job share. Three maps keyed by scan
// id, each behind a mutex of its own; a map is locked for a lookup or an insert only,
// never while another map's lock is held, except that a listing of a scan without a
// report checks `progress` while it holds `reports`.
//
// Reports are immutable shared snapshots: readers copy the pointer under the lock
// and do their filtering, sorting and writing outside it. Only what the page can
// still reach is held (core/report_retention.h): a reader's pointer keeps a report
// alive after the map has let it go.
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/recovery_history.h"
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

// A file as it stood when it was read or written: while device, inode, size and
// modification time are unchanged, its bytes are taken to be the same.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};

    static FileIdentity of(const struct stat& info) { return {info.st_dev, info.st_ino, info.st_size, info.st_mtim}; }
    bool same_as(const struct stat& info) const {
        return info.st_dev == device && info.st_ino == inode && info.st_size == size &&
               info.st_mtim.tv_sec == modified.tv_sec && info.st_mtim.tv_nsec == modified.tv_nsec;
    }
};

// The scan ids the page was last handed (by a start or a load), oldest first: the
// one it shows, and the one it showed before, which a recovery or an export whose
// dialog was open when the view changed still names. For those that were started,
// the start call's arguments as the page sent them (JSON text): a page loaded anew
// while the scan runs takes it up from them.
struct ShownScans {
    std::mutex mutex;
    std::deque<std::string> recent;
    std::unordered_map<std::string, std::string> start_args;
};

// Session files loaded into `reports`, by path: the file's identity when it was
// read and the report it gave, so that loading the unchanged file again reuses it.
struct LoadedSession {
    FileIdentity file;
    std::string report_id;
    std::weak_ptr<const ScanReport> report;
};
struct LoadedSessionMap {
    std::mutex mutex;
    std::map<std::filesystem::path, LoadedSession> entries;
};

// Starts `body` on a new detached thread; false when the system refuses a thread.
using ThreadStarter = std::function<bool(std::function<void()> body)>;
bool start_detached_thread(std::function<void()> body);

struct AppState {
    std::shared_ptr<ScanReportMap> reports = std::make_shared<ScanReportMap>();
    std::shared_ptr<ScanProgressMap> progress = std::make_shared<ScanProgressMap>();
    std::shared_ptr<CancelFlagMap> cancel_flags = std::make_shared<CancelFlagMap>();
    std::shared_ptr<JobRegistry> jobs = std::make_shared<JobRegistry>();
    std::shared_ptr<ShownScans> shown = std::make_shared<ShownScans>();
    std::shared_ptr<LoadedSessionMap> loaded_sessions = std::make_shared<LoadedSessionMap>();
    std::shared_ptr<RecoveryHistory> recoveries = std::make_shared<RecoveryHistory>();
    // How scan jobs get their thread; tests replace it to see a refused thread.
    ThreadStarter start_thread = start_detached_thread;
};

// The report stored under `scan_id`, or null.
std::shared_ptr<const ScanReport> find_report(AppState& state, const std::string& scan_id);

// Whether `progress` holds the scan id.
bool has_progress(AppState& state, const std::string& scan_id);

// Whether the job of a scan is still alive (its final state not yet written).
bool is_scan_job_running(AppState& state, const std::string& scan_id);

// Blocks until the job of the scan has ended (its final state written) or
// `timeout_ms` passed; true when it has ended. The job's end wakes the waiter at
// once, so a caller that waits in slices loses no time to the slices.
bool wait_for_scan_job(AppState& state, const std::string& scan_id, uint64_t timeout_ms);

// Raises every registered stop flag and waits up to `timeout_ms` for every scan job
// thread to end; true when none is left. A caller that gets false must leave the
// process without running static destructors (std::quick_exit), since a job thread
// may still be using them.
bool stop_all_scans(AppState& state, uint64_t timeout_ms);

}  // namespace vtr::app
