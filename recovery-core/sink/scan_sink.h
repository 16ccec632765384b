#pragma once
// ScanSink: the only way a running scan talks to the outside. It carries the scan id,
// the scan's step list and shared handles to the two maps that the command layer
// reads (progress and reports). Publications lock one map at a time, only for the
// insert; everything that copies or computes runs before the lock.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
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

// Where a scan's publication time goes, kept only when a caller attaches one (the
// benchmarks). The scan is cut into segments at each change of the progress step,
// and every publication is charged to the segment it falls in: a stage's segment
// runs from its first progress line to the next stage's first one, so it also holds
// the interim report published when the stage ends.
struct PublicationTimings {
    using Clock = std::chrono::steady_clock;
    struct Segment {
        ScanStepKey step = ScanStepKey::VolumeInfo;
        Clock::time_point start;
        Clock::duration interim{};
        Clock::duration progress{};
        uint64_t interim_count = 0;
        uint64_t progress_count = 0;
    };
    std::vector<Segment> segments;
    Clock::time_point end;  // the last publication's end

    void note_progress(ScanStepKey step, Clock::time_point from, Clock::time_point to);
    void note_interim(Clock::time_point from, Clock::time_point to);
};

// Interim reports a sink stored: the one in the map now, and the one it replaced
// last when no reader held it any more. The next interim report is assigned over the
// spare's candidates, reusing their strings and lists, so a publication neither
// allocates nor frees a whole result list on the scan thread. A copied sink starts
// without them: a spare buffer has exactly one writer.
struct InterimBuffers {
    std::weak_ptr<const ScanReport> own_stored;
    std::shared_ptr<ScanReport> spare;

    InterimBuffers() = default;
    InterimBuffers(const InterimBuffers&) {}
    InterimBuffers& operator=(const InterimBuffers&) {
        *this = InterimBuffers{};
        return *this;
    }
    InterimBuffers(InterimBuffers&&) = default;
    InterimBuffers& operator=(InterimBuffers&&) = default;
};

struct ScanSink {
    ScanSink() = default;
    ScanSink(std::string id, std::vector<ScanStep> step_list, std::shared_ptr<ScanProgressMap> progress_map,
             std::shared_ptr<ScanReportMap> report_map, std::shared_ptr<PublicationTimings> timing = {})
        : scan_id(std::move(id)), steps(std::move(step_list)), progress(std::move(progress_map)),
          reports(std::move(report_map)), timings(std::move(timing)) {}

    std::string scan_id;
    std::vector<ScanStep> steps;
    std::shared_ptr<ScanProgressMap> progress;
    std::shared_ptr<ScanReportMap> reports;
    std::shared_ptr<PublicationTimings> timings;  // none outside benchmarks
    InterimBuffers buffers;
    uint64_t reports_stored = 0;  // counts this sink's stores, so a reused buffer is still a new report
    // The long stages' own progress lines (report_scan_progress) come thousands a
    // second while the page polls once a second: a line closer than this to the last
    // stored one only moves the steps and is held back; the next stored line, or
    // flush_scan_progress, stores the latest state.
    std::chrono::steady_clock::duration progress_interval = std::chrono::milliseconds(4);
    // Nothing until the first line is stored: the steady clock's epoch is the boot of
    // the machine, so a zero time would hold back the first line for its first hour.
    std::optional<std::chrono::steady_clock::time_point> progress_stored_at;
    // Where the holding back reads the time; tests set a clock of their own.
    std::chrono::steady_clock::time_point (*clock)() = &std::chrono::steady_clock::now;
    std::optional<ScanProgressUpdate> held_progress;
};


// Moves the sink's steps by the event (earlier open steps complete, later running
// ones wait again, the event's own step takes its values) and returns the snapshot.
ScanProgress apply_step_update(ScanSink& sink, const ScanProgressUpdate& update);

// Applies the event and stores the snapshot under the scan id.
void publish_scan_progress(ScanSink& sink, ScanStepKey step, ScanStage stage, uint64_t scanned_records,
                           std::optional<uint64_t> total_records, uint64_t step_scanned, uint64_t step_total,
                           uint64_t discovered_files, std::string message);

// The NTFS scans' form of the same publication: both totals always present. A line
// that comes within the sink's progress interval of the last stored one, and does
// not complete its step, is held back (see ScanSink).
void report_scan_progress(ScanSink& sink, ScanStepKey step, ScanStage stage, uint64_t scanned_records,
                          uint64_t total_records, uint64_t step_scanned, uint64_t step_total,
                          uint64_t discovered_files, std::string message);

// Stores the progress line held back last, if any, so the map shows the exact
// state of the steps. The driver calls it when its stages end, on every path.
void flush_scan_progress(ScanSink& sink);

// Stores a report under the sink's scan id, replacing the one there.
void store_scan_report(ScanSink& sink, std::shared_ptr<const ScanReport> report);

// A report for the next interim publication: the sink's spare when it has one (its
// fields still hold an earlier report's values, to be overwritten), else a new one.
std::shared_ptr<ScanReport> take_report_buffer(ScanSink& sink);

// Stores an interim report built in a buffer from take_report_buffer. When the
// report it replaces is one this sink stored and no reader holds it any more, that
// report becomes the spare instead of being freed here.
void store_interim_report(ScanSink& sink, std::shared_ptr<ScanReport> report);

// Runs `complete` on the report this sink stored last and returns that report, when
// the map still holds it and nothing else does (but the `caller_holds` references the
// caller has itself): under the map's lock no reader holds it or can take it, so it
// changes in place before anyone sees it again. The report then stays in the map as
// it is and is never reused as a buffer. Null otherwise, and the stored report is
// left untouched.
std::shared_ptr<const ScanReport> complete_stored_report(ScanSink& sink,
                                                         const std::function<void(ScanReport&)>& complete,
                                                         long caller_holds = 0);

}  // namespace vtr
