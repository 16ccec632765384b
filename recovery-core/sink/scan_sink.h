#pragma once
// ScanSink: the only way a running scan talks to the outside. It carries the scan id,
// the scan's step list and shared handles to the two maps that the command layer
// reads (progress and reports). Publications lock one map at a time, only for the
// insert; everything that copies or computes runs before the lock.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "records/progress.h"
#include "records/scan_report.h"

namespace vtr {

// Scan id -> latest progress snapshot of that scan.
struct ScanProgressMap {
    std::mutex mutex;
    std::unordered_map<std::string, ScanProgress> entries;
};

// Scan id -> latest report of that scan (interim while it runs, final when done).
// Reports are immutable snapshots: a reader copies the pointer under the lock and
// works on the report outside it, and a publication replaces the pointer.
struct ScanReportMap {
    std::mutex mutex;
    std::unordered_map<std::string, std::shared_ptr<const ScanReport>> entries;
};

struct ScanSink {
    std::string scan_id;
    std::vector<ScanStep> steps;
    std::shared_ptr<ScanProgressMap> progress;
    std::shared_ptr<ScanReportMap> reports;
};

// One progress event of a running scan.
struct ScanProgressUpdate {
    ScanStepKey step = ScanStepKey::VolumeInfo;
    ScanStage stage = ScanStage::Idle;
    uint64_t scanned_records = 0;               // scan units done, whole scan
    std::optional<uint64_t> total_records;      // scan units planned, whole scan
    uint64_t step_scanned = 0;                  // the step's own count
    std::optional<uint64_t> step_total;         // the step's own total
    uint64_t discovered_files = 0;
    std::string message;
};

// Moves the sink's steps by the event (earlier open steps complete, later running
// ones wait again, the event's own step takes its values) and returns the snapshot.
ScanProgress apply_step_update(ScanSink& sink, const ScanProgressUpdate& update);

// Applies the event and stores the snapshot under the scan id.
void publish_scan_progress(ScanSink& sink, ScanStepKey step, ScanStage stage, uint64_t scanned_records,
                           std::optional<uint64_t> total_records, uint64_t step_scanned, uint64_t step_total,
                           uint64_t discovered_files, std::string message);

// The NTFS scans' form of the same publication: both totals always present.
void report_scan_progress(ScanSink& sink, ScanStepKey step, ScanStage stage, uint64_t scanned_records,
                          uint64_t total_records, uint64_t step_scanned, uint64_t step_total,
                          uint64_t discovered_files, std::string message);

// Stores a report under the sink's scan id, replacing the one there.
void store_scan_report(ScanSink& sink, std::shared_ptr<const ScanReport> report);

}  // namespace vtr
